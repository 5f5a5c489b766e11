/*
 * Shows the special delivery request's examinees in a grid and lets the user add, edit and delete
 * them while the request is pending. SpecialDeliveryRowsModel holds the rows. TPJTDForm fills it
 * through loadPending for the pending page, which adds an error column, or through loadRequest for
 * a sent request. Loading, history, discarding, importing and sending go to free functions over
 * the univ connection in m_env. The constructor builds the three examinee actions, and
 * updateEditing enables them from the focused row. After a successful edit or any delete attempt,
 * the form calls showPendingPage.
 */
#include "ui/special_delivery_form.h"

#include "common/database.h"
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

// Table model over rows it owns. m_pending decides whether the tenth column appears and whether
// faulty rows are marked in red.
class SpecialDeliveryRowsModel : public QAbstractTableModel {
public:
    explicit SpecialDeliveryRowsModel(TMainDM* main)
        : m_main(main)
    {
    }
    void setRows(std::vector<SpecialDeliveryRow> rows, bool pending)
    {
        // A full reset is needed because changing m_pending also changes columnCount, and
        // dataChanged cannot report a change in the number of columns.
        beginResetModel();
        m_rows = std::move(rows);
        m_pending = pending;
        endResetModel();
    }
    const std::vector<SpecialDeliveryRow>& rows() const { return m_rows; }
    // The table is flat: only the invalid root index has children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    // The error column only on the pending page.
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : (m_pending ? 10 : 9);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const captions[]
            = { "考生号", "姓名", "高考成绩", "批次", "科类", "计划性质", "投档单位", "投档志愿", "备注", "错误" };
        // captions has ten entries. Checking against columnCount keeps section 9, the error
        // caption, off the sent-request page, which has nine columns.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
            return {};
        return QString::fromUtf8(captions[section]);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const SpecialDeliveryRow& r = m_rows[size_t(index.row())];
        // A row is faulty only on the pending page and only when its error code maps to a
        // non-empty text. On a sent request's rows the error code is ignored.
        const bool faulty = m_pending && !specialDeliveryErrorText(r.errorCode).isEmpty();
        // The mark goes on the first column only, while the red foreground below colours every
        // cell of a faulty row.
        if (role == Qt::DecorationRole && index.column() == 0 && faulty)
            return requestRowMark(true, QColor(192, 0, 0));
        if (role == Qt::ForegroundRole && faulty)
            return QBrush(QColor(192, 0, 0));
        // Only the score column is right-aligned.
        if (role == Qt::TextAlignmentRole && index.column() == 2)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0:
            return r.ksh;
        case 1:
            return r.xm;
        case 2:
            // cj is optional. An empty one shows as an empty cell rather than as zero.
            return r.cj ? jetNumberText(*r.cj) : QString();
        case 3:
            // Codes in columns 3 to 5 are shown as their code-table texts through m_main rather
            // than as raw codes.
            return codeText(kBatchTable, r.pcdm);
        case 4:
            return codeText(kCategoryTable, r.kldm);
        case 5:
            return codeText(kPlanNatureTable, r.jhxz);
        case 6:
            return r.tddw.trimmed();
        case 7:
            return r.tdzy;
        case 8:
            return r.bz;
        // Reached only for column 9, since columnCount caps columns at 10. That column exists only
        // on the pending page.
        default:
            return specialDeliveryErrorText(r.errorCode);
        }
    }

private:
    QString codeText(int table, const QString& code) const { return requestCodeText(m_main, table, code); }

    TMainDM* m_main;
    std::vector<SpecialDeliveryRow> m_rows;
    // Starts as the pending page until the first setRows says otherwise.
    bool m_pending = true;
};

// m_model is created in the initialiser list, so it already exists when buildWindow receives it
// below.
TPJTDForm::TPJTDForm(const RequestFormEnvironment& env, QWidget* parent)
    : TRequestForm(env, kSpecialDeliveryCaption, 2100, parent)
    , m_model(std::make_unique<SpecialDeliveryRowsModel>(env.main))
{
    setObjectName(QStringLiteral("PJTDForm"));
    // The actions have this form as their QObject parent and are deleted with it. The model is
    // owned by m_model.
    m_newExaminee = new QAction(QStringLiteral("新考生"), this);
    m_editExaminee = new QAction(QStringLiteral("修改考生"), this);
    m_deleteExaminee = new QAction(QStringLiteral("删除考生"), this);
    // New and edit share editExaminee. The flag decides whether the focused row is used.
    connect(m_newExaminee, &QAction::triggered, this, [this] { editExaminee(true); });
    connect(m_editExaminee, &QAction::triggered, this, [this] { editExaminee(false); });
    connect(m_deleteExaminee, &QAction::triggered, this, &TPJTDForm::deleteExaminee);
    buildWindow({ m_newExaminee, m_editExaminee, m_deleteExaminee }, m_model.get());
    connect(grid(), &QTableView::doubleClicked, this, [this] {
        // A double-click edits only when the edit action is enabled and visible. The grid
        // therefore follows the same rule as the action: no editing without an editable page and a
        // focused row.
        if (m_editExaminee->isEnabled() && m_editExaminee->isVisible())
            editExaminee(false);
    });
}

