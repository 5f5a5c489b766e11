/*
 * Lets the user pick an import file (dBase or Excel), a table and, for dBase, a code page, then
 * assign a source field to each item of FSelectFields. Choosing a file lists its tables. Choosing
 * a table reads it, has FSelectFields pre-fill the field cells from the table's field groups, and
 * previews up to 20 rows. The m_filling flag keeps cell changes made by the code from opening
 * editors. tryAccept commits any open editor, has FSelectFields check the cells and lets
 * FOnEndSelect veto before the dialog closes.
 */
#include "ui/select_fields_form.h"

#include "common/message_prompter.h"
#include "common/recordset_binding.h"
#include "ui/help_window.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"
#include "ui/view_sizing.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zelmar {

namespace {

const QString kIntroText = QStringLiteral("首先选中要导入的文件 (如果是 Excel 文件，还要选中表名，并且要求该表的第 1 "
                                          "行必须是字段名)，然后分别为下表列出的各项目选择字段名。");
// The preview label below quotes the same number.
constexpr int kPreviewRows = 20;

// The column cell's editor: a drop-down of the item's pick list.
class PickListDelegate : public QStyledItemDelegate {
public:
    PickListDelegate(TFieldSelectCollection& items, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_items(items)
    {
    }
    // Rows past the collection's count get an empty drop-down.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* box = new QComboBox(parent);
        if (index.row() < m_items.Count())
            box->addItems(m_items[index.row()].PickList());
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        // A text that is not in the pick list gives index -1, an empty selection.
        box->setCurrentIndex(box->findText(index.data().toString()));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Writes the chosen text, which is empty when nothing is selected.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }

private:
    TFieldSelectCollection& m_items;
};

} // namespace

TSelectFieldsForm::TSelectFieldsForm(MessagePrompter* prompter, QWidget* parent)
    : QDialog(parent)
    , m_prompter(prompter)
{
    setObjectName(QStringLiteral("SelectFieldsForm"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(kIntroText, this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("文件名:"), this), 0, 0);
    m_fileName = new QLineEdit(this);
    m_fileName->setObjectName(QStringLiteral("FileNameEdit"));
    m_fileName->setReadOnly(true);
    grid->addWidget(m_fileName, 0, 1);
    auto* browseButton = new QPushButton(QStringLiteral("…"), this);
    browseButton->setObjectName(QStringLiteral("BrowseButton"));
    browseButton->setFixedWidth(32);
    grid->addWidget(browseButton, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("表名:"), this), 1, 0);
    m_tableBox = new QComboBox(this);
    m_tableBox->setObjectName(QStringLiteral("TableBox"));
    m_tableBox->setMaxVisibleItems(24);
    grid->addWidget(m_tableBox, 1, 1, 1, 2);
    m_codePageLabel = new QLabel(QStringLiteral("代码页:"), this);
    grid->addWidget(m_codePageLabel, 2, 0);
    m_codePageBox = new QComboBox(this);
    m_codePageBox->setObjectName(QStringLiteral("CodePageBox"));
    // Entry 0 carries code page 0; the rest carry the dBase code pages from dbfCodePageChoices.
    m_codePageBox->addItem(QStringLiteral("按文件的说明"), 0);
    for (const CodePageChoice& c : dbfCodePageChoices())
        m_codePageBox->addItem(QString::fromUtf8(c.name), c.codePage);
    grid->addWidget(m_codePageBox, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    layout->addWidget(new QLabel(QStringLiteral("字段选择:"), this));
    m_fields = new QTableWidget(0, 2, this);
    m_fields->setObjectName(QStringLiteral("FieldList"));
    m_fields->setHorizontalHeaderLabels({ QStringLiteral("项目"), QStringLiteral("字段名") });
    m_fields->setColumnWidth(0, 210);
    m_fields->setColumnWidth(1, 210);
    m_fields->verticalHeader()->hide();
    m_fields->setSelectionMode(QAbstractItemView::SingleSelection);
    m_fields->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Only column 1 gets the drop-down; column 0 holds the captions.
    m_fields->setItemDelegateForColumn(1, new PickListDelegate(FSelectFields, m_fields));
    m_fields->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_fields, 1);
    // Moving to a column cell starts its editor at once.
    connect(m_fields, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        // m_filling is set while the code writes cells, so only the user's own moves open an
        // editor.
        if (row >= 0 && column == 1 && !m_filling)
            m_fields->editItem(m_fields->item(row, 1));
    });

    layout->addWidget(new QLabel(QStringLiteral("数据预览 (前 %1 行):").arg(kPreviewRows), this));
    m_preview = new QTableWidget(0, 0, this);
    m_preview->setObjectName(QStringLiteral("PreviewList"));
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_preview, 1);

    auto* buttons
        = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    SetChineseButtonTexts(buttons);
    buttons->button(QDialogButtonBox::Help)->setText(QStringLiteral("帮助"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TSelectFieldsForm::tryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { THelpWindow::ShowTopic(m_helpContext); });
    connect(browseButton, &QPushButton::clicked, this, &TSelectFieldsForm::browse);
    connect(m_tableBox, &QComboBox::activated, this, [this](int index) { chooseTable(index); });
    connect(m_codePageBox, &QComboBox::activated, this, [this] { codePageChosen(); });
    // The code page stays disabled until a dBase file is chosen.
    m_codePageLabel->setEnabled(false);
    m_codePageBox->setEnabled(false);
    ResizeWithinScreen(this, QSize(640, 600));
}

