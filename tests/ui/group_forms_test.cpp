// The leader's group-work windows, offscreen: the account editor refuses and stays open, saves
// the majors and disables the major a member holds; the member selection in its modes; the
// opinion window follows the opinions under audit. With ZELMAR_SCREENSHOT_DIR set,
// group_user_edit_<w>.png, group_user_man_<w>.png, group_select_users_<w>.png and
// group_opinions_<w>.png are saved for widths 1024 and 1366.

#include "rules/action_enabling.h"
#include "track_fixture.h"
#include "ui/group_forms.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Records each message as "caption|text" and drops the icon; confirm() always answers yes.
struct Recorder : MessagePrompter {
    QStringList messages;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return true; }
};

// Two examinees, K01 and K02, are added with major "01" and state "1", and then the track is
// opened. TKVUsersDM is built on the opened session, using the university's Server directory and
// this object's prompter. MemberAccounts is layered on those users. The unique_ptr members are
// declared after t and prompter, so they are destroyed first and never outlive the prompter they
// were given.
struct Leader {
    Leader()
    {
        for (const char* ksh : { "K01", "K02" }) {
            Examinee e;
            e.ksh = QString::fromLatin1(ksh);
            e.xm = QStringLiteral("考生") + e.ksh;
            e.lqzy = QStringLiteral("01");
            e.kszt = QStringLiteral("1");
            t.add(e);
        }
        ok = t.open();
        UsersEnvironment env;
        env.serverDir = t.university.path(QStringLiteral("Server"));
        env.prompter = &prompter;
        users = std::make_unique<TKVUsersDM>(t.dm, &t.lists, env);
        accounts = std::make_unique<MemberAccounts>(t.dm, users.get(), &t.lists);
    }
    // Opens the university share database in Shared mode for one statement; the connection goes
    // away when share leaves scope.
    void shareExec(const QString& sql)
    {
        Database share(t.university.paths.univShareDb, Database::Mode::Shared);
        share.exec(sql);
    }
    TrackFixture t;
    Recorder prompter;
    std::unique_ptr<TKVUsersDM> users;
    std::unique_ptr<MemberAccounts> accounts;
    bool ok = false;
};

// Returns the first row whose UserRole data ends with the given suffix, for example "/001/01", or
// nullptr if no row matches.
QTreeWidgetItem* majorRow(QTreeWidget* list, const QString& unitAndMajor)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->data(0, Qt::UserRole).toString().endsWith(unitAndMajor))
            return list->topLevelItem(i);
    }
    return nullptr;
}

} // namespace

