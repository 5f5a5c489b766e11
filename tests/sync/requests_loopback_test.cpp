// Both requests end to end against the stand-in office on loopback, over the real office link
// and the background thread: a numbered plan change that the office applies so that the next
// library brings it back, and a special delivery refused in part, corrected and accepted, whose
// examinees come first in the university's next delivery.

#include "../store/import_fixture.h"
#include "common/column_types.h"
#include "common/recordset_file.h"
#include "loopback_office.h"
#include "province/examinee_generator.h"
#include "province/province_requests.h"
#include "relvox_test_support.h"
#include "server/office_server.h"
#include "sync/plan_change_request.h"
#include "sync/relvox/relvox_client.h"
#include "sync/request_sending.h"
#include "sync/special_delivery_request.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <chrono>

// Lets gtest show QString values as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class RequestsLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The certificate check comes first, so a test without openssl is skipped before the
        // university or the link is touched; units is read only after the university is
        // initialised.
        ZELMAR_REQUIRE_CERTS();
        ASSERT_TRUE(uni.initialise());
        ASSERT_TRUE(link.start());
        ASSERT_TRUE(link.connect());
        units = UniversityUnits(uni.univ);
    }
    bool settle() { return link.settle(); }
    RequestSendEnvironment environment()
    {
        RequestSendEnvironment env;
        env.univ = &uni.univ;
        env.thread = link.thread.get();
        env.busy = &ui;
        env.prompter = &ui;
        // Always true, since the counter starts at 0 and only grows; it counts how often the
        // identity check is asked for.
        env.checkPassWord = [this] { return identityChecks++ >= 0; };
        env.uploadDir = uni.path(QStringLiteral("Upload"));
        QDir().mkpath(env.uploadDir);
        env.downloadDir = uni.downloadDir;
        env.provinceName = QStringLiteral("北京");
        env.setUploadingIdle = [this](bool idle) { uploadingIdle.push_back(idle); };
        env.finished = [this](RequestSendOutcome o) { outcome = o; };
        return env;
    }
    // The outcome is cleared first, so a request that never calls finished returns empty instead
    // of the previous send's result.
    std::optional<RequestSendOutcome> send(bool plan)
    {
        outcome.reset();
        const bool started = plan ? SendPlanChangeRequest(environment()) : SendSpecialDeliveryRequest(environment());
        EXPECT_TRUE(started);
        EXPECT_TRUE(settle());
        return outcome;
    }
    QString folder() const { return uni.path(QStringLiteral("province")); }

    // link is built from uni, so uni must be declared before it.
    OfficeUniversity uni { 30 };
    LoopbackLink link { uni };
    RecordingUi& ui = link.ui;
    std::vector<DeliveryUnit> units;
    int identityChecks = 0;
    std::vector<bool> uploadingIdle;
    std::optional<RequestSendOutcome> outcome;
};

