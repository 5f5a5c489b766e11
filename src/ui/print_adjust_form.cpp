/*
 * Lays out the printed examinee list of the open track and keeps that layout in a
 * PrintLayoutEditor. The constructor reads the editor's fields and settings and the page's
 * printable width, builds the controls, fills a one-row sample from the first listed examinee and
 * then shows the editor's state. Each user action (a tick, a header drag or resize, the row-height
 * handle, the keys G to M, a font, the sync button) goes to m_editor first, and the controls are
 * then redrawn from it by showLayout or showRowHeight. Widths and heights are kept in 96-dpi
 * pixels and scaled to the screen's logical DPI only for display. The layout is written once, in
 * done, which every way of closing a QDialog passes through.
 */
#include "ui/print_adjust_form.h"

#include "common/error.h"
#include "common/message_prompter.h"
#include "reports/examinee_list_rows.h"
#include "reports/report_layout.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "ui/report_output_form.h"
#include "ui/report_preview.h"
#include "ui/value_dialog.h"

#include <QCheckBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace zelmar {

namespace {

constexpr int kHelpContext = 11140;
const QString kRescaleQuestion = QStringLiteral("需要按照字体放缩的比例自动调整表格的宽度和高度吗？");

// A font's signed height in pixels at 96 dots per inch, as the print settings keep it.
int height96Of(const QFont& font, int dpi)
{
    // A pixel-sized font is scaled from the screen's DPI to 96, and a point-sized one from 72
    // points to 96 pixels per inch; either way the result is negative. For example, 20 pixels at
    // 120 dpi gives -16, and 12 points also gives -16.
    if (font.pixelSize() > 0)
        return -int(std::lround(font.pixelSize() * 96.0 / dpi));
    return -int(std::lround(font.pointSizeF() * 96.0 / 72.0));
}

} // namespace

