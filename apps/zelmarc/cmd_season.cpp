// zelmarc season: a whole admission season played headless against an office.
//
//   season --office HOST:PORT --province PINYIN --user U PASSWORD [--ca FILE] [--home DIR]
//          [--policy assign|preference|return-all] [--reason CODE] [--poll MS] [--timeout SECONDS]
//          [--link-timeout SECONDS]
//
// The university is initialised first when its folder holds no admission database yet. Then,
// round after round until every track that received files is finished (or the time-out):
//   1. the query chain over every track: new examinee files, audit opinions, rosters, limits;
//   2. each track being read that has something new to say (new files, undecided examinees,
//      unsent returns, audit objections) is decided by the policy and its results are sent;
//   3. a pause of --poll milliseconds while the office audits and publishes.
// Policies: "assign" runs the automatic major assignment over the delivery units that have a
// template, then "preference" for the rest; "preference" admits each undecided examinee, best
// baseline score first, to the first major of his preferences in his own delivery unit that
// still has room; whoever is left undecided is returned with --reason (default "04");
// "return-all" returns every undecided examinee. After an audit the results are sent again as
// they stand: a refused return comes back unsent and goes again, a refused major is kept.
// At the end one line per track: its state, the examinees admitted, returned and still open.
// A session the office link lost (dropped, or silent past --link-timeout, default 30 s) is
// logged in again before the next round: a few attempts, each waiting twice as long as the one
// before, never past --timeout; the round's unsent results go with the next round.

#include "cli.h"
#include "common/change_context.h"
#include "common/column_types.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/states.h"
#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "rules/score_evaluation.h"
#include "rules/session_opening.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "store/examinee_import.h"
#include "sync/query_chain.h"
#include "sync/relvox/relvox_client.h"
#include "sync/result_upload.h"
#include "sync/result_writer.h"
#include "sync/task/main_thread_dispatcher.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "user_context.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

using namespace zelmar;

namespace {

enum class Policy { Assign, Preference, ReturnAll };

// Messages of the modules go to standard error; every question is answered yes (the season
// sends over-quota and early returns as the user who confirms would).
// SessionView brings the MessagePrompter interface.
class SeasonUi : public BusyIndicator, public ProgressReporter, public SessionView {
public:
    void ShowAnim(const QString&, const QString&) override { }
    void StopAnim() override { }
    void showMessage(const QString& caption, const QString& text, MessageIcon) override { print(caption, text); }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        print(caption, text + QStringLiteral(" -> yes"));
        return true;
    }
    void ShowProgress(const QString&, const QString&, int, int, int) override { }
    void UpdateProgressTrans() override { }
    void HideProgress() override { }

private:
    static void print(const QString& caption, const QString& text)
    {
        QString flat = text;
        flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        std::fprintf(stderr, "zelmarc season: %s: %s\n", qUtf8Printable(caption), qUtf8Printable(flat));
    }
};

// The manual actions' questions (restricted examinees of a change): confirmed.
class YesList : public ExamineeListPrompter {
public:
    void Show(const ExamineeListRequest& request, Answer answer) override
    {
        answer(std::vector<bool>(request.Entries.size(), true));
    }
    void Clear() override { }
};

struct TrackRow {
    TrackKey key;
    QString zt;
    qint64 dqtddbh = 0;
};

struct SeasonOptions {
    QString host;
    int port = 0;
    QString password;
    Policy policy = Policy::Assign;
    QString reason = QStringLiteral("04");
    int pollMs = 1000;
    int timeoutSeconds = 600;
    int linkTimeoutSeconds = 30;
};

// Logins after a lost session: attempts, and the wait before the second (doubled each time).
constexpr int kLoginAttempts = 5;
constexpr int kFirstLoginPauseMs = 1000;

