/*
 * Builds the dockable list of the office's audit results for the open track and ties it into the
 * session. ReadSHJG replaces the rows of an AuditRowsModel in one query and Clear empties them;
 * both set the window's visibility and the detail controls, then emit entriesChanged. entryChosen
 * and openDetail read the table's current row as an index into those same rows. ConnectAuditWindow
 * creates the form, chains it onto the session's OpenTDDAppendix and CloseTDDAppendix hooks while
 * keeping the handlers already there, registers the show/hide action and its condition, and keeps
 * the menu tick and afterChange in step with each refill and each change of visibility.
 */
#include "ui/audit_results_form.h"

#include "rules/action_enabling.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "sync/review_lists.h"
#include "ui/review_list_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace zelmar {

// The audit rows of the open track: read once per refill, cells served on demand.
class AuditRowsModel : public TextRowsModel<AuditResultRow> {
public:
    // Each column pairs its header with the AuditResultRow member whose text fills that column's
    // cells.
    AuditRowsModel()
        : TextRowsModel({ { "考生号", &AuditResultRow::ksh }, { "姓名", &AuditResultRow::xm },
            { "审核结果", &AuditResultRow::resultText }, { "意见", &AuditResultRow::bz } })
    {
    }
};

TSHJGForm::TSHJGForm(TMainDM& dm, TrackLists& lists, QWidget* parent)
    : QDockWidget(parent)
    , m_dm(dm)
    , m_lists(lists)
    , m_model(std::make_unique<AuditRowsModel>())
{
    setObjectName(QStringLiteral("SHJGForm"));
    setWindowTitle(QStringLiteral("招办的审核结果"));
    auto* body = new QWidget(this);
    m_table = new QTableView(body);
    m_table->setObjectName(QStringLiteral("SHJGGrid"));
    m_table->setModel(m_model.get());
    setUpReviewTable(m_table, [this] { openDetail(); });
    m_table->horizontalHeader()->setStretchLastSection(true);
    // With ActionsContextMenu the right-click menu lists the actions added to the table, here only
    // the detail action.
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_detailAction = new QAction(QStringLiteral("考生详细信息"), m_table);
    m_detailAction->setStatusTip(QStringLiteral("显示所选考生的详细信息。"));
    m_table->addAction(m_detailAction);
    m_detailBtn = new QPushButton(QStringLiteral("考生详细信息"), body);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_detailBtn);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(body);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    setWidget(body);

    connect(m_table, &QTableView::doubleClicked, this, &TSHJGForm::openDetail);
    connect(m_detailBtn, &QPushButton::clicked, this, &TSHJGForm::openDetail);
    connect(m_detailAction, &QAction::triggered, this, &TSHJGForm::openDetail);
    // The table has a selection model only after setModel above; connecting before that step would
    // have no model to connect to.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TSHJGForm::entryChosen);
    // The window starts hidden; ReadSHJG shows it only once rows arrive.
    hide();
}

TSHJGForm::~TSHJGForm() = default;

int TSHJGForm::itemCount() const
{
    return m_model->rowCount();
}

void TSHJGForm::ReadSHJG()
{
    // Without an open track or open lists the window is emptied, so rows of a track closed earlier
    // never remain on screen.
    if (!m_dm.TrackIsOpen || !m_lists.IsOpen()) {
        Clear();
        return;
    }
    setWindowTitle(auditCaption(m_dm.Paths().provinceName));
    // The rows are replaced as a whole with those of the track selected by CurrentPCDM,
    // CurrentKLDM and CurrentJHXZ.
    m_model->setRows(zelmar::ReadSHJG(m_dm.UnivConn(), m_lists, m_dm.CurrentPCDM, m_dm.CurrentKLDM, m_dm.CurrentJHXZ));
    m_table->resizeColumnsToContents();
    const bool entries = itemCount() > 0;
    m_detailBtn->setEnabled(entries);
    m_detailAction->setEnabled(entries);
    // Visibility follows the count: 0 rows hide the window, 3 rows show it.
    setVisible(entries);
    // Emitted after the visibility is set, so the tick and the action's enabling see the final
    // state.
    emit entriesChanged();
}

