#pragma once

// TPrintAdjustForm "打印宽度设置": the printed examinee list of the open track laid out before
// it prints. The title (with its font); a check list of every field, ticked when printed; a
// sample list with one column per field, a header and the first listed examinee's row, whose
// columns are moved and resized with the mouse or the keys G/H (before the previous / after
// the next printed column), J/K (1 pixel narrower / wider), I/M (row 1 pixel lower / higher),
// with a row-height handle at its left and a font button; "应用于所有批次、科类、计划性质",
// "与投档单主窗口的项目同步" (print what the grid shows, in its order), "打印(&P)" (the list to
// the preview, from which it prints or goes into a PDF file; the window stays open), "关闭",
// "帮助". A line under the sample warns when the printed columns are wider than the page.
//
// Every edit goes to the core's PrintLayoutEditor; the window only shows it. However the window
// closes, the layout is stored (and the fonts and row height when changed) in one transaction.

#include "reports/report_jobs.h"
#include "session/print_layout.h"

#include <QDialog>
#include <QFont>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTableWidget;

namespace zelmar {

class MessagePrompter;
class TMainDM;
class TrackLists;

class TPrintAdjustForm : public QDialog {
    Q_OBJECT
public:
    // Reads the open track's print layout and settings. Throws DatabaseError.
    TPrintAdjustForm(TMainDM& dm, const TrackLists& lists, QWidget* parent = nullptr);
    ~TPrintAdjustForm() override;

    void SetPrompter(MessagePrompter* prompter) { m_prompter = prompter; }
    // The main window grid's fields in display order, for "与投档单主窗口的项目同步".
    void SetGridFields(const QStringList& fields) { m_gridFields = fields; }
    // Chooses a font in place of the font dialog (tests): gets the starting font, returns the
    // chosen one or nothing for a cancel.
    void SetFontChooser(std::function<std::optional<QFont>(const QFont&)> chooser)
    {
        m_chooseFont = std::move(chooser);
    }
    // Takes the prepared list in place of the preview window (tests).
    void SetPrintHandler(std::function<void(PreparedReport)> handler) { m_print = std::move(handler); }

    // Shows the window modally; the layout is stored when it closes.
    int Execute();

    // The list as "打印(&P)" prints it now. Throws ReportLayoutError or DatabaseError.
    PreparedReport PrepareReport() const;

    // For tests.
    const PrintLayoutEditor& editor() const { return m_editor; }
    QLineEdit* titleEdit() const { return m_titleEdit; }
    QListWidget* checkList() const { return m_checkList; }
    QTableWidget* sampleList() const { return m_sample; }
    QSlider* rowHeightHandle() const { return m_rowHeight; }
    QCheckBox* allTracksBox() const { return m_allTracks; }
    QPushButton* titleFontButton() const { return m_titleFontBtn; }
    QPushButton* tableFontButton() const { return m_tableFontBtn; }
    QPushButton* syncButton() const { return m_syncBtn; }
    QPushButton* printButton() const { return m_printBtn; }
    QPushButton* closeButton() const { return m_closeBtn; }
    QLabel* widthWarning() const { return m_widthWarning; }

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void fillSample();
    // Shows the editor's state: ticks, column order, visibility and widths, row height, fonts.
    void showLayout();
    void showRowHeight();
    void showWidthWarning();
    void fitCheckColumns();
    bool sampleKey(int key);
    void chooseTitleFont();
    void chooseTableFont();
    void printList();
    void store();
    int screenPixels(int pixels96) const;
    int pixels96(int screenPixels) const;
    QFont fontOf(const QString& name, int height96) const;
    std::optional<QFont> chooseFont(const QFont& start);

    TMainDM& m_dm;
    const TrackLists& m_lists;
    PrintLayoutEditor m_editor;
    double m_printableWidth = 0; // inches across the page, 0 when the layout file is unreadable
    bool m_showing = false; // the window is updating its controls: no edit to pass on
    bool m_stored = false;
    MessagePrompter* m_prompter = nullptr;
    QStringList m_gridFields;
    std::function<std::optional<QFont>(const QFont&)> m_chooseFont;
    std::function<void(PreparedReport)> m_print;

    QLineEdit* m_titleEdit = nullptr;
    QPushButton* m_titleFontBtn = nullptr;
    QListWidget* m_checkList = nullptr;
    QSlider* m_rowHeight = nullptr;
    QTableWidget* m_sample = nullptr;
    QPushButton* m_tableFontBtn = nullptr;
    QLabel* m_widthWarning = nullptr;
    QCheckBox* m_allTracks = nullptr;
    QPushButton* m_syncBtn = nullptr;
    QPushButton* m_printBtn = nullptr;
    QPushButton* m_closeBtn = nullptr;
};

} // namespace zelmar