TEST_F(RequestsLoopback, APlanChangeIsNumberedKeptAndAppliedByTheOffice)
{
    PlanChangeRow held = PlanChangePendingPage(uni.univ).front();
    held.xgzxs = 3;
    // Passing the row as the one replaced stores the change over the existing major.
    StorePlanChangeRow(uni.univ, held, &held);
    const DeliveryUnit& u = units[size_t(findUnit(units, held.pcdm, held.kldm, held.jhxz, held.tddw))];
    // Subtracting units.data() from &u turns the unit found above back into its index for the
    // entry; the new major Q7 asks for 5 places.
    const PlanChangeCheck fresh = CheckPlanChangeEntry(
        PlanChangeEditMode::NewMajor, {}, { int(&u - units.data()), "Q7", "数据科学", "4", "5" }, units);
    ASSERT_TRUE(fresh.accepted);
    StorePlanChangeRow(uni.univ, fresh.row, nullptr);

    EXPECT_EQ(send(true), RequestSendOutcome::Accepted);
    EXPECT_EQ(identityChecks, 1);
    // One identity check, and uploading marked busy and then idle again around the send.
    EXPECT_EQ(uploadingIdle, (std::vector<bool> { false, true }));
    EXPECT_EQ(ui.messages.takeLast(), QStringLiteral("修改招生计划|修改后的计划已提交北京招办，请等待招办受理。"));
    ASSERT_EQ(PlanChangeHistory(uni.univ).size(), 1u);
    EXPECT_EQ(PlanChangeHistory(uni.univ)[0].number, 1);
    // Two rows: the changed major and the new one.
    EXPECT_EQ(PlanChangeRequestRows(uni.univ, 1).size(), 2u);

    // A second request gets the next number of the university.
    PlanChangeRow again = PlanChangePendingPage(uni.univ).back();
    again.xgzxs = -1;
    StorePlanChangeRow(uni.univ, again, &again);
    EXPECT_EQ(send(true), RequestSendOutcome::Accepted);
    EXPECT_EQ(PlanChangeHistory(uni.univ).back().number, 2);

    // A change the office refuses (a new major without places cannot reach it: the office
    // refuses a major of the plan going below 0) shows event 20 and leaves the page pending.
    PlanChangeRow wild = PlanChangePendingPage(uni.univ).front();
    // The change removes one more place than the plan has, e.g. 12 places give -13 and a result of
    // -1; it is written straight into the pending rows (XGNUM < 0).
    wild.xgzxs = -(*wild.yzxs) - 1;
    uni.univ.exec(QStringLiteral("UPDATE T_JHXG SET XGZXS = ? WHERE XGNUM < 0 AND TDDW = ? AND ZYDH = ? AND PCDM = ? "
                                 "AND KLDM = ? AND JHXZ = ?"),
        { double(wild.xgzxs), wild.tddw, wild.zydh, wild.pcdm, wild.kldm, wild.jhxz });
    EXPECT_EQ(send(true), RequestSendOutcome::OfficeRefused);
    EXPECT_TRUE(ui.messages.takeLast().contains(QStringLiteral("事件 20-11")));
    EXPECT_EQ(PlanChangeHistory(uni.univ).size(), 2u);
    EXPECT_EQ(PlanChangePendingPage(uni.univ).front().xgzxs, wild.xgzxs);

    const std::vector<office::PlanChangeRecord> records = office::planChangeRecords(folder());
    // The office keeps only the two accepted requests; the first carries both rows.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].number, 1);
    ASSERT_EQ(records[0].lines.size(), 2u);

    // Applied, the office's next library carries the new plan.
    office::applyPlanChange(folder(), QStringLiteral("1001"), 1);
    // Applying the same request a second time is refused.
    EXPECT_THROW(office::applyPlanChange(folder(), QStringLiteral("1001"), 1), std::invalid_argument);
    PackageEditor library(uni.libraryPackage(QStringLiteral("after.zip")), uni.path(QStringLiteral("after")));
    const Recordset plan = library.open(QStringLiteral("YXJHK.adtg"));
    // Code fields are decoded and trimmed, since stored codes may be padded; count gives -1 when
    // no row of the unit matches, so a missing major fails the comparisons below.
    const auto text = [&](qsizetype r, const char16_t* field) {
        QString t;
        codeTextFromBytes(plan.value(r, plan.indexOf(field)).toByteArray(), &t);
        return t.trimmed();
    };
    const auto count = [&](const QString& tddw, const QString& zydh) -> qint64 {
        for (qsizetype r = 0; r < plan.rowCount(); ++r) {
            if (text(r, u"PCDM") == u.pcdm && text(r, u"KLDM") == u.kldm && text(r, u"JHXZ") == u.jhxz
                && text(r, u"TDDW") == tddw.trimmed() && text(r, u"ZYDH") == zydh.trimmed())
                return plan.value(r, plan.indexOf(u"JHZXS")).toLongLong();
        }
        return -1;
    };
    // The planned major grows by the 3 sent, and the new major has the 5 asked for.
    EXPECT_EQ(count(held.tddw, held.zydh), *held.yzxs + 3);
    EXPECT_EQ(count(u.tddw, QStringLiteral("Q7")), 5);
}