void TSHJGForm::Clear()
{
    m_model->setRows({});
    m_detailBtn->setEnabled(false);
    m_detailAction->setEnabled(false);
    hide();
    emit entriesChanged();
}

void TSHJGForm::entryChosen()
{
    // The current row is -1 when nothing is current; the bounds check also rejects a row left over
    // from before a refill.
    const int row = m_table->currentIndex().row();
    const std::vector<AuditResultRow>& rows = m_model->rows();
    if (row >= 0 && row < int(rows.size()) && m_lists.IsOpen())
        m_lists.MakeKSVisible(rows[size_t(row)].ksh);
}

void TSHJGForm::openDetail()
{
    const int row = m_table->currentIndex().row();
    const std::vector<AuditResultRow>& rows = m_model->rows();
    // Without a detail handler nothing opens.
    if (row < 0 || row >= int(rows.size()) || !m_detail)
        return;
    QStringList kshs;
    // The whole list goes to the page so it can walk it; `row` is the entry it opens on.
    kshs.reserve(int(rows.size()));
    for (const AuditResultRow& r : rows)
        kshs << r.ksh;
    // The page may outlive a refill of the list: it keeps the remarks of this one.
    std::vector<QString> remarks;
    remarks.reserve(rows.size());
    for (const AuditResultRow& r : rows)
        remarks.push_back(auditRemark(r));
    // The closure owns its copy of the remarks; an index outside them gives an empty string, e.g.
    // remarkOf(3) on a list of 3 rows.
    m_detail(kshs, row, [remarks = std::move(remarks)](int i) {
        return i >= 0 && i < int(remarks.size()) ? remarks[size_t(i)] : QString();
    });
}

TSHJGForm* ConnectAuditWindow(const AuditWindowParts& parts)
{
    // The list docks in the main window and lives as long as it; without one there is no list.
    if (!parts.actions || !parts.main || !parts.lists || !parts.window)
        return nullptr;
    auto* form = new TSHJGForm(*parts.main, *parts.lists, parts.window);
    form->setDetailHandler(parts.showDetail);
    // A parent that is not a QMainWindow keeps the form as a plain child, undocked and hidden
    // since construction.
    if (auto* window = qobject_cast<QMainWindow*>(parts.window)) {
        window->addDockWidget(Qt::BottomDockWidgetArea, form);
        form->hide();
    }
    // The session may outlive the window at exit: the hooks hold a guarded pointer.
    const QPointer<TSHJGForm> guarded(form);
    SessionHooks& hooks = parts.main->Hooks;
    // The hook already installed is kept and called: on opening it runs first and the list is
    // refilled after it; on closing the list is emptied first and the earlier hook runs after.
    std::function<void()> opened = hooks.OpenTDDAppendix;
    hooks.OpenTDDAppendix = [guarded, opened] {
        if (opened)
            opened();
        if (guarded)
            guarded->ReadSHJG();
    };
    std::function<void()> closing = hooks.CloseTDDAppendix;
    hooks.CloseTDDAppendix = [guarded, closing] {
        if (guarded)
            guarded->Clear();
        if (closing)
            closing();
    };
    // Each trigger flips the window: hidden becomes shown, shown becomes hidden.
    parts.actions->SetHandler(AdminAction::ZBYJVisible, [form] { form->setVisible(form->isHidden()); });
    parts.actions->AddConditions(
        [guarded](AdminConditions& c) { c.OfficeOpinionEntries = guarded && guarded->itemCount() > 0; });
    const std::function<void()> after = parts.afterChange;
    QWidget* window = parts.window;
    const auto follow = [form, window, after] {
        // The menu item's tick follows the window, however it was shown or hidden.
        if (QAction* toggle = window ? window->findChild<QAction*>(QStringLiteral("ZBYJVisibleAction")) : nullptr)
            toggle->setChecked(!form->isHidden());
        if (after)
            after();
    };
    // Refills and every visibility change, including the user closing the dock, both update the
    // tick and call afterChange.
    QObject::connect(form, &TSHJGForm::entriesChanged, form, follow);
    QObject::connect(form, &QDockWidget::visibilityChanged, form, follow);
    // A track that is already open is read now, since the hook fires only on later openings.
    if (parts.main->TrackIsOpen)
        form->ReadSHJG();
    return form;
}

} // namespace zelmar
