/*
 * Looks up a state's label by its one-digit code, and picks an exchange file's kind and SQL table
 * name from its file name.
 */
#include "common/catalogue.h"

#include <QFileInfo>

namespace zelmar {

namespace {

// Only a single character maps to a label, and only if it is a digit below N; "3" gives index 3,
// while "12", "A" or "" give an empty string.
template<std::size_t N> QString labelByDigit(const QString (&labels)[N], const QString& code)
{
    if (code.size() != 1)
        return QString();
    const int i = code.front().unicode() - '0';
    return i >= 0 && i < int(N) ? labels[i] : QString();
}

} // namespace

QString trackStateLabel(const QString& zt)
{
    return labelByDigit(TrackStateLabels, zt);
}

QString examineeStateLabel(const QString& kszt)
{
    return labelByDigit(ExamineeStateLabels, kszt);
}

TExpImpFileType exchangeFileType(const QString& fileName)
{
    // Compares only the last suffix, so "a.xlsx" is XLSX and "a" or "a.csv" is dBase.
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (ext == QLatin1String("XLS"))
        return TExpImpFileType::eiftXLS;
    if (ext == QLatin1String("XLSX"))
        return TExpImpFileType::eiftXLSX;
    return TExpImpFileType::eiftDBF;
}

QString exchangeTableName(TExpImpFileType type, const QString& name)
{
    return type == TExpImpFileType::eiftDBF ? QStringLiteral("[%1]").arg(name) : QStringLiteral("[%1$]").arg(name);
}

} // namespace zelmar
