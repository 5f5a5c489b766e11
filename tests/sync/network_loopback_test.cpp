// The network data module against the stand-in office on loopback, over the real office link:
// files arrive through the query chain, the results go up, the office's audit comes back. No
// statement of the import, the upload or the audit walks a table once per row of another (a
// join on the examinee number or a code that no index serves).

#include "../store/import_fixture.h"
#include "../support/query_plan_watch.h"
#include "loopback_office.h"
#include "province/province_results.h"
#include "relvox_test_support.h"
#include "server/office_server.h"
#include "session/session_state.h"
#include "sync/query_chain.h"
#include "sync/relvox/relvox_client.h"
#include "sync/result_writer.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <QDateTime>

#include <chrono>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

TEST(NetworkLoopbackTest, FilesArriveResultsGoUpAndTheAuditComesBack)
{
    ZELMAR_REQUIRE_CERTS();
    OfficeUniversity uni(60, true);
    ASSERT_TRUE(uni.initialise());
    const QString provinceFolder = uni.path(QStringLiteral("province"));
    office::deliverFiles(
        provinceFolder, QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), 20, QStringLiteral("1001"));

    LoopbackLink link(uni);
    ASSERT_TRUE(link.start());
    SessionPaths paths;
    paths.univDb = QDir(uni.userDir).filePath(fileNames::kUnivDb);
    paths.univShareDb = uni.sharePath();
    paths.commonDb = LoopbackLink::commonDbPath();
    paths.provincePinyin = uni.pinyin;
    TMainDM dm(paths, &uni.log);
    ASSERT_FALSE(dm.ReadDMTable());
    TTDDDM tdd(dm.UnivConn(), uni.importEnv());
    TResultWriter writer(dm);
    writer.setDownloadDir(uni.downloadDir);
    RecordingUi& ui = link.ui;
    NetworkFlags& flags = link.flags;
    TAdminBgTaskThread& thread = *link.thread;
    const auto settle = [&](TNetWorkDM* net) { return link.settle([net] { return !net || !net->ChainRunning(); }); };
    ASSERT_TRUE(link.connect());

    const QString uploadDir = uni.userDir + QStringLiteral("/Upload");
    QDir().mkpath(uploadDir);
    NetWorkEnvironment env;
    env.main = &dm;
    env.thread = &thread;
    env.tdd = &tdd;
    env.flags = &flags;
    env.busy = &ui;
    env.prompter = &ui;
    env.downloadDir = uni.downloadDir;
    env.uploadDir = uploadDir;
    env.results = ResultWriterHandlers(writer);
    env.checkPassWord = [] { return true; };
    TNetWorkDM net(env);
    QStringList arrived;
    QObject::connect(&net, &TNetWorkDM::arrived, [&](const QString& line) { arrived << line; });

    QueryPlanWatch plans(dm.UnivConn());

    // 1. The chain fetches the delivered files.
    ASSERT_TRUE(net.DownLoadAllTDD(QString()));
    ASSERT_TRUE(settle(&net));
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT PCDM || KLDM || JHXZ, ZT, DQTDDBH FROM T_KLJHXZZT WHERE ZT <> '0'")),
        QStringList { "151|1|20" });
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD")), QStringList { "20" });

    // 2. Every examinee returned with the office's first reason; the results go up.
    const QString reason
        = uni.dump(QStringLiteral("SELECT TDYYDM FROM TD_TDYYDM WHERE trim(TDYYDM) <> '' ORDER BY 1 LIMIT 1")).value(0);
    ASSERT_FALSE(reason.isEmpty());
    dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET KSZT = '2', LQZY = '  ', TDYYDM = ?1"), { reason });
    dm.CurrentPCDM = QStringLiteral("1");
    dm.CurrentKLDM = QStringLiteral("5");
    dm.CurrentJHXZ = QStringLiteral("1");
    dm.ReadCurrentZT();
    dm.TrackIsOpen = true;
    net.UpLoadLQJG();
    ASSERT_TRUE(settle(&net));
    EXPECT_EQ(ui.messages.value(0), QStringLiteral("发送录取结果|录取结果已成功发送。"))
        << ui.messages.join('\n').toStdString();
    EXPECT_EQ(
        uni.dump(QStringLiteral("SELECT ZT FROM T_KLJHXZZT WHERE PCDM = '1' AND KLDM = '5'")), QStringList { "2" });
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT DISTINCT KSZT FROM T_TDD")), QStringList { "3" });
    EXPECT_EQ(office::officeTrackRecord(
                  provinceFolder, QStringLiteral("1001"), uni.province->model().trackIndex("1", "5", "1"))
                  .rounds,
        1);

    // 3. The office accepts everything; the next run brings the audit: the returns go to the
    //    archive and the track is read again.
    office::auditResults(provinceFolder, {}, 0, QDateTime::currentMSecsSinceEpoch());
    arrived.clear();
    ASSERT_TRUE(net.DownLoadAllTDD(QString()));
    ASSERT_TRUE(settle(&net));
    EXPECT_TRUE(arrived.contains(QStringLiteral("1/5/1: audit opinions"))) << arrived.join('\n').toStdString();
    EXPECT_EQ(
        uni.dump(QStringLiteral("SELECT ZT FROM T_KLJHXZZT WHERE PCDM = '1' AND KLDM = '5'")), QStringList { "1" });
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD")), QStringList { "0" });
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDKS")), QStringList { "20" });
    for (const char* seen : { "INSERT INTO T_TDD", "t_lqjg", "T_TDKS" })
        EXPECT_FALSE(plans.statementsContaining(QString::fromLatin1(seen)).isEmpty()) << seen;
    EXPECT_EQ(plans.nestedScans(), QStringList());

    ASSERT_TRUE(link.disconnect());
    link.server->stop();
}

} // namespace
