/*
 * The plan change request's window keeps its grid rows in a flat model that is refilled whole:
 * from the pending page, from a sent request's rows, or emptied. "新专业" and "调整专业" go through the
 * plan change editor, and "取消专业" works on the focused row; all three redisplay the pending page
 * after they succeed. "导入" maps a file's columns in the field selection form, checks the count
 * columns before that form may close, then runs the import with progress. Sending and history are
 * passed through to the plan change request functions.
 */
#include "ui/modify_plan_form.h"

#include "common/message_prompter.h"
#include "session/code_tables.h"
#include "session/session_state.h"
#include "sync/request_import.h"
#include "sync/request_sending.h"
#include "ui/request_editors.h"
#include "ui/select_fields_form.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QBrush>
#include <QTableView>

namespace zelmar {

// A flat ten-column model over the rows. setRows replaces them all between a begin and end reset,
// so the view drops every index it held into the old vector.
class PlanChangeRowsModel : public QAbstractTableModel {
public:
    explicit PlanChangeRowsModel(TMainDM* main)
        : m_main(main)
    {
    }
    void setRows(std::vector<PlanChangeRow> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const std::vector<PlanChangeRow>& rows() const { return m_rows; }
    // A valid parent yields no rows or columns, so the table has no child levels.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 10; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const captions[]
            = { "批次", "科类", "计划性质", "投档单位", "代号", "专业名称", "学制", "师范", "原计划数", "增加数" };
        // Only horizontal display captions exist; any other orientation, role or out-of-range
        // section gives an empty value.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 10)
            return {};
        return QString::fromUtf8(captions[section]);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const PlanChangeRow& r = m_rows[size_t(index.row())];
        // Only rows that stand out get the mark, and only in column 0. It is green for a new major
        // and blue otherwise, and the foreground below uses the same colour on every column of
        // that row.
        if (role == Qt::DecorationRole && index.column() == 0 && r.standsOut())
            return requestRowMark(r.isNewMajor(), r.isNewMajor() ? QColor(0, 128, 0) : QColor(0, 0, 192));
        if (role == Qt::ForegroundRole && r.standsOut())
            return QBrush(r.isNewMajor() ? QColor(0, 128, 0) : QColor(0, 0, 192));
        // Columns 8 and 9 hold the counts and are right-aligned.
        if (role == Qt::TextAlignmentRole && index.column() >= 8)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0:
            return codeText(kBatchTable, r.pcdm);
        case 1:
            return codeText(kCategoryTable, r.kldm);
        case 2:
            return codeText(kPlanNatureTable, r.jhxz);
        case 3:
            return r.tddw.trimmed();
        case 4:
            return r.zydh.trimmed();
        case 5:
            return r.zymc;
        case 6:
            return r.xznx;
        case 7:
            // Only the stored text "1" shows 是; any other value, empty included, shows 否.
            return r.sfsf == QLatin1String("1") ? QStringLiteral("是") : QStringLiteral("否");
        case 8:
            // The original count is optional, so the cell stays blank when the row carries none.
            return r.yzxs ? QString::number(*r.yzxs) : QString();
        default:
            // The default branch serves column 9, the change count; no other column reaches it,
            // because columnCount is 10.
            return QString::number(r.xgzxs);
        }
    }

private:
    // Turns a code into its display text through requestCodeText with the main data module, for
    // the batch, category and plan nature columns.
    QString codeText(int table, const QString& code) const { return requestCodeText(m_main, table, code); }

    TMainDM* m_main;
    std::vector<PlanChangeRow> m_rows;
};

// The three actions are created and connected before buildWindow, which receives them with the
// model. A double click runs "调整专业" only when that action is enabled and visible, so it obeys the
// same editable and focused-row rule as the action.
TModifyJHForm::TModifyJHForm(const RequestFormEnvironment& env, QWidget* parent)
    : TRequestForm(env, kPlanChangeCaption, 2000, parent)
    , m_model(std::make_unique<PlanChangeRowsModel>(env.main))
{
    setObjectName(QStringLiteral("ModifyJHForm"));
    m_newMajor = new QAction(QStringLiteral("新专业"), this);
    m_editMajor = new QAction(QStringLiteral("调整专业"), this);
    m_cancelMajor = new QAction(QStringLiteral("取消专业"), this);
    connect(m_newMajor, &QAction::triggered, this, [this] { editMajor(true); });
    connect(m_editMajor, &QAction::triggered, this, [this] { editMajor(false); });
    connect(m_cancelMajor, &QAction::triggered, this, &TModifyJHForm::cancelMajor);
    buildWindow({ m_newMajor, m_editMajor, m_cancelMajor }, m_model.get());
    connect(grid(), &QTableView::doubleClicked, this, [this] {
        if (m_editMajor->isEnabled() && m_editMajor->isVisible())
            editMajor(false);
    });
}

