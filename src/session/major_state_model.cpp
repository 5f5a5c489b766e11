// The major state panel's model: texts and states of the plan items of CurrentJhList.
#include "session/major_state_model.h"

#include "session/code_tables.h"
#include "session/grid_query.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "session/track_lists.h"

#include <QLocale>

#include <cmath>

namespace zelmar {

namespace {

const char* const kHeaders[MajorStateModel::kColumns] = { "代号", "专业代码", "专业名称", "专业类别", "投档单位",
    "学制", "专业模板", "体检受限类", "可选科目", "计划数", "预录数", "最高分", "最低分", "平均分" };

bool returnedItem(const TrackLists& lists, const TJHItem& jh)
{
    // Of the pseudo items, the one whose JhId equals the lists' JhRecCount counts as returned;
    // pseudoName gives it its own name and gives the other pseudo item the undetermined-major
    // name.
    return jh.JhId == lists.JhRecCount;
}

QString pseudoName(const TrackLists& lists, const TJHItem& jh)
{
    return returnedItem(lists, jh) ? QStringLiteral("退档") : QStringLiteral("未确定专业");
}

} // namespace

MajorFill majorFill(const TJHItem& jh)
{
    // Pseudo items plan 0 places, so they are Full with no examinees and OverFilled with any.
    // Example: Jhs 30 with 28 examinees leaves 2 (PlacesLeft), with 30 leaves 0 (Full), and with
    // 31 leaves -1 (OverFilled).
    const qint64 planned = jh.IsPseudo() ? 0 : jh.Jhs();
    const qint64 left = planned - qint64(jh.KsList.size());
    if (left >= 1)
        return MajorFill::PlacesLeft;
    return left == 0 ? MajorFill::Full : MajorFill::OverFilled;
}

std::array<int, 14> majorColumnWidths(bool rankScores, int screenClass)
{
    // Rows are indexed [rank-score mode][screen row]. Column 8, the course column, has width 0
    // outside rank-score mode.
    static const std::array<int, 14> kWidths[2][3] = {
        { { 36, 56, 115, 56, 60, 36, 80, 75, 0, 45, 45, 45, 45, 45 },
            { 48, 60, 140, 100, 100, 42, 100, 90, 0, 50, 50, 55, 55, 60 },
            { 50, 60, 160, 110, 120, 50, 130, 120, 0, 60, 60, 60, 60, 70 } },
        { { 36, 56, 95, 56, 56, 32, 56, 70, 56, 45, 45, 45, 45, 45 },
            { 48, 60, 130, 95, 100, 42, 95, 80, 80, 45, 45, 45, 45, 50 },
            { 50, 60, 160, 110, 120, 50, 130, 120, 110, 60, 60, 60, 60, 70 } },
    };
    // Screen classes 0 and below use row 0 and class 1 uses row 1. Classes 2, 3 and any higher
    // class share row 2.
    const int row = screenClass <= 0 ? 0 : (screenClass == 1 ? 1 : 2);
    return kWidths[rankScores ? 1 : 0][row];
}

QString majorListText(const TrackLists& lists, const TJHItem& jh)
{
    const QString count = QString::number(jh.KsList.size());
    // Real items read as GetTDDW_ZYDH, then the name, then [planned/examinees]; pseudo items give
    // only their name and [examinees]. Example: 30 planned, 28 examinees and scores from 612.6 to
    // 580.4 end in "[30/28][613-580]", with the scores rounded by llround.
    QString text = jh.IsPseudo() ? pseudoName(lists, jh) + QStringLiteral(" [") + count + QLatin1Char(']')
                                 : jh.GetTDDW_ZYDH() + QLatin1Char(' ') + jh.Zymc + QStringLiteral(" [")
            + QString::number(jh.Jhs()) + QLatin1Char('/') + count + QLatin1Char(']');
    if (!jh.KsList.empty())
        text += QLatin1Char('[') + QString::number(std::llround(jh.MaxScore)) + QLatin1Char('-')
            + QString::number(std::llround(jh.MinScore)) + QLatin1Char(']');
    return text;
}

MajorStateModel::MajorStateModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void MajorStateModel::setLists(const TrackLists* lists)
{
    m_lists = lists;
    UpdateAllItems();
}

void MajorStateModel::UpdateAllItems()
{
    // This is a full reset, not dataChanged, because the number of rows may differ. m_rows is the
    // count the views see until the next reset.
    beginResetModel();
    m_rows = m_lists ? int(m_lists->CurrentJhList.size()) : 0;
    endResetModel();
}

void MajorStateModel::UpdateAZyItem(int jhIndex)
{
    // Rows outside the count the views know of are ignored, so dataChanged is never emitted with
    // indexes the views cannot have.
    if (!m_lists || jhIndex < 0 || jhIndex >= m_rows || jhIndex >= int(m_lists->CurrentJhList.size()))
        return;
    emit dataChanged(index(jhIndex, 0), index(jhIndex, kColumns - 1));
}

void MajorStateModel::Clear()
{
    // m_lists is kept, and UpdateAllItems or setLists brings the rows back.
    beginResetModel();
    m_rows = 0;
    endResetModel();
}

const TJHItem* MajorStateModel::item(int row) const
{
    // Both m_rows and the list's current size are checked, because the list may shrink before
    // UpdateAllItems is called; such rows give null.
    if (!m_lists || row < 0 || row >= m_rows || row >= int(m_lists->CurrentJhList.size()))
        return nullptr;
    return m_lists->CurrentJhList[size_t(row)];
}

int MajorStateModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int MajorStateModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString MajorStateModel::cellText(const TJHItem& jh, int column) const
{
    // Requires m_lists to be set. data() only reaches here through item(), which returns null when
    // there are no lists.
    const TrackLists& lists = *m_lists;
    const bool pseudo = jh.IsPseudo();
    // Score columns are blank for items with no examinees; otherwise they show the shortest text
    // of the number.
    auto score = [&](double v) { return jh.KsList.empty() ? QString() : shortestNumberText(v); };
    switch (column) {
    case 0:
        return jh.ZYDH;
    case 1:
        return jh.ZyDM;
    case 2:
        return pseudo ? pseudoName(lists, jh) : jh.Zymc;
    case 3: {
        const TCodeTables& codes = lists.Main().Codes();
        // Category codes from 1 up to below the table's count show the code and the name, with the
        // code padded to two places (3 gives " 3"). 0 or any other code leaves the cell blank.
        if (jh.ZyLbDm >= 1 && jh.ZyLbDm < codes.ZyLbMcCount())
            return QString::number(jh.ZyLbDm).rightJustified(2) + QLatin1Char(' ') + codes.ZyLbMc(jh.ZyLbDm);
        return QString();
    }
    case 4: {
        // TDDW indexes CurrentTDDWTable. Pseudo items, and indexes outside the table, give a blank
        // cell.
        if (pseudo || jh.TDDW < 0 || jh.TDDW >= int(lists.CurrentTDDWTable.size()))
            return QString();
        const TCurrentTDDWItem& u = lists.CurrentTDDWTable[size_t(jh.TDDW)];
        return u.TDDWDM + QLatin1Char(' ') + u.TDDWMC;
    }
    case 5:
        return jh.Xz;
    case 6:
        return jh.MB ? QLatin1Char('(') + jh.MB->MBH + QLatin1Char(')') + jh.MB->MBMC : QString();
    case 7:
        return jh.TjSxDmList.join(QLatin1Char(','));
    case 8:
        return jh.AllowedCourseStr;
    case 9:
        return pseudo ? QString() : QString::number(jh.Jhs());
    case 10:
        return QString::number(jh.KsList.size());
    case 11:
        return score(jh.MaxScore);
    case 12:
        return score(jh.MinScore);
    case 13:
        // The average uses one decimal in the C locale, so the point is '.' whatever the user's
        // locale; 581.27 shows as "581.3".
        return jh.KsList.empty() ? QString() : QLocale::c().toString(jh.AveScore, 'f', 1);
    default:
        return QString();
    }
}

QVariant MajorStateModel::data(const QModelIndex& index, int role) const
{
    const TJHItem* jh = index.isValid() ? item(index.row()) : nullptr;
    if (!jh || index.column() < 0 || index.column() >= kColumns)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(*jh, index.column());
    case Qt::TextAlignmentRole: {
        const int c = index.column();
        // Column 5 and the numeric columns 9 to 13 are right-aligned and the rest left-aligned;
        // all cells are vertically centred.
        const bool right = c == 5 || (c >= 9 && c <= 13);
        return QVariant::fromValue(Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    case FillRole:
        return int(majorFill(*jh));
    case ListTextRole:
        return majorListText(*m_lists, *jh);
    case JhIdRole:
        return jh->JhId;
    default:
        return {};
    }
}

QVariant MajorStateModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return QString::fromUtf8(kHeaders[section]);
}

} // namespace zelmar