// Defined here, where SpecialDeliveryRowsModel is complete, because unique_ptr needs the full type
// to delete it.
TPJTDForm::~TPJTDForm() = default;

const std::vector<SpecialDeliveryRow>& TPJTDForm::rows() const
{
    return m_model->rows();
}

void TPJTDForm::loadPending()
{
    // true turns on the error column and the red marking.
    m_model->setRows(SpecialDeliveryPendingPage(*m_env.univ), true);
}

void TPJTDForm::loadRequest(qint64 number)
{
    // A negative number gives an empty grid without a query. Sent rows are shown without the error
    // column.
    m_model->setRows(
        number < 0 ? std::vector<SpecialDeliveryRow> {} : SpecialDeliveryRequestRows(*m_env.univ, number), false);
}

std::vector<SentRequest> TPJTDForm::loadHistory()
{
    return SpecialDeliveryHistory(*m_env.univ);
}

void TPJTDForm::discardPending()
{
    DiscardSpecialDelivery(*m_env.univ);
}

QString TPJTDForm::discardQuestion() const
{
    return QStringLiteral("您确实要取消这份批件投档请求吗?");
}

void TPJTDForm::updateEditing(bool editable)
{
    const int row = focusedRow();
    // The focused row must index an existing row. -1 or a stale index past the end counts as no
    // row.
    const bool onRow = row >= 0 && row < int(rows().size());
    // Adding needs only an editable page. Editing and deleting also need a row.
    m_newExaminee->setEnabled(editable);
    m_editExaminee->setEnabled(editable && onRow);
    m_deleteExaminee->setEnabled(editable && onRow);
}

void TPJTDForm::editExaminee(bool newExaminee)
{
    const int row = focusedRow();
    // Editing without a valid row does nothing. A new examinee ignores the focus.
    if (!newExaminee && (row < 0 || row >= int(rows().size())))
        return;
    // A copy, not a reference into the model, so the editor's value does not depend on later
    // resets of m_rows. A new examinee starts from a default row.
    const SpecialDeliveryRow current = newExaminee ? SpecialDeliveryRow() : rows()[size_t(row)];
    TPJTDEditorForm editor(*m_env.univ, units(), prompter(), this);
    // last is passed by reference to Execute and is stored back only when the editor returns true.
    int last = lastUnit();
    if (!editor.Execute(newExaminee, current, last))
        return;
    setLastUnit(last);
    showPendingPage();
}

void TPJTDForm::deleteExaminee()
{
    const int row = focusedRow();
    if (row < 0 || row >= int(rows().size()))
        return;
    // Nothing is deleted unless the user confirms.
    if (!prompter().confirm(m_caption, QStringLiteral("你要删除这个考生吗？"), MessageIcon::Question))
        return;
    try {
        // The row is deleted by its ksh.
        DeleteSpecialDeliveryRow(*m_env.univ, rows()[size_t(row)].ksh);
    } catch (const std::exception& e) {
        // A failed delete is reported, and the page is still reloaded below.
        prompter().showMessage(m_caption, QStringLiteral("编辑时出错。\r\n") + errorText(e), MessageIcon::Error);
    }
    showPendingPage();
}

void TPJTDForm::importRows()
{
    // The field mapping window comes first. A user with no unit chosen therefore fills in the
    // mapping and only then gets the warning below.
    TSelectFieldsForm form(&prompter(), this);
    form.setWindowTitle(kSpecialDeliveryImportCaption);
    form.setHelpContext(kPlanChangeImportHelp);
    AddSpecialDeliveryImportItems(form.FSelectFields);
    if (!form.Execute())
        return;
    const int last = lastUnit();
    // A negative lastUnit means no unit is chosen, and the import stops.
    if (last < 0) {
        prompter().showMessage(kSpecialDeliveryImportCaption, kChooseUnitText, MessageIcon::Warning);
        return;
    }
    const auto columns = specialDeliveryImportColumns(form.FSelectFields);
    // rows refers into the form's table, and the lambda captures by reference. Both rely on form
    // and these locals outliving the call to runImport.
    const auto& rows = form.Table().rows;
    // A copy of the chosen unit, passed to the import alongside the full unit list.
    const DeliveryUnit unit = units()[size_t(last)];
    runImport(kSpecialDeliveryImportCaption, kSpecialDeliveryImportDone, QStringLiteral("编辑时出错。\r\n"),
        [&](ProgressReporter& progress) {
            ImportSpecialDeliveries(*m_env.univ, rows, columns, units(), unit, progress);
        });
}

bool TPJTDForm::startSending(const RequestSendEnvironment& env)
{
    return SendSpecialDeliveryRequest(env);
}

} // namespace zelmar
