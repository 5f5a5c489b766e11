// The field layout editor's lists and the one transaction that writes them back.
#include "session/field_layout.h"

#include "common/database.h"
#include "common/states.h"
#include "session/examinee_fields.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace zelmar {

namespace {

// Reads one list of the track's layout, joined to T_TDDZDSX for caption, catalogue order and
// mandatory flag: shown fields (WZSY >= 0) in position order, or hidden ones (WZSY < 0) in
// catalogue order. A row whose WZSY is NULL meets neither condition and lands in neither list.
std::vector<LayoutField> readFields(
    Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz, bool shown)
{
    Statement st(univ,
        QStringLiteral("SELECT T_TDDZDSX.ZDMC, T_TDDZDSX.ZDDH, T_TDDZDSX.XH, T_TDDZDSX.BX, T_TDDZDXHKD.WZSY "
                       "FROM T_TDDZDSX, T_TDDZDXHKD "
                       "WHERE T_TDDZDXHKD.PCDM = ?1 AND T_TDDZDXHKD.KLDM = ?2 AND T_TDDZDXHKD.JHXZ = ?3 AND "
                       "T_TDDZDXHKD.ZDDH = T_TDDZDSX.ZDDH AND ")
            + (shown ? QStringLiteral("T_TDDZDXHKD.WZSY >= 0 ORDER BY T_TDDZDXHKD.WZSY")
                     : QStringLiteral("T_TDDZDXHKD.WZSY < 0 ORDER BY T_TDDZDSX.XH")));
    st.bindText(1, pcdm);
    st.bindText(2, kldm);
    st.bindText(3, jhxz);
    std::vector<LayoutField> fields;
    while (st.step()) {
        LayoutField f;
        f.ZDMC = st.text(0);
        f.ZDDH = st.text(1);
        f.XH = st.text(2);
        f.BX = is(st.text(3), Flag::On);
        // A NULL position is held as -1, the same value hidden fields carry.
        f.WZSY = st.isNull(4) ? -1 : int(st.toInt64(4));
        fields.push_back(std::move(f));
    }
    return fields;
}

} // namespace

void FieldLayoutEditor::Init(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    m_pcdm = pcdm;
    m_kldm = kldm;
    m_jhxz = jhxz;
    m_hidden = readFields(univ, pcdm, kldm, jhxz, false);
    m_shown = readFields(univ, pcdm, kldm, jhxz, true);
    // Sorts on XH ignoring case; the sort is stable, so fields with equal XH keep the order the
    // query returned.
    sortHidden();
}

void FieldLayoutEditor::sortHidden()
{
    std::stable_sort(m_hidden.begin(), m_hidden.end(),
        [](const LayoutField& a, const LayoutField& b) { return a.XH.compare(b.XH, Qt::CaseInsensitive) < 0; });
}

int FieldLayoutEditor::add(int from, int before)
{
    if (from < 0 || from >= int(m_hidden.size()))
        return -1;
    LayoutField f = std::move(m_hidden[size_t(from)]);
    m_hidden.erase(m_hidden.begin() + from);
    // An out-of-range `before` appends: with 3 shown fields, before = 7 or -1 gives position 3.
    const int at = before < 0 || before > int(m_shown.size()) ? int(m_shown.size()) : before;
    m_shown.insert(m_shown.begin() + at, std::move(f));
    return at;
}

int FieldLayoutEditor::remove(int from)
{
    // Refusing BX fields here is what keeps mandatory fields in the shown list.
    if (from < 0 || from >= int(m_shown.size()) || m_shown[size_t(from)].BX)
        return -1;
    const QString zddh = m_shown[size_t(from)].ZDDH;
    m_hidden.push_back(std::move(m_shown[size_t(from)]));
    m_shown.erase(m_shown.begin() + from);
    sortHidden();
    // The field is looked up again by code because sortHidden may have moved it away from the end.
    return hiddenIndex(zddh);
}

int FieldLayoutEditor::move(int from, int to)
{
    if (from < 0 || from >= int(m_shown.size()))
        return -1;
    const int last = int(m_shown.size()) - 1;
    // The target is clamped to the last index: with 4 shown fields, to = -1 or 9 gives 3. Erasing
    // first and then inserting at target works because target indexes the list as it stands after
    // the move.
    const int target = to < 0 || to > last ? last : to;
    if (target == from)
        return from;
    LayoutField f = std::move(m_shown[size_t(from)]);
    m_shown.erase(m_shown.begin() + from);
    m_shown.insert(m_shown.begin() + target, std::move(f));
    return target;
}