TPrintAdjustForm::TPrintAdjustForm(TMainDM& dm, const TrackLists& lists, QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
    , m_lists(lists)
{
    setObjectName(QStringLiteral("PrintAdjustForm"));
    setWindowTitle(QStringLiteral("打印宽度设置"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Reads the layout of the current batch, category and plan kind; a database failure throws out
    // of the constructor before any control exists.
    m_editor.Init(dm.UnivConn(), dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ);
    try {
        // The printable width is the page width less a margin on each side, for example 8.27 - 2 ×
        // 0.5 = 7.27 inches; showWidthWarning compares the printed columns against it.
        const ReportDef page = ReportLayouts::load(reportLayoutPath()).report(QStringLiteral("TDDReport"));
        m_printableWidth = page.pageWidth - 2 * page.margin;
    } catch (const ReportLayoutError&) {
        m_printableWidth = 0; // "打印(&P)" says what is wrong with the file
    }
    // The order matters: fillSample and showLayout use the sample table and the check items that
    // buildWindow creates, one per field.
    buildWindow();
    fillSample();
    showLayout();
}

TPrintAdjustForm::~TPrintAdjustForm() = default;

void TPrintAdjustForm::buildWindow()
{
    auto* layout = new QVBoxLayout(this);

    auto* titleBox = new QGroupBox(QStringLiteral("请输入要打印报表的标题"), this);
    auto* titleLayout = new QHBoxLayout(titleBox);
    m_titleEdit = new QLineEdit(examineeListTitle(m_dm), titleBox);
    m_titleEdit->setObjectName(QStringLiteral("TitleEdit"));
    m_titleFontBtn = new QPushButton(QStringLiteral("字体..."), titleBox);
    m_titleFontBtn->setObjectName(QStringLiteral("TitleFontBtn"));
    titleLayout->addWidget(m_titleEdit, 1);
    titleLayout->addWidget(m_titleFontBtn);
    layout->addWidget(titleBox);

    auto* checkBox = new QGroupBox(QStringLiteral("请去掉不需要打印的项目"), this);
    auto* checkLayout = new QVBoxLayout(checkBox);
    m_checkList = new QListWidget(checkBox);
    m_checkList->setObjectName(QStringLiteral("CheckList"));
    // Four columns filled top to bottom, as many rows as fit.
    m_checkList->setFlow(QListView::TopToBottom);
    // With the top-to-bottom flow, wrapping fills one column of ticks and then starts the next;
    // fitCheckColumns sets the grid width so that four of them fit across.
    m_checkList->setWrapping(true);
    m_checkList->setResizeMode(QListView::Adjust);
    m_checkList->setUniformItemSizes(true);
    m_checkList->setMinimumHeight(120);
    // Items are added in the editor's field order, so an item's row equals its field index; the
    // itemChanged handler and showLayout both rely on this.
    for (const PrintLayoutField& f : m_editor.fields()) {
        auto* item = new QListWidgetItem(f.ZDMC, m_checkList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(f.visible ? Qt::Checked : Qt::Unchecked);
    }
    // The viewport's resize events reach eventFilter, which recomputes the check columns for the
    // new width.
    m_checkList->viewport()->installEventFilter(this);
    checkLayout->addWidget(m_checkList);
    layout->addWidget(checkBox, 1);

    auto* sampleBox
        = new QGroupBox(QStringLiteral("在下表中调整各打印项目到合适的宽度, 也可改变各项目的先后顺序"), this);
    auto* sampleLayout = new QGridLayout(sampleBox);
    m_rowHeight = new QSlider(Qt::Vertical, sampleBox);
    m_rowHeight->setObjectName(QStringLiteral("RowHeightBar"));
    m_rowHeight->setRange(PrintLayoutEditor::kMinRowHeight, PrintLayoutEditor::kMaxRowHeight);
    // The slider's range is the editor's own row-height limits, so the handle cannot offer a
    // height outside them.
    m_rowHeight->setInvertedAppearance(true); // down is higher, as the row grows downwards
    m_rowHeight->setToolTip(QStringLiteral("行高"));
    // One row and one column per field: a column's logical index is its field index, and only the
    // visual order changes when a header is dragged.
    m_sample = new QTableWidget(1, int(m_editor.fields().size()), sampleBox);
    m_sample->setObjectName(QStringLiteral("SampleList"));
    m_sample->verticalHeader()->hide();
    m_sample->horizontalHeader()->setSectionsMovable(true);
    // A minimum section size of 1 lets J narrow a column down to a single pixel.
    m_sample->horizontalHeader()->setMinimumSectionSize(1);
    m_sample->horizontalHeader()->setHighlightSections(false);
    m_sample->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sample->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sample->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_sample->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar is always shown because showRowHeight counts its height into the table's
    // fixed height.
    m_sample->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_sample->setToolTip(QStringLiteral("G/H: 左移/右移当前项目  J/K: 减小/增大宽度  I/M: 减小/增大行高"));
    QStringList captions;
    for (const PrintLayoutField& f : m_editor.fields())
        captions << f.ZDMC;
    m_sample->setHorizontalHeaderLabels(captions);
    // Key presses on the table reach eventFilter, which handles G/H, J/K and I/M.
    m_sample->installEventFilter(this);
    m_tableFontBtn = new QPushButton(QStringLiteral("字体..."), sampleBox);
    m_tableFontBtn->setObjectName(QStringLiteral("TableFontBtn"));
    m_widthWarning = new QLabel(sampleBox);
    m_widthWarning->setObjectName(QStringLiteral("WidthWarning"));
    m_widthWarning->setWordWrap(true);
    m_widthWarning->setStyleSheet(QStringLiteral("color: #c00000;"));
    m_widthWarning->hide();
    sampleLayout->addWidget(m_rowHeight, 0, 0);
    sampleLayout->addWidget(m_sample, 0, 1);
    sampleLayout->addWidget(m_tableFontBtn, 0, 2, Qt::AlignTop);
    sampleLayout->addWidget(m_widthWarning, 1, 1, 1, 2);
    sampleLayout->setColumnStretch(1, 1);
    layout->addWidget(sampleBox);

    m_allTracks = new QCheckBox(QStringLiteral("应用于所有批次、科类、计划性质"), this);
    m_allTracks->setObjectName(QStringLiteral("AllTracksBox"));
    layout->addWidget(m_allTracks);

    auto* buttons = new QHBoxLayout;
    m_syncBtn = new QPushButton(QStringLiteral("与投档单主窗口的项目同步"), this);
    m_syncBtn->setObjectName(QStringLiteral("SyncBtn"));
    m_printBtn = new QPushButton(QStringLiteral("打印(&P)"), this);
    m_printBtn->setObjectName(QStringLiteral("PrintBtn"));
    m_printBtn->setDefault(true);
    m_closeBtn = new QPushButton(QStringLiteral("关闭"), this);
    m_closeBtn->setObjectName(QStringLiteral("CloseBtn"));
    auto* help = new QPushButton(QStringLiteral("帮助"), this);
    help->setObjectName(QStringLiteral("HelpBtn"));
    buttons->addWidget(m_syncBtn);
    buttons->addStretch();
    buttons->addWidget(m_printBtn);
    buttons->addWidget(m_closeBtn);
    buttons->addWidget(help);
    layout->addLayout(buttons);
    resize(860, 560);

    connect(m_titleFontBtn, &QPushButton::clicked, this, [this] { chooseTitleFont(); });
    connect(m_tableFontBtn, &QPushButton::clicked, this, [this] { chooseTableFont(); });
    connect(m_checkList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // During a redraw, showLayout sets the ticks itself; m_showing keeps those changes from
        // being passed back to the editor as edits.
        if (m_showing)
            return;
        m_editor.setVisible(m_checkList->row(item), item->checkState() == Qt::Checked);
        showLayout();
    });
    // The header reports the moved field's logical index and its new visual position; showLayout
    // then reapplies the editor's order, which wins over the place the drag left it.
    connect(m_sample->horizontalHeader(), &QHeaderView::sectionMoved, this, [this](int logical, int, int to) {
        if (m_showing)
            return;
        m_editor.moveTo(logical, to);
        showLayout();
    });
    connect(m_sample->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (m_showing)
            return;
        // The new size is in screen pixels and is stored in 96-dpi pixels; for example, 150 pixels
        // at 120 dpi is stored as 120.
        m_editor.setWidth(logical, pixels96(size));
        showLayout();
    });
    connect(m_rowHeight, &QSlider::valueChanged, this, [this](int height) {
        if (m_showing)
            return;
        m_editor.setRowHeight(height);
        // Only the row height changed, so the columns are not redrawn.
        showRowHeight();
    });
    connect(m_syncBtn, &QPushButton::clicked, this, [this] {
        m_editor.syncWith(m_gridFields);
        showLayout();
    });
    connect(m_printBtn, &QPushButton::clicked, this, [this] { printList(); });
    // Closing goes through done, which stores the layout.
    connect(m_closeBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpContext(kHelpContext); });
}

void TPrintAdjustForm::fillSample()
{
    std::vector<LayoutRow> columns;
    for (const PrintLayoutField& f : m_editor.fields())
        columns.push_back({ 0, f.ZDDH, f.ZDMC, f.DMK, f.ZDLX, f.width });
    const ExamineeListRows first(m_dm, m_lists, columns, true);
    for (int c = 0; c < int(columns.size()); ++c) {
        // Only the first row's texts are used; when the list has no rows, every cell is left
        // empty.
        auto* item = new QTableWidgetItem(first.rowCount() > 0 ? first.text(0, c) : QString());
        m_sample->setItem(0, c, item);
    }
}

int TPrintAdjustForm::screenPixels(int pixels96) const
{
    // When the logical DPI is not positive, 96 is used, so the conversion becomes the identity
    // rather than a division by zero.
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    // Integer arithmetic truncates, so 100 at 144 dpi gives 150, and 101 gives 151 (151.5
    // truncated).
    return pixels96 * dpi / 96;
}

int TPrintAdjustForm::pixels96(int screenPixels) const
{
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    // A round trip can lose a pixel: 151 screen pixels at 144 dpi gives 100 rather than the 101 it
    // came from.
    return screenPixels * 96 / dpi;
}

QFont TPrintAdjustForm::fontOf(const QString& name, int height96) const
{
    QFont font(name);
    // The stored height is signed, so its magnitude is scaled to the screen; a height of 0 still
    // gives a 1-pixel font.
    font.setPixelSize(std::max(1, screenPixels(std::abs(height96))));
    return font;
}

void TPrintAdjustForm::showLayout()
{
    // Setting ticks, widths and the section order below emits itemChanged, sectionResized and
    // sectionMoved; m_showing makes those handlers return at once.
    m_showing = true;
    const std::vector<PrintLayoutField>& fields = m_editor.fields();
    QHeaderView* header = m_sample->horizontalHeader();
    for (int i = 0; i < int(fields.size()); ++i) {
        m_checkList->item(i)->setCheckState(fields[size_t(i)].visible ? Qt::Checked : Qt::Unchecked);
        m_sample->setColumnHidden(i, !fields[size_t(i)].visible);
        m_sample->setColumnWidth(i, screenPixels(fields[size_t(i)].width));
    }
    const std::vector<int>& order = m_editor.order();
    // Each position in turn receives the logical section the editor puts there; for example, with
    // the order {2,0,1}, section 2 moves from visual 2 to 0, and the rest are then already in
    // place.
    for (int position = 0; position < int(order.size()); ++position) {
        const int from = header->visualIndex(order[size_t(position)]);
        if (from != position)
            header->moveSection(from, position);
    }
    const PrintSettings& settings = m_editor.settings();
    m_titleEdit->setFont(fontOf(settings.titleFontName, settings.titleFontHeight));
    m_sample->setFont(fontOf(settings.tableFontName, settings.tableFontHeight));
    header->setFont(m_sample->font());
    // The flag is cleared before showRowHeight, which raises and clears it itself.
    m_showing = false;
    showRowHeight();
    showWidthWarning();
}

void TPrintAdjustForm::showRowHeight()
{
    m_showing = true;
    const int height = m_editor.settings().rowHeight;
    m_rowHeight->setValue(height);
    const int pixels = screenPixels(height);
    m_sample->setRowHeight(0, pixels);
    m_sample->horizontalHeader()->setFixedHeight(pixels);
    const int frame = 2 * m_sample->frameWidth();
    // The header and the single row are both `pixels` high; the scroll bar's height and the frame
    // on both sides make up the rest, so the table shows exactly one row.
    m_sample->setFixedHeight(2 * pixels + m_sample->horizontalScrollBar()->sizeHint().height() + frame);
    m_showing = false;
}

void TPrintAdjustForm::showWidthWarning()
{
    // The printed width is in 96-dpi pixels, so 720 becomes 7.5 inches and, against 7.27, shows
    // the warning; a printable width of 0 (an unreadable layout file) never warns.
    const double width = m_editor.printedWidth() / 96.0;
    const bool over = m_printableWidth > 0 && width > m_printableWidth + 1e-9;
    m_widthWarning->setText(over ? QStringLiteral("打印项目的总宽度 %1 英寸，超过了纸张可打印的宽度 %2 英寸，"
                                                  "超出的项目打印不全。")
                                       .arg(width, 0, 'f', 2)
                                       .arg(m_printableWidth, 0, 'f', 2)
                                 : QString());
    m_widthWarning->setVisible(over);
}

void TPrintAdjustForm::fitCheckColumns()
{
    // Four columns across the list's width.
    const int width = std::max(60, (m_checkList->viewport()->width() - 4) / 4);
    // Each column is a quarter of the viewport less 4 pixels, with at least 60: a 404-pixel
    // viewport gives 100. Each row is the font height plus 6.
    m_checkList->setGridSize(QSize(width, m_checkList->fontMetrics().height() + 6));
}

bool TPrintAdjustForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_checkList->viewport() && event->type() == QEvent::Resize)
        fitCheckColumns();
    if (watched == m_sample && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Combinations with Ctrl, Alt or Meta go to normal handling, so shortcuts still work;
        // Shift is not tested, so Shift+G acts like G.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return QDialog::eventFilter(watched, event);
        // Every handled letter is consumed even when nothing changes, so it never reaches the
        // table's own key search.
        if (sampleKey(key->key()))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TPrintAdjustForm::sampleKey(int key)
{
    // currentColumn is a logical index, which is the field index the editor's methods take; it is
    // -1 when there is no current cell.
    const int column = m_sample->currentColumn();
    switch (key) {
    case Qt::Key_G:
    case Qt::Key_H:
        // The layout is redrawn only when the editor reports that it moved the column.
        if (column >= 0 && (key == Qt::Key_G ? m_editor.moveBeforePrevious(column) : m_editor.moveAfterNext(column)))
            showLayout();
        return true;
    case Qt::Key_J:
    case Qt::Key_K:
        if (column >= 0) {
            // A step is one 96-dpi pixel; the editor's setWidth receives the new width as it
            // stands.
            m_editor.setWidth(column, m_editor.fields()[size_t(column)].width + (key == Qt::Key_J ? -1 : 1));
            showLayout();
        }
        return true;
    case Qt::Key_I:
    case Qt::Key_M:
        // Row height needs no current column and redraws only the row, not the columns.
        m_editor.setRowHeight(m_editor.settings().rowHeight + (key == Qt::Key_I ? -1 : 1));
        showRowHeight();
        return true;
    default:
        return false;
    }
}

std::optional<QFont> TPrintAdjustForm::chooseFont(const QFont& start)
{
    // A chooser set by SetFontChooser takes the place of the font dialog.
    if (m_chooseFont)
        return m_chooseFont(start);
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, start, this, QStringLiteral("字体"));
    return ok ? std::optional<QFont>(font) : std::nullopt;
}

