#pragma once

// TSelectKSForm: the docked examinee list. The automatic assignment shows its pauses here
// (assignment mode: base score, major position and equivalent score), the manual admission
// actions their questions (note mode: one note per examinee). The list never blocks: the
// caller hands a confirmation handler, and "取消" empties and hides the list, ending whatever
// waited for it.
//
// Entries keep the examinee number and name as texts and find the examinee again by number,
// so a list left standing across a reload of the track never reaches a freed examinee item.

#include "rules/major_assignment.h"
#include "rules/manual_admission.h"

#include <QAbstractTableModel>
#include <QDockWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;

namespace zelmar {

// The rows of the docked list. Checking is by the first column's check box.
class SelectKsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColKsh, ColXm, ColJzCj, ColZyXh, ColDxCj, ColBz, ColumnCount };
    struct Entry {
        QString Ksh, Xm;
        QString JzCj, ZyXh, DxCj; // assignment mode
        QString Note; // note mode
        bool Checked = false;
    };

    explicit SelectKsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setCheckable(bool checkable);
    bool checkable() const { return m_checkable; }
    void append(const Entry& entry);
    void clear();
    const std::vector<Entry>& entries() const { return m_entries; }
    std::vector<bool> checkedFlags() const;
    int checkedCount() const;
    void setAllChecked();
    void invertChecks();

signals:
    void checksChanged();

private:
    std::vector<Entry> m_entries;
    bool m_checkable = true;
};

class TSelectKSForm : public QDockWidget, public ExamineeListPrompter {
    Q_OBJECT
public:
    enum class ListMode { Assignment, Note };
    // Count rules of the confirmation button.
    static constexpr int kAlwaysEnabled = -1;
    static constexpr int kAtLeastOne = -2;

    struct ShowParams {
        ListMode Mode = ListMode::Assignment;
        QString Caption;
        // kAlwaysEnabled, kAtLeastOne, or n >= 0: exactly n checked.
        int CheckCount = kAlwaysEnabled;
        int HelpContext = 0;
        // Runs on confirmation; none hides the confirmation button.
        std::function<void()> OnConfirm;
        // Runs after "取消" has emptied and hidden the list.
        std::function<void()> OnCancel;
        QString ConfirmCaption = QStringLiteral("处理其他考生");
        bool Checking = true; // check boxes and the "全部选定"/"反向选择" buttons
        QString Message;
    };

    // `lists` finds the examinees for focusing and the detail page.
    explicit TSelectKSForm(TrackLists& lists, QWidget* parent = nullptr);
    ~TSelectKSForm() override;

    // Shows the entries added before; false (and nothing shown) when the list is empty.
    bool ShowKsList(const ShowParams& params);
    void AddKs(const TKSItem& ks, const QString& note);
    void AddKs(const ZyytPauseEntry& entry);
    // Indexes of the checked (or unchecked) entries; all entries when checking is off.
    std::vector<int> GetKsListByCheckState(bool checked) const;
    // Empties and hides the list; the waiting handlers are dropped without being called.
    void ClearKsList();

    // ExamineeListPrompter (the manual admission actions, note mode).
    void Show(const ExamineeListRequest& request, Answer answer) override;
    void Clear() override;

    // Runs after the manual actions' answer has been handled (confirmed or cancelled); `reshown`
    // tells whether that answer put a new question into the list. One-shot.
    void setAfterPrompterAnswer(std::function<void(bool reshown)> hook) { m_afterAnswer = std::move(hook); }

    // The examinee detail page of an entry (double click, "考生详细信息"): the examinee
    // number and the note the page shows.
    void setDetailHandler(std::function<void(const QString& ksh, const QString& note)> handler)
    {
        m_detail = std::move(handler);
    }
    // The pop-up menu's entry that opens the detail page.
    QAction* detailAction() const { return m_detailAction; }
    // The help topic of the list ("帮助"); the program's help handler by default.
    void setHelpHandler(std::function<void(int context)> handler) { m_help = std::move(handler); }

    // Whether a question of the manual actions waits for its answer here.
    bool prompterWaiting() const { return bool(m_promptAnswer); }
    bool hasEntries() const { return m_model->rowCount() > 0; }
    ListMode mode() const { return m_mode; }
    int helpContext() const { return m_helpContext; }
    int checkCount() const { return m_checkCount; }
    QString message() const;
    // The note the detail page gets for an entry.
    QString detailNote(int row) const;
    // Show/hide action ("考生相关操作提示信息"), checked while the list is visible.
    QAction* showHideAction() const;

    SelectKsModel* model() const { return m_model; }
    QTableView* view() const { return m_view; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* checkAllButton() const { return m_checkAll; }
    QPushButton* invertButton() const { return m_invert; }
    QPushButton* helpButton() const { return m_helpButton; }

    // The buttons' work, as clicking them does.
    void confirm();
    void cancel();

signals:
    // A question of the manual actions was answered (confirmed or cancelled) and handled.
    void prompterAnswered();

private:
    void clearEntries(); // keeps a waiting answer of the manual actions
    void updateConfirmEnabled();
    // Columns to the entries' texts; docked, a height for the message and up to eight entries.
    void fitToEntries();
    void showDetail(int row);
    void focusEntry(int row);
    void runPrompterAnswer(const std::optional<std::vector<bool>>& answer);

    TrackLists& m_lists;
    SelectKsModel* m_model = nullptr;
    QTableView* m_view = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_checkAll = nullptr;
    QPushButton* m_invert = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_helpButton = nullptr;
    QMenu* m_menu = nullptr;
    ListMode m_mode = ListMode::Assignment;
    int m_checkCount = kAlwaysEnabled;
    int m_helpContext = 0;
    std::function<void()> m_onConfirm, m_onCancel;
    std::function<void(const QString&, const QString&)> m_detail;
    QAction* m_detailAction = nullptr;
    std::function<void(int)> m_help;
    std::function<void(bool)> m_afterAnswer;
    std::shared_ptr<Answer> m_promptAnswer; // the manual actions' question on show
    int m_showCount = 0; // counts ShowKsList calls: tells whether a handler showed a new list
};

} // namespace zelmar
