#pragma once

// Which examinee fields the printed list of a track shows, in which order and how wide, and the
// list's fonts and row height: the editing behind "打印宽度设置" over T_TDDZDXHKD.DYWZ (print
// position, below 0 = not printed), DYKD (print width, pixels at 96 dots per inch) and the
// first row of t_print_tdd.
//
// Every catalogue field is a column in a display order; a hidden column keeps its place, so
// showing it again puts it back where it was. Init places the columns as the window shows
// them: catalogue order, then each column holding a position moved to it, positions in
// increasing order (of two fields claiming one position the later one takes it); a position
// past the field count has no place of its own and falls after the others. Widths are 8 to
// 2048 pixels (a stored 3 is shown and stored as 8), the row height 4 to 80.
//
// Done stores, in one transaction, every field's place among the printed columns (or -1) and
// its width, for the track or for every track, writing only values that differ, and the fonts
// and row height when they changed: a failure leaves every row as it was.

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

class Database;

struct PrintLayoutField {
    QString ZDDH; // field code, upper case
    QString ZDMC; // caption
    QString XH; // catalogue order
    QString DMK; // code table, upper case
    QString ZDLX; // field type, upper case
    int width = 8; // pixels at 96 dots per inch
    bool visible = false;
    int storedPosition = -1; // DYWZ as read
    int storedWidth = 0; // DYKD as read
};

// The printed list's fonts and row height. Heights are the signed font heights of the windowing
// system, in pixels at 96 dots per inch; the row height is in pixels at 96 dots per inch.
struct PrintSettings {
    QString titleFontName = QStringLiteral("宋体");
    int titleFontHeight = -21;
    QString tableFontName = QStringLiteral("宋体");
    int tableFontHeight = -12;
    int rowHeight = 20;
};

class PrintLayoutEditor {
public:
    static constexpr int kMinWidth = 8;
    static constexpr int kMaxWidth = 2048;
    static constexpr int kMinRowHeight = 4;
    static constexpr int kMaxRowHeight = 80;

    // Reads the track's fields and the print settings. Throws DatabaseError.
    void Init(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz);

    // Every field in catalogue order; columns are addressed by this index.
    const std::vector<PrintLayoutField>& fields() const { return m_fields; }
    // The display order: catalogue indexes, hidden columns included.
    const std::vector<int>& order() const { return m_order; }
    int displayPosition(int field) const;

    // Printed fields in print order; the others in catalogue order.
    std::vector<PrintLayoutField> printed() const;
    std::vector<PrintLayoutField> hidden() const;
    // The width of the printed columns together, pixels at 96 dots per inch.
    int printedWidth() const;

    // Applies "FIELD=POS" or "FIELD=POS:WIDTH": POS -1 stops printing the field, another POS
    // prints it at that place among the printed fields (past the end: last); WIDTH in pixels
    // (8 to 2048). False with `error` for a field the track lacks or a malformed setting.
    bool apply(const QString& setting, QString* error);

    // The window's edits. Indexes are catalogue indexes; out-of-range ones change nothing.
    void setVisible(int field, bool visible);
    // Moves the column before the previous printed column or after the next one; false at
    // either end (nothing moves).
    bool moveBeforePrevious(int field);
    bool moveAfterNext(int field);
    // Moves the column to a display position (clamped), as a drag on the header does.
    void moveTo(int field, int position);
    // Sets a width, clamped to 8..2048; returns the width set.
    int setWidth(int field, int width);
    // Prints exactly the grid's fields, in the grid's order, before every other column.
    // Fields the catalogue lacks are passed over.
    void syncWith(const QStringList& gridFields);

    const PrintSettings& settings() const { return m_settings; }
    bool settingsChanged() const { return m_settingsChanged; }
    // Sets the row height, clamped to 4..80; returns the height set.
    int setRowHeight(int height);
    void setTitleFont(const QString& name, int height);
    // Sets the table font; true when its size differs from the previous one (sign ignored), the
    // moment to offer rescale().
    bool setTableFont(const QString& name, int height);
    // Multiplies the row height and every column's width by `ratio`, rounded and clamped.
    void rescale(double ratio);

    // Stores the layout and, when changed, the settings; returns whether the open track's
    // stored layout changed. Throws DatabaseError after rolling back.
    bool Done(Database& univ, bool allTracks);

private:
    void storeSettings(Database& univ);

    QString m_pcdm, m_kldm, m_jhxz;
    std::vector<PrintLayoutField> m_fields;
    std::vector<int> m_order;
    PrintSettings m_settings;
    bool m_settingsChanged = false;
};

} // namespace zelmar
