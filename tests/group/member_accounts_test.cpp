// Member accounts: names, passwords, the majors a member handles and the member-track rows.

#include "common/password_field.h"
#include "group_fixture.h"

#include <QFile>

namespace zelmar::testing {
namespace {

TEST(MemberAccounts, NamesAndPasswordsAreCheckedBeforeAnythingIsWritten)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), {});
    struct Case {
        QString name, password, confirmation, message;
    };
    const QString pw = QStringLiteral("secret");
    const Case cases[] = {
        { QStringLiteral("  ALICE "), pw, pw, account_texts::kDuplicate },
        { QStringLiteral("   "), pw, pw, account_texts::kEmpty },
        { QStringLiteral("a,b"), pw, pw, account_texts::kSeparator },
        { QStringLiteral("a:b"), pw, pw, account_texts::kSeparator },
        { QStringLiteral("a/b"), pw, pw, account_texts::kUnsafe },
        { QStringLiteral("a\\b"), pw, pw, account_texts::kUnsafe },
        { QStringLiteral(".."), pw, pw, account_texts::kUnsafe },
        { QStringLiteral("a\tb"), pw, pw, account_texts::kUnsafe },
        { QStringLiteral("abcdefghijklmnopq"), pw, pw, account_texts::kTooLong },
        { QStringLiteral("bob"), pw, QStringLiteral("secreT"), account_texts::kPasswordsDiffer },
        { QStringLiteral("bob"), QString(33, QLatin1Char('x')), QString(33, QLatin1Char('x')),
            account_texts::kPasswordTooLong },
    };
    for (const Case& c : cases) {
        AccountChange change;
        change.isNew = true;
        change.name = c.name;
        change.password = c.password;
        change.confirmation = c.confirmation;
        EXPECT_EQ(f.accounts->Save(change), AccountSaveResult::Refused) << c.name.toStdString();
        EXPECT_EQ(f.accounts->LastMessage, c.message) << c.name.toStdString();
    }
    EXPECT_EQ(f.share(QStringLiteral("SELECT count(*) FROM T_ZYYHB")).toInt(), 1);

    // Stored trimmed and in lower case, with the password field decoding back; 32 characters pass.
    AccountChange bob;
    bob.isNew = true;
    bob.name = QStringLiteral(" Bob ");
    bob.password = bob.confirmation = QString(32, QLatin1Char('p'));
    bob.forbidden = true;
    ASSERT_EQ(f.accounts->Save(bob), AccountSaveResult::Saved);
    const std::optional<MemberAccount> stored = f.accounts->Find(QStringLiteral("bob"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, QStringLiteral("bob"));
    EXPECT_EQ(stored->password, bob.password);
    EXPECT_TRUE(stored->forbidden);
    EXPECT_TRUE(stored->newCodeLibrary);
    EXPECT_EQ(f.share(QStringLiteral("SELECT length(YHKL) FROM T_ZYYHB WHERE YHM = 'bob'")).toInt(),
        kvap::kPasswordFieldDigits);
}

