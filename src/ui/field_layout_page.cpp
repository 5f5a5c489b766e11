// The field layout page "显示投档单" and its stand-in options window "选项".
#include "ui/field_layout_page.h"

#include "common/database.h"
#include "common/message_prompter.h"
#include "session/code_tables.h"
#include "session/session_state.h"
#include "ui/standard_buttons.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zelmar {

namespace {

// Image 1 marks a field that must stay shown, image 0 any other.
QIcon fieldImage(bool mandatory)
{
    // 12-pixel transparent icon with an 8-pixel square inset 2 pixels: filled red for a mandatory
    // field, only a blue-grey outline otherwise.
    QPixmap p(12, 12);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(mandatory ? QColor(0xB0, 0x30, 0x30) : QColor(0x50, 0x70, 0x90), 1.5));
    g.setBrush(mandatory ? QColor(0xB0, 0x30, 0x30) : QColor(Qt::transparent));
    g.drawRect(QRectF(2, 2, 8, 8));
    return QIcon(p);
}

QListWidget* makeList(const char* name, QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    // Single selection keeps currentRow the only item that add, remove and the drop checks act on.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setDragEnabled(true);
    list->setAcceptDrops(true);
    list->setDragDropMode(QAbstractItemView::DragDrop);
    // Drag and drop is switched on for the look of the drag; what a drop does is decided in
    // eventFilter, not by the lists.
    list->setDefaultDropAction(Qt::MoveAction);
    return list;
}

} // namespace

TDualListViewFrame::TDualListViewFrame(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DualListViewFrame"));
    m_exc = makeList("ExcList", this);
    m_inc = makeList("IncList", this);
    auto* add = new QPushButton(QStringLiteral("添加 >"), this);
    auto* remove = new QPushButton(QStringLiteral("< 删除"), this);
    auto* up = new QPushButton(QStringLiteral("上移"), this);
    auto* down = new QPushButton(QStringLiteral("下移"), this);
    add->setObjectName(QStringLiteral("AddButton"));
    remove->setObjectName(QStringLiteral("RemoveButton"));
    up->setObjectName(QStringLiteral("UpButton"));
    down->setObjectName(QStringLiteral("DownButton"));
    // Add inserts the hidden list's current field before the shown list's current row, so the new
    // field appears above the selection; a double click on the hidden list does the same.
    connect(add, &QPushButton::clicked, this, [this] { addSelected(m_inc->currentRow()); });
    connect(remove, &QPushButton::clicked, this, &TDualListViewFrame::removeSelected);
    connect(up, &QPushButton::clicked, this, &TDualListViewFrame::moveUp);
    connect(down, &QPushButton::clicked, this, &TDualListViewFrame::moveDown);
    connect(m_exc, &QListWidget::itemDoubleClicked, this, [this] { addSelected(m_inc->currentRow()); });
    connect(m_inc, &QListWidget::itemDoubleClicked, this, &TDualListViewFrame::removeSelected);
    // The filter goes on the viewports because a list widget receives its drag and drop events
    // there.
    for (QListWidget* list : { m_exc, m_inc })
        list->viewport()->installEventFilter(this);

    auto* buttons = new QVBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : { add, remove, up, down })
        buttons->addWidget(b);
    buttons->addStretch();
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("不显示下列信息:"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("显示下列信息:"), this), 0, 2);
    grid->addWidget(m_exc, 1, 0);
    grid->addLayout(buttons, 1, 1);
    grid->addWidget(m_inc, 1, 2);
    m_applyToAll = new QCheckBox(QStringLiteral("应用于所有批次、科类、计划性质"), this);
    m_applyToAll->setObjectName(QStringLiteral("ApplyToAllCB"));
    grid->addWidget(m_applyToAll, 2, 0, 1, 3);
    auto* box = new QGroupBox(QStringLiteral("当前批次、科类、计划性质的投档单的显示"), this);
    box->setLayout(grid);

    m_showCodes = new QCheckBox(QStringLiteral("显示各种代号"), this);
    m_showCodes->setObjectName(QStringLiteral("TDDXSDMCB"));
    m_unpackForms = new QCheckBox(QStringLiteral("自动解压缩 ZIP 或 RAR 格式的报名表、体检表和附加表"), this);
    m_unpackForms->setObjectName(QStringLiteral("JYKSYSWJCB"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box, 1);
    layout->addWidget(m_showCodes);
    layout->addWidget(m_unpackForms);
}

void TDualListViewFrame::Init(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    // After loading the editor the first row of each list is selected; the apply-to-all box is
    // read only later, in Done.
    m_editor.Init(univ, pcdm, kldm, jhxz);
    m_applyToAll->setChecked(false);
    refill(0, 0);
}

