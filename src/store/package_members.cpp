/*
 * Unpacks an examinee-file package into a fresh folder and decodes each expected member into a
 * Recordset keyed by member name. It also indexes the rows of a member by examinee number.
 * readExamineePackage empties and recreates the folder, then unzips only the expected member list
 * under the size cap. When the unzip reports differing members, it re-lists the archive through
 * memberDifference to give a precise message. KshIndex normalises each row's number through
 * kshKey, so callers of rowsOf must pass a key normalised the same way. Every failure surfaces as
 * ImportError.
 */
#include "store/package_members.h"

#include "common/file_names.h"
#include "common/recordset_binding.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zelmar {

QString rowPlace(const QString& member, qsizetype row, const QString& ksh)
{
    // An empty number drops the examinee part. The row is shown counted from 1, so row 2 reads as
    // 第 3 行.
    if (ksh.isEmpty())
        return QStringLiteral("[%1 第 %2 行] ").arg(member).arg(row + 1);
    return QStringLiteral("[%1 第 %2 行，考生号 %3] ").arg(member).arg(row + 1).arg(ksh);
}

QString kshKey(const QString& ksh)
{
    return ksh.trimmed().toUpper();
}

bool isPlainKsh(const QString& ksh)
{
    // The length counts UTF-16 units; since every accepted unit is ASCII, 14 units are 14
    // characters.
    if (ksh.isEmpty() || ksh.size() > 14)
        return false;
    for (const QChar c : ksh) {
        const char16_t u = c.unicode();
        // Only the ASCII ranges pass, so full-width digits or letters are refused.
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return true;
}

int PackageMember::column(const QString& field) const
{
    // A negative index means the recordset lacks the field, and the package is refused rather than
    // read with a wrong column.
    const int c = rs.indexOf(field);
    if (c < 0)
        throw ImportError(QStringLiteral("[%1] 缺少字段 %2").arg(name, field));
    return c;
}

QString memberDifference(const QString& packageFile)
{
    // expected shrinks as archive entries are matched, so whatever remains is missing. A failed
    // listing yields no entries, and every expected member is then reported missing.
    QStringList expected = examineePackageMembers(), unexpected;
    for (const ZipMemberInfo& m : listArchive(packageFile).value_or(QList<ZipMemberInfo>())) {
        bool known = false;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // Matching ignores case and removes the match, so a second entry with the same name in
            // any case counts as unexpected.
            if (expected.at(i).compare(m.name, Qt::CaseInsensitive) == 0) {
                expected.removeAt(i);
                known = true;
                break;
            }
        }
        if (!known)
            unexpected << (m.isDirectory ? m.name + QLatin1Char('/') : m.name);
    }
    QStringList parts;
    if (!expected.isEmpty())
        parts << QStringLiteral("缺少 %1").arg(expected.join(QStringLiteral(", ")));
    if (!unexpected.isEmpty())
        parts << QStringLiteral("多余的成员 %1").arg(unexpected.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral("；"));
}

std::map<QString, PackageMember> readExamineePackage(
    const QString& packageFile, const QString& folder, const QString& downloadDir)
{
    // A fresh folder: files left by an interrupted import must not join this package.
    if (!RemoveDirectoryTree(folder, downloadDir))
        throw ImportError(QStringLiteral("解包目录 %1 不在下载目录 %2 之内").arg(folder, downloadDir));
    if (!QDir().mkpath(folder))
        throw ImportError(QStringLiteral("不能建立目录 %1").arg(folder));
    const ZipResult unzip
        = UnzipArchive(packageFile, folder, examineePackageMembers().join(QLatin1Char(';')), kPackageMemberLimit);
    if (unzip != kZipOk) {
        QString detail = zipResultText(unzip);
        // Only a member mismatch is explained in detail; if the re-listing finds no difference,
        // the unzip's own text stays.
        if (unzip == kZipMembersDiffer) {
            const QString difference = memberDifference(packageFile);
            if (!difference.isEmpty())
                detail = difference;
        }
        throw ImportError(
            QStringLiteral("[%1] 投档单数据包不能解开: %2").arg(QFileInfo(packageFile).fileName(), detail));
    }
    std::map<QString, PackageMember> members;
    for (const QString& name : examineePackageMembers()) {
        PackageMember m;
        m.name = name;
        try {
            m.rs = OpenRecordsetFile(resolveEntry(folder, name));
        } catch (const std::exception& e) {
            // A decoding failure is rewrapped with the member name, and the first failing member
            // stops the whole read.
            throw ImportError(QStringLiteral("[%1] %2").arg(name, QString::fromUtf8(e.what())));
        }
        members.emplace(name, std::move(m));
    }
    return members;
}

KshIndex::KshIndex(const Recordset& rs, int kshColumn, int orderColumn)
{
    m_rows.reserve(size_t(rs.rowCount()));
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        QString key = kshKey(recordsetValueText(rs, r, kshColumn));
        // Rows whose trimmed number is empty are left out, so rowsOf never returns them.
        if (key.isEmpty())
            continue;
        // Without an order column every order is 0.0, so ties fall to the row number and rows keep
        // the member's order.
        const double order = orderColumn >= 0 ? rs.value(r, orderColumn).toDouble() : 0.0;
        m_rows.push_back({ std::move(key), order, r });
    }
    // A member already in key order skips the sort entirely.
    if (!std::is_sorted(m_rows.begin(), m_rows.end(), less))
        std::stable_sort(m_rows.begin(), m_rows.end(), less);
}

KshIndex::Rows KshIndex::rowsOf(const QString& key) const
{
    const Entry* const first = m_rows.data();
    const Entry* const last = first + m_rows.size();
    // lower_bound needs m_rows sorted by key, which the constructor ensures; the scan then
    // collects the run of equal keys. Example: for keys A, B, B, C and key B, the result is the
    // two middle entries.
    const Entry* begin = std::lower_bound(first, last, key, [](const Entry& e, const QString& k) { return e.key < k; });
    const Entry* end = begin;
    while (end != last && end->key == key)
        ++end;
    return Rows(begin, end);
}

bool KshIndex::less(const Entry& a, const Entry& b)
{
    if (a.key != b.key)
        return a.key < b.key;
    if (a.order != b.order)
        return a.order < b.order;
    return a.row < b.row;
}

} // namespace zelmar
