#pragma once

// TKVMainForm: the client program's main window. A folder tool bar shows and switches the
// university, batch, track, track state, delivery unit and major; the examinee grid LQGrid
// lists the examinees of the current selection; four dock panels surround the grid; a status
// bar with seven panels sits below. The session model drives menus, captions and the grid
// through SessionView and TrackView; the admission actions (TAdminActionForm) contribute a
// menu, a second tool bar and the grid's pop-up menu. Closing checks that no network task
// runs, asks the admission module, closes the open track and the admission database, and
// compacts that database when it was changed in bulk during this run.
//
// Start-up creates the window, attaches the session (AttachSession, AttachAdmin), sets the
// caption and shows it maximised; SetDataReady(true) once the initial load after login is done.
// After the event loop ends, start-up reads RestartAfterClose() and, having released its
// single-instance lock, starts the program again (StartProgramAgain).

#include "rules/action_enabling.h"
#include "session/session_view.h"
#include "session/track_view.h"

#include <QFrame>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QMouseEvent;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace zelmar {

class AssignmentRunner;
class TDNForm;
class TZyStateForm;
struct DetailFormEnvironment;
class LQGrid;
class LQGridModel;
class MessagePrompter;
class WidgetAdminDialogs;
class TAdminMainDM;
class TMainDM;
class TrackLists;
struct TKSItem;

// The general actions of the main window.
enum class MainAction {
    Login,
    Logout,
    LinkToZB,
    ExitAndLogin,
    Exit,
    SelectPC,
    SelectKL_JHXZ,
    ViewTDDW,
    ViewZY,
    DumpToFile,
    DumpTextToFile,
    PrintTDD,
    FindKS,
    CopyKshToClipboard,
    ZyState,
    KSXX,
    SortByKSH,
    SortByCj,
    SortByLQZY,
    Stat,
    ShowCodeTable,
    ChangeJournal,
    HelpContent,
    About,
    Count
};

// Where a window docks around the grid.
enum class DockSide { Top, Bottom, Left, Right };

// What the window asks of the rest of the program; every member has a default.
struct MainFormEnvironment {
    std::function<bool()> online; // connected to the office server (default: the network flags)
    std::function<bool()> netTaskIdle; // no network task from the windows runs (default: the flags)
    std::function<bool()> fgLongTaskIdle; // no long foreground task runs (default: true)
    // The web server address and port of the province, for "高校招生信息发布主页".
    std::function<QString()> webAddress;
    // The value dialog: title, prompt, field label, help topic, initial text; nothing on cancel.
    std::function<std::optional<QString>(
        const QString& title, const QString& prompt, const QString& label, int helpContext, const QString& initial)>
        inputValue;
    // Opens a help topic.
    std::function<void(int topic)> showHelp;
    // Opens a web address in the default browser.
    std::function<void(const QString& url)> openUrl;
    // The conditions of the admission actions that other windows know (opinion entries, the
    // docked examinee list); the window fills in the rest.
    std::function<void(AdminConditions&)> adminConditions;
    // Which side windows are open, for the admission module's close query.
    std::function<std::vector<bool>()> sideWindowsOpen;
    // Compaction at exit (default: the core's compaction of the admission database).
    std::function<void(const QString& univDb)> compact;
    // Brackets a long foreground operation of a window (the exports): network completions wait.
    std::function<void()> beginFgLongTask, endFgLongTask;
};

// The hint panel next to a clicked text cell: a title and the cell's whole text. A mouse press
// on it hides it.
class HintPanel : public QFrame {
public:
    explicit HintPanel(QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& body);
    QString title() const;
    QString body() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_body = nullptr;
};

// The size a collapsed dock panel opens to along the grid's height (top, bottom) or width
// (left, right): a minimum of an eighth of the grid below 240 pixels, else 30; a quarter of it.
struct DockOpenSize {
    int minimum = 0;
    int size = 0;
};
DockOpenSize openedDockSize(int gridExtent);

// One of the four dock panels around the grid: holds docked windows, several as tabs.
class DockPanel : public QWidget {
public:
    explicit DockPanel(DockSide side, QWidget* parent = nullptr);
    DockSide side() const { return m_side; }
    void addWindow(QWidget* window);
    bool removeWindow(QWidget* window);
    bool contains(QWidget* window) const;
    // True while a window in it is not hidden.
    bool hasVisibleWindows() const;

private:
    DockSide m_side;
    QTabWidget* m_tabs = nullptr;
};

// The record the examinee detail page works with.
struct ExamineeDetailRecord {
    QString Ksh;
    TKSItem* Item = nullptr;
    int TDXH = 0; // return transmission, when the page reads the returned-examinee table
    QString Remark;
    bool First = false;
    bool Last = false;
};
enum class DetailMove { Previous, Next, Stay };

class TKVMainForm : public QMainWindow, public SessionView, public TrackView {
    Q_OBJECT
public:
    explicit TKVMainForm(QWidget* parent = nullptr);
    ~TKVMainForm() override;

