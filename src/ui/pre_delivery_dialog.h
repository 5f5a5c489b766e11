#pragma once

// The dialogs before an automatic assignment: the choice of delivery units
// (TSelectYTTDDWForm, also for clearing the majors of units) and the pre-delivery dialog of one
// unit (TYTZYListForm: the unit's majors with their counts, the pre-delivery count of each and,
// with automatic adjustment, their priority). Both put a view over a model; the pre-delivery
// model is the assignment core's, so everything the dialog changes is kept there.

#include "rules/major_assignment.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace zelmar {

// The unit rows with their check boxes. A unit without template cannot be checked for a run.
class ZyytUnitModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ZyytUnitModel(std::vector<ZyytUnitRow> rows, bool unitColumnOnly, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Whether a row may be checked: always when clearing, for a run only with a template.
    bool checkable(int row) const;
    // One flag per unit of the track (indexed by the rows' Tddw).
    std::vector<bool> selection(size_t unitCount) const;

private:
    std::vector<ZyytUnitRow> m_rows;
    std::vector<bool> m_checked;
    bool m_unitColumnOnly;
};

class TSelectYTTDDWForm : public QDialog {
    Q_OBJECT
public:
    // The run's dialog: three columns, units with a template and undetermined examinees checked.
    static TSelectYTTDDWForm* forRun(const TZYYTDM& dm, QWidget* parent = nullptr);
    // The clearing dialog: the unit column only, nothing checked.
    static TSelectYTTDDWForm* forClearing(const TZYYTDM& dm, QWidget* parent = nullptr);

    TSelectYTTDDWForm(std::vector<ZyytUnitRow> rows, size_t unitCount, const QString& caption, const QString& text,
        int helpContext, bool clearing, QWidget* parent = nullptr);

    // True on OK or "预演" with one flag per unit of the track in `selection`.
    bool Execute(std::vector<bool>& selection);
    // The run's dialog was left with "预演": a dry run that writes nothing.
    bool DryRunChosen() const { return m_dryRun; }
    // Same for ExecuteClearAllZy (the dialog was built for clearing).
    bool ExecuteClearAllZy(std::vector<bool>& selection) { return Execute(selection); }

    int helpContext() const { return m_helpContext; }
    QString message() const;
    ZyytUnitModel* model() const { return m_model; }
    QTableView* view() const { return m_view; }

private:
    ZyytUnitModel* m_model = nullptr;
    QTableView* m_view = nullptr;
    QLabel* m_message = nullptr;
    size_t m_unitCount;
    int m_helpContext;
    bool m_dryRun = false;
};

// The pre-delivery dialog ("参与投档的专业的信息") over the core's model of one unit.
class TYTZYListForm : public QDialog {
    Q_OBJECT
public:
    // Asks a value: (caption, prompt, field label, initial text) → the text, or nothing when
    // cancelled.
    using AskValue
        = std::function<std::optional<QString>(const QString&, const QString&, const QString&, const QString&)>;

    TYTZYListForm(TrackLists& lists, TYTZYListModel& model, QWidget* parent = nullptr);

    // The button pressed; closing the window skips the unit.
    [[nodiscard]] PreDeliveryAnswer Execute();

    // The value dialog of "修改预投数..." (AskValueDialog by default).
    void setAskValue(AskValue ask) { m_ask = std::move(ask); }
    // "修改预投数..." for a row: asks the new count; a negative or malformed one is refused with
    // "预投数输入错误。". True when the row took a new count.
    bool editYts(int row);
    // "上移" / "下移" on the current row; the selection follows the row.
    void moveCurrent(int delta);

    int helpContext() const { return zyyt_texts::kRunHelpContext; }
    QString message() const;
    TYTZYListModel& model() const { return m_model; }
    QTableView* view() const { return m_view; }
    QPushButton* upButton() const { return m_up; }
    QPushButton* downButton() const { return m_down; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* stopButton() const { return m_stop; }

private:
    void updateButtons();

    TrackLists& m_lists;
    TYTZYListModel& m_model;
    QAbstractItemModel* m_shown = nullptr; // the model as the view sees it
    QTableView* m_view = nullptr;
    QLabel* m_message = nullptr;
    QPushButton *m_up = nullptr, *m_down = nullptr, *m_edit = nullptr;
    QPushButton *m_ok = nullptr, *m_skip = nullptr, *m_stop = nullptr;
    AskValue m_ask;
    PreDeliveryAnswer m_result = PreDeliveryAnswer::SkipUnit;
};

// What the assignment core asks for each unit, answered by TYTZYListForm.
class WidgetPreDeliveryDialog : public PreDeliveryDialog {
public:
    WidgetPreDeliveryDialog(TrackLists& lists, QWidget* parent)
        : m_lists(lists)
        , m_parent(parent)
    {
    }
    [[nodiscard]] PreDeliveryAnswer Execute(TYTZYListModel& model) override;
    // Passed to every dialog (tests answer the value dialog with it).
    void setAskValue(TYTZYListForm::AskValue ask) { m_ask = std::move(ask); }
    // Runs before each unit's dialog opens (the runner empties the docked list of the unit
    // before: its examinees are no longer the question).
    void setBeforeOpen(std::function<void()> hook) { m_beforeOpen = std::move(hook); }

private:
    TrackLists& m_lists;
    QWidget* m_parent;
    TYTZYListForm::AskValue m_ask;
    std::function<void()> m_beforeOpen;
};

// The value dialog (TKVInputValuesForm) with a prompt and one text field.
std::optional<QString> AskValueDialog(
    QWidget* parent, const QString& caption, const QString& prompt, const QString& field, const QString& initial);

} // namespace zelmar
