#pragma once

// TRequestForm: what the windows "修改招生计划" (TModifyJHForm, modify_plan_form.h) and
// "批件投档" (TPJTDForm, special_delivery_form.h) share. A tool bar switches between the
// pending page ("当前页面") and the history ("历史记录": a list of the requests sent on the
// left, the rows of the chosen one on the right); the editing actions, "放弃" and "导入" work
// on the pending page only and are hidden in the history; "打印" prints the request shown;
// "提交招办" sends the pending page while the workstation is online and idle. While a request
// travels the window refuses to close and its editing actions are disabled (UploadingIdle).
//
// The data work is the core's (sync/plan_change_request.h, special_delivery_request.h,
// request_import.h, request_sending.h); the window shows rows, asks and reports.

#include "sync/request_common.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractItemModel;
class QAction;
class QCloseEvent;
class QColor;
class QPixmap;
class QLabel;
class QTableView;
class QToolBar;
class QTreeWidget;

namespace zelmar {

class BusyIndicator;
class Database;
class MessagePrompter;
class ProgressReporter;
class TAdminBgTaskThread;
class TMainDM;

// What "打印" prints: the request's number (-1 pending), its number text and sending time.
struct RequestPrint {
    bool planChange = true;
    qint64 number = -1;
    QString numberText; // "无" for the pending page
    QString sentText; // "尚未提交" for the pending page
};

struct RequestFormEnvironment {
    Database* univ = nullptr;
    TMainDM* main = nullptr; // code names and the current track; may be null
    TAdminBgTaskThread* thread = nullptr;
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = nullptr; // default: modal message boxes
    ProgressReporter* progress = nullptr;
    std::function<bool()> checkPassWord;
    QString uploadDir, downloadDir, provinceName;
    // Prints a request; "打印" stays disabled without it.
    std::function<void(const RequestPrint&)> print;
    // Before and after an import that runs long on the main thread.
    std::function<void()> beginFgLongTask, endFgLongTask;
    // After anything that changes what the main window offers (a request sent).
    std::function<void()> afterChange;
};

// "code name" of a code table's code for the request grids; the code alone when the name is
// unknown or there is no session.
QString requestCodeText(const TMainDM* main, int table, const QString& code);

// The mark of a row that stands out: filled or hollow, in `colour`.
QPixmap requestRowMark(bool filled, const QColor& colour);

struct RequestSendEnvironment;

class TRequestForm : public QWidget {
    Q_OBJECT
public:
    ~TRequestForm() override;

    // Shows the window on the pending page (height the larger of 540 pixels and 0.8 x the
    // screen's), or brings it forward when it is open.
    void Init();
    bool UploadingIdle() const { return m_uploadingIdle; }
    bool showingPending() const { return m_pending; }

    // The unit last chosen (initially the current track's first unit).
    int lastUnit() const { return m_lastUnit; }
    const std::vector<DeliveryUnit>& units() const { return m_units; }

    // For tests and the tool bar.
    QAction* pendingAction() const { return m_pendingAction; }
    QAction* historyAction() const { return m_historyAction; }
    QAction* discardAction() const { return m_discardAction; }
    QAction* importAction() const { return m_importAction; }
    QAction* printAction() const { return m_printAction; }
    QAction* sendAction() const { return m_sendAction; }
    QTreeWidget* historyList() const { return m_history; }
    QTableView* grid() const { return m_grid; }
    void showPendingPage();
    void showHistory();
    void chooseHistory(int index);
    void sendRequest();
    // Enables the actions by the state of the page, the network and the sending.
    void updateActions();

protected:
    TRequestForm(const RequestFormEnvironment& env, const QString& caption, int helpContext, QWidget* parent);
    // Builds the tool bar with the subclass's editing actions between the page and the common
    // actions; call from the subclass's constructor.
    void buildWindow(const std::vector<QAction*>& editing, QAbstractItemModel* model);

    // The subclass's data.
    virtual void loadPending() = 0;
    virtual void loadRequest(qint64 number) = 0;
    virtual std::vector<SentRequest> loadHistory() = 0;
    virtual void discardPending() = 0; // after the question
    virtual QString discardQuestion() const = 0;
    virtual void importRows() = 0;
    virtual bool startSending(const RequestSendEnvironment& env) = 0;
    virtual bool planChange() const = 0;
    // Whether the focused row allows the subclass's editing actions.
    virtual void updateEditing(bool editable) = 0;

    MessagePrompter& prompter() const;
    // Runs an import of rows the user mapped, inside the foreground long-task bracket: `done`
    // is shown when it succeeds, `errorPrefix` and the error when it fails (progress hidden);
    // the pending page is shown again either way.
    void runImport(const QString& caption, const QString& done, const QString& errorPrefix,
        const std::function<void(ProgressReporter&)>& work);
    void setLastUnit(int index) { m_lastUnit = index; }
    int focusedRow() const;
    void reloadShown();
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

    RequestFormEnvironment m_env;
    QString m_caption;
    int m_helpContext = 0;

private:
    void setUploadingIdle(bool idle);
    void discard();
    void print();

    std::unique_ptr<MessagePrompter> m_ownPrompter;
    std::vector<DeliveryUnit> m_units;
    int m_lastUnit = -1;
    bool m_uploadingIdle = true;
    bool m_pending = true;
    std::vector<SentRequest> m_sent;
    qint64 m_shownNumber = -1;
    QToolBar* m_toolBar = nullptr;
    QAction* m_pendingAction = nullptr;
    QAction* m_historyAction = nullptr;
    QAction* m_discardAction = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_printAction = nullptr;
    QAction* m_sendAction = nullptr;
    std::vector<QAction*> m_editing;
    QTreeWidget* m_history = nullptr;
    QTableView* m_grid = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace zelmar
