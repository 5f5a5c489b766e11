/*
 * Maintains the items of an import's field mapping and turns a chosen table's typed column names
 * into pick lists and starting cells, then checks the cells typed back. Call BeginSelection first,
 * then ApplyGroups (with FieldGroupLists::of on the table) or ClearGroups, then CheckSelection.
 * CheckSelection works only on the pick lists the last ApplyGroups left, so the cells must be read
 * after that call.
 */
#include "common/field_selection.h"

namespace zelmar {

void TFieldSelectItem::Assign(const TFieldSelectItem& other)
{
    FCaption = other.FCaption;
    FFieldType = other.FFieldType;
    FDefaultFieldName = other.FDefaultFieldName;
    FFieldName = other.FFieldName;
    FNotNull = other.FNotNull;
}

const QStringList& FieldGroupLists::forGroup(FieldGroup group) const
{
    // A function-local empty list, so the None group can still return a reference that stays
    // valid.
    static const QStringList none;
    switch (group) {
    case FieldGroup::Text:
        return StringFieldNames;
    case FieldGroup::Number:
        return NumericFieldNames;
    case FieldGroup::Date:
        return DateFieldNames;
    case FieldGroup::None:
        break;
    }
    return none;
}

FieldGroupLists FieldGroupLists::of(const Recordset& table)
{
    FieldGroupLists lists;
    for (const FieldDef& f : table.fields()) {
        switch (fieldGroupOf(f.type)) {
        case FieldGroup::Text:
            // Names are upper-cased here so they compare directly with the upper-cased default
            // names and cells.
            lists.StringFieldNames << f.name.toUpper();
            break;
        case FieldGroup::Number:
            lists.NumericFieldNames << f.name.toUpper();
            break;
        case FieldGroup::Date:
            lists.DateFieldNames << f.name.toUpper();
            break;
        case FieldGroup::None:
            break;
        }
    }
    return lists;
}

TFieldSelectItem& TFieldSelectCollection::Add()
{
    m_items.push_back(std::make_unique<TFieldSelectItem>());
    return *m_items.back();
}

TFieldSelectItem& TFieldSelectCollection::Add(
    const QString& caption, FieldType type, const QString& defaultFieldName, bool notNull)
{
    TFieldSelectItem& item = Add();
    // Overwrites the fresh item with a fully built one, so its pick list and chosen name start
    // empty.
    item = TFieldSelectItem(caption, type, defaultFieldName, notNull);
    return item;
}

TFieldSelectItem* TFieldSelectCollection::FindByDefaultFieldName(const QString& name)
{
    for (const auto& item : m_items) {
        if (item->FDefaultFieldName.compare(name, Qt::CaseInsensitive) == 0)
            return item.get();
    }
    return nullptr;
}

void TFieldSelectCollection::BeginSelection()
{
    for (const auto& item : m_items) {
        item->FDefaultFieldName = item->FDefaultFieldName.toUpper();
        item->FFieldName.clear();
    }
}

QStringList TFieldSelectCollection::ApplyGroups(const FieldGroupLists& groups)
{
    QStringList cells;
    for (const auto& item : m_items) {
        item->FPickList = groups.forGroup(fieldGroupOf(item->FFieldType));
        // Tested before "(无)" is prepended, so only a real column of the item's group counts as
        // offered.
        const bool offered = item->FPickList.contains(item->FDefaultFieldName.toUpper());
        if (!item->FNotNull)
            item->FPickList.prepend(kNoFieldText);
        if (offered)
            cells << item->FDefaultFieldName.toUpper();
        else
            cells << (item->FNotNull ? QString() : kNoFieldText);
    }
    return cells;
}

QStringList TFieldSelectCollection::ClearGroups()
{
    return ApplyGroups(FieldGroupLists());
}

TFieldSelectCollection::Check TFieldSelectCollection::CheckSelection(
    const QStringList& cellTexts, bool haveFileAndTable)
{
    Check check;
    if (!haveFileAndTable) {
        check.message = kNoFileOrTableText;
        return check;
    }
    for (int i = 0; i < Count(); ++i) {
        TFieldSelectItem& item = *m_items[size_t(i)];
        const QString cell = i < cellTexts.size() ? cellTexts.at(i).trimmed().toUpper() : QString();
        // "(无)" is in an optional item's pick list, so it needs its own test. For example, an
        // optional item with cell " (无) " gets an empty FieldName and passes, while a required
        // item whose cell names a text column but whose group is Number is refused.
        item.FFieldName = (cell == kNoFieldText || !item.FPickList.contains(cell)) ? QString() : cell;
        if (item.FNotNull && item.FFieldName.isEmpty()) {
            check.message = kRequiredFieldText;
            check.caption = item.FCaption;
            check.item = i;
            return check;
        }
    }
    check.accepted = true;
    return check;
}

} // namespace zelmar
