// The change journal: every path that changes an examinee's admission columns leaves, for every
// examinee it changed, journal rows that lead from the values before to the values after, named
// with the path's action and the login user; the journal cannot be edited, reports rows taken
// out of it, and keeps its rows and triggers through a rebuild of the examinee table.

#include "../rules/assign_fixture.h"
#include "../session/track_fixture.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "store/change_journal.h"
#include "store/compaction.h"
#include "store/examinee_tables.h"
#include "sync/query_chain.h"
#include "sync/result_upload.h"
#include "sync/result_writer.h"

#include <QDir>

#include <functional>
#include <map>
#include <set>

namespace zelmar::testing {
namespace {

using Snapshot = std::map<QString, std::array<std::optional<QString>, kJournalColumnCount>>;

// The admission columns of every examinee row, by examinee number.
Snapshot snapshot(Database& db)
{
    Snapshot out;
    QStringList columns;
    for (const QString& c : journalColumns())
        columns << c;
    // The query puts KSH in cell 0, then every journal column in journalColumns() order, so cell c
    // + 1 fills slot c of the array.
    Statement st(db, QStringLiteral("SELECT KSH, %1 FROM T_TDD").arg(columns.join(QStringLiteral(", "))));
    while (st.step()) {
        // Keys are upper-cased to match expectJournalled, which groups journal rows by the
        // upper-cased ksh. A second row with the same key overwrites the first.
        auto& values = out[st.text(0).toUpper()];
        for (int c = 0; c < kJournalColumnCount; ++c)
            values[size_t(c)] = st.isNull(c + 1) ? std::nullopt : std::optional<QString>(st.text(c + 1));
    }
    return out;
}

QString show(const std::array<std::optional<QString>, kJournalColumnCount>& v)
{
    QStringList parts;
    for (const auto& x : v)
        parts << (x ? QLatin1Char('\'') + *x + QLatin1Char('\'') : QStringLiteral("NULL"));
    return parts.join(QLatin1Char(' '));
}

// Checks that the journal rows after `fromSeq` lead every examinee from `before` to `after` (a
// missing examinee has no values), each named `source` and `user`. Returns the changed count.
int expectJournalled(Database& db, const Snapshot& before, const Snapshot& after, qint64 fromSeq, const QString& source,
    const QString& user)
{
    std::map<QString, std::vector<JournalEntry>> byKsh;
    // Keeps only rows after fromSeq, grouped per examinee in the order readJournal returns them;
    // the chain check below treats that order as the order of the changes.
    for (JournalEntry& e : readJournal(db)) {
        if (e.seq > fromSeq)
            byKsh[e.ksh.toUpper()].push_back(std::move(e));
    }
    // The union of both snapshots, so an examinee present on only one side is checked too.
    std::set<QString> kshs;
    for (const auto& [k, v] : before)
        kshs.insert(k);
    for (const auto& [k, v] : after)
        kshs.insert(k);
    // All slots are nullopt: the values of an examinee that is absent from one snapshot.
    const std::array<std::optional<QString>, kJournalColumnCount> none {};
    int changed = 0;
    for (const QString& ksh : kshs) {
        const auto b = before.count(ksh) ? before.at(ksh) : none;
        const auto a = after.count(ksh) ? after.at(ksh) : none;
        // operator[] inserts an empty list for an examinee without rows, which sends it down the
        // unchanged branch.
        const std::vector<JournalEntry>& entries = byKsh[ksh];
        // Without journal rows the examinee must be unchanged, and it does not count as changed.
        if (entries.empty()) {
            EXPECT_EQ(show(b), show(a)) << ksh.toStdString() << " changed without a journal row";
            continue;
        }
        ++changed;
        // The rows must chain: the first before equals the snapshot before, each before equals the
        // previous after, and the last after equals the snapshot after. Two rows for K1 give b →
        // r1.after = r2.before → a.
        EXPECT_EQ(show(entries.front().before), show(b)) << ksh.toStdString();
        for (size_t i = 1; i < entries.size(); ++i)
            EXPECT_EQ(show(entries[i].before), show(entries[i - 1].after)) << ksh.toStdString();
        EXPECT_EQ(show(entries.back().after), show(a)) << ksh.toStdString();
        for (const JournalEntry& e : entries) {
            EXPECT_EQ(e.source, source) << ksh.toStdString();
            EXPECT_EQ(e.user, user) << ksh.toStdString();
            // Concatenated, the three codes must be "151", the track key {"1", "5", "1"} that the
            // paths work on.
            EXPECT_EQ(e.pcdm + e.kldm + e.jhxz, QStringLiteral("151"));
        }
    }
    return changed;
}

qint64 lastSeq(Database& db)
{
    // coalesce gives 0 for an empty journal, so fromSeq 0 then admits every row.
    return db.scalar(QStringLiteral("SELECT coalesce(max(seq), 0) FROM t_change_journal")).toLongLong();
}

// A recordset of text columns.
Recordset textRecordset(const QStringList& names, const std::vector<QStringList>& rows)
{
    std::vector<FieldDef> fields;
    // Every column is a 64-wide writable, nullable WStr, and every value is appended as text.
    for (const QString& n : names)
        fields.push_back(makeField(n, FieldType::WStr, 64, FieldFlag::Write | FieldFlag::Nullable));
    Recordset rs(fields);
    for (const QStringList& row : rows) {
        QVariantList values;
        for (const QString& v : row)
            values << v;
        rs.appendRow(values);
    }
    return rs;
}

// A track with two units: K1, K2 undecided, K3 pre-admitted to 001/01, K4 an unsent return,
// K5 and K6 sent returns; the session's user is "leader".
class JournalTrack : public AssignTrack {
public:
    JournalTrack()
        : AssignTrack({ QStringLiteral("001"), QStringLiteral("002") })
    {
        // The user is set on the connection before anything is written, so every journal row
        // written through it from here on names "leader".
        setChangeUser(dm.UnivConn(), QStringLiteral("leader"));
        Database& db = dm.UnivConn();
        ExamineeTableLayout layout;
        layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
        // Creates the returned-examinee table with the same three score items that the rebuild
        // test uses for the current table.
        db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, layout)));
        // Places per major: unit 001 has two in 01 and five in 02; unit 002 has five in 01.
        majors(QStringLiteral("001"), { { "01", 2 }, { "02", 5 } });
        majors(QStringLiteral("002"), { { "01", 5 } });
        add(person("K1", 600, { "01" }));
        add(person("K2", 610, { "01", "02" }));
        AssignPerson k3 = person("K3", 620, { "01" });
        k3.kszt = QStringLiteral("1");
        k3.lqzy = QStringLiteral("01");
        add(k3);
        AssignPerson k4 = person("K4", 500, { "01" });
        k4.kszt = QStringLiteral("2");
        k4.lqzy = QStringLiteral("  ");
        add(k4);
        for (const char* ksh : { "K5", "K6" }) {
            AssignPerson p = person(ksh, 480, { "01" });
            p.kszt = QStringLiteral("3");
            p.lqzy = QStringLiteral("  ");
            add(p);
        }
        // Gives every return (KSZT 2 or 3) the return reason code 01.
        db.exec(QStringLiteral("UPDATE T_TDD SET TDYYDM = '01' WHERE KSZT IN ('2', '3')"));
        // The admin object runs as "leader", and the assigner shares it and its options, so both
        // write under the same operator.
        admin.setOperator(QStringLiteral("leader"));
        zyyt.setAdmin(&admin);
        admin.Options = zyyt.Options;
    }
    QString package(const QString& name, const QString& member, const Recordset& rs)
    {
        const QString staging = university.path(QStringLiteral("staging"));
        // The staging folder is emptied first, so a member from an earlier package never ends up
        // in this zip.
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        SaveRecordsetFile(rs, QDir(staging).filePath(member));
        const QString zip = university.path(name);
        EXPECT_EQ(ZipDirectory(zip, staging), kZipOk);
        QDir(staging).removeRecursively();
        return zip;
    }
    std::vector<TKSItem*> items(std::initializer_list<const char*> kshs)
    {
        std::vector<TKSItem*> out;
        // Pointers into the fixture's items; they stay valid only as long as the track does.
        for (const char* k : kshs)
            out.push_back(&ks(k));
        return out;
    }
    void setTrackState(const char* zt)
    {
        // Sets the state of every row of T_KLJHXZZT. The two return-file paths set "2" before the
        // track opens.
        dm.UnivConn().exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = ?1"), { QString::fromLatin1(zt) });
    }

    TAdminMainDM admin { dm, lists, &templates };
    TResultWriter writer { dm };
};