class SeasonRunner {
public:
    SeasonRunner(const zelmarc::UserContext& context, const QString& caFile, SeasonOptions options)
        : m_context(context)
        , m_options(std::move(options))
        , m_link(relvox::RelvoxClientOptions { caFile, 10000, m_options.linkTimeoutSeconds * 1000 })
    {
        m_dm = std::make_unique<TMainDM>(context.paths, &m_ui);
        setChangeUser(m_dm->UnivConn(), context.user);
        m_templates = std::make_unique<TMBDataModule>(*m_dm);
        if (!OpenAdmissionSession(*m_dm, *m_templates))
            throw std::runtime_error("the session could not be opened (code tables or condition catalogue)");
        TTDDDMEnvironment importEnv;
        importEnv.userDir = context.userDir;
        importEnv.downloadDir = downloadDir();
        importEnv.univShareDb = context.paths.univShareDb;
        importEnv.provincePinyin = context.province;
        importEnv.prompter = &m_ui;
        importEnv.baselineScoring = UpdateImportedBaselines;
        m_tdd = std::make_unique<TTDDDM>(m_dm->UnivConn(), importEnv);
        m_thread = std::make_unique<TAdminBgTaskThread>(
            m_dispatcher, BgTaskEnvironment { &m_link, &m_flags, &m_ui, &m_ui, context.paths.commonDb });
        BgTaskSession session;
        session.userDir = context.userDir;
        session.downloadDir = downloadDir();
        session.provincePinyin = context.province;
        session.dataInitialised = true;
        m_thread->setSession(session);
        m_thread->Start();
        m_writer = std::make_unique<TResultWriter>(*m_dm, m_ui);
        m_writer->setDownloadDir(downloadDir());
        m_writer->setTemplates(m_templates.get());

        NetWorkEnvironment env;
        env.main = m_dm.get();
        env.thread = m_thread.get();
        env.tdd = m_tdd.get();
        env.flags = &m_flags;
        env.busy = &m_ui;
        env.prompter = &m_ui;
        env.progress = &m_ui;
        env.downloadDir = downloadDir();
        env.uploadDir = resolvePath(context.userDir, fileNames::kUploadFolder);
        env.results = ResultWriterHandlers(*m_writer);
        env.checkPassWord = [] { return true; };
        env.reopenTrack = [] {}; // the season opens its tracks afresh each round
        m_net = std::make_unique<TNetWorkDM>(env);
        QObject::connect(m_net.get(), &TNetWorkDM::arrived,
            [](const QString& text) { std::printf("  %s\n", qUtf8Printable(text)); });
        QObject::connect(m_net.get(), &TNetWorkDM::uploadFinished, [this](bool ok) { m_uploadOk = ok; });
    }

    ~SeasonRunner()
    {
        if (m_flags.Online) {
            m_thread->ExecBgTask(
                &TAdminBgTaskThread::DoDisconnect, {}, [](const QVariantList&, const QVariantList&) {});
            settle(std::chrono::seconds(5));
        }
        m_net.reset();
        m_thread->Terminate();
    }

    // Template rows the last result imports could not use (a track's opening tells the rest).
    void tellTemplateWarnings() { m_templates->ShowWarnings(); }

    int run()
    {
        if (!connect())
            return zelmarc::kExitError;
        QElapsedTimer clock;
        clock.start();
        int round = 0;
        for (;;) {
            ++round;
            if (!m_flags.Online && !loginAgain(clock))
                return failRound(round, QStringLiteral("the connection to the office could not be restored"));
            if (!m_net->DownLoadAllTDD(QString()) || !settle(std::chrono::seconds(m_options.timeoutSeconds)))
                return failRound(round, QStringLiteral("the query chain did not end"));
            for (const TrackRow& row : tracks()) {
                if (row.zt != QLatin1String("1") || !needsUpload(row))
                    continue;
                if (!decideAndUpload(row))
                    return zelmarc::kExitError;
            }
            if (finished()) {
                summary();
                return zelmarc::kExitOk;
            }
            if (clock.elapsed() > qint64(m_options.timeoutSeconds) * 1000) {
                std::fprintf(stderr, "zelmarc season: not finished after %d s\n", m_options.timeoutSeconds);
                summary();
                return zelmarc::kExitNegative;
            }
            QThread::msleep(static_cast<unsigned long>(m_options.pollMs));
        }
    }

private:
    QString downloadDir() const { return resolvePath(m_context.userDir, fileNames::kDownloadFolder); }

    bool settle(std::chrono::milliseconds timeout)
    {
        return m_dispatcher.pumpUntil(
            [&] { return m_flags.NetTaskIdle && m_thread->state() == BgTaskState::Idle && !m_net->ChainRunning(); },
            timeout);
    }

