// The text of one grid cell (GetTddFieldStr): codes decoded into names, flags into 是/否,
// preference slots into majors, grade values into grade texts. Everything comes from the
// examinee items and the detached grid query; nothing here touches the database.
#include "session/grid_texts.h"

#include "common/states.h"
#include "session/code_tables.h"

#include <algorithm>
#include <cmath>

namespace zelmar {

namespace {

const QString kYes = QStringLiteral("是");
const QString kNo = QStringLiteral("否");

QString withCode(bool showCodes, const QString& v, const QString& text)
{
    // With codes shown, the raw value comes before the decoded text, separated by one space.
    return showCodes ? v + QLatin1Char(' ') + text : text;
}

// Trailing blanks only: a padded one-character code keeps its leading blank.
QString trimRight(const QString& v)
{
    qsizetype n = v.size();
    while (n > 0 && v.at(n - 1).isSpace())
        --n;
    return v.left(n);
}

} // namespace

QString columnValueText(
    const TCodeTables& codes, const TKVColumnRec& column, const QString& v, bool isNull, double number, bool numberOk)
{
    const bool showCodes = codes.ShowCodes;
    // Dispatches on the column's type letter; A, K, S and X show the stored value unchanged.
    switch (column.ColType.toLatin1()) {
    case 'A':
    case 'K':
    case 'S':
    case 'X':
        return v;
    case 'C': {
        // A code missing from its table falls back to the raw value.
        const int id = codes.GetDMId(column.DMTableIndex, v);
        if (id < 0)
            return v;
        return withCode(showCodes, v, codes.GetDMMC(column.DMTableIndex, id));
    }
    case 'D':
        // D shows the yes text unless the value is the Off flag, and Y only when it is the On
        // flag, so an empty or unknown value reads yes under D and no under Y.
        return withCode(showCodes, v, !is(v, Flag::Off) ? kYes : kNo);
    case 'Y':
        return withCode(showCodes, v, is(v, Flag::On) ? kYes : kNo);
    case 'N':
        // Without a grade table the raw value is shown; with one, a NULL or non-numeric value is
        // blank.
        if (column.DMTableIndex < 0)
            return v;
        if (isNull || !numberOk)
            return QString();
        // The value is rounded and clamped to [-1, 2e9] before the int cast, so an out-of-range
        // double cannot overflow it; 3.6 becomes 4.
        return codes.GetRankDesc(column.DMTableIndex, int(std::clamp(std::round(number), -1.0, 2.0e9)));
    case 'R':
        return codes.GetRankSetDesc(column.DMTableIndex, v);
    case 'T': {
        const QString trimmed = trimRight(v);
        QString names;
        if (column.DMTableIndex == kScoreItemTable) {
            // Score item codes are two characters in three-character slots: "AB CD" yields "AB" at
            // 0 and "CD" at 3. A trailing lone character fails the i + 2 check and is skipped.
            for (qsizetype i = 0; i + 2 <= trimmed.size(); i += 3) {
                const int id = codes.GetDMId(column.DMTableIndex, trimmed.mid(i, 2));
                if (id >= 0)
                    names += codes.GetDMMC(column.DMTableIndex, id) + QLatin1Char(' ');
            }
        } else {
            // Other tables take one code per character.
            for (const QChar c : trimmed) {
                const int id = codes.GetDMId(column.DMTableIndex, QString(c));
                if (id >= 0)
                    names += codes.GetDMMC(column.DMTableIndex, id) + QLatin1Char(' ');
            }
        }
        return showCodes ? trimmed + QLatin1Char(' ') + names : names;
    }
    default:
        return QString();
    }
}

bool valueOnlyType(QChar type)
{
    // These types are rendered by columnValueText from the query value alone; every other type
    // needs the examinee item.
    return QStringLiteral("ACDKNRSTXY").contains(type);
}

QString TrackLists::ObedienceText(const TKSItem& ks) const
{
    const QStringView fc = m_fieldZytjfc >= 0 ? LQGridQuery.textView(m_fieldZytjfc, ks.KsId) : QStringView();
    // m is one less than ZyLbMcCount, never negative, and caps how many flag characters are read.
    const qsizetype m = std::max(0, m_main.Codes().ZyLbMcCount() - 1);
    const qsizetype k = std::min(m, fc.size());
    QString positions;
    for (qsizetype i = 0; i < k; ++i) {
        // Collects the 1-based positions whose flag disagrees with IsMoreZyLbFc. With IsMoreZyLbFc
        // true, flags "101" and m = 3 give "2", which goes into the exception form.
        if ((fc.at(i) == QLatin1Char('1')) != ks.IsMoreZyLbFc)
            positions += QString::number(i + 1) + QLatin1Char(',');
    }
    if (!positions.isEmpty()) {
        positions.chop(1);
        return ks.IsMoreZyLbFc ? QStringLiteral("除") + positions + QStringLiteral("外服从")
                               : positions + QStringLiteral("服从");
    }
    return ks.IsMoreZyLbFc ? QStringLiteral("都服从") : QStringLiteral("都不服从");
}

QString TrackLists::GetTddFieldStr(const TKSItem& ks, const TKVColumnRec& column) const
{
    const TCodeTables& codes = m_main.Codes();
    const bool showCodes = codes.ShowCodes;
    const int f = column.MainField;
    // KsId is the examinee's row in LQGridQuery, independent of its place in the sorted list
    // (KsIndex).
    const int row = ks.KsId;
    const QChar type = column.ColType;
    if (valueOnlyType(type)) {
        if (f < 0)
            return QString();
        const bool isNull = LQGridQuery.isNull(f, row);
        bool ok = false;
        const double number
            = type == QLatin1Char('N') && column.DMTableIndex >= 0 ? LQGridQuery.number(f, row, &ok) : 0;
        return columnValueText(codes, column, LQGridQuery.text(f, row), isNull, number, ok);
    }
    switch (type.toLatin1()) {
    case 'B':
        return QString::number(ks.TDDBH);
    case 'F':
        return ObedienceText(ks);
    case 'H': {
        // A failed examinee gets a fixed text; otherwise the non-blank codes of slots 1 to 6 are
        // joined with commas, and slot 0 is never read.
        if (!ks.TjjlHg)
            return QStringLiteral("不合格");
        QStringList parts;
        for (int n = 1; n <= 6; ++n) {
            const QString& code = ks.TjSxDm[size_t(n)];
            if (!code.trimmed().isEmpty())
                parts << code;
        }
        return parts.join(QLatin1Char(','));
    }
    case 'I':
        // KsIndex is 0-based and is shown 1-based.
        return QString::number(ks.KsIndex + 1);
    case 'J':
        switch (column.Tag) {
        case 0:
            // Scores at or below kMissingScore show blank.
            return ks.ZyytJzCj <= kMissingScore ? QString() : shortestNumberText(ks.ZyytJzCj);
        case 1:
            return ks.ZyytTddwDxCj <= kMissingScore ? QString() : shortestNumberText(ks.ZyytTddwDxCj);
        case 2:
            return ks.FjBjRankPermDesc;
        case 3:
            return ks.ZyytRankPermDesc;
        default:
            return QString();
        }
    case 'W': {
        // TDDW columns use ks.Tddw and other W columns use DqTddw; an index outside
        // CurrentTDDWTable falls back to the stored text.
        const int unit = column.Name == QLatin1String("TDDW") ? ks.Tddw : ks.DqTddw;
        if (unit < 0 || unit >= int(CurrentTDDWTable.size()))
            return f < 0 ? QString() : LQGridQuery.text(f, row);
        const TCurrentTDDWItem& u = CurrentTDDWTable[size_t(unit)];
        return showCodes ? u.TDDWDM + QLatin1Char(' ') + u.TDDWMC : u.TDDWMC;
    }
    case 'Z': {
        const int tag = column.Tag;
        // Tag 0 is the admitted major, -1 is YTZyId, and 1 to 6 are preference slots; any other
        // tag is blank.
        if (tag < -1 || tag > 6)
            return QString();
        // With ZhiYuanXh 0, slot 1 shows the obedience text after a marker and slots 2 to 6 are
        // blank.
        if (ks.ZhiYuanXh == 0 && tag >= 1)
            return tag == 1 ? QStringLiteral("◆") + ObedienceText(ks) : QString();
        const int id = tag == 0 ? ks.LqZyId : (tag == -1 ? ks.YTZyId : ks.ZyId[size_t(tag)]);
        if (id < 0 || id >= int(JhTable.size()))
            return QString();
        const TJHItem& jh = *JhTable[size_t(id)];
        // Ids below JhRecCount are real plan rows; in the admitted column the id equal to
        // JhRecCount shows a fixed text instead of a major, and other ids at or above it show the
        // name without codes.
        const bool real = id < JhRecCount;
        if (tag == 0 && id == JhRecCount)
            return QStringLiteral("退档");
        QString text = showCodes && real ? jh.GetTDDW_ZYDH() + QLatin1Char(' ') + jh.Zymc : jh.Zymc;
        // For a real admitted major, ZyXh is prefixed, with blanks in its place when it is 0.
        if (tag == 0 && real) {
            if (showCodes)
                text = (ks.ZyXh == 0 ? QStringLiteral("  ") : QString::number(ks.ZyXh) + QLatin1Char(' ')) + text;
            else
                text = (ks.ZyXh == 0 ? QStringLiteral(" ") : QString::number(ks.ZyXh)) + text;
        }
        return text;
    }
    default:
        return QString();
    }
}

} // namespace zelmar
