/*
 * Turns a field layout into the grid's column list and the set of T_TDD columns the grid query
 * fetches, and writes resized widths back. A layout comes from a track's rows of t_tddzdxhkd
 * joined to the catalogue (readTrackLayout) or from the catalogue's own per-screen columns
 * (readCatalogueLayout). buildGridLayout merges fixed, rank, numbered and layout fields, keeps
 * only those T_TDD has, and derives each column's type data. Once the query is open,
 * bindMainFields maps columns to its fields. Widths convert between 96-dpi layout units and screen
 * pixels.
 */
#include "session/examinee_fields.h"

#include "common/column_types.h"
#include "common/database.h"
#include "common/screen_class.h"
#include "session/code_tables.h"

#include <QSet>

#include <algorithm>

namespace zelmar {

namespace {

// Fields the grid query always fetches: what the examinee items are made of.
const char* const kFixedFields[] = { "ksh", "xm", "zyytjzcj", "zyytfjcj", "zyhg", "tjhg", "tdzy", "tddw", "dqtddw",
    "zyzytj", "lqzy", "ytzy", "tdyydm", "lqfs", "kszt", "sdbz", "tjjldm", "bh", "zytjfc" };
// Added to the wanted set only when the code tables report rank score support.
const char* const kRankFields[] = { "zyytdjlx", "zyytdj", "zyytdjpx", "zyytfjdjlx", "zyytfjdj" };

// Layout types whose field is read from T_TDD as it is.
bool fetchedType(QChar type)
{
    // Only types A, C, D, N, R, S, T and Y add their field to the query. Other types, and the null
    // type of an empty ZDLX, do not.
    return QStringLiteral("ACDNRSTY").contains(type);
}

// Codes and types are upper-cased so later comparisons with upper-case literals match. The width
// is clamped to 0..10000, so a stored value can never give a negative or huge column.
std::vector<LayoutRow> readLayout(Statement& st)
{
    std::vector<LayoutRow> rows;
    while (st.step()) {
        LayoutRow r;
        r.WZSY = int(st.toInt64(0));
        r.ZDDH = st.text(1).toUpper();
        r.ZDMC = st.text(2);
        r.DMK = st.text(3).toUpper();
        r.ZDLX = st.text(4).toUpper();
        r.KD = int(std::clamp<qint64>(st.toInt64(5), 0, 10000));
        rows.push_back(r);
    }
    return rows;
}

GridQuery::Kind kindOf(const QString& declaredType)
{
    switch (parseDeclaredType(declaredType).kind) {
    case ColumnKind::Integer:
    case ColumnKind::Real:
        return GridQuery::Kind::Number;
    case ColumnKind::DateTime:
        return GridQuery::Kind::Date;
    default:
        return GridQuery::Kind::Text;
    }
}

} // namespace

// Track codes are bound as parameters rather than spliced into the SQL. Rows with a negative WZSY
// are left out.
std::vector<LayoutRow> readTrackLayout(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    Statement st(univ,
        QStringLiteral("SELECT t_tddzdxhkd.WZSY, t_tddzdsx.ZDDH, ZDMC, DMK, ZDLX, KD "
                       "FROM t_tddzdsx, t_tddzdxhkd "
                       "WHERE t_tddzdsx.ZDDH = t_tddzdxhkd.ZDDH AND t_tddzdxhkd.WZSY >= 0 "
                       "AND PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                       "ORDER BY t_tddzdxhkd.WZSY"));
    st.bindText(1, pcdm);
    st.bindText(2, kldm);
    st.bindText(3, jhxz);
    return readLayout(st);
}

std::vector<LayoutRow> readCatalogueLayout(Database& univ, int screenClass, bool rankScores, bool everyField)
{
    // The screen class is clamped to 0..3 before indexing ScreenWidths. With width w and rank
    // scores, the columns read are WZSY<w>_rank and QSKD<w>_rank.
    const int width = ScreenWidths[std::clamp(screenClass, 0, 3)];
    const QString suffix = rankScores ? QStringLiteral("_rank") : QString();
    const QString position = QStringLiteral("WZSY%1%2").arg(width).arg(suffix);
    const QString kd = QStringLiteral("QSKD%1%2").arg(width).arg(suffix);
    // "WHERE 1" lets each condition be appended with " AND". With everyField, the position column
    // is the constant 0, so all catalogue rows come back in XH order, still subject to the
    // rank_only filter.
    QString sql = QStringLiteral("SELECT %1, ZDDH, ZDMC, DMK, ZDLX, %2 FROM t_tddzdsx WHERE 1")
                      .arg(everyField ? QStringLiteral("0") : quotedIdentifier(position), quotedIdentifier(kd));
    if (!everyField)
        sql += QStringLiteral(" AND %1 >= 0").arg(quotedIdentifier(position));
    // Drops rows flagged rank_only = '1'; through coalesce, a NULL flag counts as not set.
    if (!rankScores)
        sql += QStringLiteral(" AND coalesce(rank_only, '') <> '1'");
    sql += everyField ? QStringLiteral(" ORDER BY XH")
                      : QStringLiteral(" ORDER BY %1, XH").arg(quotedIdentifier(position));
    Statement st(univ, sql);
    return readLayout(st);
}

GridLayout buildGridLayout(
    const std::vector<LayoutRow>& layout, const TCodeTables& codes, const std::vector<TddColumn>& tddColumns)
{
    GridLayout g;
    // The wanted field set, case ignored.
    QStringList wanted;
    for (const char* f : kFixedFields)
        wanted << QString::fromLatin1(f);
    if (codes.RankScoreSupported) {
        for (const char* f : kRankFields)
            wanted << QString::fromLatin1(f);
    }
    // Adds the six numbered trios ZYDH<n>, TDDWDM<n> and ZYSXDM<n> after the fixed and rank fields
    // and before the layout's own fields.
    for (int n = 1; n <= 6; ++n) {
        wanted << QStringLiteral("ZYDH%1").arg(n) << QStringLiteral("TDDWDM%1").arg(n)
               << QStringLiteral("ZYSXDM%1").arg(n);
    }
    // Upper-cased layout field names, kept so a missing one can be reported. Missing fixed, rank
    // or numbered fields are dropped without a warning.
    QSet<QString> fromLayout;
    for (const LayoutRow& r : layout) {
        const QChar type = r.ZDLX.isEmpty() ? QChar() : r.ZDLX.at(0);
        if (fetchedType(type)) {
            wanted << r.ZDDH;
            fromLayout.insert(r.ZDDH.toUpper());
        }
    }
    // Keep only what T_TDD has, under its stored name.
    QSet<QString> seen;
    std::vector<std::pair<QString, GridQuery::Kind>> fields;
    for (const QString& w : wanted) {
        const QString key = w.toUpper();
        // Duplicates are dropped ignoring case, and the first occurrence wins.
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // Matching ignores case, but the query uses T_TDD's own spelling. A stored name that is
        // not a plain identifier is treated like a missing one.
        const auto it = std::find_if(tddColumns.begin(), tddColumns.end(),
            [&](const TddColumn& c) { return c.name.compare(w, Qt::CaseInsensitive) == 0; });
        if (it == tddColumns.end() || !isPlainIdentifier(it->name)) {
            if (fromLayout.contains(key))
                g.warnings << key;
            continue;
        }
        fields.emplace_back(it->name, kindOf(it->declaredType));
    }
    // Sorting ignoring case makes the field list independent of layout order. Kinds are pushed in
    // the same order, so fields[i] and kinds[i] stay paired.
    std::sort(fields.begin(), fields.end(),
        [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    for (const auto& f : fields) {
        g.fields << f.first;
        g.kinds.push_back(f.second);
    }

    // Every layout row becomes a column, including unfetched types and fields T_TDD lacks.
    for (const LayoutRow& r : layout) {
        TKVColumnRec c;
        c.Name = r.ZDDH.toUpper();
        c.Desc = r.ZDMC;
        c.ColType = r.ZDLX.isEmpty() ? QChar() : r.ZDLX.at(0).toUpper();
        c.DefaultWidth = r.KD;
        const char type = c.ColType.toLatin1();
        switch (type) {
        case 'J':
            // J sub-kinds: ZYYTJZCJ gives 0, ZYYTDXJZCJ 1, ZYYTDJ 3, and any other name 2.
            c.Tag = c.Name == QLatin1String("ZYYTJZCJ") ? 0
                : c.Name == QLatin1String("ZYYTDXJZCJ") ? 1
                : c.Name == QLatin1String("ZYYTDJ")     ? 3
                                                        : 2;
            break;
        case 'Z':
            // Z sub-kinds, which sortCurrentList uses: LQZY gives 0, YTZY -1, ZYDH1..ZYDH6 their
            // digit, and anything else -2.
            if (c.Name == QLatin1String("LQZY")) {
                c.Tag = 0;
            } else if (c.Name == QLatin1String("YTZY")) {
                c.Tag = -1;
            } else if (c.Name.size() == 5 && c.Name.startsWith(QLatin1String("ZYDH"))
                && c.Name.at(4) >= QLatin1Char('1') && c.Name.at(4) <= QLatin1Char('6')) {
                c.Tag = c.Name.at(4).digitValue();
            } else {
                c.Tag = -2; // no plan item to show
            }
            break;
        case 'N':
            // The code after the five-letter "GKCJX" prefix is looked up in the score item table
            // and mapped to its course rank id. An unknown code, or a row past CourseRankIdArray,
            // gives -1.
            if (codes.RankScoreSupported && c.Name.startsWith(QLatin1String("GKCJX"))) {
                const int row = codes.GetDMId(kScoreItemTable, c.Name.mid(5));
                c.DMTableIndex
                    = row >= 0 && row < int(codes.CourseRankIdArray.size()) ? codes.CourseRankIdArray[size_t(row)] : -1;
            }
            break;
        case 'R':
            // An R column named DJJH<x> takes the rank id of x; any other R column gets -1.
            c.DMTableIndex = c.Name.startsWith(QLatin1String("DJJH")) ? codes.GetRankId(c.Name.mid(4)) : -1;
            break;
        case 'C':
        case 'T':
            c.DMTableIndex = TCodeTables::GetDMTableIndex(r.DMK);
            break;
        default:
            break;
        }
        // With several K columns, the last one's index is kept.
        if (c.ColType == QLatin1Char('K'))
            g.sortColIndex = int(g.columns.size());
        g.columns.push_back(c);
    }
    return g;
}

QString gridQuerySql(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& f : fields)
        quoted << quotedIdentifier(f);
    // The statement has three parameters for the track's PCDM, KLDM and JHXZ, which must be bound
    // before stepping.
    return QStringLiteral("SELECT ") + quoted.join(QLatin1Char(','))
        + QStringLiteral(" FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 ORDER BY KSH");
}

void bindMainFields(std::vector<TKVColumnRec>& columns, const GridQuery& query)
{
    // Every Z column reads ZYTJFC, whatever its own name; every other column reads the field named
    // after it.
    const int obedience = query.fieldIndex(QStringLiteral("ZYTJFC"));
    for (TKVColumnRec& c : columns)
        c.MainField = c.ColType == QLatin1Char('Z') ? obedience : query.fieldIndex(c.Name);
}

// Scales 96-dpi layout units to the screen: width 100 at 144 dpi gives 150 pixels, or 166 for the
// first column. A non-positive ppi counts as 96, and the product is computed in 64 bits.
int gridColumnPixels(int layoutWidth, int pixelsPerInch, bool firstColumn)
{
    const int ppi = pixelsPerInch > 0 ? pixelsPerInch : 96;
    return std::max(1, int(qint64(layoutWidth) * ppi / 96)) + (firstColumn ? 16 : 0);
}

// Inverse of gridColumnPixels with truncation: 166 first-column pixels at 144 dpi give
// (166-16)*96/144 = 100. A round trip can lose a unit: 101 becomes 151 pixels, which comes back as
// 100. Results below 2, negatives included, become 1.
int layoutColumnWidth(int pixels, int pixelsPerInch, bool firstColumn)
{
    const int ppi = pixelsPerInch > 0 ? pixelsPerInch : 96;
    const int width = int(qint64(pixels - (firstColumn ? 16 : 0)) * 96 / ppi);
    return width < 2 ? 1 : width;
}

void saveLayoutWidths(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const std::vector<TKVColumnRec>& columns, const std::vector<int>& pixels, int pixelsPerInch)
{
    Transaction t(univ);
    Statement st(univ,
        QStringLiteral("UPDATE T_TDDZDXHKD SET KD = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4 AND ZDDH = ?5"));
    // Writes only as many columns as both lists hold. pixels[i] belongs to columns[i], and entry 0
    // is converted as the first column.
    for (size_t i = 0; i < columns.size() && i < pixels.size(); ++i) {
        // One prepared statement is reset and rebound for each column; all updates commit
        // together.
        st.reset();
        st.bindInt64(1, layoutColumnWidth(pixels[i], pixelsPerInch, i == 0));
        st.bindText(2, pcdm);
        st.bindText(3, kldm);
        st.bindText(4, jhxz);
        st.bindText(5, columns[i].Name);
        st.exec();
    }
    t.commit();
}

} // namespace zelmar