class GroupFormsTest : public QObject {
    Q_OBJECT
private slots:
    void editorRefusesSavesAndKeepsHeldMajors()
    {
        Leader l;
        QVERIFY(l.ok);
        TUserEditForm editor(*l.accounts, l.t.dm, &l.t.lists, l.prompter, std::nullopt);
        // The editor has exactly four line edits. Index 0 takes the name, and indexes 2 and 3 take
        // the password and its repeat; index 1 is left as it is.
        auto edits = editor.findChildren<QLineEdit*>();
        QCOMPARE(edits.size(), 4);
        edits[0]->setText(QStringLiteral(" Alice "));
        edits[2]->setText(QStringLiteral("pw"));
        // "pw" and "pW" differ only in case. accept() must therefore refuse with kPasswordsDiffer
        // and leave the result Rejected, so the editor stays open.
        edits[3]->setText(QStringLiteral("pW"));
        QCOMPARE(edits[2]->echoMode(), QLineEdit::Password);
        auto* majors = editor.findChild<QTreeWidget*>(QStringLiteral("MajorList"));
        QVERIFY(majors);
        QCOMPARE(majors->topLevelItemCount(), 3);
        // Only the major whose row data ends in "/001/01" is ticked; the other two of the three
        // rows stay unticked.
        majorRow(majors, QStringLiteral("/001/01"))->setCheckState(0, Qt::Checked);
        editor.accept();
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        QCOMPARE(l.prompter.messages.last(),
            account_texts::kEditorCaption + QLatin1Char('|') + account_texts::kPasswordsDiffer);
        // With matching passwords accept() succeeds. The ticked major's T_JHK row for TDDW 001,
        // ZYDH 01 then carries "alice", the name " Alice " trimmed and lower-cased.
        edits[3]->setText(QStringLiteral("pw"));
        editor.accept();
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QCOMPARE(l.t.dm.UnivConn()
                     .scalar(QStringLiteral("SELECT CZYHM FROM T_JHK WHERE TDDW = '001' AND ZYDH = '01'"))
                     .toString(),
            QStringLiteral("alice"));

        // While alice holds the track's files her major cannot be given to another member.
        l.shareExec(QStringLiteral("UPDATE T_ZYYHLQZTB SET ZT = '2'"));
        // After every row of T_ZYYHLQZTB is set to ZT '2', a newly built editor shows that major
        // disabled, with "alice" in column 5.
        TUserEditForm other(*l.accounts, l.t.dm, &l.t.lists, l.prompter, std::nullopt);
        auto* otherMajors = other.findChild<QTreeWidget*>(QStringLiteral("MajorList"));
        QTreeWidgetItem* held = majorRow(otherMajors, QStringLiteral("/001/01"));
        QVERIFY(held);
        QVERIFY(!(held->flags() & Qt::ItemIsEnabled));
        QCOMPARE(held->text(5), QStringLiteral("alice"));

        // The manager lists the one account saved above. Making it current fills the text view
        // with its majors' names.
        TUserManForm manager(*l.accounts, l.t.dm, &l.t.lists, l.prompter);
        auto* users = manager.findChild<QTreeWidget*>(QStringLiteral("UserList"));
        QCOMPARE(users->topLevelItemCount(), 1);
        users->setCurrentItem(users->topLevelItem(0));
        QVERIFY(manager.findChild<QPlainTextEdit*>()->toPlainText().contains(QStringLiteral("计算机科学与技术")));
    }

    void selectionModes()
    {
        // Both modes get the same two rows. Send starts with nothing chosen, and its "全部选定" button
        // chooses both in row order. Audit starts with only alice chosen and has no such button.
        const std::vector<MemberTrackRow> rows = { { "alice", "甲", "0", 0 }, { "bob", "乙", "1", 1 } };
        TSelectUsersForm send(MemberSelection::Send, rows);
        QCOMPARE(send.windowTitle(), QStringLiteral("向组员发档"));
        QPushButton* all = nullptr;
        for (QPushButton* b : send.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("全部选定"))
                all = b;
        QVERIFY(all);
        QVERIFY(send.Chosen().isEmpty());
        all->click();
        QCOMPARE(send.Chosen(), QStringList({ "alice", "bob" }));
        TSelectUsersForm audit(MemberSelection::Audit, rows);
        QCOMPARE(audit.Chosen(), QStringList({ "alice" }));
        for (QPushButton* b : audit.findChildren<QPushButton*>())
            QVERIFY(b->text() != QStringLiteral("全部选定"));
    }

