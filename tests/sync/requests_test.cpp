// Plan change and special delivery requests in the core: the pending pages, the editors'
// checks, the imports' matching, the packages, the office's replies (hostile ones included) and
// the completion killed part-way. A university initialised from the stand-in office's library.

#include "../store/import_fixture.h"
#include "../support/kill_after_writes.h"
#include "common/column_types.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "sync/plan_change_request.h"
#include "sync/request_import.h"
#include "sync/special_delivery_request.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

// Lets gtest show QString values as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(uni.initialise());
        units = UniversityUnits(uni.univ);
        // Tests use units[0] and units[1], so at least two units are required.
        ASSERT_GE(units.size(), 2u);
    }
    // The first major of the plan in the first unit, with its plan count.
    PlanChangeRow firstMajor()
    {
        // A default row with no plan count comes back when the first unit has no major.
        for (const PlanChangeRow& r : PlanChangePendingPage(uni.univ)) {
            if (units[0].sameUnit(r.pcdm, r.kldm, r.jhxz, r.tddw))
                return r;
        }
        return {};
    }
    std::optional<PlanChangeRow> pendingRow(const DeliveryUnit& u, const QString& zydh)
    {
        for (const PlanChangeRow& r : PlanChangePendingPage(uni.univ)) {
            // Codes are compared padded to two characters, so "9" finds the stored " 9".
            if (u.sameUnit(r.pcdm, r.kldm, r.jhxz, r.tddw) && r.zydh == padCode(zydh, 2))
                return r;
        }
        return std::nullopt;
    }
    // Ordered by rowid, so a dump taken before and after an operation shows whether anything
    // changed.
    QStringList table(const char* name)
    {
        return uni.dump(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(name)));
    }
    QString uploadDir()
    {
        const QString dir = uni.path(QStringLiteral("Upload"));
        QDir().mkpath(dir);
        return dir;
    }

    OfficeUniversity uni { 20 };
    std::vector<DeliveryUnit> units;
};

TEST_F(Requests, ThePendingPlanPageIsMadeFromThePlanOnce)
{
    const qint64 majors = uni.univ.scalar(QStringLiteral("SELECT count(*) FROM T_JHK")).toLongLong();
    const std::vector<PlanChangeRow> page = PlanChangePendingPage(uni.univ);
    // One row per major of T_JHK, each with its plan count, no change and nothing marked, in
    // ascending order of the joined codes.
    ASSERT_EQ(qint64(page.size()), majors);
    for (size_t i = 0; i < page.size(); ++i) {
        EXPECT_TRUE(page[i].yzxs.has_value());
        EXPECT_EQ(page[i].xgzxs, 0);
        EXPECT_FALSE(page[i].standsOut());
        if (i > 0) {
            const PlanChangeRow& a = page[i - 1];
            const PlanChangeRow& b = page[i];
            EXPECT_LT(a.pcdm + a.kldm + a.jhxz + a.tddw + a.zydh, b.pcdm + b.kldm + b.jhxz + b.tddw + b.zydh);
        }
    }
    const PlanChangeRow first = firstMajor();
    EXPECT_EQ(*first.yzxs,
        uni.univ
            .scalar(QStringLiteral("SELECT JHZXS FROM T_JHK WHERE PCDM = ? AND KLDM = ? AND JHXZ = ? AND TDDW = ? AND "
                                   "ZYDH = ?"),
                { first.pcdm, first.kldm, first.jhxz, first.tddw, first.zydh })
            .toLongLong());
    // A second visit finds the page and makes nothing new.
    EXPECT_EQ(PlanChangePendingPage(uni.univ).size(), page.size());

    // A library update since: the page follows the plan, its changes kept.
    PlanChangeRow changed = first;
    changed.xgzxs = -1;
    // A change of -1 is stored, then the plan grows by 4 and gains W1 with 9 places; the page
    // picks up both while keeping the -1.
    StorePlanChangeRow(uni.univ, changed, &first);
    uni.univ.exec(QStringLiteral("UPDATE T_JHK SET JHZXS = JHZXS + 4 WHERE PCDM = ? AND KLDM = ? AND JHXZ = ? AND "
                                 "TDDW = ? AND ZYDH = ?"),
        { first.pcdm, first.kldm, first.jhxz, first.tddw, first.zydh });
    uni.univ.exec(QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, JHZXS, SFSF) VALUES "
                                 "(?, ?, ?, ?, 'W1', '新增专业', '4', 9, '0')"),
        { first.pcdm, first.kldm, first.jhxz, first.tddw });
    EXPECT_EQ(PlanChangePendingPage(uni.univ).size(), page.size() + 1);
    EXPECT_EQ(firstMajor().yzxs, std::optional<qint64>(*first.yzxs + 4));
    EXPECT_EQ(firstMajor().xgzxs, -1);
    EXPECT_EQ(pendingRow(units[0], QStringLiteral("W1"))->yzxs, std::optional<qint64>(9));
}