bool TDualListViewFrame::Done(
    Database& univ, const std::vector<FieldLayoutEditor::GridWidth>& widths, int pixelsPerInch)
{
    return m_editor.Done(univ, m_applyToAll->isChecked(), widths, pixelsPerInch);
}

void TDualListViewFrame::refill(int selectExc, int selectInc)
{
    // Both lists are rebuilt wholesale from the editor, and each item stores its field code ZDDH
    // under Qt::UserRole.
    auto fill = [](QListWidget* list, const std::vector<LayoutField>& fields, int select) {
        list->clear();
        for (const LayoutField& f : fields) {
            auto* item = new QListWidgetItem(fieldImage(f.BX), f.ZDMC, list);
            item->setData(Qt::UserRole, f.ZDDH);
        }
        // The selection is clamped: with 3 fields, 5 selects row 2 and -1 selects row 0; an empty
        // list gets no selection.
        if (!fields.empty())
            list->setCurrentRow(std::clamp(select, 0, int(fields.size()) - 1));
    };
    fill(m_exc, m_editor.hidden(), selectExc);
    fill(m_inc, m_editor.shown(), selectInc);
}

void TDualListViewFrame::addSelected(int before)
{
    const int from = m_exc->currentRow();
    // A negative result means nothing was added. Otherwise the hidden list keeps the same row
    // index, so the next field moves under the selection: after adding hidden row 2, row 2 holds
    // the following field.
    const int at = m_editor.add(from, before);
    if (at >= 0)
        refill(from, at);
}

void TDualListViewFrame::removeSelected()
{
    const int from = m_inc->currentRow();
    // Mirrors addSelected: the result is the field's new row in the hidden list, and the shown
    // list keeps the index it had.
    const int at = m_editor.remove(from);
    if (at >= 0)
        refill(at, from);
}

void TDualListViewFrame::moveSelected(int to)
{
    const int from = m_inc->currentRow();
    if (from < 0)
        return;
    // `to` is -1 for a drop below the last item and is passed to the editor as it is; refill
    // clamps whatever row comes back.
    refill(m_exc->currentRow(), m_editor.move(from, to));
}

void TDualListViewFrame::moveUp()
{
    const int from = m_inc->currentRow();
    // The top row cannot move up, so row 0 is skipped here; moveDown leaves its bottom limit to
    // the editor and refill clamps the result.
    if (from > 0)
        refill(m_exc->currentRow(), m_editor.moveUp(from));
}

void TDualListViewFrame::moveDown()
{
    const int from = m_inc->currentRow();
    if (from >= 0)
        refill(m_exc->currentRow(), m_editor.moveDown(from));
}

