// "更新计划库": the code and plan library fetched from the office and loaded over the local
// tables, then the session reads them again.

#include "common/database.h"
#include "session/session_state.h"
#include "sync/library_update.h"
#include "sync/query_chain.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <QDebug>

namespace zelmar {

namespace {

// The library update reports through a session view; here it goes to the prompter.
class PrompterSessionView : public SessionView {
public:
    explicit PrompterSessionView(MessagePrompter* prompter)
        : m_prompter(prompter ? *prompter : silentPrompter())
    {
    }
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override
    {
        m_prompter.showMessage(caption, text, icon);
    }

private:
    MessagePrompter& m_prompter;
};

} // namespace

bool TNetWorkDM::CanModifyDMK() const
{
    return m_flags->Online && m_flags->NetTaskIdle;
}

void TNetWorkDM::ModifyDMK()
{
    if (!CanModifyDMK())
        return;
    m_flags->NetTaskIdle = false;
    showAnim(QStringLiteral("接收院校信息"), QStringLiteral("正在接收院校的有关信息，请稍候。"));
    const bool started = m_env.thread->ExecBgTask(&TAdminBgTaskThread::DoRequestUnivProject, QVariantList {},
        [this](const QVariantList& in, const QVariantList& out) { libraryDone(in, out); });
    if (!started) {
        stopAnim();
        m_flags->NetTaskIdle = true;
        emit libraryFinished(false);
    }
}

void TNetWorkDM::libraryDone(const QVariantList&, const QVariantList& out)
{
    stopAnim();
    // The workstation stays busy until the session has the new tables: a timer tick meanwhile
    // (message boxes run the event loop) is only remembered and runs after this completion.
    struct Idle {
        NetworkFlags* flags;
        ~Idle() { flags->NetTaskIdle = true; }
    } idle { m_flags };

    const int s = out.isEmpty() ? -1 : out.at(0).toInt();
    const QString package = out.value(1).toString();
    TMainDM& main = *m_env.main;
    PrompterSessionView view(m_env.prompter);
    LibraryEnvironment library;
    library.univShareDb = main.Paths().univShareDb;
    library.provincePinyin = main.Paths().provincePinyin;
    library.commonDb = main.Paths().commonDb;
    library.downloadDir = m_env.downloadDir;
    library.screenClass = m_env.screenClass;
    library.view = &view;

    // The open track's lists hold plan positions and code-table texts of the old library: it
    // is closed while the tables change and opened again afterwards.
    const QString batch = main.CurrentPCDM;
    const bool wasOpen = main.TrackIsOpen;
    if (s == 0)
        main.CloseCurrentTrack();
    const LibraryResult result = UpdateLibrary(main.UnivConn(), library, s, package);
    if (result != kLibraryOk) {
        // Nothing changed: the track the user had open comes back as it was.
        if (wasOpen && !main.TrackIsOpen)
            main.ChangeCurrTDDPc(batch);
        emit libraryFinished(false);
        return;
    }
    // The members' packages carry the new tables; the office's library stays loaded when
    // they cannot be written (the next update or account change writes them again).
    if (m_env.rebuildMemberPackages) {
        try {
            m_env.rebuildMemberPackages();
        } catch (const std::exception& e) {
            message(kLibraryUpdateCaption, QStringLiteral("组员的代码库和计划库数据包未能重建:\r\n") + errorText(e),
                MessageIcon::Warning);
        }
    }
    const bool reread = m_env.rereadSession ? m_env.rereadSession() : !main.ReadDMTable();
    if (!reread) {
        emit libraryFinished(false);
        return;
    }
    if (wasOpen || !batch.isEmpty())
        main.ChangeCurrTDDPc(batch);
    message(kLibraryUpdateCaption, kLibraryUpdatedText, MessageIcon::Information);
    emit libraryFinished(true);
}

} // namespace zelmar