QString TSelectFieldsForm::fileFilter()
{
    // The newer workbooks are always readable here.
    return QStringLiteral("全部数据库文件(*.dbf *.xls *.xlsx);;dBase/FoxPro 文件(*.dbf);;Excel 文件(*.xls);;"
                          "Excel 2007 文件(*.xlsx)");
}

bool TSelectFieldsForm::Execute()
{
    m_fileName->clear();
    // Each run starts with no file, no table and no table names, so an earlier import leaves
    // nothing behind.
    m_source = ImportSource();
    m_table.reset();
    m_tableBox->clear();
    FSelectFields.BeginSelection();
    m_filling = true;
    m_fields->setRowCount(FSelectFields.Count());
    for (int i = 0; i < FSelectFields.Count(); ++i) {
        const TFieldSelectItem& item = FSelectFields[i];
        // Required items get a leading "*" unless the caption already has one: a required "Name"
        // shows as "*Name", while "*Name" is left as it is.
        auto* caption = new QTableWidgetItem(item.NotNull() && !item.Caption().startsWith(QLatin1Char('*'))
                ? QStringLiteral("*") + item.Caption()
                : item.Caption());
        // Captions are enabled only, so they can be neither edited nor selected.
        caption->setFlags(Qt::ItemIsEnabled);
        m_fields->setItem(i, 0, caption);
        m_fields->setItem(i, 1, new QTableWidgetItem(QString()));
    }
    m_filling = false;
    return exec() == QDialog::Accepted;
}

void TSelectFieldsForm::browse()
{
    // An empty name means the dialog was cancelled, and nothing changes.
    const QString file = QFileDialog::getOpenFileName(this, windowTitle(), QString(), fileFilter());
    if (!file.isEmpty())
        chooseFile(file);
}

void TSelectFieldsForm::refuse(const QString& text)
{
    // Falls back to a modal message box when no prompter was given.
    MessagePrompter* prompter = m_prompter;
    ModalMessagePrompter own(this);
    if (!prompter)
        prompter = &own;
    prompter->showMessage(windowTitle(), text, MessageIcon::Error);
}

void TSelectFieldsForm::chooseFile(const QString& file)
{
    m_tableBox->clear();
    m_table.reset();
    m_fileName->setText(QDir::toNativeSeparators(file));
    m_source = importSourceForFile(file);
    // Only dBase files use the code page box, which restarts at entry 0.
    const bool dbase = m_source.kind == TExpImpFileType::eiftDBF;
    m_codePageLabel->setEnabled(dbase);
    m_codePageBox->setEnabled(dbase);
    m_codePageBox->setCurrentIndex(0);
    QStringList tables;
    try {
        tables = importTables(file);
    } catch (const ImportFormatError& e) {
        // When the tables cannot be listed, the form returns to the no-file state, clears the
        // cells and preview through chooseTable(-1), then shows the reason.
        m_fileName->clear();
        m_source = ImportSource();
        m_codePageBox->setEnabled(false);
        chooseTable(-1);
        refuse(e.message());
        return;
    }
    m_tableBox->addItems(tables);
    // A dBase file's first table is chosen at once. For other files no table is chosen until the
    // user picks one, so chooseTable only clears.
    m_tableBox->setCurrentIndex(dbase ? 0 : -1);
    chooseTable(m_tableBox->currentIndex());
}