TEST_F(Requests, ThePlanEditorChecksInTheirOrder)
{
    const PlanChangeRow held = firstMajor();
    struct Case {
        PlanChangeEditMode mode;
        PlanChangeEntry entry;
        QString message; // empty: accepted
        qint64 change = 0;
    };
    // Each case expects the message of the first check it fails: a trimmed count within range is
    // accepted (" -99999 "), 100000 and 1.5 are out of range, blank fields are missing, and unit
    // -1 means no unit was chosen.
    const Case cases[] = {
        { PlanChangeEditMode::ChangeCount, { -1, "", "", "", "5" }, "", 5 },
        { PlanChangeEditMode::ChangeCount, { -1, "", "", "", " -99999 " }, "", -99999 },
        { PlanChangeEditMode::ChangeCount, { -1, "", "", "", "" }, kPlanChangeMissingText },
        { PlanChangeEditMode::ChangeCount, { -1, "", "", "", "100000" }, kPlanChangeRangeText },
        { PlanChangeEditMode::ChangeCount, { -1, "", "", "", "1.5" }, kPlanChangeRangeText },
        { PlanChangeEditMode::NewMajor, { -1, "9", "新专业", "4", "3" }, kChooseUnitText },
        { PlanChangeEditMode::NewMajor, { 0, " ", "新专业", "4", "3" }, kPlanChangeMissingText },
        { PlanChangeEditMode::NewMajor, { 0, "9", "", "4", "3" }, kPlanChangeMissingText },
        { PlanChangeEditMode::NewMajor, { 0, "9", "新专业", "4", "" }, kPlanChangeMissingText },
        { PlanChangeEditMode::NewMajor, { 0, "9", "新专业", "4", "3" }, "", 3 },
        { PlanChangeEditMode::EditNewMajor, { 1, "9", "改名", "5", "-2" }, "", -2 },
    };
    for (const Case& c : cases) {
        const PlanChangeCheck check = CheckPlanChangeEntry(c.mode, held, c.entry, units);
        EXPECT_EQ(check.message, c.message) << c.entry.change.toStdString();
        EXPECT_EQ(check.accepted, c.message.isEmpty());
        if (!check.accepted)
            continue;
        EXPECT_EQ(check.row.xgzxs, c.change);
        // A count change keeps the held major and its plan count; a new major gets its code padded
        // to " 9" and the chosen unit's tddw.
        if (c.mode == PlanChangeEditMode::ChangeCount) {
            EXPECT_TRUE(check.row.sameMajor(held));
            EXPECT_EQ(check.row.yzxs, held.yzxs);
        } else {
            EXPECT_TRUE(check.row.isNewMajor());
            EXPECT_EQ(check.row.zydh, QStringLiteral(" 9"));
            EXPECT_EQ(check.row.tddw, units[size_t(c.entry.unit)].tddw);
        }
    }
    // Editor texts per mode: the help context of the count change and the captions of the two
    // new-major editors.
    EXPECT_EQ(planChangeEditorTexts(PlanChangeEditMode::ChangeCount).helpContext, 2040);
    EXPECT_EQ(planChangeEditorTexts(PlanChangeEditMode::NewMajor).caption, QStringLiteral("增加新专业"));
    EXPECT_EQ(planChangeEditorTexts(PlanChangeEditMode::EditNewMajor).caption, QStringLiteral("修改新专业"));
}

