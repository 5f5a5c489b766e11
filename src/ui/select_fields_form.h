#pragma once

// TSelectFieldsForm: the field mapping of every file import. The user picks a file (.dbf,
// .xls, .xlsx) and, for a workbook, a worksheet; each item the import needs then gets one
// column of the file from the columns of its type group. The lists, preselection and checks
// are the core's (common/field_selection.h); the window adds a preview of the table's first 20
// rows and, for a .dbf, a choice of the code page its text is decoded with.
//
// The caller creates the window, sets caption and help topic, adds the items (and may set
// FOnEndSelect), runs Execute and, on true, takes Source(), Table() (the rows already read)
// and each item's FieldName.

#include "common/field_selection.h"
#include "common/import_source.h"

#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zelmar {

class MessagePrompter;

// Called after the built-in checks of "确定" pass; leaving `accept` false keeps the window open.
using TEndSelectEvent = std::function<void(QObject* sender, bool& accept)>;

class TSelectFieldsForm : public QDialog {
    Q_OBJECT
public:
    explicit TSelectFieldsForm(MessagePrompter* prompter = nullptr, QWidget* parent = nullptr);

    void setHelpContext(int topic) { m_helpContext = topic; }
    bool Execute();

    TFieldSelectCollection FSelectFields;
    TEndSelectEvent FOnEndSelect;

    // The chosen file and table; empty file while none is open.
    ImportSource Source() const { return m_source; }
    bool HasTable() const { return m_table.has_value(); }
    const ImportTable& Table() const { return *m_table; }
    TExpImpFileType ExpImpFileType() const { return m_source.kind; }
    QStringList StringFieldNames() const { return m_groups.StringFieldNames; }
    QStringList NumericFieldNames() const { return m_groups.NumericFieldNames; }
    QStringList DateFieldNames() const { return m_groups.DateFieldNames; }

    // "…": the open dialog's filter.
    static QString fileFilter();
    // The steps of "…" once a file is chosen, and of choosing a table (index in the list, -1
    // for none); the window's own controls call them.
    void chooseFile(const QString& file);
    void chooseTable(int index);
    // The column cell of an item, as the list shows it; setting it is what its editor does.
    QString cellText(int item) const;
    void setCellText(int item, const QString& text);
    // "确定".
    void tryAccept();

    QComboBox* tableBox() const { return m_tableBox; }
    QComboBox* codePageBox() const { return m_codePageBox; }
    QTableWidget* fieldList() const { return m_fields; }
    QTableWidget* preview() const { return m_preview; }

private:
    void browse();
    void rebuildCells(const QStringList& cells);
    void showPreview();
    void refuse(const QString& text);
    void codePageChosen();

    MessagePrompter* m_prompter;
    int m_helpContext = 0;
    ImportSource m_source;
    std::optional<ImportTable> m_table;
    FieldGroupLists m_groups;
    QLineEdit* m_fileName = nullptr;
    QComboBox* m_tableBox = nullptr;
    QComboBox* m_codePageBox = nullptr;
    QLabel* m_codePageLabel = nullptr;
    QTableWidget* m_fields = nullptr;
    QTableWidget* m_preview = nullptr;
    bool m_filling = false;
};

} // namespace zelmar