int FieldLayoutEditor::shownIndex(const QString& zddh) const
{
    for (size_t i = 0; i < m_shown.size(); ++i)
        if (m_shown[i].ZDDH.compare(zddh, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int FieldLayoutEditor::hiddenIndex(const QString& zddh) const
{
    for (size_t i = 0; i < m_hidden.size(); ++i)
        if (m_hidden[i].ZDDH.compare(zddh, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

bool FieldLayoutEditor::setShown(const QStringList& fields, QString* error)
{
    // Everything back to hidden but the mandatory fields, then the named ones in order.
    FieldLayoutEditor next = *this;
    // The work is done on a copy, so a failure returns without touching *this. Removing from the
    // end keeps the remaining indices valid; remove skips mandatory fields, so they stay shown in
    // their relative order.
    for (int i = int(next.m_shown.size()) - 1; i >= 0; --i)
        next.remove(i);
    int position = 0;
    for (const QString& name : fields) {
        const QString zddh = name.trimmed();
        if (zddh.isEmpty())
            continue;
        // A hidden field is inserted at the next position; a mandatory one is already shown and is
        // moved there instead. Example: shown [A (BX), B], fields "B,A": after the reset shown is
        // [A]; B is added at 0, giving [B, A]; A sits at 1, not before position 1, so it is moved
        // to 1.
        const int hiddenAt = next.hiddenIndex(zddh);
        if (hiddenAt >= 0) {
            next.add(hiddenAt, position++);
            continue;
        }
        const int shownAt = next.shownIndex(zddh);
        if (shownAt < 0) {
            if (error)
                *error = QStringLiteral("the track's layout has no field \"%1\"").arg(zddh);
            return false;
        }
        // A shown field already before `position` was placed by an earlier name, so this name
        // repeats it.
        if (shownAt < position) {
            if (error)
                *error = QStringLiteral("field \"%1\" is named twice").arg(zddh);
            return false;
        }
        next.move(shownAt, position++);
    }
    *this = std::move(next);
    return true;
}

bool FieldLayoutEditor::Done(Database& univ, bool allTracks, const std::vector<GridWidth>& widths, int pixelsPerInch)
{
    bool changed = false;
    // Positions are compared with those Init read; when nothing differs and only this track is
    // asked for, no transaction is opened.
    for (const LayoutField& f : m_hidden)
        changed = changed || f.WZSY >= 0;
    for (size_t i = 0; i < m_shown.size(); ++i)
        changed = changed || m_shown[i].WZSY != int(i);
    if (!changed && !allTracks)
        return false;

    Transaction t(univ);
    if (!allTracks) {
        // The WZSY <> ?1 condition skips rows that already hold the position, so only differing
        // rows are written.
        Statement st(univ,
            QStringLiteral("UPDATE T_TDDZDXHKD SET WZSY = ?1 WHERE WZSY <> ?1 AND ZDDH = ?2 "
                           "AND PCDM = ?3 AND KLDM = ?4 AND JHXZ = ?5"));
        auto write = [&](const LayoutField& f, int position) {
            st.bindInt64(1, position);
            st.bindText(2, f.ZDDH);
            st.bindText(3, m_pcdm);
            st.bindText(4, m_kldm);
            st.bindText(5, m_jhxz);
            st.exec();
        };
        for (const LayoutField& f : m_hidden)
            if (f.WZSY >= 0)
                write(f, -1);
        for (size_t i = 0; i < m_shown.size(); ++i)
            if (m_shown[i].WZSY != int(i))
                write(m_shown[i], int(i));
    } else {
        // Every track: one pass over the layout table through a list of the new positions.
        univ.execScript(QStringLiteral(
            "CREATE TEMP TABLE IF NOT EXISTS layout_positions (ZDDH TEXT COLLATE NOCASE PRIMARY KEY, WZSY INTEGER, "
            "KD INTEGER);"
            "DELETE FROM layout_positions;"));
        // The temp table is keyed on ZDDH with NOCASE, so INSERT OR REPLACE keeps one row per code
        // whatever its case; it may survive from an earlier call, hence the DELETE in the script
        // above.
        Statement put(
            univ, QStringLiteral("INSERT OR REPLACE INTO layout_positions (ZDDH, WZSY, KD) VALUES (?1, ?2, ?3)"));
        QHash<QString, int> kd;
        // Widths are keyed by upper-cased code, so the lookup in `add` ignores case; only the
        // first width gets true as layoutColumnWidth's third argument.
        for (size_t i = 0; i < widths.size(); ++i)
            kd.insert(widths[i].ZDDH.toUpper(), layoutColumnWidth(widths[i].pixels, pixelsPerInch, i == 0));
        auto add = [&](const LayoutField& f, int position) {
            put.bindText(1, f.ZDDH);
            put.bindInt64(2, position);
            const auto w = kd.constFind(f.ZDDH.toUpper());
            if (w == kd.cend())
                put.bindNull(3);
            else
                put.bindInt64(3, *w);
            put.exec();
        };
        for (const LayoutField& f : m_hidden)
            add(f, -1);
        for (size_t i = 0; i < m_shown.size(); ++i)
            add(m_shown[i], int(i));
        // There is no PCDM, KLDM or JHXZ condition: every track's layout row with the code takes
        // the new position.
        univ.exec(QStringLiteral(
            "UPDATE T_TDDZDXHKD SET WZSY = p.WZSY FROM layout_positions p "
            "WHERE T_TDDZDXHKD.ZDDH = p.ZDDH AND (T_TDDZDXHKD.WZSY IS NULL OR T_TDDZDXHKD.WZSY <> p.WZSY)"));
        univ.exec(QStringLiteral("UPDATE T_TDDZDXHKD SET KD = p.KD FROM layout_positions p "
                                 "WHERE T_TDDZDXHKD.ZDDH = p.ZDDH AND p.KD IS NOT NULL AND (T_TDDZDXHKD.KD IS NULL OR "
                                 "T_TDDZDXHKD.KD <> p.KD)"));
        univ.exec(QStringLiteral("DELETE FROM layout_positions"));
    }
    // If anything before the commit throws, the loops below never run, so WZSY still matches the
    // database and a later Done computes the same changes again.
    t.commit();
    // Memory follows the database only now.
    for (LayoutField& f : m_hidden)
        f.WZSY = -1;
    for (size_t i = 0; i < m_shown.size(); ++i)
        m_shown[i].WZSY = int(i);
    // With allTracks this still reports only whether the open track's positions differed, although
    // the write went ahead either way.
    return changed;
}

} // namespace zelmar