    // --- Start-up ---------------------------------------------------------------------------
    // Makes this window the view of the session model and of the track lists.
    void AttachSession(TMainDM& dm, TrackLists& lists);
    // Shows the admission actions: their menu, tool bar and the grid's pop-up menu. `admin`
    // (may be null) gets the grid's double clicks and the close query.
    void AttachAdmin(TAdminActionForm& actions, TAdminMainDM* admin = nullptr);
    void SetEnvironment(const MainFormEnvironment& environment);
    // Message boxes (default: modal boxes of this window).
    void SetPrompter(MessagePrompter* prompter);
    // Leader workstation: the about box shows " [组长使用]" after the version.
    void SetLeader(bool leader);
    // The window caption: "Veltrana - 院校子系统" + suffix (start-up passes " 2012" and, on the
    // leader workstation, " 2012 [组长使用]").
    void SetCaptionSuffix(const QString& suffix);
    void SetDataReady(bool ready);
    bool DataReady() const { return m_dataReady; }
    void ShowMaximizedWindow();
    // Handlers of the actions other modules provide (connect, disconnect, export, print,
    // statistics, code-table page, detail page, ...). An action without a handler does nothing.
    void SetActionHandler(MainAction action, std::function<void()> handler);
    // The drop-down of "接收考生投档单(&D)" on its tool button: `captions` in order ("-" is a
    // separator); choosing one calls `chosen` with its index. Rebuilt whenever it is set.
    void SetDownloadMenu(const QStringList& captions, std::function<void(int index)> chosen);
    QMenu* downloadMenu() const { return m_downloadMenu; }
    // The automatic assignment and the clearing of majors ("自动分配专业(&Y)...",
    // "清除预录专业...") and the docked examinee list ("考生相关操作提示信息") run through
    // `runner`; the manual actions ask their questions in the same list. Call after AttachAdmin.
    void AttachAssignment(AssignmentRunner& runner);
    // Docks a window around the grid; the major state panel docks at the bottom.
    void DockWindow(QWidget* window, DockSide side);
    void UndockWindow(QWidget* window);
    // The major state panel (shown and hidden by "专业信息(&D)").
    void SetMajorStatePanel(QWidget* panel);
    // The examinee detail window "考生信息" (made by AttachSession) and what it asks of the
    // program: downloads, help, folders. "调整专业" and "退档原因" run the admission actions.
    TDNForm* detailForm() const { return m_detail.get(); }
    void SetDetailEnvironment(const DetailFormEnvironment& environment);
    // "选项" with the field layout page: after OK the track is reopened when its layout changed,
    // or the grid repainted when only the code display changed.
    void RunFieldLayoutOptions();
    // The detail page of an examinee of the open track, with a remark in its remarks box (the
    // docked lists' "考生详细信息").
    void ShowExamineeDetail(const QString& ksh, const QString& remark);
    // The detail page over a list of its own (the opinion window's): it opens on kshs[index]
    // with remarkOf(index), and its previous and next commands step through the list.
    void ShowListDetail(const QStringList& kshs, int index, const std::function<QString(int)>& remarkOf);
    // The detail page of an examinee archived in the returned-examinee table (operation `tdxh`).
    void ShowReturnedExamineeDetail(const QString& ksh, qint64 tdxh);

    // --- State ------------------------------------------------------------------------------
    // Recomputes the enabled state of every action (also after each flag change).
    void UpdateActions();
    // Repaints the status bar (connection icon, after a connect or disconnect).
    void UpdateStatusBar();
    bool RestartAfterClose() const { return m_restartAfterClose; }
    static bool StartProgramAgain();

    // --- Operations (also used by tests) ----------------------------------------------------
    QAction* action(MainAction a) const { return m_actions[size_t(a)]; }
    QAction* adminAction(AdminAction a) const { return m_adminActions[size_t(a)]; }
    LQGrid* grid() const { return m_grid; }
    QString statusText(int panel) const;
    QString buttonText(const QString& objectName) const;
    // Sorts by the shown column of that field name; false when no shown column has it.
    bool SortByField(const QString& fieldName);
    // Header click on a grid column.
    void SortByColumn(int column);
    void FindKS();
    // The detail page's record for the focused row, and its navigation: false when the page
    // should close.
    std::optional<ExamineeDetailRecord> DetailRecord() const;
    bool NavigateDetail(DetailMove move, ExamineeDetailRecord& record);
    HintPanel* hintPanel() const { return m_hintPanel; }
    DockPanel* dockPanel(DockSide side) const { return m_dockPanels[size_t(side)]; }

    // --- SessionView ------------------------------------------------------------------------
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override;
    void setBatchMenu(const std::vector<SessionMenuItem>& items) override;
    void setTrackMenu(const std::vector<SessionMenuItem>& items) override;
    void setUnivButton(const QString& text) override;
    void setBatchButton(const QString& text) override;
    void setTrackButton(const QString& text) override;
    void setStateButton(const QString& text) override;