TEST_F(Requests, NewMajorsAreStoredCancelledAndDiscarded)
{
    PlanChangeRow held = firstMajor();
    held.xgzxs = 4;
    // The row passed as the one replaced is itself; nullptr for the new major adds a row.
    StorePlanChangeRow(uni.univ, held, &held);
    // The sixth field, true here, makes the stored sfsf "1".
    const PlanChangeCheck fresh
        = CheckPlanChangeEntry(PlanChangeEditMode::NewMajor, {}, { 0, "Z9", "新设专业", "4", "6", true }, units);
    ASSERT_TRUE(fresh.accepted);
    StorePlanChangeRow(uni.univ, fresh.row, nullptr);
    ASSERT_TRUE(pendingRow(units[0], QStringLiteral("Z9")));
    EXPECT_EQ(pendingRow(units[0], QStringLiteral("Z9"))->sfsf, QStringLiteral("1"));

    // The same code again, or over an existing major, is refused whole.
    const QStringList before = table("T_JHXG");
    // The same new code twice, or a new major moved onto a planned code, throws with the
    // store-failed text and leaves T_JHXG as it was.
    EXPECT_THROW(StorePlanChangeRow(uni.univ, fresh.row, nullptr), RequestError);
    PlanChangeRow clash = fresh.row;
    clash.zydh = held.zydh;
    try {
        StorePlanChangeRow(uni.univ, clash, &fresh.row);
        ADD_FAILURE() << "a duplicate major was stored";
    } catch (const RequestError& e) {
        EXPECT_EQ(e.message(), kPlanChangeStoreFailedText);
    }
    EXPECT_EQ(table("T_JHXG"), before);

    EXPECT_FALSE(CancelNewMajor(uni.univ, held)); // a major of the plan stays
    EXPECT_TRUE(CancelNewMajor(uni.univ, *pendingRow(units[0], QStringLiteral("Z9"))));
    EXPECT_FALSE(pendingRow(units[0], QStringLiteral("Z9")));

    StorePlanChangeRow(uni.univ, fresh.row, nullptr);
    // Discarding removes new majors and sets every change back to 0.
    DiscardPlanChange(uni.univ);
    EXPECT_FALSE(pendingRow(units[0], QStringLiteral("Z9")));
    for (const PlanChangeRow& r : PlanChangePendingPage(uni.univ))
        EXPECT_EQ(r.xgzxs, 0);
}

// A source table of the imports, every column text but the counts.
Recordset sourceRows(const QStringList& textColumns, const QStringList& numberColumns, const QList<QVariantList>& rows)
{
    // Text columns are variable strings and counts are 8-byte doubles, all nullable; each row
    // gives its text values first and its counts after, in column order.
    std::vector<FieldDef> fields;
    for (const QString& c : textColumns)
        fields.push_back(makeField(c, FieldType::WStr, 0, FieldFlag::Write | FieldFlag::Nullable));
    for (const QString& c : numberColumns)
        fields.push_back(makeField(c, FieldType::Double, 8, FieldFlag::Write | FieldFlag::Nullable));
    Recordset rs(fields);
    for (const QVariantList& r : rows)
        rs.appendRow(r);
    return rs;
}

