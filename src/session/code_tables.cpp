/*
 * Loads the session's code tables from the university and shared databases and answers lookups on
 * them. ReadRankVocabulary relies on RankScoreSupported and the code strings from ReadCommonParams
 * and on the score-item table from ReadCatalogue; each step wraps a DatabaseError in LoadStepError
 * with its step number. Lookups binary-search sorted vectors, case-sensitively for catalogue codes
 * and case-insensitively for grade-type codes, and give -1 or empty text for anything unknown or
 * out of range. In rank-permission code lists a part starting with 'C' names a score item.
 */
#include "session/code_tables.h"

#include "common/states.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace zelmar {

namespace {

// True only when is() reports the column's text as Flag::On; any other text gives false.
bool textFlag(const Statement& st, int column)
{
    return is(st.text(column), Flag::On);
}

// Position of `code` in a sorted code list, or -1.
template<typename Less> int findSorted(const std::vector<std::pair<QString, int>>& list, const QString& code, Less less)
{
    // The list must be sorted by the same less; a hit means neither code is less than the other,
    // so with duplicate codes the first is found.
    const auto it = std::lower_bound(list.begin(), list.end(), code,
        [&](const std::pair<QString, int>& e, const QString& c) { return less(e.first, c); });
    if (it == list.end() || less(code, it->first))
        return -1;
    return int(it - list.begin());
}

bool caseSensitiveLess(const QString& a, const QString& b)
{
    return a < b;
}

bool caseInsensitiveLess(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

} // namespace

// Separators, whitespace and control characters all end a part, and runs of them yield nothing:
// "A1, B2,,C3" with "," gives A1, B2 and C3.
QStringList splitCodeList(const QString& text, const QString& separators)
{
    QStringList parts;
    QString current;
    for (const QChar c : text) {
        if (separators.contains(c) || c.isSpace() || c.unicode() < 32) {
            if (!current.isEmpty())
                parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        parts << current;
    return parts;
}

int TCodeTables::GetDMTableIndex(const QString& tableName)
{
    // A linear, case-insensitive scan of the catalogue names; -1 for a name not in it.
    for (size_t i = 0; i < CodeTableCatalogue.size(); ++i) {
        if (tableName.compare(QLatin1String(CodeTableCatalogue[i].TableName), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// Returns the DMTables row index stored with the code, not the position in the sorted list; the
// match is exact and case-sensitive, without trimming.
int TCodeTables::GetDMId(int tableIndex, const QString& dm) const
{
    if (tableIndex < 0 || tableIndex >= int(DmLookupLists.size()))
        return -1;
    const auto& list = DmLookupLists[size_t(tableIndex)];
    const int at = findSorted(list, dm, caseSensitiveLess);
    return at < 0 ? -1 : list[size_t(at)].second;
}

QString TCodeTables::GetDMMC(int tableIndex, int dmId) const
{
    // Bad table indexes and ids give empty text, so the name of an unknown code is empty.
    if (tableIndex < 0 || tableIndex >= int(DMTables.size()))
        return QString();
    const TDMTable& table = DMTables[size_t(tableIndex)];
    if (dmId < 0 || dmId >= int(table.size()))
        return QString();
    return table[size_t(dmId)].DMMC;
}

QString TCodeTables::ZyLbMc(int number) const
{
    // Valid numbers run from 0 to the highest stored one: names stored for 1 and 3 give a count of
    // 4, "." for 0 and 2, and empty text for 4.
    if (number < 0 || number >= ZyLbMcCount())
        return QString();
    const auto it = m_zyLbMc.find(number);
    return it == m_zyLbMc.end() ? QStringLiteral(".") : it->second;
}

int TCodeTables::GetRankId(const QString& rankCode) const
{
    // The result is the rank id, the position in RankCodeList.
    return findSorted(RankCodeList, rankCode, caseInsensitiveLess);
}

int TCodeTables::GetMaskableRankIndex(const QString& rankCode) const
{
    return findSorted(MaskableRankCodeList, rankCode, caseInsensitiveLess);
}

QString TCodeTables::GetRankDesc(int rankId, int rankValue) const
{
    // Negative values, passed for unreadable input, give empty text.
    if (rankId < 0 || rankId >= int(RankDescArray.size()) || rankValue < 0)
        return QString();
    const auto& grades = RankDescArray[size_t(rankId)];
    const auto it = grades.find(rankValue);
    return it == grades.end() ? QString() : it->second;
}

QString TCodeTables::GetRankSetDesc(int rankId, const QString& rankSetValue) const
{
    QString result;
    // Semicolon-separated grade values; each part's text is appended without a separator, and an
    // unparsable part adds nothing: "1;3" gives the text of 1 followed by that of 3.
    for (const QString& part : rankSetValue.split(QLatin1Char(';'))) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        result += GetRankDesc(rankId, ok ? value : -1);
    }
    return result;
}

int TCodeTables::rankIdFromPart(const QString& part) const
{
    // A 'C' part carries a two-character score-item code after the C; its rank id comes from
    // CourseRankIdArray, -1 when the item is unknown or has no grade type.
    if (part.startsWith(QLatin1Char('C'))) {
        const int item = GetDMId(kScoreItemTable, part.mid(1, 2));
        return item >= 0 && item < int(CourseRankIdArray.size()) ? CourseRankIdArray[size_t(item)] : -1;
    }
    return GetRankId(part);
}

// Names of the slash-separated parts joined by commas; empty and nameless parts are skipped, and
// chop drops the trailing comma or does nothing on empty text. A 'C' part gives the score item's
// own name here.
QString TCodeTables::GetRankPermName(const QString& rankPermCode) const
{
    QString result;
    for (const QString& part : rankPermCode.split(QLatin1Char('/'))) {
        if (part.isEmpty())
            continue;
        QString name;
        if (part.startsWith(QLatin1Char('C'))) {
            name = GetDMMC(kScoreItemTable, part.mid(1, 2));
        } else {
            const int id = GetRankId(part);
            name = id >= 0 ? RankNameList.value(id) : QString();
        }
        if (!name.isEmpty())
            result += name + QLatin1Char(',');
    }
    result.chop(1);
    return result;
}

QString TCodeTables::GetRankPermDesc(const QString& rankPermCode, const QString& rankPermValue) const
{
    // Codes and values pair up by position; empty, "000" and unknown parts are skipped, and a
    // missing or empty value shows as "-": codes "A/B" with values "2/" give A's text for 2
    // followed by ",-".
    const QStringList codes = rankPermCode.split(QLatin1Char('/'));
    const QStringList values = rankPermValue.split(QLatin1Char('/'));
    QString result;
    for (int i = 0; i < codes.size(); ++i) {
        const QString& part = codes.at(i);
        if (part.isEmpty() || part == QLatin1String("000"))
            continue;
        const int id = rankIdFromPart(part);
        if (id < 0)
            continue;
        const QString value = values.value(i);
        result += value.isEmpty() ? QStringLiteral("-,") : GetRankSetDesc(id, value) + QLatin1Char(',');
    }
    result.chop(1);
    return result;
}

void TCodeTables::ReadCommonParams(Database& univ)
{
    try {
        Statement st(univ,
            QStringLiteral("SELECT rank_score_supported, rank_perm_code_list, user_rank_perm_code_list, "
                           "req_course_maskable_rank_list, bmb_name, tjb_name, fjb_name FROM t_common_params LIMIT 1"));
        // Only the first row is read; without one the members keep the values they had.
        if (st.step()) {
            RankScoreSupported = textFlag(st, 0);
            // Joined by a comma, the separator ReadRankVocabulary splits at.
            RankPermCodeStr = st.text(1) + QLatin1Char(',') + st.text(2);
            MaskableRankCodeStr = st.text(3);
            BmbName = st.text(4);
            TjbName = st.text(5);
            FjbName = st.text(6);
        }
    } catch (const DatabaseError& e) {
        throw LoadStepError(0, QString::fromUtf8(e.what()));
    }
}

void TCodeTables::ReadUnivState(Database& share)
{
    try {
        // Reads the shared database, not the university one.
        Statement st(share,
            QStringLiteral(
                "SELECT YXDM, YXMC, ZDPCDM, ZDXZZP, TDDXSDM, JYKSYSWJ, zy_state_report FROM T_YXZT LIMIT 1"));
        if (st.step()) {
            UnivCode = st.text(0);
            UnivName = st.text(1);
            DefaultPcDm = st.text(2);
            AutoPhoto = textFlag(st, 3);
            ShowCodes = textFlag(st, 4);
            ArchiveImageFlag = textFlag(st, 5);
            ZyStateReportDetailed = textFlag(st, 6);
        }
    } catch (const DatabaseError& e) {
        throw LoadStepError(1, QString::fromUtf8(e.what()));
    }
}

void TCodeTables::ReadCatalogue(Database& univ)
{
    // Tables are read in catalogue order; a failure names the table and leaves the earlier tables
    // filled.
    for (size_t i = 0; i < CodeTableCatalogue.size(); ++i) {
        const TDmDBFRec& rec = CodeTableCatalogue[i];
        const QString table = QString::fromLatin1(rec.TableName);
        try {
            Statement st(univ,
                QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY rowid")
                    .arg(quotedIdentifier(QString::fromLatin1(rec.DMField)),
                        quotedIdentifier(QString::fromLatin1(rec.MCField)), quotedIdentifier(table)));
            TDMTable& rows = DMTables[i];
            auto& lookup = DmLookupLists[i];
            // Cleared first so a repeated call does not append to earlier rows.
            rows.clear();
            lookup.clear();
            while (st.step()) {
                // The lookup pair records the index before the row is added, so it points at that
                // row; rows keep rowid order and the index is the code id.
                lookup.emplace_back(st.text(0), int(rows.size()));
                rows.push_back({ st.text(0), st.text(1) });
            }
            // Only the lookup is sorted; GetDMId's binary search depends on it.
            std::sort(lookup.begin(), lookup.end(),
                [](const auto& a, const auto& b) { return caseSensitiveLess(a.first, b.first); });
        } catch (const DatabaseError& e) {
            throw LoadStepError(2, QLatin1Char('[') + table + QStringLiteral("] ") + QString::fromUtf8(e.what()));
        }
    }
    try {
        m_zyLbMc.clear();
        Statement st(univ, QStringLiteral("SELECT ZYLBDM, zylbmc FROM TD_ZYLBDM"));
        while (st.step()) {
            bool ok = false;
            // Numbers are parsed from text; only 1..10000 are kept, which also bounds ZyLbMcCount.
            const qint64 number = st.value(0).toString().trimmed().toLongLong(&ok);
            // Numbers are category positions in an examinee's adjustment text (at most 80).
            if (ok && number > 0 && number <= 10000)
                m_zyLbMc[int(number)] = st.text(1);
        }
    } catch (const DatabaseError& e) {
        throw LoadStepError(3, QString::fromUtf8(e.what()));
    }
    try {
        Batches.clear();
        Statement st(univ, QStringLiteral("SELECT DISTINCT PCDM FROM T_KLJHXZZT ORDER BY PCDM"));
        while (st.step())
            Batches << st.text(0);
    } catch (const DatabaseError& e) {
        throw LoadStepError(4, QString::fromUtf8(e.what()));
    }
}

void TCodeTables::ReadRankVocabulary(Database& univ)
{
    // Every rank member is reset first so they stay empty with rank scores off, except
    // CourseRankIdArray, which gets -1 for every score-item row and so needs ReadCatalogue to have
    // run.
    RankCodeList.clear();
    RankNameList.clear();
    MaskableRankCodeList.clear();
    RankDescArray.clear();
    CourseRankIdArray.assign(DMTables[kScoreItemTable].size(), -1);
    RankPermCodeList.clear();
    RankPermNameList.clear();
    if (!RankScoreSupported)
        return;
    try {
        std::vector<std::pair<QString, std::pair<int, QString>>> types;
        Statement st(univ, QStringLiteral("SELECT CJXLXDM, CJXLXMC, CJXSM FROM TD_CJXLXDM WHERE CJXLXDM <> '000'"));
        while (st.step())
            types.push_back({ st.text(0), { int(st.toInt64(2)), st.text(1) } });
        // The stable sort keeps database order among codes that differ only in case; RankCodeList
        // and RankNameList share positions, which are the rank ids.
        std::stable_sort(types.begin(), types.end(),
            [](const auto& a, const auto& b) { return caseInsensitiveLess(a.first, b.first); });
        for (const auto& t : types) {
            RankCodeList.emplace_back(t.first, t.second.first);
            RankNameList << t.second.second;
        }
        // Only codes naming a known grade type are kept, each once; the list is re-sorted after
        // each insert because the duplicate check in this loop binary-searches it.
        for (const QString& code : splitCodeList(MaskableRankCodeStr, QStringLiteral(","))) {
            const int id = GetRankId(code);
            if (id >= 0 && GetMaskableRankIndex(code) < 0) {
                MaskableRankCodeList.emplace_back(code, id);
                std::sort(MaskableRankCodeList.begin(), MaskableRankCodeList.end(),
                    [](const auto& a, const auto& b) { return caseInsensitiveLess(a.first, b.first); });
            }
        }
    } catch (const DatabaseError& e) {
        throw LoadStepError(5, QString::fromUtf8(e.what()));
    }
    try {
        // One statement, reset and rebound per rank id; grade values outside 0..INT_MAX are
        // dropped, and a later row with the same value overwrites an earlier one.
        Statement st(univ, QStringLiteral("SELECT cj, dj FROM td_djdm WHERE cjxlxdm = ?1 ORDER BY cj"));
        RankDescArray.resize(RankCodeList.size());
        for (size_t id = 0; id < RankCodeList.size(); ++id) {
            st.reset();
            st.bindText(1, RankCodeList[id].first);
            while (st.step()) {
                const qint64 cj = st.toInt64(0);
                if (cj >= 0 && cj <= std::numeric_limits<int>::max())
                    RankDescArray[id][int(cj)] = st.text(1);
            }
        }
    } catch (const DatabaseError& e) {
        throw LoadStepError(6, QString::fromUtf8(e.what()));
    }
    try {
        Statement st(univ, QStringLiteral("SELECT CJXLXDM FROM TD_CJXDM WHERE CJXDM = ?1"));
        const TDMTable& items = DMTables[kScoreItemTable];
        // For each score-item row, the rank id of its grade type; no matching row or an unknown
        // type gives -1.
        for (size_t i = 0; i < items.size(); ++i) {
            st.reset();
            st.bindText(1, items[i].DM);
            CourseRankIdArray[i] = st.step() ? GetRankId(st.text(0)) : -1;
        }
        // Trimmed, non-empty permission codes; each name is appended in step so both lists share
        // positions.
        for (const QString& code : RankPermCodeStr.split(QLatin1Char(','))) {
            const QString trimmed = code.trimmed();
            if (trimmed.isEmpty())
                continue;
            RankPermCodeList << trimmed;
            RankPermNameList << GetRankPermName(trimmed);
        }
    } catch (const DatabaseError& e) {
        throw LoadStepError(7, QString::fromUtf8(e.what()));
    }
}

} // namespace zelmar