    // --- TrackView --------------------------------------------------------------------------
    void setUnitMenu(const std::vector<TrackMenuItem>& items) override;
    void setMajorMenu(const std::vector<TrackMenuItem>& items) override;
    void setUnitButton(const QString& text) override;
    void setMajorButton(const QString& text) override;
    void setStatusPanel(int panel, const QString& text) override;
    void setClientAreaVisible(bool visible) override;
    void hideDetailPage() override;
    void prepareDetailPage() override;
    void hideHintPanel() override;
    void setMajorPanelVisible(bool visible) override;
    void rebuildMajorPanel() override;
    void updateMajorPanelItem(int jhIndex) override;
    void clearMajorPanel() override;
    void listAboutToChange() override;
    void setGridColumns(const std::vector<TKVColumnRec>& columns, const std::vector<int>& pixels) override;
    void setGridVisible(bool visible) override;
    void setRowCount(int rows) override;
    void refreshGrid() override;
    int pixelsPerInch() const override;
    std::vector<int> columnPixels() const override;
    void focusRow(int row) override;
    int focusedRow() const override;
    void clearSelection() override;
    void selectRow(int row) override;
    std::vector<int> selectedRows() const override;
    void setClipboardText(const QString& text) override;

signals:
    // "自动分配专业(&Y)..." when no handler of the action window runs it.
    void automaticAssignmentRequested();
    // "考生详细信息": the detail page opens with this record.
    void examineeDetailRequested(const zelmar::ExamineeDetailRecord& record);
    // The detail page should close (the list became empty while it navigated).
    void detailPageCloseRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBars();
    void createClientArea();
    void createStatusBar();
    void runAction(MainAction a);
    void runHelpAction(MainAction a);
    void runWindowAction(MainAction a);
    // "打印投档单...": the print-layout window over the grid's list.
    void printExamineeList();
    void dropMenu(QToolButton* button, QMenu* menu);
    bool closeQuery();
    void onFocusChanged(int row);
    void onColumnClicked(int row, int column);
    void onDragStarting();
    void message(const QString& caption, const QString& text, MessageIcon icon);
    void updateAdminActions();
    void attachDownloadMenu();
    void openDock(DockSide side);
    void collapseDock(DockSide side);
    bool online() const;
    bool netTaskIdle() const;
    bool fgLongTaskIdle() const;
    bool trackOpen() const;
    // The major state panel when it is TZyStateForm, else none.
    TZyStateForm* statePanel() const;
    void connectStatePanel();
    // Whether something performs the action: the window itself or a module's handler.
    bool mainActionProvided(MainAction a) const;
    bool adminActionProvided(AdminAction a) const;

    TMainDM* m_dm = nullptr;
    TrackLists* m_lists = nullptr;
    TAdminActionForm* m_adminForm = nullptr;
    TAdminMainDM* m_admin = nullptr;
    QPointer<AssignmentRunner> m_runner;
    std::unique_ptr<WidgetAdminDialogs> m_adminDialogs;
    std::unique_ptr<MessagePrompter> m_boxPrompter;
    MessagePrompter* m_prompter = nullptr;
    MainFormEnvironment m_env;
    bool m_leader = false;
    bool m_dataReady = false;
    bool m_restartAfterClose = false;
    bool m_closed = false;

    std::array<QAction*, size_t(MainAction::Count)> m_actions {};
    std::array<std::function<void()>, size_t(MainAction::Count)> m_handlers;
    std::array<QAction*, size_t(AdminAction::Count)> m_adminActions {};
    QTimer* m_updateTimer = nullptr;
    QToolBar* m_folderBar = nullptr;
    QToolBar* m_adminBar = nullptr;
    QMenu* m_adminMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_groupMenu = nullptr;
    QMenu* m_gridPopup = nullptr;
    QMenu* m_downloadMenu = nullptr;
    QToolButton* m_univBtn = nullptr;
    QToolButton* m_pcBtn = nullptr;
    QToolButton* m_trackBtn = nullptr;
    QToolButton* m_stateBtn = nullptr;
    QToolButton* m_unitBtn = nullptr;
    QToolButton* m_majorBtn = nullptr;
    QMenu* m_pcMenu = nullptr;
    QMenu* m_trackMenu = nullptr;
    QMenu* m_unitMenu = nullptr;
    QMenu* m_majorMenu = nullptr;
    QWidget* m_clientPanel = nullptr;
    QWidget* m_tddPanel = nullptr;
    QSplitter* m_vertical = nullptr;
    QSplitter* m_horizontal = nullptr;
    std::array<DockPanel*, 4> m_dockPanels {};
    LQGrid* m_grid = nullptr;
    LQGridModel* m_model = nullptr;
    HintPanel* m_hintPanel = nullptr;
    std::array<QLabel*, 7> m_panels {};
    QPointer<QWidget> m_majorStatePanel;
    std::unique_ptr<TDNForm> m_detail; // a window of its own, not a child of this one
    QString m_detailRemark; // of a request from the docked examinee list
};

} // namespace zelmar

Q_DECLARE_METATYPE(zelmar::ExamineeDetailRecord)
