#pragma once

// TSHJGForm "招办的审核结果": the dockable window that lists the office's audit opinions on
// the open track's examinees (考生号, 姓名, 审核结果, 意见), a virtual list over one query.
// It is refilled whenever a track opens and shown exactly when the list is not empty; closing
// the track empties and hides it. Double click, Enter, the button or the list's menu entry
// "考生详细信息" open the detail page with the office's verdict as its remark, the page
// walking this list; choosing an entry shows that examinee in the main grid.

#include <QDockWidget>

#include <functional>
#include <memory>

class QAction;
class QPushButton;
class QTableView;

namespace zelmar {

class AuditRowsModel;
class TAdminActionForm;
class TMainDM;
class TrackLists;

class TSHJGForm : public QDockWidget {
    Q_OBJECT
public:
    TSHJGForm(TMainDM& dm, TrackLists& lists, QWidget* parent = nullptr);
    ~TSHJGForm() override;

    // Refills the list for the open track (none open: empties it); shown when not empty.
    void ReadSHJG();
    // Empties and hides the list (the track closes).
    void Clear();
    int itemCount() const;

    // Opens the detail page over the list (the opinion window's signature).
    using DetailHandler
        = std::function<void(const QStringList& kshs, int index, const std::function<QString(int)>& remarkOf)>;
    void setDetailHandler(DetailHandler handler) { m_detail = std::move(handler); }
    // Opens the detail page on the current entry.
    void openDetail();

    QTableView* table() const { return m_table; }
    QPushButton* detailButton() const { return m_detailBtn; }

signals:
    // The list was refilled or emptied (the action's enabling follows it).
    void entriesChanged();

private:
    void entryChosen();

    TMainDM& m_dm;
    TrackLists& m_lists;
    std::unique_ptr<AuditRowsModel> m_model;
    QTableView* m_table = nullptr;
    QPushButton* m_detailBtn = nullptr;
    QAction* m_detailAction = nullptr;
    DetailHandler m_detail;
};

struct AuditWindowParts {
    TAdminActionForm* actions = nullptr;
    TMainDM* main = nullptr;
    TrackLists* lists = nullptr;
    QWidget* window = nullptr; // the main window: a QMainWindow docks the audit window
    TSHJGForm::DetailHandler showDetail;
    std::function<void()> afterChange; // the main window's actions
};

// Creates the audit window, docks it, refills it on every track opening (and empties it on
// closing) through the session's hooks, and registers "招办意见信息" (shows and hides it;
// enabled while it has entries). Returns the window.
TSHJGForm* ConnectAuditWindow(const AuditWindowParts& parts);

} // namespace zelmar