void TPrintAdjustForm::chooseTitleFont()
{
    const PrintSettings& s = m_editor.settings();
    const std::optional<QFont> font = chooseFont(fontOf(s.titleFontName, s.titleFontHeight));
    if (!font)
        return;
    // The chosen font is stored by family and by its height in 96-dpi pixels, with the same DPI
    // fallback as screenPixels.
    m_editor.setTitleFont(font->family(), height96Of(*font, logicalDpiX() > 0 ? logicalDpiX() : 96));
    showLayout();
}

void TPrintAdjustForm::chooseTableFont()
{
    const PrintSettings& s = m_editor.settings();
    const std::optional<QFont> font = chooseFont(fontOf(s.tableFontName, s.tableFontHeight));
    if (!font)
        return;
    const int before = std::abs(s.tableFontHeight);
    const int height = height96Of(*font, logicalDpiX() > 0 ? logicalDpiX() : 96);
    // Rescaling is offered only when the editor reports the table font as changed and the old
    // height was not 0, which would make the ratio undefined; going from 12 to 16 scales by 16/12
    // ≈ 1.33.
    if (m_editor.setTableFont(font->family(), height) && before > 0) {
        MessagePrompter& prompter = m_prompter ? *m_prompter : silentPrompter();
        if (prompter.confirm(windowTitle(), kRescaleQuestion, MessageIcon::Question))
            m_editor.rescale(double(std::abs(height)) / before);
    }
    showLayout();
}