void TSelectFieldsForm::chooseTable(int index)
{
    // Groups and table are cleared first, so a failed or skipped read leaves empty cells and an
    // empty preview.
    m_groups = FieldGroupLists();
    m_table.reset();
    if (index >= 0 && !m_source.file.isEmpty()) {
        m_source.table = m_tableBox->itemText(index);
        // The code page is read from the box at every read, so a new choice takes effect through
        // codePageChosen.
        m_source.codePage = m_codePageBox->currentData().toInt();
        try {
            m_table = readImportTable(m_source);
            m_groups = FieldGroupLists::of(m_table->rows);
        } catch (const ImportFormatError& e) {
            // A table that cannot be read is also unselected in the box.
            m_table.reset();
            m_tableBox->setCurrentIndex(-1);
            refuse(e.message());
        }
    }
    // Finish any cell editing: moving off the cell commits and closes its editor.
    m_fields->setCurrentCell(-1, -1);
    // FSelectFields turns the groups into one text per item, which is written into column 1.
    rebuildCells(FSelectFields.ApplyGroups(m_groups));
    showPreview();
}

void TSelectFieldsForm::codePageChosen()
{
    // Rereads only for a dBase file with a chosen table; otherwise the choice waits for the next
    // read.
    if (m_source.kind == TExpImpFileType::eiftDBF && m_tableBox->currentIndex() >= 0)
        chooseTable(m_tableBox->currentIndex());
}

void TSelectFieldsForm::rebuildCells(const QStringList& cells)
{
    m_filling = true;
    // cells.value(i) gives an empty string for items past the end of the list.
    for (int i = 0; i < FSelectFields.Count() && i < m_fields->rowCount(); ++i)
        m_fields->item(i, 1)->setText(cells.value(i));
    m_filling = false;
}

void TSelectFieldsForm::showPreview()
{
    m_preview->clear();
    if (!m_table) {
        m_preview->setRowCount(0);
        m_preview->setColumnCount(0);
        return;
    }
    const Recordset& rs = m_table->rows;
    // At most kPreviewRows rows: a table of 35 rows shows 20, and one of 5 rows shows 5.
    const int rows = int(std::min<qsizetype>(rs.rowCount(), kPreviewRows));
    m_preview->setColumnCount(rs.fieldCount());
    m_preview->setRowCount(rows);
    QStringList headers;
    for (const FieldDef& f : rs.fields())
        headers << f.name.toUpper();
    m_preview->setHorizontalHeaderLabels(headers);
    QStringList rowNames;
    for (int r = 0; r < rows; ++r) {
        // Row labels are the rows' numbers in the file, taken from fileRows, not their preview
        // positions.
        rowNames << QString::number(m_table->fileRows[size_t(r)]);
        for (int c = 0; c < rs.fieldCount(); ++c)
            m_preview->setItem(r, c, new QTableWidgetItem(importCellText(rs, r, c)));
    }
    m_preview->setVerticalHeaderLabels(rowNames);
    m_preview->resizeColumnsToContents();
}

QString TSelectFieldsForm::cellText(int item) const
{
    const QTableWidgetItem* cell = m_fields->item(item, 1);
    // Yields an empty string for a row that does not exist.
    return cell ? cell->text() : QString();
}

void TSelectFieldsForm::setCellText(int item, const QString& text)
{
    if (QTableWidgetItem* cell = m_fields->item(item, 1))
        cell->setText(text);
}

void TSelectFieldsForm::tryAccept()
{
    // Finish the cell being edited: moving off the cell commits and closes its editor.
    m_fields->setCurrentCell(-1, -1);
    QStringList cells;
    for (int i = 0; i < FSelectFields.Count(); ++i)
        cells << cellText(i);
    // The second argument tells whether a file was chosen and a table was read.
    const auto check = FSelectFields.CheckSelection(cells, !m_source.file.isEmpty() && m_table.has_value());
    if (!check.accepted) {
        MessagePrompter* prompter = m_prompter;
        ModalMessagePrompter own(this);
        if (!prompter)
            prompter = &own;
        // The check's own caption is used when it gives one.
        prompter->showMessage(
            check.caption.isEmpty() ? windowTitle() : check.caption, check.message, MessageIcon::Error);
        return;
    }
    // FOnEndSelect may refuse by leaving accepted false, and the dialog then stays open.
    if (FOnEndSelect) {
        bool accepted = false;
        FOnEndSelect(this, accepted);
        if (!accepted)
            return;
    }
    accept();
}

} // namespace zelmar
