#pragma once

// The field mapping of the file imports, without the window: the items an import needs, the
// column names each item may choose from (by the columns' type groups), the cell each item
// starts with, and the checks of "确定". TSelectFieldsForm shows it; the command line uses it
// to check a mapping typed as ITEM=COLUMN.

#include "common/import_source.h"
#include "common/recordset.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace zelmar {

inline const QString kNoFieldText = QStringLiteral("(无)");
inline const QString kNoFileOrTableText = QStringLiteral("没有选择文件和表。");
inline const QString kRequiredFieldText = QStringLiteral("名称前面有*号的项目必须选择对应的字段，不能为空。");

class TFieldSelectItem {
public:
    TFieldSelectItem() = default;
    TFieldSelectItem(const QString& caption, FieldType fieldType, const QString& defaultFieldName, bool notNull)
        : FCaption(caption)
        , FFieldType(fieldType)
        , FDefaultFieldName(defaultFieldName)
        , FNotNull(notNull)
    {
    }
    // Copies caption, type, default name, chosen name and the required flag, not the pick list.
    void Assign(const TFieldSelectItem& other);

    QString Caption() const { return FCaption; }
    FieldType GetFieldType() const { return FFieldType; }
    QString DefaultFieldName() const { return FDefaultFieldName; }
    QString FieldName() const { return FFieldName; }
    bool NotNull() const { return FNotNull; }
    const QStringList& PickList() const { return FPickList; }

    QString FCaption;
    FieldType FFieldType = FieldType::WStr;
    QString FDefaultFieldName;
    QString FFieldName;
    QStringList FPickList;
    bool FNotNull = false;
};

// Upper-cased column names of a table by type group, in column order.
struct FieldGroupLists {
    QStringList StringFieldNames, NumericFieldNames, DateFieldNames;
    const QStringList& forGroup(FieldGroup group) const;
    static FieldGroupLists of(const Recordset& table);
};

class TFieldSelectCollection {
public:
    TFieldSelectItem& Add();
    TFieldSelectItem& Add(const QString& caption, FieldType type, const QString& defaultFieldName, bool notNull);
    // First item whose default name equals `name` ignoring case; null when none does.
    TFieldSelectItem* FindByDefaultFieldName(const QString& name);
    int Count() const { return int(m_items.size()); }
    TFieldSelectItem& operator[](int i) { return *m_items[size_t(i)]; }
    const TFieldSelectItem& operator[](int i) const { return *m_items[size_t(i)]; }

    // Before the window shows: default names upper-cased, chosen names cleared.
    void BeginSelection();
    // A table was chosen: each item's pick list from its group ("(无)" in front for an
    // optional one); returns the cell each item starts with: its default name when offered,
    // else "" for a required item and "(无)" for an optional one.
    QStringList ApplyGroups(const FieldGroupLists& groups);
    // No table: every pick list empty, cells as ApplyGroups gives them for empty groups.
    QStringList ClearGroups();

    struct Check {
        bool accepted = false;
        QString message; // shown when not accepted
        QString caption; // of the message: empty = the window's title
        int item = -1; // the item refused, -1 when none
    };
    // The checks of "确定" over the cells' texts: file and table chosen, then each item's
    // FieldName from its cell (trimmed, upper-cased, empty for "(无)"), a required item
    // without one refused with its caption as the message caption. A cell naming a column
    // the item is not offered is refused like an empty one.
    Check CheckSelection(const QStringList& cellTexts, bool haveFileAndTable);

private:
    std::vector<std::unique_ptr<TFieldSelectItem>> m_items;
};

} // namespace zelmar
