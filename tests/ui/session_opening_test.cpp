// The command line and the program open a session the same way: one university with admission
// conditions on a field, a minimum score and a feature comparison is copied twice; the
// assignment and a manual change run once through zelmarc and once after the program's
// start-up (offline login, normal start, track opened by the batch switch), and the two
// admission databases must end equal, with every condition applied.

#include "../sync/fake_relvox.h"
#include "admission_site.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/workspace.h"
#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "ui/startup_sequence.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

const QStringList kChanged { QStringLiteral("24000000000007"), QStringLiteral("24000000000008") };

// The program started on a site as a user starts it: offline login, normal start, and the
// batch switch opening the only track.
class ProgramRun {
public:
    explicit ProgramRun(const Site& site)
        : m_oldProgram(qgetenv("ZELMAR_PROGRAM_DIR"))
    {
        const QString folder = site.root.filePath(QStringLiteral("program"));
        QDir().mkpath(folder);
        qputenv("ZELMAR_PROGRAM_DIR", QFile::encodeName(folder));
        qputenv("ZELMAR_DOCUMENTS_DIR", QFile::encodeName(site.documents()));
        StartupOptions options;
        options.link = std::make_unique<FakeRelvox>();
        options.prompter = &prompter;
        options.programDir = folder;
        start = std::make_unique<TStartRunningDM>(std::move(options), StartupWindow {});
        whenLoginShows();
        started = start->Start();
    }
    ~ProgramRun()
    {
        start.reset();
        qputenv("ZELMAR_PROGRAM_DIR", m_oldProgram);
    }
    QString messages() const { return prompter.messages.join(QLatin1Char('\n')); }

    RecordingPrompter prompter;
    std::unique_ptr<TStartRunningDM> start;
    bool started = false;

private:
    QByteArray m_oldProgram;
};

} // namespace

class SessionOpeningTest : public QObject {
    Q_OBJECT
private slots:
    void commandLineAndProgramApplyTheSameRules()
    {
        Site cli, program;
        qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(cli.root.filePath(QStringLiteral("locks"))));

        // Through the command line.
        QString output;
        QCOMPARE(
            runZelmarc(cli, { QStringLiteral("assign"), QStringLiteral("--track"), QStringLiteral("1/5/1") }, &output),
            0);
        QCOMPARE(runZelmarc(cli,
                     QStringList { QStringLiteral("admit") } + kChanged
                         + QStringList { QStringLiteral("--track"), QStringLiteral("1/5/1"), QStringLiteral("--major"),
                             QStringLiteral("001/01"), QStringLiteral("--yes") },
                     &output),
            0);

        // Through the program's start-up.
        {
            ProgramRun run(program);
            QVERIFY2(run.started, qPrintable(run.messages()));
            QVERIFY2(run.start->MainDM()->TrackIsOpen, qPrintable(run.messages()));
            TrackLists& lists = *run.start->Lists();
            TAdminMainDM& admin = *run.start->AdminMainDM();
            TZYYTDM zyyt(*run.start->MainDM(), lists, run.start->Templates());
            zyyt.setAdmin(&admin);
            ConfirmingList list;
            admin.setExamineeList(&list);
            QCOMPARE(zyyt.Execute(std::vector<bool>(lists.CurrentTDDWTable.size(), true)).Status, ZyytStatus::Done);
            std::vector<TKSItem*> chosen;
            for (const QString& ksh : kChanged)
                chosen.push_back(&lists.KsTable.at(size_t(lists.GetKsId(ksh))));
            const int major01 = lists.GetZyId(lists.GetCurrentTDDWId(QStringLiteral("001")), QStringLiteral("01"));
            QCOMPARE(admin.ChangeZY(chosen, major01, QStringLiteral("  "), QString(), kUser), AdminResult::Done);
            QVERIFY2(run.prompter.messages.isEmpty(), qPrintable(run.messages()));
        }

        // Every rule applied: the woman and the examinee below the minimum are not in 01, the
        // woman wins the tie for 02, and the manual change records the unmet conditions.
        QCOMPARE(cli.result("24000000000001"), QStringLiteral("1 01 1"));
        QCOMPARE(cli.result("24000000000002"), QStringLiteral("1 02 1"));
        QCOMPARE(cli.result("24000000000003"), QStringLiteral("1 02 1"));
        QCOMPARE(cli.result("24000000000006"), QStringLiteral("1 02 1"));
        QCOMPARE(cli.result("24000000000007"), QStringLiteral("1 01 0"));
        QCOMPARE(cli.result("24000000000008"), QStringLiteral("1 01 0"));
        QCOMPARE(cli.dump(), program.dump());
    }

    // A session whose condition catalogue cannot be read does not start: the command and the
    // program end with the catalogue's message, and nothing is written.
    void unreadableCatalogueEndsTheSession()
    {
        Site cli, program;
        qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(cli.root.filePath(QStringLiteral("locks"))));
        for (const Site* site : { &cli, &program }) {
            Database common(site->dataDir() + fileNames::kCommonDb);
            common.exec(QStringLiteral("DROP TABLE T_ZYCSMBTJLX"));
        }
        const QStringList before = cli.dump();
        QString output;
        QCOMPARE(
            runZelmarc(cli, { QStringLiteral("assign"), QStringLiteral("--track"), QStringLiteral("1/5/1") }, &output),
            2);
        QVERIFY2(output.contains(QStringLiteral("模板单元初始化: 设置条件代码出错:")), qPrintable(output));
        QCOMPARE(cli.dump(), before);

        ProgramRun run(program);
        QVERIFY(!run.started);
        QCOMPARE(run.start->ExitCode(), 1);
        QVERIFY2(
            run.messages().contains(QStringLiteral("模板单元初始化: 设置条件代码出错:")), qPrintable(run.messages()));
    }

    // Template rows that cannot be used are told once when the templates load, in the program
    // and by a command; the rest of the template still applies.
    void unusableTemplateRowsAreToldOnce()
    {
        Site cli, program;
        qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(cli.root.filePath(QStringLiteral("locks"))));
        for (const Site* site : { &cli, &program })
            site->exec("INSERT INTO T_ZYCSMBZDCJB (MBH, CJXZDDM, ZDCJ) VALUES ('MA', 'XM', 1);"
                       "INSERT INTO T_ZYCSMBXZTJB (MBH, TJDH, DM) VALUES ('MB', '99', 'x');");
        const QStringList told { QStringLiteral("专业参数模板 MA 的最低分限制字段 XM 不是数值字段，已忽略。"),
            QStringLiteral("专业参数模板 MB 的录取条件代码 99 不在条件代码表中，已忽略。") };

        QString output;
        QCOMPARE(
            runZelmarc(cli, { QStringLiteral("assign"), QStringLiteral("--track"), QStringLiteral("1/5/1") }, &output),
            0);
        QCOMPARE(output.count(QStringLiteral("模板单元初始化")), 1);
        for (const QString& line : told)
            QVERIFY2(output.contains(line), qPrintable(output));
        QCOMPARE(cli.result("24000000000003"), QStringLiteral("1 02 1")); // GKCJX01 still below 100

        ProgramRun run(program);
        QVERIFY2(run.started, qPrintable(run.messages()));
        QCOMPARE(run.prompter.messages.size(), qsizetype(1));
        QVERIFY(run.prompter.messages.at(0).startsWith(QStringLiteral("模板单元初始化: ")));
        for (const QString& line : told)
            QVERIFY2(run.prompter.messages.at(0).contains(line), qPrintable(run.messages()));
    }
};

QTEST_MAIN(SessionOpeningTest)
#include "session_opening_test.moc"