TEST_F(Requests, ThePlanImportMatchesMajorsAndNeverGoesBelowThePlan)
{
    // A major with 15 places.
    PlanChangeRow held = firstMajor();
    uni.univ.exec(QStringLiteral("UPDATE T_JHK SET JHZXS = 15 WHERE PCDM = ? AND KLDM = ? AND JHXZ = ? AND TDDW = ? "
                                 "AND ZYDH = ?"),
        { held.pcdm, held.kldm, held.jhxz, held.tddw, held.zydh });
    const DeliveryUnit& u = units[0];
    const QStringList text { "P", "K", "J", "DW", "DH", "MC", "XZ", "SF" };
    // Values follow the text columns P to SF, then the count N.
    const auto row = [&](const QString& tddw, const QString& zydh, const QString& name, double value) {
        return QVariantList { u.pcdm, u.kldm, u.jhxz, tddw, zydh, name, "4", "0", value };
    };
    const QString code = held.zydh.trimmed();
    // N is mapped as the new count, and no increase column is mapped.
    PlanChangeImportColumns byCount { "P", "K", "J", "DW", "DH", "MC", "XZ", "SF", "N", "" };
    // With 15 places, a new count of 10 gives a change of -5, an unknown Y1 is added with 2 and a
    // placeholder name, and unit 999 is skipped.
    const Recordset counts = sourceRows(text, { "N" },
        { row(u.tddw.trimmed(), code, "", 10), row(u.tddw.trimmed(), "Y1", "", 2), row("999", "Y2", "x", 5) });
    RequestImportSummary s = ImportPlanChanges(uni.univ, counts, byCount, units);
    EXPECT_EQ(s.matched, 1);
    EXPECT_EQ(s.added, 1);
    EXPECT_EQ(s.skipped, 1); // a unit the university does not have
    EXPECT_EQ(pendingRow(u, code)->xgzxs, -5);
    EXPECT_EQ(pendingRow(u, QStringLiteral("Y1"))->zymc, QStringLiteral("(请填写专业名称)"));
    EXPECT_EQ(pendingRow(u, QStringLiteral("Y1"))->xgzxs, 2);

    PlanChangeImportColumns byIncrease = byCount;
    // With increases instead, -20 on the 15-place major is held to -15, so the major never goes
    // below 0, and a new Y3 with -3 gets 0 while keeping its name.
    byIncrease.newCount.clear();
    byIncrease.increase = QStringLiteral("N");
    const Recordset increases
        = sourceRows(text, { "N" }, { row(u.tddw.trimmed(), code, "", -20), row(u.tddw.trimmed(), "Y3", "新", -3) });
    s = ImportPlanChanges(uni.univ, increases, byIncrease, units);
    EXPECT_EQ(pendingRow(u, code)->xgzxs, -15);
    EXPECT_EQ(pendingRow(u, QStringLiteral("Y3"))->xgzxs, 0);
    EXPECT_EQ(pendingRow(u, QStringLiteral("Y3"))->zymc, QStringLiteral("新"));

    // A change out of range refuses the whole import.
    const QStringList before = table("T_JHXG");
    // Y4 is valid but Y5's 100000 is out of range, so the whole import throws and T_JHXG is
    // unchanged.
    const Recordset wild
        = sourceRows(text, { "N" }, { row(u.tddw.trimmed(), "Y4", "x", 3), row(u.tddw.trimmed(), "Y5", "x", 100000) });
    EXPECT_THROW(ImportPlanChanges(uni.univ, wild, byIncrease, units), RequestError);
    EXPECT_EQ(table("T_JHXG"), before);
    // Both counts, or neither, mapped: the mapping is refused.
    PlanChangeImportColumns both = byCount;
    both.increase = QStringLiteral("N");
    // Exactly one of newCount and increase must be mapped.
    EXPECT_EQ(PlanChangeCountChoiceError(both), kPlanChangeCountChoiceText);
    both.newCount.clear();
    both.increase.clear();
    EXPECT_EQ(PlanChangeCountChoiceError(both), kPlanChangeCountChoiceText);
    EXPECT_THROW(ImportPlanChanges(uni.univ, counts, both, units), RequestError);
}

