/*
 * Loads one track's print columns and list settings from the admission database, lets the window
 * or typed settings reorder, hide and resize them, and writes them back. Init fills m_fields in
 * catalogue order and sets m_order to a permutation of their indexes. Every reordering goes
 * through moveTo, which edits only m_order, while visibility and width live on the fields
 * themselves. Done turns the display order into printed places, numbering visible columns from 0
 * and giving hidden ones -1, and stores them with the widths and, when edited, the fonts and row
 * height. Init must run before any other method.
 */
#include "session/print_layout.h"

#include "common/database.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace zelmar {

namespace {

// Font heights beyond this are no font anyone prints with: a broken row, not a wish.
constexpr int kMaxFontHeight = 400;

// Reads a numeric column that may be null, fractional, non-finite or out of range. Null and
// non-finite values give the fallback, and anything else is rounded and clamped: 12.6 gives 13,
// and with high 400 a stored 900 gives 400.
int storedInt(const Statement& st, int column, int fallback, int low, int high)
{
    if (st.isNull(column))
        return fallback;
    const double v = st.toDouble(column);
    if (!std::isfinite(v))
        return fallback;
    return int(std::clamp(std::round(v), double(low), double(high)));
}

} // namespace

void PrintLayoutEditor::Init(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    m_pcdm = pcdm;
    m_kldm = kldm;
    m_jhxz = jhxz;
    // Both vectors are cleared, so calling Init again for another track keeps nothing of the
    // previous one.
    m_fields.clear();
    m_order.clear();
    // The join keeps only catalogue fields that have a row for this track. XH sorts by its integer
    // value first and by text to break ties.
    Statement st(univ,
        QStringLiteral("SELECT upper(T_TDDZDSX.ZDDH), T_TDDZDSX.ZDMC, T_TDDZDSX.XH, upper(T_TDDZDSX.DMK), "
                       "upper(T_TDDZDSX.ZDLX), T_TDDZDXHKD.DYWZ, T_TDDZDXHKD.DYKD FROM T_TDDZDSX, T_TDDZDXHKD "
                       "WHERE T_TDDZDSX.ZDDH = T_TDDZDXHKD.ZDDH AND T_TDDZDXHKD.PCDM = ?1 "
                       "AND T_TDDZDXHKD.KLDM = ?2 AND T_TDDZDXHKD.JHXZ = ?3 "
                       "ORDER BY CAST(T_TDDZDSX.XH AS INTEGER), T_TDDZDSX.XH"));
    st.bindText(1, pcdm);
    st.bindText(2, kldm);
    st.bindText(3, jhxz);
    while (st.step()) {
        PrintLayoutField f;
        f.ZDDH = st.text(0);
        f.ZDMC = st.text(1);
        f.XH = st.text(2);
        f.DMK = st.text(3);
        f.ZDLX = st.text(4);
        // A null position means not printed (-1), and the clamp keeps a huge stored value inside
        // int so that comparisons with the field count stay exact.
        f.storedPosition = st.isNull(5) ? -1 : int(std::clamp<qint64>(st.toInt64(5), -1, 1 << 30));
        f.storedWidth = st.isNull(6) ? 0 : int(std::clamp<qint64>(st.toInt64(6), 0, 1 << 30));
        // A null or too small stored width is shown as 8, while storedWidth keeps the value read,
        // so Done sees the change and a stored 0 is rewritten as 8.
        f.width = std::clamp(f.storedWidth, kMinWidth, kMaxWidth);
        f.visible = f.storedPosition >= 0;
        m_fields.push_back(std::move(f));
    }
    // m_order starts as the identity, the catalogue order, before any reserved position is
    // applied.
    const int count = int(m_fields.size());
    for (int i = 0; i < count; ++i)
        m_order.push_back(i);
    // Reserved positions, the later field taking a position given twice; then each reserved
    // column moves to its position, positions in increasing order.
    std::map<int, int> reserved;
    // Only positions inside 0 to count-1 can be reserved; a larger one has no slot to move to.
    for (int i = 0; i < count; ++i) {
        const int position = m_fields[size_t(i)].storedPosition;
        if (position >= 0 && position < count)
            reserved[position] = i;
    }
    // Example with count 3, fields A at 2, B at -1 and C at 0: moving C to 0 gives C,A,B, then
    // moving A to 2 gives C,B,A, so each reserved column lands on its position and the rest fill
    // the gaps in catalogue order.
    for (const auto& [position, field] : reserved)
        moveTo(field, position);
    // Fields whose stored position is at or past count go to the end, keeping their relative
    // order; hidden fields (-1) satisfy the predicate and stay where they are.
    std::stable_partition(
        m_order.begin(), m_order.end(), [&](int f) { return m_fields[size_t(f)].storedPosition < count; });

    // Defaults first, so a missing row or a null column keeps the PrintSettings values; nothing
    // has been edited yet, hence the flag is cleared.
    m_settings = PrintSettings();
    m_settingsChanged = false;
    Statement fonts(univ,
        QStringLiteral("SELECT TitleFontName, TitleFontHeight, TableFontName, TableFontHeight, HeaderHeight "
                       "FROM t_print_tdd ORDER BY rowid LIMIT 1"));
    // Only the first row by rowid is read, the same row storeSettings updates through min(rowid).
    if (fonts.step()) {
        if (!fonts.isNull(0))
            m_settings.titleFontName = fonts.text(0);
        m_settings.titleFontHeight = storedInt(fonts, 1, m_settings.titleFontHeight, -kMaxFontHeight, kMaxFontHeight);
        if (!fonts.isNull(2))
            m_settings.tableFontName = fonts.text(2);
        m_settings.tableFontHeight = storedInt(fonts, 3, m_settings.tableFontHeight, -kMaxFontHeight, kMaxFontHeight);
        m_settings.rowHeight = storedInt(fonts, 4, m_settings.rowHeight, kMinRowHeight, kMaxRowHeight);
    }
}