struct ChangePath {
    QString source;
    // Before the track opens (rows the opening itself changes); the snapshot is taken after.
    std::function<void(JournalTrack&)> prepare;
    std::function<void(JournalTrack&)> change;
    // When true, the loop does not open the track, and `change` opens it itself, so the rows the
    // opening writes are measured.
    bool snapshotBeforeOpen = false;
};

TEST(ChangeJournal, EveryChangePathLeavesJournalRowsFromBeforeToAfter)
{
    const std::vector<ChangePath> paths = {
        { QStringLiteral("调整预录专业"), {},
            [](JournalTrack& t) {
                EXPECT_EQ(t.admin.ChangeZY(t.items({ "K1", "K2" }), t.zyId("001", "02"), QStringLiteral("  "),
                              QString(), QStringLiteral("leader")),
                    AdminResult::Done);
            } },
        { QStringLiteral("修改退档原因"), {},
            [](JournalTrack& t) {
                // Set to 0 only for this path, before the reason of K3's return is changed.
                t.dm.LowestReturnPreference = 0;
                // The scope object names the action for the rows written while it lives; the rows
                // must carry exactly this name.
                const ChangeSource source(t.dm.UnivConn(), QStringLiteral("修改退档原因"));
                EXPECT_EQ(t.admin.ChangeZY(t.items({ "K3" }), t.lists.JhRecCount, QStringLiteral("01"),
                              QStringLiteral("成绩不足"), QStringLiteral("leader")),
                    AdminResult::Done);
            } },
        { QStringLiteral("修改录取方式"), {},
            [](JournalTrack& t) {
                EXPECT_EQ(t.admin.ChangeLQFS(t.items({ "K1", "K3" }), QStringLiteral("2")), AdminResult::Done);
            } },
        { QStringLiteral("锁定考生状态"), {},
            [](JournalTrack& t) {
                EXPECT_EQ(t.admin.LockKSZT(t.items({ "K1", "K4" }), true), AdminResult::Done);
            } },
        { QStringLiteral("解除对考生状态的锁定"),
            [](JournalTrack& t) { t.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET SDBZ = '1'")); },
            [](JournalTrack& t) { EXPECT_EQ(t.admin.LockKSZT(t.items({ "K2" }), false), AdminResult::Done); } },
        { QStringLiteral("自动分配专业"), {},
            [](JournalTrack& t) { EXPECT_EQ(t.zyyt.Execute(t.allUnits()).Status, ZyytStatus::Done); } },
        { QStringLiteral("清空考生专业"), {},
            [](JournalTrack& t) { EXPECT_EQ(t.zyyt.ExecuteClearAllZy(t.allUnits()), 2); } },
        { QStringLiteral("发送预录取结果"), {},
            [](JournalTrack& t) {
                // Inserts an accepted result for K4 with an empty major and reason 01, then
                // applies the upload to track 1/5/1.
                t.dm.UnivConn().exec(QStringLiteral("INSERT INTO t_lqjg (ksh, lqzy, tdyy) VALUES ('K4', '', '01')"));
                ApplyAcceptedUpload(t.dm.UnivConn(), TrackKey { "1", "5", "1" });
            } },
        { QStringLiteral("招办审核意见"), [](JournalTrack& t) { t.setTrackState("2"); },
            [](JournalTrack& t) {
                const QString zip = t.package(QStringLiteral("zbyj.zip"), QStringLiteral("T.adtg"),
                    textRecordset({ "KSH", "SHJG", "BZ", "TDDW" }, { { "K5", "1", "不同意", "001" } }));
                // Expected to return false while still changing examinees, as the journal check
                // after the change requires.
                EXPECT_FALSE(t.writer.ApplyUnivReturn("1", "5", "1", 0, zip));
            } },
        { QStringLiteral("新生名册"), [](JournalTrack& t) { t.setTrackState("2"); },
            [](JournalTrack& t) {
                const QString zip = t.package(QStringLiteral("xsmc.zip"), QStringLiteral("L.adtg"),
                    textRecordset({ "KSH", "ZYDH" }, { { "K3", "01" } }));
                EXPECT_FALSE(t.writer.ApplyStudentList("1", "5", "1", 0, zip));
            } },
        { QStringLiteral("导入预录取结果"), {},
            [](JournalTrack& t) {
                t.writer.Import_WriteLQZY(textRecordset({ "KSH", "LQZY", "TDYYDM", "BZ" },
                                              { { "K1", "02", "", "" }, { "K3", "", "01", "退" } }),
                    ResultTrack { "1", "5", "1" }, WriteLQZYColumns {}, nullptr, silentProgress(), false, false);
            } },
        { QStringLiteral("修复投档单"), {},
            [](JournalTrack& t) {
                // Unlike the import path above, the second-to-last flag is true, and an LQZT
                // column is sent with each row.
                t.writer.Import_WriteLQZY(textRecordset({ "KSH", "LQZY", "TDYYDM", "BZ", "LQZT" },
                                              { { "K2", "01", "", "", "1" }, { "K4", "?", "", "", "0" } }),
                    ResultTrack { "1", "5", "1" }, WriteLQZYColumns {}, nullptr, silentProgress(), true, false);
            } },
        { QStringLiteral("打开投档单"),
            [](JournalTrack& t) {
                // A return that still names a major: the opening puts it right.
                t.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET LQZY = '02' WHERE KSH = 'K4'"));
            },
            [](JournalTrack& t) { ASSERT_TRUE(t.open()); }, true },
    };
    for (const ChangePath& path : paths) {
        // Names the path in every failure message of this round, since all paths share one loop.
        SCOPED_TRACE(path.source.toStdString());
        // A fresh track per path, so no path sees the journal rows or values left by another.
        JournalTrack t;
        if (path.prepare)
            path.prepare(t);
        if (!path.snapshotBeforeOpen) {
            ASSERT_TRUE(t.open());
        }
        Database& db = t.dm.UnivConn();
        // Taken after the opening, so rows written by the opening are excluded, except for the
        // path that opens the track inside `change`.
        const qint64 from = lastSeq(db);
        const Snapshot before = snapshot(db);
        path.change(t);
        const Snapshot after = snapshot(db);
        // At least one examinee must have changed, so a path that silently does nothing fails
        // here.
        EXPECT_GT(expectJournalled(db, before, after, from, path.source, QStringLiteral("leader")), 0)
            << "the path changed nobody";
        // checkJournal runs a second time only to print its findings when the first check fails.
        EXPECT_TRUE(checkJournal(db).ok()) << checkJournal(db).findings().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ChangeJournal, RolledBackChangeLeavesNoRowAndNoGap)
{
    JournalTrack t;
    Database& db = t.dm.UnivConn();
    const qint64 from = lastSeq(db);
    try {
        // The source and the transaction both end when the exception leaves the block; the
        // transaction ends without a commit.
        const ChangeSource source(db, QStringLiteral("测试"));
        Transaction tx(db);
        db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '1', LQZY = '01' WHERE KSH = 'K1'"));
        // Inside the open transaction the update has already written its journal row.
        EXPECT_EQ(lastSeq(db), from + 1);
        throw std::runtime_error("the write fails before its commit");
    } catch (const std::runtime_error&) {
    }
    // The rollback removes the row together with the update, so the next row reuses from + 1 and
    // leaves no gap.
    EXPECT_EQ(lastSeq(db), from);
    // Written after the source object is gone, so this row has an empty source but still names the
    // connection's user.
    db.exec(QStringLiteral("UPDATE T_TDD SET SDBZ = '1' WHERE KSH = 'K1'"));
    EXPECT_EQ(lastSeq(db), from + 1);
    EXPECT_TRUE(checkJournal(db).ok());
    // Without an action named the row still comes, with an empty source.
    EXPECT_EQ(readJournal(db).back().source, QString());
    EXPECT_EQ(readJournal(db).back().user, QStringLiteral("leader"));
}

TEST(ChangeJournal, CannotBeEditedAndReportsRowsTakenOut)
{
    JournalTrack t;
    Database& db = t.dm.UnivConn();
    // Changes LQFS of all six examinees; the check below needs at least rows 2 and 3 to exist for
    // the deletion.
    db.exec(QStringLiteral("UPDATE T_TDD SET LQFS = '9'"));
    const qint64 last = lastSeq(db);
    ASSERT_GE(last, 4);
    // The journal's triggers reject both UPDATE and DELETE with a DatabaseError.
    EXPECT_THROW(db.exec(QStringLiteral("UPDATE t_change_journal SET source = 'x'")), DatabaseError);
    EXPECT_THROW(db.exec(QStringLiteral("DELETE FROM t_change_journal WHERE seq = 2")), DatabaseError);
    EXPECT_TRUE(checkJournal(db).ok());

    // Someone outside the program drops the guard and removes rows.
    db.exec(QStringLiteral("DROP TRIGGER TR_t_change_journal_NO_DELETE"));
    // With the delete guard dropped, rows 2 and 3 can be removed.
    db.exec(QStringLiteral("DELETE FROM t_change_journal WHERE seq IN (2, 3)"));
    const JournalCheck check = checkJournal(db);
    EXPECT_FALSE(check.ok());
    // The highest seq is untouched, so lastSeq still equals the value before the deletion.
    EXPECT_EQ(check.lastSeq, last);
    ASSERT_EQ(check.gaps.size(), 1u);
    // One inclusive range, from 2 to 3, stands for the two removed rows.
    EXPECT_EQ(check.gaps[0], std::make_pair(qint64(2), qint64(3)));
    EXPECT_EQ(check.missingTriggers, QStringList { QStringLiteral("TR_t_change_journal_NO_DELETE") });
    EXPECT_EQ(check.findings().first(), QStringLiteral("缺少第 2 至 3 条变更记录"));

    // The next session's opening puts the guard back; the gaps stay reported.
    ensureChangeJournal(db);
    EXPECT_TRUE(checkJournal(db).missingTriggers.isEmpty());
    EXPECT_EQ(checkJournal(db).gaps.size(), 1u);
}

TEST(ChangeJournal, SurvivesRebuildAndCompactionAndComesToOldDatabases)
{
    JournalTrack t;
    Database& db = t.dm.UnivConn();
    db.exec(QStringLiteral("UPDATE T_TDD SET LQFS = '9' WHERE KSH = 'K1'"));
    const qint64 rows = checkJournal(db).rows;

    // A rebuild of the examinee table (the code library gained score items) drops its triggers;
    // putting the rows back is no change, and the triggers come back afterwards.
    db.exec(QStringLiteral("CREATE TABLE T_TDD_tmp AS SELECT * FROM T_TDD"));
    // Dropping the table also drops its triggers, so the check right after the rebuild fails.
    db.exec(QStringLiteral("DROP TABLE T_TDD"));
    ExamineeTableLayout layout;
    layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
    EXPECT_FALSE(checkJournal(db).ok());
    // The rows come back through an INSERT, which writes no journal row: the row count stays as it
    // was.
    db.exec(QStringLiteral("INSERT INTO T_TDD SELECT * FROM T_TDD_tmp"));
    db.exec(QStringLiteral("DROP TABLE T_TDD_tmp"));
    ensureChangeJournal(db);
    EXPECT_TRUE(checkJournal(db).ok());
    EXPECT_EQ(checkJournal(db).rows, rows);
    // The restored triggers journal again: exactly one new row.
    db.exec(QStringLiteral("UPDATE T_TDD SET LQFS = '8' WHERE KSH = 'K1'"));
    EXPECT_EQ(checkJournal(db).rows, rows + 1);

    // Compaction copies the journal and its triggers.
    const QString path = db.path();
    // The connection is closed before compaction and reopened afterwards on the same path.
    db.close();
    ASSERT_TRUE(compactDatabase(path).ok);
    Database compacted(path);
    EXPECT_TRUE(checkJournal(compacted).ok());
    EXPECT_EQ(checkJournal(compacted).rows, rows + 1);
    compacted.close();

    // A database of an earlier version, without a journal, gets one when a session opens it.
    TrackFixture old;
    Database& oldDb = old.dm.UnivConn();
    // Dropping both the table and the update trigger leaves a database like one from before the
    // journal existed.
    oldDb.execScript(QStringLiteral("DROP TABLE t_change_journal; DROP TRIGGER TR_T_TDD_JOURNAL_UPDATE;"));
    EXPECT_TRUE(checkJournal(oldDb).tableMissing);
    // Constructing a session over the same paths runs the opening, which creates the journal and
    // its trigger.
    TMainDM reopened(old.university.paths);
    EXPECT_TRUE(checkJournal(reopened.UnivConn()).ok());
}

TEST(ChangeJournal, FiltersByTrackExamineeAndTime)
{
    JournalTrack t;
    Database& db = t.dm.UnivConn();
    {
        // In its own block, so the name applies only to this one update.
        const ChangeSource source(db, QStringLiteral("甲"));
        db.exec(QStringLiteral("UPDATE T_TDD SET LQFS = '9' WHERE KSH IN ('K1', 'K2')"));
    }
    // The fields are track codes, examinee number and time; the lower-case "k1" still finds K1, so
    // examinee numbers match regardless of case.
    const std::vector<JournalEntry> k1 = readJournal(db, { {}, {}, {}, QStringLiteral("k1"), {} });
    ASSERT_FALSE(k1.empty());
    EXPECT_EQ(k1.back().source, QStringLiteral("甲"));
    // The column's label, the old value (here "-"), an arrow, and the new value 9.
    EXPECT_EQ(k1.back().changeText(), QStringLiteral("录取方式 -→9"));
    // Track 2/5/1 is not the fixture's track 1/5/1, so nothing matches.
    EXPECT_TRUE(readJournal(db, { QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("1"), {}, {} }).empty());
    // A time an hour ahead excludes every row written so far.
    EXPECT_TRUE(readJournal(db, { {}, {}, {}, {}, QDateTime::currentDateTime().addSecs(3600) }).empty());
    const QString tsv = journalTsv(k1);
    EXPECT_TRUE(tsv.startsWith(QStringLiteral("序号\t时间\t操作人\t来源\t考生号")));
    // One header line plus one line per entry, each ending in a newline.
    EXPECT_EQ(tsv.count(QLatin1Char('\n')), int(k1.size()) + 1);
}

} // namespace
} // namespace zelmar::testing