TEST_F(Requests, OnlyRealChangesAreSentAndTheAcceptedPageIsNumberedWhole)
{
    PlanChangeRow held = firstMajor();
    held.xgzxs = -2;
    StorePlanChangeRow(uni.univ, held, &held);
    const PlanChangeCheck fresh
        = CheckPlanChangeEntry(PlanChangeEditMode::NewMajor, {}, { 1, "N1", "新专业", "4", "7" }, units);
    StorePlanChangeRow(uni.univ, fresh.row, nullptr);
    // Only the two changed rows count: the held major at -2 and N1 in unit 1.
    EXPECT_EQ(BuildPlanChangeReport(uni.univ), 2);
    const QString package = WritePlanChangePackage(uni.univ, uploadDir());
    EXPECT_TRUE(QFileInfo(package).fileName().startsWith(QStringLiteral("jhxg_")));
    // The package is named jhxg_… and no jhxg staging folder is left; inside, mj.adtg holds the
    // two rows with trimmed codes, the held major first.
    EXPECT_FALSE(QFileInfo::exists(QDir(uploadDir()).filePath(QStringLiteral("jhxg"))));
    QTemporaryDir out;
    ASSERT_EQ(UnzipArchive(package, out.path(), QStringLiteral("mj.adtg"), 0), kZipOk);
    const Recordset mj = OpenRecordsetFile(QDir(out.path()).filePath(QStringLiteral("mj.adtg")));
    ASSERT_EQ(mj.rowCount(), 2);
    EXPECT_EQ(mj.value(0, mj.indexOf(u"tddw")).toString(), held.tddw.trimmed());
    EXPECT_EQ(mj.value(0, mj.indexOf(u"zydh")).toString(), held.zydh.trimmed());
    EXPECT_EQ(mj.value(0, mj.indexOf(u"xgzxs")).toDouble(), -2.0);

    // Refused numbers leave the page pending.
    EXPECT_THROW(ApplyAcceptedPlanChange(uni.univ, -1), RequestError);
    EXPECT_TRUE(PlanChangeHistory(uni.univ).empty());
    // Accepting under 7 records one history entry with its send time and the two rows; accepting 7
    // again throws.
    ApplyAcceptedPlanChange(uni.univ, 7);
    const std::vector<SentRequest> history = PlanChangeHistory(uni.univ);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].number, 7);
    EXPECT_GT(history[0].sentAt, 40000.0);
    EXPECT_EQ(PlanChangeRequestRows(uni.univ, 7).size(), 2u);
    EXPECT_THROW(ApplyAcceptedPlanChange(uni.univ, 7), RequestError);
    // The next visit starts again from the plan.
    const std::vector<PlanChangeRow> next = PlanChangePendingPage(uni.univ);
    EXPECT_EQ(qint64(next.size()), uni.univ.scalar(QStringLiteral("SELECT count(*) FROM T_JHK")).toLongLong());

    // Nothing changed: an empty report, and an accepted empty request deletes the whole page.
    EXPECT_EQ(BuildPlanChangeReport(uni.univ), 0);
    ApplyAcceptedPlanChange(uni.univ, 8);
    EXPECT_EQ(uni.univ.scalar(QStringLiteral("SELECT count(*) FROM T_JHXG WHERE XGNUM < 0")).toInt(), 0);
    // History stays at one entry, because an empty acceptance is not recorded.
    EXPECT_EQ(PlanChangeHistory(uni.univ).size(), 1u);
}

TEST_F(Requests, AnAcceptanceKilledPartWayLeavesNoPageHalfNumbered)
{
    PlanChangeRow held = firstMajor();
    held.xgzxs = 3;
    StorePlanChangeRow(uni.univ, held, &held);
    // There is one pending row per planned major; after a complete acceptance only the changed
    // major remains, under number 3.
    const qint64 pending = uni.univ.scalar(QStringLiteral("SELECT count(*) FROM T_JHXG WHERE XGNUM < 0")).toLongLong();
    const QString path = uni.univ.path();
    // Closed so the file can be copied, and reopened at the end for the fixture.
    uni.univ.close();
    const QString pristine = path + QStringLiteral(".pristine");
    ASSERT_TRUE(QFile::copy(path, pristine));
    for (int k = 1; k < 50; ++k) {
        // The -wal and -shm files of the previous round are removed, so only the pristine copy is
        // opened.
        for (const char* suffix : { "", "-wal", "-shm" })
            QFile::remove(path + QLatin1String(suffix));
        ASSERT_TRUE(QFile::copy(pristine, path));
        // Each round stops the acceptance after k writes; the loop ends at the first k the
        // acceptance finishes within, or after 49 rounds.
        const std::optional<bool> killed = runKilledAfterWrites(k, [&] {
            Database db(path);
            ApplyAcceptedPlanChange(db, 3);
        });
        ASSERT_TRUE(killed.has_value());
        Database db(path);
        const qint64 left = db.scalar(QStringLiteral("SELECT count(*) FROM T_JHXG WHERE XGNUM < 0")).toLongLong();
        const qint64 numbered = db.scalar(QStringLiteral("SELECT count(*) FROM T_JHXG WHERE XGNUM = 3")).toLongLong();
        // Either untouched or complete, never between.
        EXPECT_TRUE((left == pending && numbered == 0) || (left == 0 && numbered == 1)) << "k=" << k;
        // killed false means the acceptance ran to its end.
        if (!*killed)
            break;
    }
    uni.univ.open(path);
}