int PrintLayoutEditor::displayPosition(int field) const
{
    // Linear search over m_order; -1 for an index not in it, which moveTo and the move methods
    // treat as nothing to do.
    const auto it = std::find(m_order.begin(), m_order.end(), field);
    return it == m_order.end() ? -1 : int(it - m_order.begin());
}

std::vector<PrintLayoutField> PrintLayoutEditor::printed() const
{
    std::vector<PrintLayoutField> out;
    for (int f : m_order) {
        if (m_fields[size_t(f)].visible)
            out.push_back(m_fields[size_t(f)]);
    }
    return out;
}

std::vector<PrintLayoutField> PrintLayoutEditor::hidden() const
{
    std::vector<PrintLayoutField> out;
    for (const PrintLayoutField& f : m_fields) {
        if (!f.visible)
            out.push_back(f);
    }
    return out;
}

int PrintLayoutEditor::printedWidth() const
{
    // Hidden columns do not count, although their widths are kept for when they are shown again.
    int total = 0;
    for (const PrintLayoutField& f : m_fields) {
        if (f.visible)
            total += f.width;
    }
    return total;
}

bool PrintLayoutEditor::apply(const QString& setting, QString* error)
{
    // With no '=' indexOf gives -1, left(-1) keeps the whole string, and the equals <= 0 test
    // rejects it; a leading '=' leaves an empty code and is rejected the same way. Every failure
    // writes through error, so it must point to a QString.
    const qsizetype equals = setting.indexOf(QLatin1Char('='));
    const QString code = setting.left(equals).trimmed().toUpper();
    const QStringList values = setting.mid(equals + 1).split(QLatin1Char(':'));
    // widthOk starts true so a setting without a width passes, while "A=2:" gives an empty width
    // that fails toInt and is rejected.
    bool positionOk = false, widthOk = true;
    const int position = values.value(0).trimmed().toInt(&positionOk);
    const int width = values.size() > 1 ? values.at(1).trimmed().toInt(&widthOk) : 0;
    if (equals <= 0 || values.size() > 2 || !positionOk || position < -1 || !widthOk
        || (values.size() > 1 && (width < kMinWidth || width > kMaxWidth))) {
        *error = QStringLiteral("“%1”不是 字段=位置[:宽度] (位置 -1 表示不打印, 宽度 %2 到 %3)")
                     .arg(setting)
                     .arg(kMinWidth)
                     .arg(kMaxWidth);
        return false;
    }
    const auto named
        = std::find_if(m_fields.begin(), m_fields.end(), [&](const PrintLayoutField& f) { return f.ZDDH == code; });
    if (named == m_fields.end()) {
        *error = QStringLiteral("本批次、科类、计划性质的投档单中没有字段 %1").arg(code);
        return false;
    }
    const int field = int(named - m_fields.begin());
    // The width is applied even when the position is -1, so "A=-1:120" both hides and resizes the
    // column.
    if (values.size() > 1)
        named->width = width;
    if (position < 0) {
        named->visible = false;
        return true;
    }
    // The place among the other printed columns: before the one now at that place, or after
    // the last of them.
    named->visible = false;
    std::vector<int> shown;
    for (int i = 0; i < int(m_order.size()); ++i) {
        if (m_fields[size_t(m_order[size_t(i)])].visible)
            shown.push_back(i);
    }
    named->visible = true;
    const int from = displayPosition(field);
    int to = 0;
    if (position < int(shown.size()))
        to = shown[size_t(position)];
    else if (!shown.empty())
        to = shown.back() + 1;
    // Example with A,B,C all printed and "A=1": shown is [1,2], to is 2 and from is 0; erasing A
    // shifts later indexes down, so moveTo gets 1 and the order becomes B,A,C with A at printed
    // place 1. With no other printed column, to stays 0.
    moveTo(field, to > from ? to - 1 : to);
    return true;
}

