// Fuzzes the import readers. Whatever the bytes, a reader hands back a table or refuses the
// file with its message; any other exception, a crash or a sanitizer report is a finding. The
// limits are lowered so that the caps are reached, not only described.
#include "fuzz_import.h"

#include "../support/import_fixtures.h"
#include "common/import_source.h"
#include "common/xls_date_cells.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

zelmar::ImportLimits smallLimits()
{
    zelmar::ImportLimits limits;
    limits.maxRows = 5000;
    limits.maxColumns = 300;
    limits.maxPartBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    limits.maxMemoBytes = 1 << 16;
    return limits;
}

// Lists the file's tables, reads each one with the lowered limits and reads every cell, so that
// any decoding fault shows up under the sanitizers; returns the problem text, or empty when all
// tables read or the file was refused cleanly.
QString readAll(const QString& file, zelmar::TExpImpFileType kind)
{
    try {
        const QStringList tables = zelmar::importTables(file);
        for (const QString& table : tables) {
            zelmar::ImportSource source { kind, file, table, 0 };
            const zelmar::ImportTable t = zelmar::readImportTable(source, smallLimits());
            // Every kept row has its file row, so the two counts must match.
            if (size_t(t.rows.rowCount()) != t.fileRows.size())
                return QStringLiteral("rows and file rows differ");
            for (qsizetype r = 0; r < t.rows.rowCount(); ++r) {
                for (int c = 0; c < t.rows.fieldCount(); ++c)
                    (void)t.rows.value(r, c);
            }
        }
    } catch (const zelmar::ImportFormatError& e) {
        // Only the reader's shared refusal text counts as a clean refusal; a refusal with any
        // other message is reported as a finding.
        if (e.message() != zelmar::kBadImportFileText)
            return QStringLiteral("refused with \"%1\"").arg(e.message());
    } catch (const std::exception& e) {
        return QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

QString checkDbfInput(const QByteArray& data)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("no temporary folder");
    // The marker is 7 bytes long, so the memo starts at marker + 7: for "AB\n@@FPT\nM" the marker
    // is at 2, the table is "AB" and the memo is "M".
    const qsizetype marker = data.indexOf("\n@@FPT\n");
    const QByteArray table = marker < 0 ? data : data.left(marker);
    if (!zelmar::testing::writeFile(dir.filePath(QStringLiteral("t.dbf")), table))
        return QStringLiteral("cannot write the input");
    // A memo file is written only when the marker was found; otherwise the table is read alone.
    if (marker >= 0 && !zelmar::testing::writeFile(dir.filePath(QStringLiteral("t.fpt")), data.mid(marker + 7)))
        return QStringLiteral("cannot write the memo");
    return readAll(dir.filePath(QStringLiteral("t.dbf")), zelmar::TExpImpFileType::eiftDBF);
}

QString checkXlsxInput(const QByteArray& data)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("no temporary folder");
    const QString file = dir.filePath(QStringLiteral("t.xlsx"));
    // A leading "#" selects the described form, which reaches the workbook parsing without the
    // fuzzer having to produce a valid archive.
    if (data.startsWith('#')) {
        std::map<QString, QByteArray> members;
        // Members: "@@NAME\n" then the content up to the next "@@".
        qsizetype at = data.indexOf("@@");
        while (at >= 0) {
            const qsizetype nameEnd = data.indexOf('\n', at + 2);
            if (nameEnd < 0)
                break;
            const qsizetype next = data.indexOf("@@", nameEnd + 1);
            const QString name = QString::fromUtf8(data.mid(at + 2, nameEnd - at - 2));
            // For "#@@a\nxy@@b\nz", member "a" gets "xy" and "b" gets "z", since the last member
            // runs to the end of the input; a repeated name keeps its last content.
            members[name] = data.mid(nameEnd + 1, next < 0 ? -1 : next - nameEnd - 1);
            at = next;
        }
        // A description that cannot be written as an archive is not a reader fault, so it passes.
        if (!zelmar::testing::writeZip(file, members))
            return {};
    } else if (!zelmar::testing::writeFile(file, data)) {
        return QStringLiteral("cannot write the input");
    }
    return readAll(file, zelmar::TExpImpFileType::eiftXLSX);
}

QString checkXlsWalk(const QByteArray& data)
{
    using namespace zelmar::import_detail;
    const XlsDateCells cells = findXlsDateCells(data);
    // A walk that gave up must not hand back a copy or any sheets.
    if (!cells.usable && (!cells.generalCopy.isEmpty() || !cells.sheets.empty()))
        return QStringLiteral("an unusable walk kept its findings");
    // A copy, when there is one, has exactly the workbook's size.
    if (!cells.generalCopy.isEmpty() && cells.generalCopy.size() != data.size())
        return QStringLiteral("the copy is %1 bytes, the workbook %2").arg(cells.generalCopy.size()).arg(data.size());
    return {};
}

#ifndef ZELMAR_IMPORT_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
#if defined(ZELMAR_FUZZ_XLSX)
    const QString problem = checkXlsxInput(input);
#elif defined(ZELMAR_FUZZ_XLS)
    const QString problem = checkXlsWalk(input);
#else
    const QString problem = checkDbfInput(input);
#endif
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "fuzz_import: %s\n", problem.toUtf8().constData());
        // Aborting makes libFuzzer save the input that failed.
        std::abort();
    }
    return 0;
}
#endif