TEST_F(Requests, TheSpecialDeliveryEditorAndPage)
{
    struct Case {
        SpecialDeliveryEntry entry;
        QString message;
    };
    const Case cases[] = {
        { { -1, "2411010100001", "张三", "", "", "" }, kChooseUnitText },
        { { 0, "", "张三", "", "", "" }, kSpecialDeliveryMissingText },
        { { 0, "2411010100001", " ", "", "", "" }, kSpecialDeliveryMissingText },
        { { 0, "../x", "张三", "", "", "" }, QStringLiteral("考生号只能由 1 至 14 个字母和数字组成。") },
        { { 0, "2411010100001", "张三", "abc", "", "" }, QStringLiteral("高考成绩必须是一个数。") },
        { { 0, "2411010100001", "张三", "", "12", "" }, QStringLiteral("投档志愿只能是一个字符。") },
        { { 1, "2411010100001", "张三", "612.5", "2", "备注" }, QString() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckSpecialDeliveryEntry({}, c.entry, units).message, c.message);
    // The accepted case: unit 1's tddw and a score of 612.5.
    const SpecialDeliveryCheck ok = CheckSpecialDeliveryEntry({}, cases[6].entry, units);
    ASSERT_TRUE(ok.accepted);
    EXPECT_EQ(ok.row.tddw, units[1].tddw);
    EXPECT_EQ(ok.row.cj, std::optional<double>(612.5));
    StoreSpecialDeliveryRow(uni.univ, ok.row, nullptr);
    // The same examinee number twice throws; the page is sorted by number, so ...0000 comes before
    // ...0001.
    EXPECT_THROW(StoreSpecialDeliveryRow(uni.univ, ok.row, nullptr), RequestError);
    SpecialDeliveryRow second = ok.row;
    second.ksh = QStringLiteral("2411010100000");
    StoreSpecialDeliveryRow(uni.univ, second, nullptr);
    const std::vector<SpecialDeliveryRow> page = SpecialDeliveryPendingPage(uni.univ);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].ksh, second.ksh); // sorted by examinee number
    // Deleting reports whether a row was there.
    EXPECT_TRUE(DeleteSpecialDeliveryRow(uni.univ, second.ksh));
    EXPECT_FALSE(DeleteSpecialDeliveryRow(uni.univ, second.ksh));
    DiscardSpecialDelivery(uni.univ);
    EXPECT_TRUE(SpecialDeliveryPendingPage(uni.univ).empty());
    // Code 3 has a text; an unknown code has none.
    EXPECT_EQ(specialDeliveryErrorText(QStringLiteral("3")), QStringLiteral("考生当前状态无法投档"));
    EXPECT_EQ(specialDeliveryErrorText(QStringLiteral("9")), QString());
}