TModifyJHForm::~TModifyJHForm() = default;

const std::vector<PlanChangeRow>& TModifyJHForm::rows() const
{
    return m_model->rows();
}

void TModifyJHForm::loadPending()
{
    m_model->setRows(PlanChangePendingPage(*m_env.univ));
}

void TModifyJHForm::loadRequest(qint64 number)
{
    // A negative request number shows an empty grid instead of querying.
    m_model->setRows(number < 0 ? std::vector<PlanChangeRow> {} : PlanChangeRequestRows(*m_env.univ, number));
}

std::vector<SentRequest> TModifyJHForm::loadHistory()
{
    return PlanChangeHistory(*m_env.univ);
}

void TModifyJHForm::discardPending()
{
    DiscardPlanChange(*m_env.univ);
}

QString TModifyJHForm::discardQuestion() const
{
    return QStringLiteral("您确实要取消这份计划修改请求吗?");
}

void TModifyJHForm::updateEditing(bool editable)
{
    // "新专业" needs only an editable request. "调整专业" also needs a focused row within the rows.
    // "取消专业" further needs that row to be a new major.
    const int row = focusedRow();
    const bool onRow = row >= 0 && row < int(rows().size());
    m_newMajor->setEnabled(editable);
    m_editMajor->setEnabled(editable && onRow);
    m_cancelMajor->setEnabled(editable && onRow && rows()[size_t(row)].isNewMajor());
}

void TModifyJHForm::editMajor(bool newMajor)
{
    const int row = focusedRow();
    if (!newMajor && (row < 0 || row >= int(rows().size())))
        return;
    // The row is copied by value because showPendingPage replaces the model's rows after the
    // editor returns. A new major starts from a default row.
    const PlanChangeRow current = newMajor ? PlanChangeRow() : rows()[size_t(row)];
    TJhXGEditorForm editor(*m_env.univ, units(), prompter(), this);
    // The last used unit is passed by reference to the editor and stored back only when the editor
    // reports success; a cancelled edit leaves it unchanged.
    int last = lastUnit();
    if (!editor.Execute(newMajor, current, last))
        return;
    setLastUnit(last);
    showPendingPage();
}

void TModifyJHForm::cancelMajor()
{
    const int row = focusedRow();
    // This repeats the enabling rule of updateEditing, so a call made while the action is stale
    // does nothing.
    if (row < 0 || row >= int(rows().size()) || !rows()[size_t(row)].isNewMajor())
        return;
    if (!prompter().confirm(m_caption, QStringLiteral("你要删除这个专业吗？"), MessageIcon::Question))
        return;
    // A failure is shown as an error message, and the pending page is reloaded either way so the
    // grid matches whatever was stored.
    try {
        CancelNewMajor(*m_env.univ, rows()[size_t(row)]);
    } catch (const std::exception& e) {
        prompter().showMessage(m_caption, QStringLiteral("计划修改出错:\r\n") + errorText(e), MessageIcon::Error);
    }
    showPendingPage();
}

void TModifyJHForm::importRows()
{
    TSelectFieldsForm form(&prompter(), this);
    form.setWindowTitle(kPlanChangeImportCaption);
    form.setHelpContext(kPlanChangeImportHelp);
    AddPlanChangeImportItems(form.FSelectFields);
    MessagePrompter* shown = &prompter();
    // This runs when the user ends the field selection. A non-empty error from the count column
    // choice is shown and keeps the form open, and only an empty error lets it close. The form is
    // captured by reference, which holds because the callback runs only inside form.Execute.
    form.FOnEndSelect = [&form, shown](QObject*, bool& accept) {
        const QString error = PlanChangeCountChoiceError(planChangeImportColumns(form.FSelectFields));
        if (!error.isEmpty())
            shown->showMessage(kPlanChangeImportCaption, error, MessageIcon::Error);
        accept = error.isEmpty();
    };
    if (!form.Execute())
        return;
    // The column mapping is read again from the final selection. The rows stay a reference into
    // the form's table, which lives until runImport returns.
    const PlanChangeImportColumns columns = planChangeImportColumns(form.FSelectFields);
    const auto& rows = form.Table().rows;
    runImport(kPlanChangeImportCaption, kPlanChangeImportDone, QStringLiteral("计划修改出错:\r\n"),
        [&](ProgressReporter& progress) { ImportPlanChanges(*m_env.univ, rows, columns, units(), progress); });
}

bool TModifyJHForm::startSending(const RequestSendEnvironment& env)
{
    return SendPlanChangeRequest(env);
}

} // namespace zelmar