    // One login through the task thread: the office's status (-1: no answer in time).
    int login()
    {
        int status = -1;
        m_thread->ExecBgTask(&TAdminBgTaskThread::DoConnectToHost,
            { m_options.host, m_options.port, m_context.user, m_options.password },
            [&](const QVariantList&, const QVariantList& out) { status = out.value(0).toInt(); });
        m_dispatcher.pumpUntil(
            [&] { return status != -1 && m_thread->state() == BgTaskState::Idle; }, std::chrono::seconds(60));
        return status;
    }

    bool connect()
    {
        const int status = login();
        if (status != relvox::kOk) {
            std::fprintf(stderr, "zelmarc season: cannot log in to %s:%d (status %d)\n", qUtf8Printable(m_options.host),
                m_options.port, status);
            return false;
        }
        return true;
    }

    // The task thread went offline when the link lost the session. The office may hold the
    // user's login until it notices the dead connection ("logged in elsewhere"), so a refused
    // login is tried again after a pause, a few times and never past the season's time-out.
    bool loginAgain(const QElapsedTimer& clock)
    {
        std::fprintf(stderr, "zelmarc season: the connection to the office was lost; logging in again\n");
        int pauseMs = kFirstLoginPauseMs;
        for (int attempt = 1;; ++attempt) {
            const int status = login();
            if (status == relvox::kOk) {
                std::fprintf(stderr, "zelmarc season: logged in again (attempt %d)\n", attempt);
                return true;
            }
            const qint64 left = qint64(m_options.timeoutSeconds) * 1000 - clock.elapsed();
            if (attempt == kLoginAttempts || left <= pauseMs) {
                std::fprintf(stderr, "zelmarc season: login attempt %d of %d refused (status %d); giving up\n", attempt,
                    kLoginAttempts, status);
                return false;
            }
            std::fprintf(stderr, "zelmarc season: login attempt %d of %d refused (status %d); next in %.1f s\n",
                attempt, kLoginAttempts, status, pauseMs / 1000.0);
            QThread::msleep(static_cast<unsigned long>(pauseMs));
            pauseMs *= 2;
        }
    }

    int failRound(int round, const QString& why)
    {
        std::fprintf(stderr, "zelmarc season: round %d: %s\n", round, qUtf8Printable(why));
        return zelmarc::kExitError;
    }

    std::vector<TrackRow> tracks()
    {
        std::vector<TrackRow> rows;
        Statement q(m_dm->UnivConn(),
            QStringLiteral("SELECT PCDM, KLDM, JHXZ, ZT, DQTDDBH FROM T_KLJHXZZT ORDER BY PCDM, KLDM, JHXZ"));
        while (q.step())
            rows.push_back({ { q.text(0), q.text(1), q.text(2) }, q.text(3), q.toInt64(4) });
        return rows;
    }

    qint64 count(const QString& sql, const TrackKey& key)
    {
        return m_dm->UnivConn().scalar(sql, { key.pcdm, key.kldm, key.jhxz }).toLongLong();
    }

    // Something the office has not heard yet: files received since the last upload, examinees
    // undecided or returned but unsent, or objections of the last audit.
    bool needsUpload(const TrackRow& row)
    {
        const auto sent = m_sentUpTo.find(row.key.text());
        if (sent == m_sentUpTo.end() || row.dqtddbh > sent->second)
            return true;
        return count(QStringLiteral("SELECT COUNT(*) FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"
                                    " AND KSZT IN (%1, %2)")
                         .arg(sql(ExamineeState::Undetermined), sql(ExamineeState::ReturnUnsent)),
                   row.key)
            > 0
            || count(
                   QStringLiteral("SELECT COUNT(*) FROM T_SHJGK WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"), row.key)
            > 0;
    }

    // The open track of the session, as the windows would have it.
    struct OpenTrack {
        TMainDM& dm;
        std::unique_ptr<TrackLists> lists;
        OpenTrack(TMainDM& main, TMBDataModule* templates, const TrackKey& key)
            : dm(main)
        {
            dm.CurrentPCDM = key.pcdm;
            dm.CurrentKLDM = key.kldm;
            dm.CurrentJHXZ = key.jhxz;
            lists = std::make_unique<TrackLists>(dm, templates);
            if (!lists->OpenTDD())
                throw std::runtime_error("the track could not be opened");
        }
        ~OpenTrack()
        {
            if (lists)
                lists->CloseTDD();
        }
    };