TEST_F(RequestsLoopback, ASpecialDeliveryRefusedInPartIsCorrectedAndAccepted)
{
    // Two examinees of the track the office has not delivered yet, and one it never had.
    const office::ProvinceModel& model = uni.province->model();
    const DeliveryUnit& u = units[0];
    const int track = model.trackIndex(u.pcdm, u.kldm, u.jhxz);
    QStringList free;
    {
        // Two examinees of the unit's track not yet delivered (bh is null), highest rank first;
        // the block closes the database before the requests run.
        Database db(office::provinceDatabasePath(folder()), Database::Mode::ReadOnly);
        Statement st(db,
            QStringLiteral("SELECT ksh FROM examinees WHERE track = ? AND bh IS NULL ORDER BY rank "
                           "DESC LIMIT 2"));
        st.bind(1, track);
        while (st.step())
            free << st.text(0);
    }
    ASSERT_EQ(free.size(), 2);
    // Rebuilds the name the office generated for an examinee number, so a row carrying it passes
    // the office's name check.
    const auto nameOf = [&](const QString& ksh) {
        int t = 0, serial = 0;
        office::parseExamineeNumber(model, ksh, &t, &serial);
        return office::generateExamineeName(model, t, serial);
    };
    const auto add = [&](const QString& ksh, const QString& name) {
        // Unit 0, no score, volunteer 1, no remark.
        const SpecialDeliveryCheck c = CheckSpecialDeliveryEntry({}, { 0, ksh, name, "", "1", "" }, units);
        ASSERT_TRUE(c.accepted) << c.message.toStdString();
        StoreSpecialDeliveryRow(uni.univ, c.row, nullptr);
    };
    add(free[0], nameOf(free[0]));
    add(free[1], QStringLiteral("错名字"));
    const QString unknown = free[0].left(6) + QStringLiteral("99999999");
    add(unknown, QStringLiteral("某人"));

    // The office answers with a code per refused row: none for the right name, 2 for the wrong one
    // and 1 for the unknown number; nothing is numbered and no reply folder is left in downloads.
    EXPECT_EQ(send(false), RequestSendOutcome::PartlyRefused);
    EXPECT_EQ(
        ui.messages.takeLast(), QStringLiteral("批件投档|经招办服务器检测，批件投档请求中部分信息有错，请修改。"));
    std::vector<SpecialDeliveryRow> page = SpecialDeliveryPendingPage(uni.univ);
    ASSERT_EQ(page.size(), 3u);
    QHash<QString, QString> errors;
    for (const SpecialDeliveryRow& r : page)
        errors.insert(r.ksh, r.errorCode);
    EXPECT_EQ(errors.value(free[0]), QString());
    EXPECT_EQ(errors.value(free[1]), QStringLiteral("2"));
    EXPECT_EQ(errors.value(unknown), QStringLiteral("1"));
    EXPECT_TRUE(SpecialDeliveryHistory(uni.univ).empty());
    EXPECT_FALSE(QFileInfo::exists(QDir(uni.downloadDir).filePath(QStringLiteral("pjtd"))));

    // Corrected: the name put right, the unknown examinee taken off.
    for (const SpecialDeliveryRow& r : page) {
        if (r.ksh == free[1]) {
            SpecialDeliveryRow fixed = r;
            fixed.xm = nameOf(free[1]);
            // The corrected copy replaces the held row r.
            StoreSpecialDeliveryRow(uni.univ, fixed, &r);
        }
    }
    ASSERT_TRUE(DeleteSpecialDeliveryRow(uni.univ, unknown));
    EXPECT_EQ(send(false), RequestSendOutcome::Accepted);
    EXPECT_EQ(ui.messages.takeLast(), QStringLiteral("批件投档|批件投档请求已提交北京招办，请等待招办受理。"));
    ASSERT_EQ(SpecialDeliveryHistory(uni.univ).size(), 1u);
    EXPECT_EQ(SpecialDeliveryHistory(uni.univ)[0].number, 1);
    EXPECT_TRUE(SpecialDeliveryPendingPage(uni.univ).empty());

    // The same examinees again: the office no longer can deliver them.
    add(free[0], nameOf(free[0]));
    // The refusal code is 3; discarding empties the page before the office's records are read.
    EXPECT_EQ(send(false), RequestSendOutcome::PartlyRefused);
    EXPECT_EQ(SpecialDeliveryPendingPage(uni.univ)[0].errorCode, QStringLiteral("3"));
    DiscardSpecialDelivery(uni.univ);

    const std::vector<office::SpecialDeliveryRecord> records = office::specialDeliveryRecords(folder());
    // The office keeps all three requests: the first, partly refused one under number 0, and the
    // accepted one under 1 with its two examinees.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].number, 0);
    EXPECT_EQ(records[1].number, 1);
    EXPECT_EQ(records[1].rows.size(), 2u);

    // The next delivery of the track to the university starts with them, in the unit asked for.
    office::deliverFiles(folder(), u.pcdm, u.kldm, u.jhxz, 2, QStringLiteral("1001"));
    // Delivery places each requested examinee in the unit asked for with a bh, and the record
    // counts two delivered.
    Database db(office::provinceDatabasePath(folder()), Database::Mode::ReadOnly);
    for (const QString& ksh : free) {
        Statement st(db, QStringLiteral("SELECT university, tddw, bh FROM examinees WHERE ksh = ?"));
        st.bind(1, ksh);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.toInt64(0), 0);
        EXPECT_EQ(st.text(1).trimmed(), u.tddw.trimmed());
        EXPECT_FALSE(st.isNull(2)) << qPrintable(ksh);
    }
    EXPECT_EQ(office::specialDeliveryRecords(folder())[1].delivered, 2);

    // The workstation imports that package with the examinees in the unit asked for.
    const QString package = uni.path(QStringLiteral("special.zip"));
    // The university fetches the package from number 0 and imports it; each examinee lands in the
    // requested unit in T_TDD.
    ASSERT_EQ(uni.province->examineePackage(QStringLiteral("1001"), u.pcdm, u.kldm, u.jhxz, 0, package), 0);
    TTDDDM(uni.univ, uni.importEnv()).ImportPackage(u.pcdm, u.kldm, u.jhxz, package);
    for (const QString& ksh : free) {
        EXPECT_EQ(uni.univ.scalar(QStringLiteral("SELECT TDDW FROM T_TDD WHERE KSH = ?"), { ksh }).toString().trimmed(),
            u.tddw.trimmed())
            << qPrintable(ksh);
    }
}

} // namespace