    void opinionWindowFollowsTheAudit()
    {
        Leader l;
        QVERIFY(l.ok);
        TAdminActionForm actions;
        GroupActionParts parts;
        parts.actions = &actions;
        parts.main = &l.t.dm;
        parts.lists = &l.t.lists;
        parts.users = l.users.get();
        parts.accounts = l.accounts.get();
        parts.prompter = &l.prompter;
        // ConnectGroupActions must register a handler for each of the five actions and return the
        // opinion window. The test takes ownership of that window through owner.
        TZYYHYJForm* window = ConnectGroupActions(parts);
        QVERIFY(window);
        std::unique_ptr<TZYYHYJForm> owner(window);
        for (const AdminAction a : { AdminAction::UserMan, AdminAction::ExportToUsers, AdminAction::ProcessZYYHYJ,
                 AdminAction::ReturnTDD, AdminAction::ZYYHYJVisible })
            QVERIFY(actions.HasHandler(a));
        // One opinion row is inserted for K01, and the track's CLYJZYYHM is set to alice.
        // ReadZYYHYJ() then shows the window, with alice in the title and one item.
        l.t.dm.UnivConn().execScript(QStringLiteral(
            "INSERT INTO T_ZYYHYJB (PCDM, KLDM, JHXZ, KSH, TDYYDM, BZ, SHJG) VALUES ('1', '5', '1', 'K01', '01', "
            "'太低', '1');"
            "UPDATE T_KLJHXZZT SET CLYJZYYHM = 'alice';"));
        l.users->ReadZYYHYJ();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral(" 组员调剂建议 - alice"));
        QCOMPARE(window->itemCount(), 1);
        AdminConditions c;
        // Every flag is set true and TrackState is 1, so the only thing that keeps ProcessZYYHYJ
        // disabled is the open audit.
        c.F = c.U = c.L = c.B = c.D = true;
        c.TrackState = 1;
        actions.Update(c);
        QVERIFY(actions.State(AdminAction::ZYYHYJVisible).Enabled);
        QVERIFY(!actions.State(AdminAction::ProcessZYYHYJ).Enabled); // one audit at a time
        // The one item starts checked, and the "反向选择" button unchecks it in OpinionItems.
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("反向选择"))
                b->click();
        QVERIFY(!l.users->OpinionItems[0].checked);
        // The pictures are taken here, while the opinion window is still visible.
        saveShots(l, *window);
        // Clearing CLYJZYYHM and reading the opinions again hides the window.
        l.t.dm.UnivConn().exec(QStringLiteral("UPDATE T_KLJHXZZT SET CLYJZYYHM = ''"));
        l.users->ReadZYYHYJ();
        QVERIFY(!window->isVisible());
    }

private:
    // Does nothing unless ZELMAR_SCREENSHOT_DIR is set. For each width, the editor and the manager
    // are sized to at most 760x520 within the screen and shown. Each is grabbed only once it is
    // exposed. The selection window keeps its own size. The opinion window is resized to the
    // screen width and 220 high, then grabbed. Each file name carries only the width.
    void saveShots(Leader& l, TZYYHYJForm& window)
    {
        const QByteArray dir = qgetenv("ZELMAR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(QFile::decodeName(dir));
        for (const QSize size : { QSize(1024, 768), QSize(1366, 768) }) {
            TUserEditForm editor(*l.accounts, l.t.dm, &l.t.lists, l.prompter, std::nullopt);
            editor.resize(std::min(760, size.width()), std::min(520, size.height()));
            editor.show();
            QVERIFY(QTest::qWaitForWindowExposed(&editor));
            editor.grab().save(
                QDir(QFile::decodeName(dir)).filePath(QStringLiteral("group_user_edit_%1.png").arg(size.width())));
            TUserManForm manager(*l.accounts, l.t.dm, &l.t.lists, l.prompter);
            manager.resize(std::min(760, size.width()), std::min(520, size.height()));
            manager.show();
            QVERIFY(QTest::qWaitForWindowExposed(&manager));
            manager.grab().save(
                QDir(QFile::decodeName(dir)).filePath(QStringLiteral("group_user_man_%1.png").arg(size.width())));
            const std::vector<MemberTrackRow> rows = { { "alice", "甲", "0", 0 }, { "bob", "乙", "1", 1 } };
            TSelectUsersForm select(MemberSelection::Send, rows);
            select.show();
            QVERIFY(QTest::qWaitForWindowExposed(&select));
            select.grab().save(
                QDir(QFile::decodeName(dir)).filePath(QStringLiteral("group_select_users_%1.png").arg(size.width())));
            window.resize(size.width(), 220);
            window.grab().save(
                QDir(QFile::decodeName(dir)).filePath(QStringLiteral("group_opinions_%1.png").arg(size.width())));
        }
    }
};

QTEST_MAIN(GroupFormsTest)
#include "group_forms_test.moc"