void PrintLayoutEditor::setVisible(int field, bool visible)
{
    // Only the flag changes; the column keeps its display index, so showing it again restores its
    // old place.
    if (field >= 0 && field < int(m_fields.size()))
        m_fields[size_t(field)].visible = visible;
}

bool PrintLayoutEditor::moveBeforePrevious(int field)
{
    const int from = displayPosition(field);
    // The from >= 0 test ends the loop at once for an unknown field. Moving to index i puts the
    // column just before the nearest printed one, and any hidden columns in between end up after
    // it.
    for (int i = from - 1; i >= 0 && from >= 0; --i) {
        if (m_fields[size_t(m_order[size_t(i)])].visible) {
            moveTo(field, i);
            return true;
        }
    }
    return false;
}

bool PrintLayoutEditor::moveAfterNext(int field)
{
    const int from = displayPosition(field);
    // Inserting at i after erasing from puts the column just after the next printed one: A,B,C
    // with A moved gives B,A,C.
    for (int i = from + 1; i < int(m_order.size()) && from >= 0; ++i) {
        if (m_fields[size_t(m_order[size_t(i)])].visible) {
            moveTo(field, i);
            return true;
        }
    }
    return false;
}

void PrintLayoutEditor::moveTo(int field, int position)
{
    const int from = displayPosition(field);
    if (from < 0)
        return;
    m_order.erase(m_order.begin() + from);
    // The position is clamped against the already shortened vector, so any value past the end
    // makes the column last.
    m_order.insert(m_order.begin() + std::clamp(position, 0, int(m_order.size())), field);
}

int PrintLayoutEditor::setWidth(int field, int width)
{
    // A bad index returns 0, which lies below every valid width.
    if (field < 0 || field >= int(m_fields.size()))
        return 0;
    return m_fields[size_t(field)].width = std::clamp(width, kMinWidth, kMaxWidth);
}

void PrintLayoutEditor::syncWith(const QStringList& gridFields)
{
    // Everything is hidden first, so a visible field inside the loop is one already placed earlier
    // in the grid list, and a repeated name keeps its first place. Columns not in the grid keep
    // their relative order after the grid's columns.
    for (PrintLayoutField& f : m_fields)
        f.visible = false;
    int position = 0;
    for (const QString& name : gridFields) {
        const QString code = name.toUpper();
        const auto it
            = std::find_if(m_fields.begin(), m_fields.end(), [&](const PrintLayoutField& f) { return f.ZDDH == code; });
        if (it == m_fields.end() || it->visible)
            continue;
        it->visible = true;
        moveTo(int(it - m_fields.begin()), position++);
    }
}

int PrintLayoutEditor::setRowHeight(int height)
{
    height = std::clamp(height, kMinRowHeight, kMaxRowHeight);
    // Only a real change marks the settings as changed, unlike the font setters, which always mark
    // them.
    if (height != m_settings.rowHeight) {
        m_settings.rowHeight = height;
        m_settingsChanged = true;
    }
    return height;
}

void PrintLayoutEditor::setTitleFont(const QString& name, int height)
{
    m_settings.titleFontName = name;
    m_settings.titleFontHeight = std::clamp(height, -kMaxFontHeight, kMaxFontHeight);
    m_settingsChanged = true;
}

bool PrintLayoutEditor::setTableFont(const QString& name, int height)
{
    // Only the size is compared: going from -12 to 12 returns false, while going from -12 to -16
    // returns true.
    const int before = std::abs(m_settings.tableFontHeight);
    m_settings.tableFontName = name;
    m_settings.tableFontHeight = std::clamp(height, -kMaxFontHeight, kMaxFontHeight);
    m_settingsChanged = true;
    return std::abs(m_settings.tableFontHeight) != before;
}

