/*
 * Reads the province list file into rows of trimmed text and writes single fields back into one
 * province's row. Load holds the province-list lock only while reading the file and looks up its
 * columns afterwards. Each change goes through editProvinceList, which reopens the file under the
 * same lock, edits the matching row and saves it before the lock is released, so every edit
 * applies to the latest contents of the file.
 */
#include "sync/login/province_list.h"

#include "common/named_lock.h"
#include "common/recordset_file.h"

#include <functional>
#include <stdexcept>

namespace zelmar {

namespace {

QString cell(const Recordset& rs, qsizetype row, int column)
{
    // A negative column marks an optional column the file lacks; it and a null cell both give
    // empty text, and values are trimmed so that " 13 " matches "13".
    return column < 0 || rs.isNull(row, column) ? QString() : rs.value(row, column).toString().trimmed();
}

// Reads the file, lets `change` edit it and saves it back, all under the province-list lock.
void editProvinceList(
    const QString& fileName, const QString& ssdm, const std::function<void(Recordset&, qsizetype)>& change)
{
    ScopedNamedLock lock(LockProvinceList());
    Recordset rs = OpenRecordsetFile(fileName);
    const int code = rs.indexOf(u"SSDM");
    // Checked before any row is touched, so a file without codes is never rewritten.
    if (code < 0)
        throw ProvinceListError(QStringLiteral("the province list has no SSDM column"));
    for (qsizetype row = 0; row < rs.rowCount(); ++row) {
        // Both sides are trimmed; only the first matching row is changed and saved, and any later
        // row with the same code stays as it is.
        if (cell(rs, row, code) != ssdm.trimmed())
            continue;
        change(rs, row);
        // Marks the edits as accepted, so the saved file holds ordinary rows rather than pending
        // changes.
        rs.acceptChanges(); // plain rows, as the file was before
        SaveRecordsetFile(rs, fileName);
        return;
    }
    // Reached only when no row matched, in which case the file is not written.
    throw ProvinceListError(QStringLiteral("province %1 is not in the province list").arg(ssdm));
}

void setText(Recordset& rs, qsizetype row, const char16_t* field, const QString& value)
{
    const int column = rs.indexOf(field);
    if (column < 0)
        throw ProvinceListError(QStringLiteral("the province list lacks a column"));
    // Never longer than the field: a value the file cannot hold is cut, as the editors do.
    const FieldDef& def = rs.fields().at(column);
    // Only wide-text fields with a positive length limit are cut: with a limit of 15, a
    // 20-character address keeps its first 15 characters; other fields take the value unchanged.
    const bool tooLong = def.type == FieldType::WStr && def.maxLength > 0 && quint32(value.size()) > def.maxLength;
    rs.setValue(row, column, tooLong ? value.left(def.maxLength) : value);
}

} // namespace

ProvinceList ProvinceList::Load(const QString& fileName)
{
    Recordset rs;
    {
        // The lock covers only the file read; the column lookups below run after it is released.
        ScopedNamedLock lock(LockProvinceList());
        rs = OpenRecordsetFile(fileName);
    }
    const int code = rs.indexOf(u"SSDM"), name = rs.indexOf(u"SSMC");
    // Only code and name are required; a missing optional column gives empty text in every row
    // through cell.
    if (code < 0 || name < 0)
        throw ProvinceListError(QStringLiteral("the province list lacks its code or name column"));
    const int py = rs.indexOf(u"SSPY"), server = rs.indexOf(u"FWQDZ"), port = rs.indexOf(u"FWQDKH");
    const int web = rs.indexOf(u"ZYDZ"), webPort = rs.indexOf(u"ZYDKH"), user = rs.indexOf(u"YHM");
    ProvinceList list;
    list.m_rows.reserve(rs.rowCount());
    for (qsizetype row = 0; row < rs.rowCount(); ++row)
        list.m_rows.push_back({ cell(rs, row, code), cell(rs, row, py), cell(rs, row, name), cell(rs, row, server),
            cell(rs, row, port), cell(rs, row, web), cell(rs, row, webPort), cell(rs, row, user) });
    return list;
}

int ProvinceList::indexOfCode(const QString& ssdm) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].SSDM == ssdm)
            return int(i);
    return -1;
}

int ProvinceList::indexOfPinyin(const QString& sspy) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].SSPY.compare(sspy, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void ProvinceList::SaveServer(const QString& fileName, const QString& ssdm, const QString& server, const QString& port,
    const QString& webServer, const QString& webPort)
{
    editProvinceList(fileName, ssdm, [&](Recordset& rs, qsizetype row) {
        setText(rs, row, u"FWQDZ", server);
        setText(rs, row, u"FWQDKH", port);
        setText(rs, row, u"ZYDZ", webServer);
        setText(rs, row, u"ZYDKH", webPort);
    });
}

void ProvinceList::SaveUserName(const QString& fileName, const QString& ssdm, const QString& userName)
{
    editProvinceList(fileName, ssdm, [&](Recordset& rs, qsizetype row) { setText(rs, row, u"YHM", userName); });
}

} // namespace zelmar