TEST_F(Requests, TheSpecialDeliveryImportMatchesByExamineeNumber)
{
    SpecialDeliveryRow held;
    // A row held in unit 0, for the import to match.
    held.ksh = QStringLiteral("2411010100001");
    held.xm = QStringLiteral("张三");
    held.pcdm = units[0].pcdm;
    held.kldm = units[0].kldm;
    held.jhxz = units[0].jhxz;
    held.tddw = units[0].tddw;
    StoreSpecialDeliveryRow(uni.univ, held, nullptr);
    const DeliveryUnit& u1 = units[1];
    // A lower-case number still matches the held row; the second row names a unit the university
    // does not have.
    const Recordset rows = sourceRows({ "KSH", "XM", "P", "K", "J", "DW", "BZ" }, { "CJ" },
        { { held.ksh.toLower(), "", u1.pcdm, u1.kldm, u1.jhxz, u1.tddw.trimmed(), "新备注", 600.0 },
            { "2411010100002", "", "9", "9", "9", "999", "", QVariant() } });
    // Source column names for the import; the empty entry leaves that field unmapped.
    const SpecialDeliveryImportColumns columns { "KSH", "XM", "CJ", "P", "K", "J", "DW", "", "BZ" };
    // The last argument is the unit used when a row's unit is unknown.
    const RequestImportSummary s = ImportSpecialDeliveries(uni.univ, rows, columns, units, units[0]);
    EXPECT_EQ(s.matched, 1);
    EXPECT_EQ(s.added, 1);
    const std::vector<SpecialDeliveryRow> page = SpecialDeliveryPendingPage(uni.univ);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].xm, QStringLiteral("张三")); // an empty name keeps the one held
    EXPECT_EQ(page[0].tddw, u1.tddw);
    EXPECT_EQ(page[0].bz, QStringLiteral("新备注"));
    EXPECT_EQ(page[0].cj, std::optional<double>(600.0));
    EXPECT_EQ(page[1].xm, QStringLiteral("(请填写)"));
    EXPECT_EQ(page[1].tddw, units[0].tddw); // an unknown unit takes the last one
    const QStringList before = table("T_PJTD");
    // One bad number among otherwise usable rows refuses the whole import, leaving T_PJTD
    // unchanged.
    const Recordset bad = sourceRows({ "KSH", "XM", "P", "K", "J", "DW", "BZ" }, { "CJ" },
        { { "2411010100003", "x", "", "", "", "", "", QVariant() },
            { "../../x", "y", "", "", "", "", "", QVariant() } });
    EXPECT_THROW(ImportSpecialDeliveries(uni.univ, bad, columns, units, units[0]), RequestError);
    EXPECT_EQ(table("T_PJTD"), before);
}