    std::vector<TKSItem*> undecided(TrackLists& lists)
    {
        std::vector<TKSItem*> out;
        for (TKSItem& ks : lists.KsTable)
            if (ks.KsZt == stateNumber(ExamineeState::Undetermined) && !ks.SdBz)
                out.push_back(&ks);
        return out;
    }

    // The automatic assignment over the units with a template; its pauses take the first
    // examinees asked for and return those left for manual adjustment.
    void runAssignment(TrackLists& lists, TAdminMainDM& admin)
    {
        std::vector<bool> units(lists.CurrentTDDWTable.size(), false);
        bool any = false;
        for (size_t u = 0; u < units.size(); ++u)
            any = any || (units[u] = lists.CurrentTDDWTable[u].MB != nullptr);
        if (!any)
            return;
        TZYYTDM zyyt(*m_dm, lists, m_templates.get());
        zyyt.setAdmin(&admin);
        ZyytRunResult result = zyyt.Execute(units);
        for (int guard = 0; result.Status == ZyytStatus::NeedsDecision && guard < 100000; ++guard) {
            const ZyytPause& pause = zyyt.Pause();
            ZyytDecision decision;
            decision.Checked.assign(pause.Entries.size(), false);
            if (pause.Kind == ZyytPauseKind::SelectKs) {
                const int wanted = pause.CheckCount >= 0 ? pause.CheckCount : 1;
                for (int i = 0; i < wanted && i < int(pause.Entries.size()); ++i)
                    decision.Checked[size_t(i)] = true;
            } else {
                std::fill(decision.Checked.begin(), decision.Checked.end(), true);
                decision.TargetZyId = lists.JhRecCount;
                decision.TDYYDM = padCode(m_options.reason, 2);
            }
            result = zyyt.Resume(decision);
        }
        for (const QString& message : result.Messages)
            std::fprintf(stderr, "zelmarc season: %s\n", qUtf8Printable(message));
    }

    // Each undecided examinee, best baseline score first, to the first major of his
    // preferences in his own unit that still has room.
    void runPreference(TrackLists& lists, TAdminMainDM& admin)
    {
        std::vector<TKSItem*> open = undecided(lists);
        std::stable_sort(open.begin(), open.end(), [](const TKSItem* a, const TKSItem* b) {
            return a->ZyytJzCj != b->ZyytJzCj ? a->ZyytJzCj > b->ZyytJzCj : a->KshOrder < b->KshOrder;
        });
        std::map<int, int> room;
        for (int id = 0; id < lists.JhRecCount; ++id) {
            const TJHItem& jh = *lists.JhTable[size_t(id)];
            int taken = 0;
            for (const TKSItem& ks : lists.KsTable)
                taken += ks.LqZyId == id
                    && (ks.KsZt == stateNumber(ExamineeState::PreAdmitted)
                        || ks.KsZt == stateNumber(ExamineeState::WithMember)
                        || ks.KsZt == stateNumber(ExamineeState::Admitted));
            room[id] = jh.Jhs() - taken;
        }
        std::map<int, std::vector<TKSItem*>> chosen;
        for (TKSItem* ks : open) {
            for (int slot = 1; slot <= 6; ++slot) {
                const int id = ks->ZyId[size_t(slot)];
                if (id < 0 || id >= lists.JhRecCount || lists.JhTable[size_t(id)]->TDDW != ks->Tddw || room[id] <= 0)
                    continue;
                --room[id];
                chosen[id].push_back(ks);
                break;
            }
        }
        for (const auto& [id, group] : chosen)
            admin.ChangeZY(group, id, QStringLiteral("  "), QString(), m_context.user);
    }

    // The track is opened once for both: the decisions leave its lists as the database has them,
    // and the upload reads the database.
    bool decideAndUpload(const TrackRow& row)
    {
        std::unique_ptr<OpenTrack> open;
        try {
            open = std::make_unique<OpenTrack>(*m_dm, m_templates.get(), row.key);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zelmarc season: deciding track %s: %s\n", qUtf8Printable(row.key.text()), e.what());
            return false;
        }
        return decide(*open->lists, row.key) && upload(row);
    }

