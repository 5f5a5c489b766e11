// zelmar_mktemplates OUTDIR PROVINCES.tsv: writes the recordset templates that seed a new data
// folder: the province list (t_sszt.adtg) and the leader server settings (T_FWQSZ.ADTG).
#include "common/recordset.h"
#include "common/recordset_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

using namespace zelmar;

namespace {

// Text columns are WStr, writable and nullable. The size is passed through unchanged, so the
// numbers used below set each column's declared size.
FieldDef textField(const char* name, quint32 size)
{
    return makeField(QString::fromLatin1(name), FieldType::WStr, size, FieldFlag::Write | FieldFlag::Nullable);
}

// Integer columns are fixed at 4 bytes and are otherwise flagged like the text columns.
FieldDef intField(const char* name)
{
    return makeField(QString::fromLatin1(name), FieldType::Integer, 4,
        FieldFlag::Write | FieldFlag::FixedLength | FieldFlag::Nullable);
}

// The recordset has eight text columns, but the TSV fills only the first five, in file order. Any
// other non-blank line must split into exactly five tab-separated cells, so a line with four or
// six cells throws and quotes that line. A trailing tab still counts, because "a\tb\tc\td\t" gives
// five cells, the last one empty.
Recordset provinceList(const QString& tsvPath)
{
    QFile file(tsvPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + tsvPath.toStdString());
    Recordset rs({ textField("SSDM", 2), textField("SSMC", 32), textField("SSPY", 32), textField("FWQDZ", 128),
        textField("FWQDKH", 5), textField("ZYDZ", 128), textField("ZYDKH", 5), textField("YHM", 16) });
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Only a '#' in the very first column marks a comment, because startsWith is called on the
        // untrimmed line; an indented "#..." is parsed as data.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList cells = line.split(QLatin1Char('\t'));
        if (cells.size() != 5)
            throw std::runtime_error("bad province line: " + line.toStdString());
        const qsizetype row = rs.appendRow();
        for (int c = 0; c < 5; ++c)
            rs.setValue(row, c, cells.at(c));
        // The last three columns are set explicitly, so each row gets a value in all eight
        // columns.
        rs.setValue(row, 5, QString());
        rs.setValue(row, 6, QString());
        rs.setValue(row, 7, QString());
    }
    // Accepting the changes makes the appended rows read as plain rows rather than pending
    // insertions.
    rs.acceptChanges(); // plain rows, as a table read from disk
    return rs;
}

Recordset serverSettings()
{
    // Holds a single row. Integer columns are set with numbers and text columns with strings,
    // including the port-like "9410".
    Recordset rs({ textField("ZDQDFW", 1), intField("ZDLJS"), textField("FWDKH", 5), intField("ZDWJDX") });
    const qsizetype row = rs.appendRow();
    rs.setValue(row, 0, QStringLiteral("1"));
    rs.setValue(row, 1, 10);
    rs.setValue(row, 2, QStringLiteral("9410"));
    rs.setValue(row, 3, 4);
    rs.acceptChanges();
    return rs;
}

} // namespace

// The province list is built first, so a missing or malformed TSV throws before any file is
// written. If the second save fails, t_sszt.adtg has already been written. Every failure exits
// with status 2.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fputs("usage: zelmar_mktemplates OUTDIR PROVINCES.tsv\n", stderr);
        return 2;
    }
    try {
        const QDir out(args.at(1));
        SaveRecordsetFile(provinceList(args.at(2)), out.filePath(QStringLiteral("t_sszt.adtg")));
        SaveRecordsetFile(serverSettings(), out.filePath(QStringLiteral("T_FWQSZ.ADTG")));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelmar_mktemplates: %s\n", e.what());
        return 2;
    }
    return 0;
}