TEST(MemberAccounts, MajorsFollowTheAssignmentAndOnlyAChangeRebuildsThePlanLibrary)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01"), QStringLiteral("001/02") });
    EXPECT_EQ(f.univ(QStringLiteral("SELECT group_concat(ZYDH) FROM (SELECT ZYDH FROM T_JHK WHERE CZYHM = 'alice' "
                                    "ORDER BY TDDW, ZYDH)"))
                  .toString(),
        QStringLiteral("01,02"));
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("0/0"));
    const QString plan = f.package(memberPackages::planLibraryFile(QStringLiteral("alice")));
    ASSERT_FALSE(plan.isEmpty());
    EXPECT_EQ(f.members(plan),
        QStringList({ "T_JHK.adtg", "T_TDDWCSMB.adtg", "T_TDDWCSMBZYJCB.adtg", "T_ZYCSMB.adtg", "T_ZYCSMBXZTJB.adtg",
            "T_ZYCSMBZDCJB.adtg", "T_ZYYHLQZTB.adtg" }));
    EXPECT_EQ(f.packageTable(plan, QStringLiteral("T_ZYYHLQZTB.adtg")).rowCount(), 1);
    EXPECT_EQ(f.share(QStringLiteral("SELECT XJHK FROM T_ZYYHB WHERE YHM = 'alice'")).toString(), QStringLiteral("1"));
    // The open track's majors know their member.
    EXPECT_EQ(f.lists.JhTable[size_t(f.lists.GetZyId(0, u"01"))]->CZYHM, QStringLiteral("alice"));

    // Only the description: no plan-library flag, no package.
    f.shareExec(QStringLiteral("UPDATE T_ZYYHB SET XJHK = '0'"));
    QFile::remove(plan);
    AccountChange edit;
    edit.name = QStringLiteral("alice");
    edit.description = QStringLiteral("组员甲");
    edit.password = edit.confirmation = QStringLiteral("new");
    ASSERT_EQ(f.accounts->Save(edit), AccountSaveResult::Saved);
    EXPECT_EQ(f.share(QStringLiteral("SELECT XJHK FROM T_ZYYHB WHERE YHM = 'alice'")).toString(), QStringLiteral("0"));
    EXPECT_TRUE(f.package(memberPackages::planLibraryFile(QStringLiteral("alice"))).isEmpty());
    EXPECT_EQ(f.accounts->Find(QStringLiteral("alice"))->password, QStringLiteral("new"));

    // Bob takes 001/02 over: alice's row stays (she keeps 001/01), bob gets one, both
    // plan libraries are rewritten.
    f.member(QStringLiteral("bob"), { QStringLiteral("001/02") });
    EXPECT_EQ(f.univ(QStringLiteral("SELECT CZYHM FROM T_JHK WHERE TDDW = '001' AND ZYDH = '02'")).toString(),
        QStringLiteral("bob"));
    EXPECT_EQ(f.memberTrack(QStringLiteral("bob")), QStringLiteral("0/0"));
    EXPECT_FALSE(f.package(memberPackages::planLibraryFile(QStringLiteral("alice"))).isEmpty());

    // Alice gives her last major up: her row of the track goes.
    edit.majors = QSet<QString>();
    ASSERT_EQ(f.accounts->Save(edit), AccountSaveResult::SavedWithMajors);
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("none"));
}

TEST(MemberAccounts, AMemberHoldingFilesKeepsMajorsAndAccount)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
    f.member(QStringLiteral("bob"), {});
    f.shareExec(QStringLiteral("UPDATE T_ZYYHLQZTB SET ZT = '2' WHERE YHM = 'alice'"));

    PlanMajorRow held;
    for (const PlanMajorRow& row : f.accounts->PlanMajors()) {
        if (row.owner == QLatin1String("alice"))
            held = row;
    }
    EXPECT_TRUE(held.locked());
    AccountChange take;
    take.name = QStringLiteral("bob");
    take.password = take.confirmation = QStringLiteral("pw");
    take.majors = QSet<QString> { held.key() };
    EXPECT_EQ(f.accounts->Save(take), AccountSaveResult::Refused);
    EXPECT_EQ(f.univ(QStringLiteral("SELECT CZYHM FROM T_JHK WHERE TDDW = '001' AND ZYDH = '01'")).toString(),
        QStringLiteral("alice"));

    EXPECT_EQ(f.accounts->Delete(QStringLiteral("alice")), AccountDeleteResult::Refused);
    EXPECT_EQ(f.accounts->LastMessage, account_texts::kDeleteRefused);
    EXPECT_TRUE(f.accounts->Find(QStringLiteral("alice")));

    f.shareExec(QStringLiteral("UPDATE T_ZYYHLQZTB SET ZT = '0' WHERE YHM = 'alice'"));
    EXPECT_EQ(f.accounts->Delete(QStringLiteral("alice")), AccountDeleteResult::Deleted);
    EXPECT_FALSE(f.accounts->Find(QStringLiteral("alice")));
    EXPECT_EQ(f.univ(QStringLiteral("SELECT count(*) FROM T_JHK WHERE CZYHM = 'alice'")).toInt(), 0);
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("none"));
    EXPECT_EQ(f.lists.JhTable[size_t(f.lists.GetZyId(0, u"01"))]->CZYHM, QString());
}

TEST(MemberAccounts, MemoListsTheMembersMajorsOfTheBatch)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01"), QStringLiteral("002/01") });
    EXPECT_EQ(f.accounts->MajorsMemo(QStringLiteral("alice"), QStringLiteral("1")),
        QStringLiteral("◆理工-非定向: 01计算机科学与技术  01英语  "));
    EXPECT_EQ(f.accounts->MajorsMemo(QStringLiteral("alice"), QStringLiteral("2")), QString());
}

} // namespace
} // namespace zelmar::testing