void PrintLayoutEditor::rescale(double ratio)
{
    // Zero, negative or non-finite ratios change nothing.
    if (!std::isfinite(ratio) || ratio <= 0)
        return;
    // Products are capped before lround so that a huge ratio cannot overflow int, and setRowHeight
    // raises values below 4. For example, a width of 100 at ratio 1.5 becomes 150.
    setRowHeight(int(std::lround(std::min(m_settings.rowHeight * ratio, double(kMaxRowHeight)))));
    for (PrintLayoutField& f : m_fields)
        f.width = std::clamp(int(std::lround(std::min(f.width * ratio, double(kMaxWidth)))), kMinWidth, kMaxWidth);
    // The settings are marked changed even when every value was already at a bound.
    m_settingsChanged = true;
}

void PrintLayoutEditor::storeSettings(Database& univ)
{
    // Updates the first row, the one Init reads, or inserts it when the table is empty.
    const bool haveRow = univ.scalar(QStringLiteral("SELECT count(*) FROM t_print_tdd")).toLongLong() > 0;
    Statement st(univ,
        haveRow ? QStringLiteral("UPDATE t_print_tdd SET TitleFontName = ?1, TitleFontHeight = ?2, "
                                 "TableFontName = ?3, TableFontHeight = ?4, HeaderHeight = ?5 "
                                 "WHERE rowid = (SELECT min(rowid) FROM t_print_tdd)")
                : QStringLiteral("INSERT INTO t_print_tdd (TitleFontName, TitleFontHeight, TableFontName, "
                                 "TableFontHeight, HeaderHeight) VALUES (?1, ?2, ?3, ?4, ?5)"));
    st.bindText(1, m_settings.titleFontName.left(32));
    st.bindInt64(2, m_settings.titleFontHeight);
    st.bindText(3, m_settings.tableFontName.left(32));
    st.bindInt64(4, m_settings.tableFontHeight);
    st.bindInt64(5, m_settings.rowHeight);
    st.exec();
}

bool PrintLayoutEditor::Done(Database& univ, bool allTracks)
{
    // Without the filter, parameters 3 to 5 are never bound, and each update reaches every track's
    // row for that field code.
    const QString track = allTracks ? QString() : QStringLiteral(" AND PCDM = ?3 AND KLDM = ?4 AND JHXZ = ?5");
    Transaction transaction(univ);
    // IS NOT also matches a NULL column, so nulls get replaced while equal values are left
    // untouched. upper() on the stored code matches the upper-cased ZDDH read by Init.
    Statement position(
        univ, QStringLiteral("UPDATE T_TDDZDXHKD SET DYWZ = ?1 WHERE DYWZ IS NOT ?1 AND upper(ZDDH) = ?2") + track);
    Statement width(
        univ, QStringLiteral("UPDATE T_TDDZDXHKD SET DYKD = ?1 WHERE DYKD IS NOT ?1 AND upper(ZDDH) = ?2") + track);
    bool changed = false;
    // Places count only printed columns in display order: A printed, B hidden, C printed gives A
    // 0, B -1 and C 1.
    std::vector<int> places(m_fields.size(), -1);
    int next = 0;
    for (int f : m_order) {
        if (m_fields[size_t(f)].visible)
            places[size_t(f)] = next++;
    }
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const PrintLayoutField& f = m_fields[i];
        for (Statement* st : { &position, &width }) {
            st->bindInt64(1, st == &position ? places[i] : f.width);
            st->bindText(2, f.ZDDH);
            if (!allTracks) {
                st->bindText(3, m_pcdm);
                st->bindText(4, m_kldm);
                st->bindText(5, m_jhxz);
            }
            st->exec();
            // Resetting lets both prepared statements be rebound for the next field inside the
            // same transaction.
            st->reset();
        }
        // The comparison is with what Init read for the open track, even when allTracks also
        // writes other tracks.
        changed = changed || f.storedPosition != places[i] || f.storedWidth != f.width;
    }
    if (m_settingsChanged)
        storeSettings(univ);
    transaction.commit();
    // The in-memory stored values are updated only after the commit, so an exception leaves them
    // as read and a second Done sees the same differences.
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i].storedPosition = places[i];
        m_fields[i].storedWidth = m_fields[i].width;
    }
    m_settingsChanged = false;
    return changed;
}

} // namespace zelmar
