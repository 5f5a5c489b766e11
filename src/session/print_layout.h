#pragma once

// Which examinee fields the printed list of a track shows, in which order and how wide: the
// editing behind "打印宽度设置" over T_TDDZDXHKD.DYWZ (print position, below 0 = not printed)
// and DYKD (print width, pixels at 96 dots per inch).
//
// Init reads the track's fields with their catalogue captions. A field with a position is
// printed, ordered by position; a later field (by XH) with the same position takes it, and a
// position past the field count falls after the others. Widths are at least 8 pixels (a
// stored 3 is shown and stored as 8). Done stores every field's place among the printed ones
// (or -1) and its width, for the track or for every track, writing only values that differ,
// all in one transaction: a failure leaves every row as it was.

#include <QString>

#include <vector>

namespace zelmar {

class Database;

struct PrintLayoutField {
    QString ZDDH; // field code, upper case
    QString ZDMC; // caption
    QString XH; // catalogue order
    int width = 8; // pixels at 96 dots per inch
    int storedPosition = -1; // DYWZ as read
    int storedWidth = 0; // DYKD as read
};

class PrintLayoutEditor {
public:
    static constexpr int kMinWidth = 8;
    static constexpr int kMaxWidth = 2000;

    // Reads the track's fields. Throws DatabaseError.
    void Init(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz);

    // Printed fields in print order; the others in catalogue order.
    const std::vector<PrintLayoutField>& printed() const { return m_printed; }
    const std::vector<PrintLayoutField>& hidden() const { return m_hidden; }

    // Applies "FIELD=POS" or "FIELD=POS:WIDTH": POS -1 stops printing the field, another POS
    // prints it at that place among the printed fields (past the end: last); WIDTH in pixels
    // (8 to 2000). False with `error` for a field the track lacks or a malformed setting.
    bool apply(const QString& setting, QString* error);

    // Stores the layout and returns whether the open track's stored layout changed. Throws
    // DatabaseError after rolling back.
    bool Done(Database& univ, bool allTracks);

private:
    QString m_pcdm, m_kldm, m_jhxz;
    std::vector<PrintLayoutField> m_printed, m_hidden;
};

} // namespace zelmar
