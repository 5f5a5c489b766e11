// The dialogs of the manual admission actions, offscreen, over a small open track.

#include "rules/manual_admission.h"
#include "track_fixture.h"
#include "ui/admin_dialogs.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// An examinee with a score, undecided (" ?", state "0") unless given otherwise.
Examinee person(const char* ksh, double score, const char* lqzy = " ?", const char* kszt = "0")
{
    Examinee e;
    e.ksh = QString::fromLatin1(ksh);
    e.xm = QStringLiteral("考生") + e.ksh;
    e.lqzy = QString::fromLatin1(lqzy);
    e.kszt = QString::fromLatin1(kszt);
    e.score = score;
    return e;
}

// Runs `act` on the dialog once its event loop runs.
void whenShown(std::function<void()> act)
{
    // A zero-delay timer fires only once an event loop runs. Called before Execute, it therefore
    // acts inside the dialog's own modal loop.
    QTimer::singleShot(0, std::move(act));
}

struct Track {
    Track()
    {
        // K1 is admitted to major 01 with 620; K2 and K3 are undecided. K2 gets admission method
        // 2, and the two method codes the method dialog lists are added.
        t.add(person("K1", 620, "01", "1"));
        t.add(person("K2", 610.5));
        t.add(person("K3", 600));
        t.dm.UnivConn().execScript(QStringLiteral("UPDATE T_TDD SET LQFS = '2' WHERE KSH = 'K2';"
                                                  "INSERT INTO TD_LQFSDM VALUES ('1', '统招'), ('2', '定向');"));
        ok = t.open();
        // The track state and lowest return preference are set only after open(), so the values
        // loaded by open do not override them.
        t.dm.TrackState = 1;
        t.dm.LowestReturnPreference = 0;
    }
    std::vector<TKSItem*> items(std::initializer_list<const char*> kshs)
    {
        std::vector<TKSItem*> out;
        for (const char* k : kshs)
            out.push_back(&t.ks(k));
        return out;
    }
    QString row(const char* ksh)
    {
        // Returns one examinee's state, major, return reason, note and method joined by '|'. A
        // null note or method reads as empty.
        return t.dm.UnivConn()
            .scalar(QStringLiteral("SELECT KSZT || '|' || LQZY || '|' || TDYYDM || '|' || coalesce(BZ, '') || '|' "
                                   "|| coalesce(LQFS, '') FROM T_TDD WHERE KSH = ?1"),
                { QString::fromLatin1(ksh) })
            .toString();
    }
    TrackFixture t;
    bool ok = false;
};

} // namespace

class AdminDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void majorDialogListsMajorsAndShowsOneExaminee()
    {
        Track k;
        QVERIFY(k.ok);
        TSelectZYForm form(k.t.lists, k.items({ "K2" }));
        QCOMPARE(form.windowTitle(), QStringLiteral("选择预录专业"));
        QCOMPARE(form.helpContext(), 12260);
        const QString info = form.infoText();
        for (const char* text : { "考生号: K2", "姓名: 考生K2", "基准成绩: 610.5", "未确定专业",
                 "专业1: 00101 计算机科学与技术", "专业2:", "专业调剂: 允许" })
            QVERIFY2(info.contains(QString::fromUtf8(text)), qPrintable(info));
        QTreeWidget* list = form.majorList();
        // Five entries: the plan's majors, then the return entry "退档" at row 3, then an entry with
        // no code at row 4.
        QCOMPARE(list->topLevelItemCount(), 5);
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("专业代号"));
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("00101"));
        QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("1"));
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("620"));
        QCOMPARE(list->topLevelItem(3)->text(0), QStringLiteral("退档"));
        QCOMPARE(list->topLevelItem(3)->text(1), QStringLiteral("退档"));
        QCOMPARE(list->topLevelItem(4)->text(0), QString());
        // 002/01 plans 1 and holds nobody: one arriving examinee fits; 001/02 plans none.
        QVERIFY(list->topLevelItem(2)->icon(0).isNull());
        QVERIFY(!list->topLevelItem(1)->icon(0).isNull());
        // Ids past the plan records stand for the examinee's present entry. Here that is the
        // undetermined one, JhRecCount + 1.
        QCOMPARE(form.currentZyId(), k.t.lists.JhRecCount + 1); // his present (undetermined) entry

        whenShown([&] {
            form.selectZyId(2);
            form.accept();
        });
        int id = -1;
        // Execute returns false when the dialog is accepted and true when it is cancelled, and
        // hands back the chosen id.
        QVERIFY(!form.Execute(id));
        QCOMPARE(id, 2);

        TSelectZYForm several(k.t.lists, k.items({ "K2", "K3" }));
        // With more than one examinee, no examinee details are shown.
        QCOMPARE(several.infoText(), QString());
        QVERIFY(!several.majorList()->topLevelItem(2)->icon(0).isNull()); // two arrive at one place
        whenShown([&] { several.reject(); });
        QVERIFY(several.Execute(id));
    }

    // Codes are right-aligned: a unit "  7" with major " 3" is shown as stored, not cut at
    // its first blank.
    void majorDialogShowsBlankPaddedCodesWhole()
    {
        TrackFixture t;
        t.dm.UnivConn().execScript(QStringLiteral(
            "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES ('1', '5', '1', '  7', '函授', "
            "'00000');"
            "INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, TJSXBZ, CSMBH) VALUES "
            "('1', '5', '1', '  7', ' 3', '081201', '测绘工程', '1', '4', 1, '', '00000');"));
        t.add(person("K1", 600));
        QVERIFY(t.open());
        TSelectZYForm form(t.lists, { &t.ks("K1") });
        QStringList codes;
        for (int i = 0; i < form.majorList()->topLevelItemCount(); ++i)
            codes << form.majorList()->topLevelItem(i)->text(0) + QLatin1Char('|')
                    + form.majorList()->topLevelItem(i)->text(1);
        // The unit code and the major code are joined as stored, so "  7" and " 3" give "  7 3",
        // just as "001" and "01" give "00101".
        QVERIFY2(codes.contains(QStringLiteral("  7 3|测绘工程")), qPrintable(codes.join(QLatin1Char(','))));
        QVERIFY2(codes.contains(QStringLiteral("00101|计算机科学与技术")), qPrintable(codes.join(QLatin1Char(','))));
    }

    void reasonDialogPreselectsAndReturnsCodeAndNote()
    {
        Track k;
        QVERIFY(k.ok);
        TTDYYForm form(k.t.lists, k.items({ "K2" }));
        QCOMPARE(form.windowTitle(), QStringLiteral("退档原因"));
        QVERIFY(form.infoText().contains(QStringLiteral("专业调剂: 允许")));
        // The first reason is preselected and the note field starts with "备注". The note is limited
        // to 240 characters.
        QCOMPARE(form.reasonList()->currentItem()->text(), QStringLiteral("01 分数不够"));
        QCOMPARE(form.noteEdit()->text(), QStringLiteral("备注"));
        QCOMPARE(form.noteEdit()->maxLength(), 240);
        whenShown([&] {
            form.noteEdit()->setText(QStringLiteral("面试未通过"));
            form.accept();
        });
        QString code, note;
        QVERIFY(!form.Execute(code, note));
        QCOMPARE(code, QStringLiteral("01"));
        QCOMPARE(note, QStringLiteral("面试未通过"));

        // No reasons: cancelled at once, nothing shown.
        k.t.dm.UnivConn().execScript(QStringLiteral("DELETE FROM TD_TDYYDM;"));
        k.t.dm.ReadDMTable();
        TTDYYForm empty(k.t.lists, k.items({ "K2" }));
        // With no reason codes, Execute reports a cancel without ever showing the dialog.
        QVERIFY(empty.Execute(code, note));
        QVERIFY(!empty.isVisible());
    }

    void methodDialogPreselectsThePresentMethod()
    {
        Track k;
        QVERIFY(k.ok);
        TChangeLQFSForm form(k.t.lists, k.items({ "K2" }));
        QCOMPARE(form.windowTitle(), QStringLiteral("修改录取方式"));
        QCOMPARE(form.methodList()->count(), 2);
        // K2's present method, 2, is preselected out of the two codes.
        QCOMPARE(form.methodList()->currentItem()->text(), QStringLiteral("2 定向"));
        whenShown([&] {
            form.methodList()->setCurrentRow(0);
            form.accept();
        });
        QString code;
        QVERIFY(!form.Execute(code));
        QCOMPARE(code, QStringLiteral("1"));
    }

    void cancelledOrReloadedDialogsStoreNothing()
    {
        Track k;
        QVERIFY(k.ok);
        TAdminMainDM admin(k.t.dm, k.t.lists, &k.t.templates);
        // The dialogs get the admin module's track-generation counter. This is how a reload during
        // an open dialog is detected below.
        WidgetAdminDialogs dialogs(k.t.lists, &admin.TrackGeneration);
        admin.setDialogs(&dialogs);
        // The actions work on the selected examinees; only K2 is selected.
        k.t.view.selected = { k.t.ks("K2").KsIndex };
        const QString before = k.row("K2");

        // The major dialog cancelled; a return whose reason dialog is cancelled.
        whenShown([] { QApplication::activeModalWidget()->close(); });
        QCOMPARE(admin.SelectNewZY(), AdminResult::Cancelled);
        // Choosing id 3 leads to the reason dialog. The nested timer is posted from inside the
        // major dialog's loop and fires in the next modal loop, which closes the reason dialog.
        whenShown([] {
            auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            static_cast<TSelectZYForm*>(form)->selectZyId(3);
            form->accept();
            QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
        });
        QCOMPARE(admin.SelectNewZY(), AdminResult::Cancelled);
        whenShown([] { QApplication::activeModalWidget()->close(); });
        QCOMPARE(admin.ChangeLQFSAction(), AdminResult::Cancelled);
        QCOMPARE(k.row("K2"), before);

        // The track reloaded while the reason dialog is open: the choice is dropped.
        whenShown([&] {
            // Closing and reopening the track while the reason dialog is open makes an accepted
            // choice stale. It must then be dropped, with the reload message.
            admin.CloseTDDAppendix();
            admin.OpenTDDAppendix();
            qobject_cast<QDialog*>(QApplication::activeModalWidget())->accept();
        });
        QCOMPARE(admin.ChangeTDYY(), AdminResult::Cancelled);
        QCOMPARE(k.t.sessionView.messages.last(), QStringLiteral("退档原因|由于重新调入了投档单，刚才的操作被取消。"));
        QCOMPARE(k.row("K2"), before);

        // Confirmed: the return is written with the chosen reason.
        whenShown([] { qobject_cast<QDialog*>(QApplication::activeModalWidget())->accept(); });
        QCOMPARE(admin.ChangeTDYY(), AdminResult::Done);
        // Written as a return (2) with a blank major, the preselected reason 01, the preset note,
        // and K2's unchanged method 2.
        QCOMPARE(k.row("K2"), QStringLiteral("2|  |01|备注|2"));
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test. The .moc include is
// needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(AdminDialogsTest)
#include "admin_dialogs_test.moc"
