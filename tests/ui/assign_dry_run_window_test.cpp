// "预演" in the unit dialog of the automatic assignment, offscreen: the run over the chosen units
// with every write rolled back, its difference shown in a window, the lists read again. With
// ZELMAR_SCREENSHOT_DIR set, the unit dialog and the result are saved at 1024 and 1366 pixels.

#include "../rules/assign_fixture.h"
#include "ui/assignment_runner.h"
#include "ui/pre_delivery_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Answers the modal dialogs as they open: "预演" in the unit dialog, OK in the pre-delivery
// dialogs, "关闭" in the result; each is grabbed first when a folder for pictures is given.
class Answerer {
public:
    explicit Answerer(QString shots, int width)
        : m_shots(std::move(shots))
        , m_width(width)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }
    QStringList seen;

private:
    void answer()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        seen << dialog->windowTitle();
        const QString name = dialog->objectName().isEmpty() ? QStringLiteral("result") : dialog->objectName();
        if (!m_shots.isEmpty()) {
            dialog->resize(std::min(dialog->width(), m_width), dialog->height());
            dialog->grab().save(QDir(m_shots).filePath(QStringLiteral("%1_%2.png").arg(name).arg(m_width)));
        }
        if (auto* unitForm = qobject_cast<TSelectYTTDDWForm*>(dialog))
            unitForm->findChild<QPushButton*>(QStringLiteral("DryRunButton"))->click();
        else if (dialog->findChild<QPlainTextEdit*>(QStringLiteral("DryRunText")))
            dialog->reject();
        else if (dialog->objectName() == QLatin1String("YTZYListForm"))
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                if (b->text() == QStringLiteral("确定")) {
                    b->click();
                    break;
                }
            }
        else
            dialog->accept();
    }
    QTimer m_timer;
    QString m_shots;
    int m_width;
};

} // namespace

class AssignDryRunWindowTest : public QObject {
    Q_OBJECT
private slots:
    void dryRunShowsTheDifferenceAndWritesNothing()
    {
        const QString shots = QFile::decodeName(qgetenv("ZELMAR_SCREENSHOT_DIR"));
        if (!shots.isEmpty())
            QDir().mkpath(shots);
        for (const int width : { 1024, 1366 }) {
            AssignTrack t;
            t.major(QStringLiteral("001"), QStringLiteral("01"), 1);
            t.major(QStringLiteral("001"), QStringLiteral("02"), 2);
            t.add(person("K1", 600, { "01" }));
            t.add(person("K2", 590, { "01", "02" }));
            t.add(person("K3", 580, { "01" }));
            QVERIFY(t.open());
            QMainWindow window;
            window.resize(width, 768);
            AssignmentRunner runner(t.dm, t.lists, &t.templates, nullptr, &window);
            QStringList shown;
            if (shots.isEmpty())
                runner.setDryRunShower(
                    [&](const QString& caption, const QStringList& lines) { shown << caption << lines; });
            Answerer answerer(shots, width);
            runner.DryRun(t.allUnits());
            if (shots.isEmpty()) {
                QCOMPARE(shown.value(0), QStringLiteral("自动分配专业 - 预演"));
                QCOMPARE(shown.value(1), QStringLiteral("预演: 3 个考生将改变"));
                QVERIFY(shown.contains(QStringLiteral("K1\t考生K1\t未定\t001-01 专业01")));
                QVERIFY(shown.contains(QStringLiteral("K2\t考生K2\t未定\t001-02 专业02")));
                QCOMPARE(shown.last(), QStringLiteral("预演没有保存任何结果。"));
            }
            // From the unit dialog: "预演" leads to the same dry run.
            QVERIFY(t.open());
            shown.clear();
            runner.Execute();
            QVERIFY(answerer.seen.contains(zyyt_texts::kRunCaption));
            if (shots.isEmpty())
                QCOMPARE(shown.value(0), QStringLiteral("自动分配专业 - 预演"));
            // Nothing written, and memory follows the database again.
            for (const char* ksh : { "K1", "K2", "K3" })
                QCOMPARE(t.result(ksh), QStringLiteral("0  ?   "));
            QCOMPARE(t.ks("K1").KsZt, 0);
            QVERIFY(!t.dm.UnivConn().inTransaction());
        }
    }
};

QTEST_MAIN(AssignDryRunWindowTest)
#include "assign_dry_run_window_test.moc"
