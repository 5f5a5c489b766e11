// The restriction-class window (codes moved by the arrow keys, checks kept per code, one save
// that recomputes TJHG, a failed save keeping the window and its checks) and the grade-score
// window (typed scores, the question about unsaved edits, the recomputation at closing). The
// models pass QAbstractItemModelTester. With ZELMAR_SCREENSHOT_DIR set both windows are saved
// at 1024x768 and 1366x768.

#include "track_fixture.h"
#include "ui/rank_score_values_form.h"
#include "ui/restriction_classes_form.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Records each message as "caption|text" and each question's text. confirm returns answer, which
// is false until a test sets it, so questions are declined by default.
struct ScriptedPrompter : MessagePrompter {
    QStringList shown;
    QStringList asked;
    bool answer = false;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        shown << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString&, const QString& text, MessageIcon) override
    {
        asked << text;
        return answer;
    }
};

// For each of two screen sizes, shrinks the window to 40 pixels narrower and 60 shorter when it is
// larger. It checks that the minimum size fits both dimensions, that buttons are not narrower than
// their hints, and that no button reads "OK" or "&OK". A failing QVERIFY here returns only from
// this helper, while the calling test goes on.
void screenshots(QWidget& w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
    for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
        w.resize(std::min(w.width(), screen.width() - 40), std::min(w.height(), screen.height() - 60));
        QVERIFY(w.minimumSizeHint().width() <= screen.width());
        QVERIFY(w.minimumSizeHint().height() <= screen.height());
        for (QPushButton* b : w.findChildren<QPushButton*>())
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        for (QPushButton* b : w.findChildren<QPushButton*>())
            QVERIFY2(b->text() != QLatin1String("OK") && b->text() != QLatin1String("&OK"), qPrintable(b->text()));
        // The checks above run on every call; only the image files depend on the directory being
        // set.
        if (!dir.isEmpty()) {
            QVERIFY(QDir().mkpath(dir));
            w.grab().save(
                QDir(dir).filePath(QStringLiteral("%1-%2x%3.png").arg(name).arg(screen.width()).arg(screen.height())));
        }
    }
}

// Runs the query on the university connection and returns its value as text. A null column comes
// back as an empty QString, which the failed-save check compares against.
QString scalarText(TMainDM& dm, const char* sql)
{
    return dm.UnivConn().scalar(QString::fromUtf8(sql)).toString();
}

} // namespace

