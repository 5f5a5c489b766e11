// The options dialog over a session's shared database: the pages show the stored options,
// "确定" saves them by the dialog's rules, the background download pauses while it is open;
// and the contact information dialog, which is raised rather than opened twice.

#include "../session/track_fixture.h"
#include "sync/contact_info.h"
#include "sync/task/network_flags.h"
#include "ui/contact_form.h"
#include "ui/options_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

struct RecordingPrompter : MessagePrompter {
    QStringList messages;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return false; }
};

QString storedOptions(TMainDM& dm)
{
    QString out;
    dm.WithUnivShare([&](Database& share) {
        Statement st(share, QStringLiteral("SELECT XJXZZQ, SJXZZQ, ZDHTXZ, HTXZTXLX, CJTDYY FROM T_YXZT"));
        if (st.step())
            out = QStringList({ st.text(0), st.text(1), st.text(2), st.text(3), st.text(4) }).join('|');
    });
    return out;
}

} // namespace

class OptionsFormTest : public QObject {
    Q_OBJECT
private slots:
    void pagesSaveByTheRulesAndTheDownloadPauses()
    {
        TrackFixture fx;
        fx.dm.WithUnivShare([](Database& share) {
            share.exec(QStringLiteral("UPDATE T_YXZT SET XJXZZQ = 2, SJXZZQ = 5, ZDHTXZ = '1', HTXZTXLX = '0001', "
                                      "CJTDYY = '99'"));
        });
        NetworkFlags flags;
        flags.AutoDownloadImages = true;
        RecordingPrompter prompter;
        std::optional<TOptionsChanges> changes;
        int woken = 0;
        OptionsFormEnvironment env;
        env.main = &fx.dm;
        env.flags = &flags;
        env.prompter = &prompter;
        env.wakeWorker = [&] { ++woken; };
        env.afterSave = [&](const TOptionsChanges& c) { changes = c; };

        // Cancel: nothing stored, the download goes on as before.
        {
            TOptionsForm form(env);
            QTimer::singleShot(0, &form, [&] {
                QVERIFY(!flags.AutoDownloadImages);
                form.reject();
            });
            QVERIFY(!form.Execute());
            QVERIFY(flags.AutoDownloadImages);
            QCOMPARE(storedOptions(fx.dm), QStringLiteral("2|5|1|0001|99"));
        }
        // OK after turning mail off and clearing the only image kind: the mail period is stored
        // negative, the download off although its box stays ticked, the unknown reason kept.
        TOptionsForm form(env);
        QTimer::singleShot(0, &form, [&] {
            auto* page = form.pages()->widget(0);
            const QList<QCheckBox*> boxes = page->findChildren<QCheckBox*>();
            for (QCheckBox* box : boxes) {
                if (box->text().startsWith(QStringLiteral("自动查询信件")) || box->text() == QStringLiteral("考生照片"))
                    box->setChecked(false);
            }
            form.resize(1024 * 1 / 2, 768 / 2);
            form.grab().save(QStringLiteral("options_1024.png"));
            form.pages()->setCurrentIndex(1);
            form.resize(1366 * 1 / 2, 768 / 2);
            form.grab().save(QStringLiteral("options_1366.png"));
            QVERIFY(form.Save());
            form.accept();
        });
        QVERIFY(form.Execute());
        QCOMPARE(storedOptions(fx.dm), QStringLiteral("-2|5|0|0000|99"));
        QVERIFY(changes && changes->periods && !changes->layout);
        QVERIFY(!flags.AutoDownloadImages);
        QCOMPARE(woken, 1); // after the cancel, the download it paused resumed
        QVERIFY(prompter.messages.isEmpty());
    }

    void contactDialogIsRaisedNotOpenedTwice()
    {
        TrackFixture fx;
        SaveContactInfo(fx.dm.UnivConn(), { "010-1", "", "", "a@b.cn", "北京市" });
        RecordingPrompter prompter;
        ContactFormEnvironment env;
        env.univ = &fx.dm.UnivConn();
        env.prompter = &prompter;
        TryUpdateContactInfo(env);
        QWidget* first = OpenContactForm();
        QVERIFY(first && first->isVisible() && !first->isModal());
        QCOMPARE(first->findChildren<QLineEdit*>().value(0)->text(), QStringLiteral("010-1"));
        TryUpdateContactInfo(env);
        QCOMPARE(OpenContactForm(), first);
        first->close();
        QTRY_VERIFY(!OpenContactForm());
    }
};

QTEST_MAIN(OptionsFormTest)
#include "options_form_test.moc"
