// Sorting the examinee list the grid shows (SortKS) by a column. Every examinee's keys are
// worked out once before sorting — texts once per distinct value of the column — so the
// comparisons look at numbers only; the last key is the examinee-number order.
#include "common/codes.h"
#include "session/code_tables.h"
#include "session/grid_texts.h"

#include <QLocale>

#include <algorithm>
#include <climits>
#include <numeric>

namespace zelmar {

namespace {

// Three numeric keys compared in order, then the examinee-number order as the final tie-break.
// Keys a column leaves at 0 never decide.
struct SortKey {
    double k0 = 0, k1 = 0, k2 = 0;
    uint32_t ksh = 0;
};

bool keyLess(const SortKey& a, const SortKey& b)
{
    if (a.k0 != b.k0)
        return a.k0 < b.k0;
    if (a.k1 != b.k1)
        return a.k1 < b.k1;
    if (a.k2 != b.k2)
        return a.k2 < b.k2;
    return a.ksh < b.ksh;
}

// Ascending is case-sensitive; DescendingNoCase reverses a case-insensitive compare; LongerFirst
// puts longer texts first and orders equal lengths ascending, case-sensitive.
enum class TextOrder { Ascending, DescendingNoCase, LongerFirst };

// Ranks of texts: equal texts share a rank.
std::vector<double> rankTexts(const std::vector<QString>& texts, TextOrder order)
{
    // Sorts indices by the chosen order and numbers them densely: "b", "a", "b" ascending give
    // ranks 1, 0, 1. The same compare decides order and equality, so "A" and "a" share a rank
    // under DescendingNoCase.
    std::vector<uint32_t> idx(texts.size());
    std::iota(idx.begin(), idx.end(), 0u);
    auto compare = [&](uint32_t a, uint32_t b) {
        const QString& x = texts[a];
        const QString& y = texts[b];
        switch (order) {
        case TextOrder::Ascending:
            return x.compare(y);
        case TextOrder::DescendingNoCase:
            return -x.compare(y, Qt::CaseInsensitive);
        case TextOrder::LongerFirst:
            if (x.size() != y.size())
                return x.size() > y.size() ? -1 : 1;
            return x.compare(y);
        }
        return 0;
    };
    std::sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    std::vector<double> ranks(texts.size());
    double rank = 0;
    for (size_t i = 0; i < idx.size(); ++i) {
        if (i > 0 && compare(idx[i - 1], idx[i]) != 0)
            ++rank;
        ranks[idx[i]] = rank;
    }
    return ranks;
}

int zeroLast(int n)
{
    // Turns 0 into INT_MAX so that, sorting ascending, a zero comes after every real number.
    return n == 0 ? INT_MAX : n;
}

} // namespace

// Reorders CurrentKSList by column colIndex and renumbers each item's KsIndex to its new position.
// Z columns use stable sorts with plan comparisons. The other types fill keys and sort an index
// array once. J columns other than the two named ones, and types with no case, return early,
// leaving both order and KsIndex unchanged.
void TrackLists::sortCurrentList(int colIndex)
{
    const TKVColumnRec& column = KVColumn[size_t(colIndex)];
    const QChar type = column.ColType;
    const GridQuery& q = LQGridQuery;
    const TCodeTables& codes = m_main.Codes();
    const int f = column.MainField;
    const size_t n = CurrentKSList.size();
    // Must run after every reorder, since KsIndex records each item's position in the list.
    auto finish = [&]() {
        for (size_t i = 0; i < n; ++i)
            CurrentKSList[i]->KsIndex = int(i);
    };

    // "Z" columns: the major's own order.
    if (type == QLatin1Char('Z')) {
        const int tag = column.Tag;
        // LQZY and YTZY both group by LqZyId. Examinees sharing a valid plan item are then ordered
        // by CompareInPlanItem for that item; an id outside JhTable keeps their relative order.
        if (tag == 0 || tag == -1) {
            std::stable_sort(CurrentKSList.begin(), CurrentKSList.end(), [&](const TKSItem* a, const TKSItem* b) {
                if (a->LqZyId != b->LqZyId)
                    return a->LqZyId < b->LqZyId;
                if (a->LqZyId < 0 || a->LqZyId >= int(JhTable.size()))
                    return false;
                return CompareInPlanItem(*a, *b, *JhTable[size_t(a->LqZyId)]) < 0;
            });
        } else if (tag >= 1 && tag <= 6) {
            // Groups by the plan item in slot `tag`, and compareSlot decides within a group. Tag
            // -2 sorts nothing and only renumbers.
            std::stable_sort(CurrentKSList.begin(), CurrentKSList.end(), [&](const TKSItem* a, const TKSItem* b) {
                const int ia = a->ZyId[size_t(tag)], ib = b->ZyId[size_t(tag)];
                if (ia != ib)
                    return ia < ib;
                return compareSlot(*a, *b, tag) < 0;
            });
        }
        finish();
        return;
    }

    // Every key starts at 0 with ksh set, so a K column, which sets no key, sorts by
    // examinee-number order alone.
    std::vector<SortKey> keys(n);
    for (size_t i = 0; i < n; ++i)
        keys[i].ksh = CurrentKSList[i]->KshOrder;

    // Text ranks of the column, once per distinct value where the text depends on it alone.
    auto textRanks = [&](TextOrder order) {
        std::vector<double> perRow(n, 0);
        if (f < 0)
            return perRow;
        // For a text field whose displayed text depends only on the stored value, each of the
        // entries 0..entryCount is formatted and ranked once, with entry 0 flagged by e == 0, and
        // rows look up their entry's rank. Otherwise each row's text is built from its item and
        // ranked directly. Without a query field, every rank is 0.
        if (q.fieldKind(f) == GridQuery::Kind::Text && valueOnlyType(type)) {
            const int entries = q.entryCount(f);
            std::vector<QString> texts(size_t(entries) + 1);
            for (int e = 0; e <= entries; ++e) {
                const QString v = q.entryText(f, uint32_t(e)).toString();
                bool ok = false;
                double number = 0;
                // Only N columns with a rank id parse the value as a C-locale number; all others
                // pass ok as false.
                if (type == QLatin1Char('N') && column.DMTableIndex >= 0) {
                    number = QLocale::c().toDouble(v.trimmed(), &ok);
                }
                texts[size_t(e)] = columnValueText(codes, column, v, e == 0, number, ok);
            }
            const std::vector<double> ranks = rankTexts(texts, order);
            for (size_t i = 0; i < n; ++i)
                perRow[i] = ranks[q.entry(f, CurrentKSList[i]->KsId)];
        } else {
            std::vector<QString> texts(n);
            for (size_t i = 0; i < n; ++i)
                texts[i] = GetTddFieldStr(*CurrentKSList[i], column);
            perRow = rankTexts(texts, order);
        }
        return perRow;
    };
    // A missing field, or a value that is not a number, gives kMissingScore.
    auto numberOf = [&](const TKSItem* ks) {
        if (f < 0)
            return kMissingScore;
        bool ok = false;
        const double v = q.number(f, ks->KsId, &ok);
        return ok ? v : kMissingScore;
    };

    switch (type.toLatin1()) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'S':
    case 'Y':
        if (column.Name == QLatin1String("TDZY")) {
            // Preference number ascending, none last.
            for (size_t i = 0; i < n; ++i)
                keys[i].k0 = zeroLast(CurrentKSList[i]->ZhiYuanXh);
        } else if (type == QLatin1Char('A') || type == QLatin1Char('B')) {
            for (size_t i = 0; i < n; ++i) {
                // B sorts by TDDBH ascending and A by the field's number ascending, with
                // kMissingScore standing in for a missing number.
                keys[i].k0 = type == QLatin1Char('B') ? double(CurrentKSList[i]->TDDBH) : numberOf(CurrentKSList[i]);
            }
        } else {
            const std::vector<double> ranks = textRanks(TextOrder::Ascending);
            for (size_t i = 0; i < n; ++i)
                keys[i].k0 = ranks[i];
        }
        break;
    case 'J': {
        const bool baseline = column.Name == QLatin1String("ZYYTJZCJ");
        const bool grade = column.Name == QLatin1String("ZYYTDJ") && m_rankScores;
        if (!baseline && !grade)
            return; // no order for the other score columns
        // Groups by Tddw. For ZYYTJZCJ the next keys are ZyytJzCj and then ZyytRankPermScore; for
        // ZYYTDJ they are swapped. Both are negated, so high values come first. Without rank
        // scores, the rank key is 0.
        for (size_t i = 0; i < n; ++i) {
            const TKSItem* ks = CurrentKSList[i];
            keys[i].k0 = ks->Tddw;
            const double score = -ks->ZyytJzCj;
            const double rank = m_rankScores ? -double(ks->ZyytRankPermScore) : 0;
            keys[i].k1 = baseline ? score : rank;
            keys[i].k2 = baseline ? rank : score;
        }
        break;
    }
    case 'K':
        break;
    case 'N':
        // Groups by Tddw, then orders by the field's number descending, through negation.
        for (size_t i = 0; i < n; ++i) {
            keys[i].k0 = CurrentKSList[i]->Tddw;
            keys[i].k1 = -numberOf(CurrentKSList[i]);
        }
        break;
    case 'R': {
        const std::vector<double> ranks = textRanks(TextOrder::DescendingNoCase);
        for (size_t i = 0; i < n; ++i)
            keys[i].k0 = ranks[i];
        break;
    }
    case 'T': {
        const std::vector<double> ranks = textRanks(TextOrder::LongerFirst);
        for (size_t i = 0; i < n; ++i)
            keys[i].k0 = ranks[i];
        break;
    }
    case 'X': {
        const std::vector<double> ranks = textRanks(TextOrder::Ascending);
        for (size_t i = 0; i < n; ++i)
            keys[i].k0 = ranks[i];
        break;
    }
    default:
        return; // other types keep the list as it is
    }
    // Sorts an index permutation so the keys stay in place. It is applied to a new vector and
    // swapped in, so CurrentKSList changes in one step.
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keyLess(keys[a], keys[b]); });
    std::vector<TKSItem*> sorted(n);
    for (size_t i = 0; i < n; ++i)
        sorted[i] = CurrentKSList[order[i]];
    CurrentKSList.swap(sorted);
    finish();
}

} // namespace zelmar