class RuleEditorsTest : public QObject {
    Q_OBJECT

private slots:
    void restrictionClasses()
    {
        TrackFixture t;
        // Three restriction codes, A, B and C; the form opens on the first, A.
        t.dm.UnivConn().execScript(
            QStringLiteral("INSERT INTO TD_ZYSXDM VALUES ('A', '色弱'), ('B', '色盲'), ('C', '听力');"));
        t.add({ QStringLiteral("K1"), QStringLiteral("一"), QStringLiteral("001"), QStringLiteral("001"),
            QStringLiteral("02"), QStringLiteral("1") });
        // TJHG starts as 'x', so the later recomputation shows plainly when it becomes "0".
        t.dm.UnivConn().execScript(QStringLiteral("UPDATE T_TDD SET ZYSXDM1 = 'C', TJHG = 'x';"));
        QVERIFY(t.open());
        ScriptedPrompter prompter;
        int reopened = 0;
        RestrictionFormEnvironment env;
        env.main = &t.dm;
        env.prompter = &prompter;
        env.reopenTrack = [&] { ++reopened; };
        // Init returns the window, or null when it cannot start. A second call returns the same
        // pointer while the window is open.
        TSetTJSXBZForm* form = TSetTJSXBZForm::Init(env);
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(TSetTJSXBZForm::Init(env), form); // one window
        // In QtTest mode a broken model contract fails this test directly.
        QAbstractItemModelTester tester(form->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(form->codeField()->text(), QStringLiteral("A"));
        QCOMPARE(form->descriptionField()->text(), QStringLiteral("色弱"));
        // Major 001/01 holds "B;A;B": checked for A and for B.
        QCOMPARE(form->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // Up on the first code stays at index 0; two Downs then go from A through B to C.
        QTest::keyClick(form->codeField(), Qt::Key_Up); // stops at the first code
        QCOMPARE(form->CurrentSxIndex(), 0);
        QTest::keyClick(form->codeField(), Qt::Key_Down);
        QTest::keyClick(form->codeField(), Qt::Key_Down);
        QCOMPARE(form->codeField()->text(), QStringLiteral("C"));
        // Row 1 is checked for code C. The successful save later writes TJSXBZ 'C' for unit 001
        // and major 02, which shows that row 1 is that major.
        QVERIFY(form->model()->setData(form->model()->index(1, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(form->model()->index(1, 3).data().toString(), QStringLiteral("001 本部"));
        screenshots(*form, QStringLiteral("restriction-classes"));

        // A failing save keeps the window and the checks.
        t.dm.UnivConn().execScript(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE UPDATE OF TJHG ON T_TDD BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
        form->Confirm();
        QCOMPARE(prompter.shown.size(), 1);
        // The message starts with the caption, then "保存体检受限类出错:" and CRLF, followed by the
        // database error text.
        QVERIFY(prompter.shown[0].startsWith(QStringLiteral("设置专业的体检受限类|保存体检受限类出错:\r\n")));
        QVERIFY(TSetTJSXBZForm::Open());
        // TJSXBZ of major 02 is still empty after the failure, so the restriction write is not
        // kept when the recomputation fails.
        QCOMPARE(scalarText(t.dm, "SELECT TJSXBZ FROM T_JHK WHERE ZYDH = '02'"), QString());
        t.dm.UnivConn().execScript(QStringLiteral("DROP TRIGGER refuse;"));
        form->Confirm();
        // QTRY_VERIFY polls until the window has closed after the successful save.
        QTRY_VERIFY(!TSetTJSXBZForm::Open());
        // reopenTrack runs once, only on the successful save and not on the failed one.
        QCOMPARE(reopened, 1);
        QCOMPARE(scalarText(t.dm, "SELECT TJSXBZ FROM T_JHK WHERE TDDW = '001' AND ZYDH = '02'"), QStringLiteral("C"));
        // The recomputation replaced K1's 'x' with "0".
        QCOMPARE(scalarText(t.dm, "SELECT TJHG FROM T_TDD WHERE KSH = 'K1'"), QStringLiteral("0"));
    }

    void restrictionWindowNeedsItsTables()
    {
        TrackFixture t;
        QVERIFY(t.open());
        // Without TD_ZYSXDM, Init returns null and shows one message of the form "caption|初始化出错:"
        // followed by CRLF and the error.
        t.dm.UnivConn().execScript(QStringLiteral("DROP TABLE TD_ZYSXDM;"));
        ScriptedPrompter prompter;
        RestrictionFormEnvironment env;
        env.main = &t.dm;
        env.prompter = &prompter;
        QVERIFY(!TSetTJSXBZForm::Init(env));
        QCOMPARE(prompter.shown.size(), 1);
        QVERIFY(prompter.shown[0].startsWith(QStringLiteral("设置专业的体检受限类|初始化出错:\r\n")));
    }

    void rankScores()
    {
        TrackFixture t(true);
        t.add({ QStringLiteral("K1"), QStringLiteral("一") });
        t.add({ QStringLiteral("K2"), QStringLiteral("二") });
        // Both examinees start with ZYYTJZCJ -1 and TDCJ 600. K1 has grade code 1 and K2 has 2,
        // and every unit's CSMBH is set.
        t.dm.UnivConn().execScript(QStringLiteral("UPDATE T_TDD SET DJJHA1 = '1', ZYYTJZCJ = -1, TDCJ = 600;"
                                                  "UPDATE T_TDD SET DJJHA1 = '2' WHERE KSH = 'K2';"
                                                  "UPDATE T_TDDW SET CSMBH = '00000';"));
        QVERIFY(t.open());
        ScriptedPrompter prompter;
        int reopened = 0;
        RankScoreFormEnvironment env;
        env.main = &t.dm;
        env.prompter = &prompter;
        env.reopenTrack = [&] { ++reopened; };
        TRankScoreValueForm* form = TRankScoreValueForm::Init(env);
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QAbstractItemModelTester tester(form->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!form->button(QStringLiteral("自定义新的等级排列..."))->isEnabled()); // no dialog given
        // a1 is the list position of code A1. Selecting it loads two rows, the first labelled B.
        const int a1 = form->values().IndexOf(QStringLiteral("A1"));
        form->codeList()->setCurrentIndex(a1);
        QCOMPARE(form->model()->rowCount(), 2);
        QCOMPARE(form->model()->index(0, 0).data().toString(), QStringLiteral("B"));
        // "2.5" is refused and the cell stays empty; "10" is then accepted.
        form->model()->setData(form->model()->index(0, 1), QStringLiteral("2.5"), Qt::EditRole);
        QCOMPARE(form->model()->index(0, 1).data().toString(), QString());
        form->model()->setData(form->model()->index(0, 1), QStringLiteral("10"), Qt::EditRole);
        // With a factor of 3 the button multiplies each value, so 10 becomes 30.
        form->factor()->setValue(3);
        form->button(QStringLiteral("按上面的倍数计算新的分值"))->click();
        QCOMPARE(form->model()->index(0, 1).data().toString(), QStringLiteral("30"));
        screenshots(*form, QStringLiteral("rank-scores"));
        // Another code: asked about the unsaved edit; "否" drops it.
        form->codeList()->setCurrentIndex(form->values().IndexOf(QStringLiteral("B2")));
        // The question is asked once and declined, so the 30 never reaches t_rank_2_score.
        QCOMPARE(prompter.asked, QStringList(QStringLiteral("您刚才作的修改还未保存，现在保存吗?")));
        QCOMPARE(scalarText(t.dm, "SELECT count(*) FROM t_rank_2_score WHERE rank_code = 'A1' AND score = 30"),
            QStringLiteral("0"));
        // Back, edit and answer "是" at closing: saved, every baseline recomputed, track reopened.
        form->codeList()->setCurrentIndex(a1);
        // Row 0's new value 7 is stored under rank '2/', as the query after closing reads it.
        form->model()->setData(form->model()->index(0, 1), QStringLiteral("7"), Qt::EditRole);
        prompter.answer = true;
        // Closing asks the same question; with answer true the edit is saved before the window
        // goes.
        form->close();
        QTRY_VERIFY(!TRankScoreValueForm::Open());
        QCOMPARE(scalarText(t.dm, "SELECT score FROM t_rank_2_score WHERE rank_code = 'A1' AND rank = '2/'"),
            QStringLiteral("7"));
        // A minimum of 600 shows that no row kept its -1 after the recomputation.
        QCOMPARE(scalarText(t.dm, "SELECT min(ZYYTJZCJ) FROM T_TDD"), QStringLiteral("600"));
        QCOMPARE(reopened, 1);
    }
};

QTEST_MAIN(RuleEditorsTest)
#include "rule_editors_test.moc"
