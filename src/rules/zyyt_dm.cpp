/*
 * Maps a refusal code to its display text, and defines the preference-list table model (ZYYT) and
 * the TZYYTDM module, whose constructor keeps the main module and track lists by reference and the
 * template module by pointer. The model reports a flat table: only the top level has rows and
 * columns. The remaining members return empty, false or zero values whatever their arguments.
 */
#include "rules/zyyt_dm.h"

namespace zelmar {

struct TZYYTDM::Impl { };

QString ZyRefusalText(int code)
{
    // Codes 0 to 4 index this array in order, so the text for code 3 is "已录满".
    static const QString texts[] = { QStringLiteral("体检受限"), QStringLiteral("录取条件受限"),
        QStringLiteral("投档单位不匹配"), QStringLiteral("已录满"), QStringLiteral("选测科目不合要求") };
    // Any other code, negative ones included, gives an empty string instead of reading outside the
    // array.
    return code >= 0 && code < 5 ? texts[code] : QString();
}

TYTZYListModel::TYTZYListModel(TrackLists& lists, int tddw, QObject* parent)
    : QAbstractTableModel(parent)
    , m_lists(lists)
    , m_tddw(tddw)
{
}
// A valid parent means a child level, which this flat table does not have; the top level has one
// row per entry of m_rows.
int TYTZYListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}
// Same rule as rowCount: children get no columns, and the top level always has ColumnCount.
int TYTZYListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}
QVariant TYTZYListModel::data(const QModelIndex&, int) const
{
    return {};
}
QVariant TYTZYListModel::headerData(int, Qt::Orientation, int) const
{
    return {};
}
QString TYTZYListModel::Message() const
{
    return {};
}
bool TYTZYListModel::MoveRow(int, int)
{
    return false;
}
QString TYTZYListModel::YtsPrompt(int) const
{
    return {};
}
QString TYTZYListModel::SetYtsText(int, const QString&)
{
    return {};
}
bool TYTZYListModel::SetYts(int, int)
{
    return false;
}
std::vector<int> TYTZYListModel::Confirm()
{
    return {};
}

bool ZyytPause::CanConfirm(const std::vector<bool>&) const
{
    return false;
}
std::vector<bool> ZyytPause::CheckedFromKsh(const QStringList&, QStringList*) const
{
    return {};
}

// The main module and the track lists are held by reference, so both must outlive this object;
// `templates` is kept as the pointer given.
TZYYTDM::TZYYTDM(TMainDM& main, TrackLists& lists, TMBDataModule* templates)
    : d(std::make_unique<Impl>())
    , m_main(main)
    , m_lists(lists)
    , m_templates(templates)
{
}
// Defined here, where Impl is a complete type, so the unique_ptr in `d` can destroy it.
TZYYTDM::~TZYYTDM() = default;
std::vector<ZyytUnitRow> TZYYTDM::UnitRows(bool) const
{
    return {};
}
ZyytRunResult TZYYTDM::Execute(const std::vector<bool>&)
{
    return {};
}
ZyytRunResult TZYYTDM::Resume(const ZyytDecision&)
{
    return {};
}
void TZYYTDM::Cancel() { }
int TZYYTDM::ExecuteClearAllZy(const std::vector<bool>&)
{
    return 0;
}
void TZYYTDM::ClearKsQueue() { }
bool TZYYTDM::PrepareTddwWith(int, const std::vector<int>&, QString*)
{
    return false;
}
bool TZYYTDM::CheckZy(const TYtKsInfo&, int, int*) const
{
    return false;
}
void TZYYTDM::NextZy(TYtKsInfo&) const { }
int TZYYTDM::CompareYtKs(const TYtKsInfo&, const TYtKsInfo&, int*) const
{
    return 0;
}

} // namespace zelmar
