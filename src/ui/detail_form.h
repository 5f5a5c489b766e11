#pragma once

// TDNForm "考生信息": one examinee's whole file as pages in a text browser. Pages 0 to 2
// (报名信息, 成绩与志愿, 体检信息) are generated from the templates of the program folder by
// the core's DetailPageGenerator; pages 3 to 5 show the downloaded registration,
// examination and additional forms. The caller's list stays in charge of which examinee is
// shown: "向前"/"向后" ask its navigator for the neighbour. Links in the page ("?i" photo,
// "?z" all preferences) never navigate: the window starts the download on the background
// thread (through the environment) and regenerates the page when it arrives for the same
// examinee and image kind. The window is not modal; Enter or Esc closes it.

#include "ui/main_window.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QTextBrowser;
class QToolButton;

namespace zelmar {

class BusyIndicator;
class DetailPageGenerator;
class MessagePrompter;
class TAdminBgTaskThread;
class TMainDM;
class TrackLists;

// What the window asks of the program; every member may be empty.
struct DetailFormEnvironment {
    std::function<bool()> online;
    // Starts the download of an examinee's image (kind 0..3) on the background thread with the
    // busy window; `done` gets the status and the file. False when the workstation was busy
    // (the request is remembered and started later through ReloadAfterDelay).
    std::function<bool(const QString& ksh, int kind, std::function<void(int status, const QString& file)> done)>
        fetchImage;
    // The same for all preferences of an examinee; `done` gets the status.
    std::function<bool(const QString& ksh, std::function<void(int status)> done)> fetchPreferences;
    // "调整专业" and "退档原因" on the shown examinee (the session's selection is set to him).
    std::function<void(TKSItem* ks)> adjustMajor;
    std::function<void(TKSItem* ks)> changeReturnReason;
    std::function<void(int topic)> showHelp;
    std::function<void(const QString& folder)> openFolder; // an unpacked form's folder
};

class TDNForm : public QMainWindow {
    Q_OBJECT
public:
    using Navigator = std::function<bool(DetailMove move, ExamineeDetailRecord& record)>;

    TDNForm(TMainDM& dm, TrackLists* lists, const QString& programDir, const QString& downloadDir,
        QWidget* parent = nullptr);
    ~TDNForm() override;

    void SetEnvironment(DetailFormEnvironment environment) { m_env = std::move(environment); }
    void SetPrompter(MessagePrompter* prompter);
    DetailPageGenerator& Generator() { return *m_generator; }

    // After the code tables are read: image page captions and the templates.
    void Prepare();
    // Shows the examinee of `record`; ignored while an editing action runs (DNLocked).
    void Execute(const ExamineeDetailRecord& record, bool editAllowed, bool returnedTable, Navigator navigator);
    // Loads page 0..5, or with -1 reloads the current one after an explicit image request.
    void LoadPage(int index);
    // A request that waited for the background thread.
    void ReloadAfterDelay() { LoadPage(-1); }
    void FetchAllPreferences();

    // State (also for tests).
    bool DNLocked() const { return m_locked; }
    int PageIndex() const { return m_pageIndex; }
    QString Ksh() const { return m_record.Ksh; }
    QString CurrentFile() const;
    QString ShownSource() const { return m_shownSource; }
    QTextBrowser* browser() const { return m_browser; }
    QAction* action(const char* objectName) const;
    QString captionText() const;

public slots:
    void StepPrior();
    void StepNext();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createActions();
    void position();
    void generate();
    void showImagePage();
    void showFile(const QString& file);
    void showNoImage();
    void linkClicked(const QUrl& url);
    void imageArrived(const QString& ksh, int kind, int status, const QString& file);
    void preferencesArrived(const QString& ksh, int status);
    void runEdit(const std::function<void(TKSItem*)>& operation);
    void print(bool prompt);
    void printPreview();
    void save();
    bool online() const { return m_env.online && m_env.online(); }
    void message(const QString& text, MessageIcon icon);
    // The examinee's changes and the assignment's reasons, on the scores-and-preferences page.
    QString historySection(int page, const QString& ksh) const;

    TMainDM& m_dm;
    TrackLists* m_lists;
    QString m_programDir;
    QString m_downloadDir;
    std::unique_ptr<DetailPageGenerator> m_generator;
    DetailFormEnvironment m_env;
    MessagePrompter* m_prompter = nullptr;

    ExamineeDetailRecord m_record;
    Navigator m_navigator;
    bool m_returnedTable = false;
    bool m_locked = false;
    int m_pageIndex = 0;
    int m_photoKind = 3;
    bool m_photoHeld = false;
    QString m_photoFile;
    QString m_shownSource;

    QTextBrowser* m_browser = nullptr;
    QToolButton* m_caption = nullptr;
    QActionGroup* m_pageGroup = nullptr;
    std::array<QAction*, 6> m_pageActions {};
    QAction* m_prior = nullptr;
    QAction* m_next = nullptr;
    QAction* m_fixed = nullptr;
    QAction* m_adjust = nullptr;
    QAction* m_reason = nullptr;
};

// The downloads of the window on the workstation's background thread (as it is when a
// download starts): DoGetPhoto and DoGetQBZY with the busy window; a request that comes while
// the thread is busy sets DelayedLoadDNPage or DelayedLoadQBZY and is started again through
// the form when the thread is idle.
void UseBackgroundDownloads(TKVMainForm& window, std::function<TAdminBgTaskThread*()> thread, BusyIndicator* busy);

} // namespace zelmar