    bool decide(TrackLists& lists, const TrackKey& key)
    {
        try {
            if (undecided(lists).empty())
                return true;
            YesList yes;
            TAdminMainDM admin(*m_dm, lists, m_templates.get());
            admin.setExamineeList(&yes);
            admin.setOperator(m_context.user);
            admin.ReadDMKAppendix();
            if (m_options.policy == Policy::Assign)
                runAssignment(lists, admin);
            if (m_options.policy != Policy::ReturnAll)
                runPreference(lists, admin);
            const std::vector<TKSItem*> left = undecided(lists);
            if (!left.empty()
                && admin.ChangeZY(left, lists.JhRecCount, padCode(m_options.reason, 2), QString(), m_context.user)
                    != AdminResult::Done)
                std::fprintf(stderr, "zelmarc season: %s: %zu examinee(s) could not be returned\n",
                    qUtf8Printable(key.text()), left.size());
            return true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zelmarc season: deciding track %s: %s\n", qUtf8Printable(key.text()), e.what());
            return false;
        }
    }

    bool upload(const TrackRow& row)
    {
        try {
            m_dm->TrackIsOpen = true;
            m_uploadOk = false;
            m_net->UpLoadLQJG();
            if (!settle(std::chrono::seconds(m_options.timeoutSeconds))) {
                std::fprintf(stderr, "zelmarc season: the upload of %s did not end\n", qUtf8Printable(row.key.text()));
                return false;
            }
            m_dm->TrackIsOpen = false;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zelmarc season: sending track %s: %s\n", qUtf8Printable(row.key.text()), e.what());
            return false;
        }
        // A refused upload is told on standard error; the next round tries again.
        if (m_uploadOk)
            m_sentUpTo[row.key.text()] = row.dqtddbh;
        return true;
    }

    // Every track that received files has its roster.
    bool finished()
    {
        bool any = false;
        for (const TrackRow& row : tracks()) {
            if (row.dqtddbh <= 0)
                continue;
            any = true;
            if (row.zt != QLatin1String("3"))
                return false;
        }
        return any;
    }

    void summary()
    {
        for (const TrackRow& row : tracks()) {
            if (row.dqtddbh <= 0)
                continue;
            const qint64 admitted = count(
                QStringLiteral("SELECT COUNT(*) FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 AND KSZT = %1")
                    .arg(sql(ExamineeState::Admitted)),
                row.key);
            const qint64 open = count(
                QStringLiteral("SELECT COUNT(*) FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 AND KSZT <> %1")
                    .arg(sql(ExamineeState::Admitted)),
                row.key);
            const qint64 returned = count(
                QStringLiteral("SELECT COUNT(*) FROM T_TDKS WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"), row.key);
            std::printf("track %s/%s/%s: state %s, %lld files, %lld admitted, %lld returned, %lld open\n",
                qUtf8Printable(row.key.pcdm), qUtf8Printable(row.key.kldm), qUtf8Printable(row.key.jhxz),
                qUtf8Printable(row.zt), row.dqtddbh, admitted, returned, open);
        }
        std::fflush(stdout);
    }

    const zelmarc::UserContext& m_context;
    SeasonOptions m_options;
    SeasonUi m_ui;
    relvox::RelvoxClient m_link;
    ManualDispatcher m_dispatcher;
    NetworkFlags m_flags;
    std::unique_ptr<TMainDM> m_dm;
    std::unique_ptr<TMBDataModule> m_templates;
    std::unique_ptr<TTDDDM> m_tdd;
    std::unique_ptr<TAdminBgTaskThread> m_thread;
    std::unique_ptr<TResultWriter> m_writer;
    std::unique_ptr<TNetWorkDM> m_net;
    std::map<QString, qint64> m_sentUpTo; // track -> DQTDDBH when its results were last sent
    bool m_uploadOk = false;
};