// A reply package with the given members (name, bytes).
QString replyPackage(const QString& dir, const QList<QPair<QString, QByteArray>>& members)
{
    // Stages the members in a reply folder, zips it and removes the folder again; the static
    // counter gives each archive a new name, across tests too.
    const QString folder = QDir(dir).filePath(QStringLiteral("reply"));
    RemoveDirectoryTree(folder, dir);
    QDir().mkpath(folder);
    for (const auto& [name, bytes] : members) {
        QFile f(QDir(folder).filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    static int n = 0;
    const QString archive = QDir(dir).filePath(QStringLiteral("pjres_%1.zip").arg(++n));
    EXPECT_EQ(ZipDirectory(archive, folder), kZipOk);
    RemoveDirectoryTree(folder, dir);
    return zipArchivePath(archive);
}

QByteArray errorsAdtg(const QList<QPair<QString, QString>>& rows)
{
    // Columns of 14 and 4 characters, filled with the given (ksh, error) pairs and encoded to
    // bytes.
    Recordset rs({ makeField(QStringLiteral("ksh"), FieldType::WStr, 14, FieldFlag::Write),
        makeField(QStringLiteral("error"), FieldType::WStr, 4, FieldFlag::Write) });
    for (const auto& [ksh, error] : rows)
        rs.appendRow({ ksh, error });
    rs.acceptChanges();
    return encodeRecordset(rs);
}

QByteArray accepted(qint32 number)
{
    // Five bytes: a zero flag byte, then the number little-endian in bytes 1 to 4, e.g. 12 gives
    // 00 0C 00 00 00. The replies below use a single byte 1 for a refusal.
    QByteArray b(5, '\0');
    qToLittleEndian<qint32>(number, b.data() + 1);
    return b;
}

TEST_F(Requests, HostileSpecialDeliveryRepliesChangeNothing)
{
    // Two pending rows in the first unit for the replies to act on.
    for (const char* ksh : { "2411010100001", "2411010100002" }) {
        SpecialDeliveryRow r;
        r.ksh = QString::fromLatin1(ksh);
        r.xm = QStringLiteral("某人");
        r.pcdm = units[0].pcdm;
        r.kldm = units[0].kldm;
        r.jhxz = units[0].jhxz;
        r.tddw = units[0].tddw;
        StoreSpecialDeliveryRow(uni.univ, r, nullptr);
    }
    const QString dir = uni.path(QStringLiteral("replies"));
    QDir().mkpath(dir);
    const QByteArray errs = errorsAdtg({ { "2411010100001", "2" } });
    struct Case {
        const char* what;
        QList<QPair<QString, QByteArray>> members;
    };
    // Each malformed reply must throw and leave no pjtd folder, and after the loop T_PJTD must be
    // unchanged.
    const Case cases[] = {
        { "empty mpres.dat", { { "mpres.dat", QByteArray() } } },
        { "short with the flag clear", { { "mpres.dat", QByteArray(3, '\0') } } },
        { "negative number", { { "mpres.dat", accepted(-4) } } },
        { "refused without mperr.adtg", { { "mpres.dat", QByteArray(1, '\1') } } },
        { "an extra member", { { "mpres.dat", accepted(1) }, { "x.adtg", QByteArray("x") } } },
        { "no mpres.dat", { { "mperr.adtg", errs } } },
        { "mperr.adtg not a recordset",
            { { "mpres.dat", QByteArray(1, '\1') }, { "mperr.adtg", QByteArray(40, 'x') } } },
        { "an examinee number that names a path",
            { { "mpres.dat", QByteArray(1, '\1') }, { "mperr.adtg", errorsAdtg({ { "../../etc", "1" } }) } } },
    };
    const QStringList before = table("T_PJTD");
    for (const Case& c : cases) {
        const QString package = replyPackage(dir, c.members);
        EXPECT_THROW(ReadSpecialDeliveryReply(package, uni.downloadDir), RequestError) << c.what;
        EXPECT_FALSE(QFileInfo::exists(QDir(uni.downloadDir).filePath(QStringLiteral("pjtd")))) << c.what;
    }
    EXPECT_EQ(table("T_PJTD"), before);

    // A stale folder's "mperr.adtg" never lends itself to a reply without one.
    QDir().mkpath(QDir(uni.downloadDir).filePath(QStringLiteral("pjtd")));
    // A refusal whose package lacks mperr.adtg still throws while an older one lies in
    // downloads/pjtd.
    QFile stale(QDir(uni.downloadDir).filePath(QStringLiteral("pjtd/mperr.adtg")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(errs);
    stale.close();
    EXPECT_THROW(ReadSpecialDeliveryReply(replyPackage(dir, { { "mpres.dat", QByteArray(1, '\1') } }), uni.downloadDir),
        RequestError);

    // A refusal in part: the rows named get their code (one character), the others none; all
    // stay pending; an examinee not on the page is reported back.
    const SpecialDeliveryReply reply = ReadSpecialDeliveryReply(
        replyPackage(dir,
            { { "mpres.dat", QByteArray(1, '\1') },
                { "mperr.adtg", errorsAdtg({ { "2411010100001", "2x" }, { "2411010199999", "1" } }) } }),
        uni.downloadDir);
    ASSERT_TRUE(reply.refused);
    // The code "2x" is stored as "2"; the examinee not on the page comes back unmatched.
    EXPECT_EQ(ApplySpecialDeliveryErrors(uni.univ, reply), QStringList { "2411010199999" });
    const std::vector<SpecialDeliveryRow> page = SpecialDeliveryPendingPage(uni.univ);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].errorCode, QStringLiteral("2"));
    EXPECT_EQ(page[1].errorCode, QString());
    // Sending again clears the codes; an acceptance numbers the page.
    EXPECT_EQ(BuildSpecialDeliveryReport(uni.univ), 2);
    // The report counts both rows; accepted(12) then moves them into history under number 12.
    EXPECT_EQ(SpecialDeliveryPendingPage(uni.univ)[0].errorCode, QString());
    const SpecialDeliveryReply yes
        = ReadSpecialDeliveryReply(replyPackage(dir, { { "mpres.dat", accepted(12) } }), uni.downloadDir);
    EXPECT_FALSE(yes.refused);
    ApplyAcceptedSpecialDelivery(uni.univ, yes.number);
    EXPECT_TRUE(SpecialDeliveryPendingPage(uni.univ).empty());
    EXPECT_EQ(SpecialDeliveryRequestRows(uni.univ, 12).size(), 2u);
    EXPECT_EQ(SpecialDeliveryHistory(uni.univ).size(), 1u);
}

} // namespace