PreparedReport TPrintAdjustForm::PrepareReport() const
{
    // The layout file is read again on each call, so a missing or broken file throws
    // ReportLayoutError here, although the constructor let it pass.
    const ReportLayouts layouts = ReportLayouts::load(reportLayoutPath());
    return prepareExamineeList(
        layouts, m_dm, m_lists, m_titleEdit->text(), printColumns(m_editor), &m_editor.settings());
}

void TPrintAdjustForm::printList()
{
    // The preparation is passed as a callable, so PrintReport runs it itself; m_print, when set,
    // receives the prepared list in place of the preview.
    PrintReport(
        this, m_prompter, windowTitle(), [this] { return PrepareReport(); }, m_print);
}

void TPrintAdjustForm::store()
{
    try {
        // The tick decides whether the layout applies to every batch, category and plan kind. A
        // failure is reported and not rethrown, so the window still closes.
        m_editor.Done(m_dm.UnivConn(), m_allTracks->isChecked());
    } catch (const std::exception& e) {
        (m_prompter ? *m_prompter : silentPrompter()).showMessage(windowTitle(), errorText(e), MessageIcon::Error);
    }
}

void TPrintAdjustForm::done(int result)
{
    // done can run more than once for one showing; m_stored makes the layout written only the
    // first time.
    if (!m_stored) {
        m_stored = true;
        store();
    }
    QDialog::done(result);
}

int TPrintAdjustForm::Execute()
{
    // Reset so that each showing stores its layout again.
    m_stored = false;
    return exec();
}

} // namespace zelmar
