#pragma once

// Which examinee fields the grid shows for a track, and in which order: the editing behind
// the page "显示投档单". Init reads the fields of the track's layout T_TDDZDXHKD with their
// catalogue captions into the hidden list (WZSY < 0, by XH) and the shown list (by WZSY).
// Fields move between and within the lists; a field with BX "1" never leaves the shown list.
// Done writes the positions back, for the track or for every track, and with every track also
// the grid's column widths, all in one transaction: a failure leaves every row as it was.

#include <QString>

#include <vector>

namespace zelmar {

class Database;
struct TKVColumnRec;

struct LayoutField {
    QString ZDMC; // caption
    QString ZDDH; // field code
    QString XH; // catalogue order
    bool BX = false; // must stay shown
    int WZSY = -1; // position read by Init
};

class FieldLayoutEditor {
public:
    // Reads the track's fields. Throws DatabaseError.
    void Init(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz);

    const std::vector<LayoutField>& hidden() const { return m_hidden; }
    const std::vector<LayoutField>& shown() const { return m_shown; }

    // Moves hidden field `from` into the shown list before position `before` (-1 or past the
    // end: at the end). Returns its new position, -1 when nothing moved.
    int add(int from, int before = -1);
    // Moves shown field `from` into the hidden list (sorted by XH); a mandatory field stays.
    // Returns its position in the hidden list, -1 when nothing moved.
    int remove(int from);
    // Moves shown field `from` to position `to` (-1 or past the end: the end). Returns the new
    // position.
    int move(int from, int to);
    int moveUp(int from) { return from > 0 ? move(from, from - 1) : from; }
    int moveDown(int from) { return from >= 0 && from + 1 < int(m_shown.size()) ? move(from, from + 1) : from; }
    // The position of a field code in the shown (or hidden) list, -1 none.
    int shownIndex(const QString& zddh) const;
    int hiddenIndex(const QString& zddh) const;
    // Shows exactly `fields` in this order; the mandatory fields not named stay shown after
    // them. False with `error` for a field the track lacks.
    bool setShown(const QStringList& fields, QString* error);

    struct GridWidth {
        QString ZDDH;
        int pixels = 0;
    };
    // Writes the positions (and with `allTracks` the widths, pixels at `pixelsPerInch`) and
    // returns whether the open track's layout changed. Throws DatabaseError after rolling back.
    bool Done(Database& univ, bool allTracks, const std::vector<GridWidth>& widths = {}, int pixelsPerInch = 96);

private:
    void sortHidden();

    QString m_pcdm, m_kldm, m_jhxz;
    std::vector<LayoutField> m_hidden;
    std::vector<LayoutField> m_shown;
};

} // namespace zelmar