bool TDualListViewFrame::eventFilter(QObject* watched, QEvent* event)
{
    const bool onInc = watched == m_inc->viewport();
    const bool onExc = watched == m_exc->viewport();
    // Drag enter and drag move are always consumed (true), whether accepted or refused, so the
    // lists' own drag handling never decides.
    if ((onInc || onExc) && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        auto* e = static_cast<QDragMoveEvent*>(event);
        QObject* source = e->source();
        // Into the shown list from either list; into the hidden list only a removable field.
        const bool fromInc = source == m_inc;
        // A drop into the shown list is allowed from either list. Into the hidden list only a drag
        // from the shown list is allowed, and only when its current field is not mandatory (BX),
        // so a mandatory field cannot be dragged out and the hidden list cannot reorder itself.
        const bool ok = onInc
            ? (source == m_exc || fromInc)
            : (fromInc && m_inc->currentRow() >= 0 && !m_editor.shown()[size_t(m_inc->currentRow())].BX);
        if (ok) {
            e->setDropAction(Qt::MoveAction);
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    if ((onInc || onExc) && event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        QObject* source = e->source();
        if (onInc) {
            // The row under the cursor becomes the insert or move target; over empty space it is
            // -1.
            const QModelIndex at = m_inc->indexAt(e->position().toPoint());
            const int row = at.isValid() ? at.row() : -1;
            if (source == m_exc)
                addSelected(row);
            else if (source == m_inc)
                moveSelected(row);
        } else if (source == m_inc) {
            removeSelected();
        }
        // The lists are redrawn from the editor: Qt must not move items itself.
        e->setDropAction(Qt::IgnoreAction);
        e->accept();
        return true;
    }
    // Every other event continues normally.
    return QWidget::eventFilter(watched, event);
}

TFieldLayoutDialog::TFieldLayoutDialog(
    TMainDM& dm, std::vector<FieldLayoutEditor::GridWidth> widths, MessagePrompter* prompter, QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
    , m_widths(std::move(widths))
    , m_prompter(prompter ? prompter : &silentPrompter())
{
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("选项"));
    auto* tabs = new QTabWidget(this);
    m_page = new TDualListViewFrame(tabs);
    tabs->addTab(m_page, QStringLiteral("显示投档单"));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetChineseButtonTexts(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(box);
    // The page loads the open track's layout; the two boxes start from the current code settings.
    m_page->Init(dm.UnivConn(), dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ);
    m_page->showCodesBox()->setChecked(dm.Codes().ShowCodes);
    m_page->unpackFormsBox()->setChecked(dm.Codes().ArchiveImageFlag);
    resize(560, 460);
}

TFieldLayoutDialog::Outcome TFieldLayoutDialog::save()
{
    Outcome o;
    // The outcome counts as accepted even when saving then fails.
    o.accepted = true;
    const bool showCodes = m_page->showCodesBox()->isChecked();
    const bool unpack = m_page->unpackFormsBox()->isChecked();
    try {
        // Both flags are written to T_YXZT as "1" or "0" through the shared connection.
        m_dm.WithUnivShare([&](Database& share) {
            share.exec(QStringLiteral("UPDATE T_YXZT SET TDDXSDM = ?1, JYKSYSWJ = ?2"),
                { showCodes ? QStringLiteral("1") : QStringLiteral("0"),
                    unpack ? QStringLiteral("1") : QStringLiteral("0") });
        });
        // Compared against Codes() before SetDisplayOptions runs, so the flag reports a change
        // from the value held when the dialog opened.
        o.codesChanged = showCodes != m_dm.Codes().ShowCodes;
        m_dm.SetDisplayOptions(showCodes, unpack);
        // 96 dots per inch matches the geometry the widths are given in.
        o.layoutChanged = m_page->Done(m_dm.UnivConn(), m_widths, 96);
    } catch (const std::exception& e) {
        m_prompter->showMessage(
            QStringLiteral("选项"), QStringLiteral("保存配置参数失败:\r\n") + errorText(e), MessageIcon::Warning);
    }
    return o;
}

TFieldLayoutDialog::Outcome TFieldLayoutDialog::Execute()
{
    if (exec() != QDialog::Accepted)
        return {};
    return save();
}

TFieldLayoutOptionsPage::TFieldLayoutOptionsPage(TMainDM& dm, QWidget* parent)
    : TOptionsPage(parent)
    , m_dm(dm)
{
    setObjectName(QStringLiteral("FieldLayoutOptionsPage"));
    m_frame = new TDualListViewFrame(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    // The two boxes are left for LoadValues, which sets them from the options values rather than
    // from Codes().
    m_frame->Init(dm.UnivConn(), dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ);
}

void TFieldLayoutOptionsPage::LoadValues(const TOptionsValues& values)
{
    m_frame->showCodesBox()->setChecked(values.TDDXSDM);
    m_frame->unpackFormsBox()->setChecked(values.JYKSYSWJ);
}

void TFieldLayoutOptionsPage::StoreValues(TOptionsValues& values) const
{
    values.TDDXSDM = m_frame->showCodesBox()->isChecked();
    values.JYKSYSWJ = m_frame->unpackFormsBox()->isChecked();
}

bool TFieldLayoutOptionsPage::WriteLayout(
    const std::vector<FieldLayoutEditor::GridWidth>& widths, MessagePrompter* prompter)
{
    try {
        // Same write as TFieldLayoutDialog::save, but this page does not touch the two display
        // flags; the options window stores them through StoreValues.
        return m_frame->Done(m_dm.UnivConn(), widths, 96);
    } catch (const std::exception& e) {
        (prompter ? prompter : &silentPrompter())
            ->showMessage(
                QStringLiteral("选项"), QStringLiteral("保存配置参数失败:\r\n") + errorText(e), MessageIcon::Warning);
        // After a failure the layout counts as unchanged.
        return false;
    }
}

TFieldLayoutOptionsPage* AddFieldLayoutPage(TOptionsForm& form, TMainDM& dm)
{
    QTabWidget* tabs = form.pages();
    // Only the first page named DisplayOptionsPage is removed; without one, the layout page is
    // simply added.
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->objectName() == QLatin1String("DisplayOptionsPage")) {
            // Its two boxes are on the layout page, which comes after it and so wins.
            tabs->widget(i)->hide();
            tabs->removeTab(i);
            break;
        }
    }
    // The form is the parent, so the page is freed with the options window.
    auto* page = new TFieldLayoutOptionsPage(dm, &form);
    form.AddPage(page);
    return page;
}

} // namespace zelmar