int runSeason(zelmarc::Args args, const QString&)
{
    const std::optional<QString> office = args.option(QStringLiteral("office"));
    const std::optional<QString> password = args.password(true);
    const std::optional<QString> ca = args.option(QStringLiteral("ca"));
    const std::optional<QString> policy = args.option(QStringLiteral("policy"));
    const std::optional<QString> reason = args.option(QStringLiteral("reason"));
    const std::optional<QString> poll = args.option(QStringLiteral("poll"));
    const std::optional<QString> timeout = args.option(QStringLiteral("timeout"));
    const std::optional<QString> linkTimeout = args.option(QStringLiteral("link-timeout"));
    // The global options, kept for the initialisation.
    const std::optional<QString> home = args.option(QStringLiteral("home"));
    const std::optional<QString> province = args.option(QStringLiteral("province"));
    const std::optional<QString> user = args.option(QStringLiteral("user"));
    QString error;
    const QStringList rest = args.positional(&error);
    if (!args.missingValueError().isEmpty())
        return zelmarc::fail(args.missingValueError());
    if (!error.isEmpty() || !rest.isEmpty())
        return zelmarc::fail(error.isEmpty() ? QStringLiteral("season takes no positional arguments") : error);
    if (!office || !password || !province || !user)
        return zelmarc::fail(QStringLiteral(
            "usage: season --office HOST:PORT --province PINYIN --user U PASSWORD [--ca FILE] [--home DIR] "
            "[--policy assign|preference|return-all] [--reason CODE] [--poll MS] [--timeout SECONDS] "
            "[--link-timeout SECONDS]"));
    SeasonOptions options;
    const qsizetype colon = office->lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    options.host = office->left(colon);
    options.port = colon > 0 ? office->mid(colon + 1).toInt(&ok) : 0;
    if (!ok || options.port <= 0 || options.port > 65535 || options.host.isEmpty())
        return zelmarc::fail(QStringLiteral("bad --office %1 (HOST:PORT)").arg(*office));
    options.password = *password;
    const QString policyName = policy.value_or(QStringLiteral("assign"));
    if (policyName == QLatin1String("assign"))
        options.policy = Policy::Assign;
    else if (policyName == QLatin1String("preference"))
        options.policy = Policy::Preference;
    else if (policyName == QLatin1String("return-all"))
        options.policy = Policy::ReturnAll;
    else
        return zelmarc::fail(QStringLiteral("unknown --policy %1 (assign, preference or return-all)").arg(policyName));
    if (reason) {
        if (reason->isEmpty() || reason->size() > 2)
            return zelmarc::fail(QStringLiteral("--reason is a return reason code of TD_TDYYDM"));
        options.reason = *reason;
    }
    if (poll) {
        options.pollMs = poll->toInt(&ok);
        if (!ok || options.pollMs < 10 || options.pollMs > 600000)
            return zelmarc::fail(QStringLiteral("--poll is 10 to 600000 milliseconds"));
    }
    if (timeout) {
        options.timeoutSeconds = timeout->toInt(&ok);
        if (!ok || options.timeoutSeconds < 1 || options.timeoutSeconds > 7 * 86400)
            return zelmarc::fail(QStringLiteral("--timeout is 1 to 604800 seconds"));
    }
    if (linkTimeout) {
        options.linkTimeoutSeconds = linkTimeout->toInt(&ok);
        if (!ok || options.linkTimeoutSeconds < 1 || options.linkTimeoutSeconds > 3600)
            return zelmarc::fail(QStringLiteral("--link-timeout is 1 to 3600 seconds"));
    }
    const QString caFile = ca.value_or(relvox::defaultOfficeCaFile());

    // 1. The first initialisation, unless the university's folder holds an admission database.
    zelmarc::UserContext context;
    {
        QStringList global;
        if (home)
            global << QStringLiteral("--home") << *home;
        global << QStringLiteral("--province") << *province << QStringLiteral("--user") << *user;
        zelmarc::Args probe(global);
        if (!context.resolve(probe).isEmpty()) {
            QStringList init = { QStringLiteral("--office"), *office, QStringLiteral("--password"), *password,
                QStringLiteral("--ca"), caFile };
            const int rc = runInitCommand(zelmarc::Args(init + global));
            if (rc != zelmarc::kExitOk)
                return rc;
            zelmarc::Args again(global);
            const QString resolveError = context.resolve(again);
            if (!resolveError.isEmpty())
                return zelmarc::fail(resolveError);
        }
    }
    try {
        SeasonRunner runner(context, caFile, options);
        const int code = runner.run();
        runner.tellTemplateWarnings();
        return code;
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
}

const zelmarc::CommandRegistration kSeason("season",
    "  season --office HOST:PORT --province PINYIN --user U PASSWORD [--ca FILE]\n"
    "         [--policy assign|preference|return-all] [--reason CODE] [--poll MS] [--timeout SECONDS]\n"
    "         [--link-timeout SECONDS]\n"
    "      a whole season headless: initialise, fetch, decide, send, wait for audit and roster;\n"
    "      a lost connection to the office is logged in again\n",
    runSeason);

} // namespace
