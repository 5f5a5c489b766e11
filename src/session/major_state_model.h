#pragma once

// The major state panel's items without its window: one row per entry of the open track's
// CurrentJhList (the majors of the current unit, or of all units, plus the two pseudo-majors),
// with the detailed view's fourteen columns, the list view's one-line text and the item's
// state (places left, full, over-filled). The panel's two views share this model; the lists
// tell it when the list changed (UpdateAllItems) or one item did (UpdateAZyItem, which
// touches only that row). Texts are worked out when a view asks, from the items in memory.

#include <QAbstractTableModel>
#include <QString>

#include <array>

namespace zelmar {

class TCodeTables;
class TJHItem;
class TrackLists;

// Item states: image index and colour of the panel.
enum class MajorFill { PlacesLeft = 0, Full = 1, OverFilled = 2 };

// The state of an item: planned less examinees ≥ 1, equal, or more examinees than planned
// (pseudo items count as planned 0).
MajorFill majorFill(const TJHItem& jh);

// Detailed-view column widths at 96 dots per inch by rank-score mode and screen class (0..3).
std::array<int, 14> majorColumnWidths(bool rankScores, int screenClass);

// The list view's text of an item.
QString majorListText(const TrackLists& lists, const TJHItem& jh);

class MajorStateModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        FillRole = Qt::UserRole + 1, // MajorFill as int
        ListTextRole, // the list view's text
        JhIdRole, // the item's JhId
    };
    static constexpr int kColumns = 14;
    static constexpr int kCourseColumn = 8; // "可选科目": rank-score mode only

    explicit MajorStateModel(QObject* parent = nullptr);
    // The lists the rows come from (none: no rows).
    void setLists(const TrackLists* lists);
    const TrackLists* lists() const { return m_lists; }

    // CurrentJhList changed: every row anew.
    void UpdateAllItems();
    // One item's examinees or scores changed.
    void UpdateAZyItem(int jhIndex);
    // The track closed: no rows.
    void Clear();

    const TJHItem* item(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString cellText(const TJHItem& jh, int column) const;

private:
    const TrackLists* m_lists = nullptr;
    int m_rows = 0;
};

} // namespace zelmar
