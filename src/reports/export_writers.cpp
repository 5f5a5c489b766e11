/*
 * Writes exported tables in two formats behind ExportTableWriter: dBase through shapelib's DBF
 * calls, and xlsx through libxlsxwriter. A writer is driven by beginTable, then the set calls and
 * endRow for each row, then endTable, with finish called once at the end; abandon (also run by the
 * destructors) drops unfinished work. Every file is built under a hidden temporary name in the
 * target folder, flushed and renamed over its final name by commitFile, so the final name only
 * ever holds a whole file. Text arrives as UTF-8. dBase fields store GB18030 bytes cut at
 * character boundaries to the field width, and xlsx cells are cut to the cell limit in UTF-16
 * units. Every cut is tallied per table and column by countCut.
 */
#include "reports/export_writers.h"

#include "common/database.h"
#include "common/text_codepage.h"
#include "reports/dbf_write_hooks.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <shapefil.h>
#include <unistd.h>
#include <xlsxwriter.h>

namespace zelmar {

namespace {

// The language-driver number of code page 936 (simplified Chinese, GBK).
constexpr const char* kGbkLanguageDriver = "LDID/122";
// Windows code-page identifier passed to encodeCodePage when the fallback conversion to GB18030 is
// needed.
constexpr int kGb18030CodePage = 54936;
// Scores at or below this stand for a missing score: written empty, never as a number.
constexpr double kMissingNumber = -1e19;

QByteArray localPath(const QString& path)
{
    // The file-system bytes of the path, as the POSIX calls and both C libraries need them.
    return QFile::encodeName(path);
}

// Flushes a finished file to disk and renames it over `final`. Throws ExportError.
void commitFile(const QString& temporary, const QString& final)
{
    // The file is reopened read-only only to fsync it. A failed open, fsync or rename removes the
    // temporary file and throws, leaving any earlier file under the final name untouched.
    const QByteArray from = localPath(temporary);
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || std::rename(from.constData(), localPath(final).constData()) != 0) {
        QFile::remove(temporary);
        throw ExportError(QStringLiteral("无法写入文件 %1。").arg(QDir::toNativeSeparators(final)));
    }
}

QString temporaryName(const QString& final, const char* suffix)
{
    const QFileInfo info(final);
    // For example, final "/out/T_TDD.dbf" with suffix ".part.dbf" gives
    // "/out/.T_TDD.dbf.part.dbf", in the same folder so rename stays on one file system.
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1String(suffix));
}

bool isPlainFieldName(const QString& name)
{
    // An ASCII letter first, then only ASCII letters, digits or '_': "KSH_2" passes, while "2KSH"
    // and any name with a non-ASCII character fail.
    if (name.isEmpty()
        || !((name[0] >= QLatin1Char('A') && name[0] <= QLatin1Char('Z'))
            || (name[0] >= QLatin1Char('a') && name[0] <= QLatin1Char('z'))))
        return false;
    for (const QChar c : name) {
        if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_'))))
            return false;
    }
    return true;
}

bool isAscii(std::string_view bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string_view trimmedBlanks(std::string_view text)
{
    // Only the space character is trimmed, not tabs or other blanks.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// The calendar day of an OLE day (its time of day rounded to the millisecond, as
// dateTimeFromOleDay does), without going through a date-time. Invalid far outside the
// years 1 to 9999.
QDate oleDayDate(double oleDay)
{
    // The negated test also rejects NaN. The bound keeps the integer conversions in range, while
    // setDate still checks the resulting year.
    if (!(std::fabs(oleDay) < 1e7))
        return {};
    const double whole = std::trunc(oleDay);
    // The time of day is taken as a magnitude, so a negative day such as -1.5 falls on the day of
    // its whole part, -1. A fraction that rounds to a full 86400000 ms moves to the next day.
    const qint64 ms = qint64(std::llround(std::fabs(oleDay - whole) * 86400000.0));
    return QDate(1899, 12, 30).addDays(qint64(whole) + (ms >= 86400000 ? 1 : 0));
}

// UTF-8 to GB18030 straight into a dBase field, through one converter kept for the writer.
class Gb18030Converter {
public:
    Gb18030Converter()
        : m_cd(iconv_open("GB18030", "UTF-8"))
    {
    }
    ~Gb18030Converter()
    {
        if (m_cd != iconv_t(-1))
            iconv_close(m_cd);
    }
    Gb18030Converter(const Gb18030Converter&) = delete;
    Gb18030Converter& operator=(const Gb18030Converter&) = delete;

    // Writes the text's bytes at `out`, as many whole characters as fit in `width` bytes;
    // `cut` tells whether some did not. False when the text does not convert (the field may
    // then hold part of it).
    bool convertInto(std::string_view utf8, char* out, size_t width, bool* cut)
    {
        if (m_cd == iconv_t(-1))
            return false;
        // Resets the converter's shift state so nothing carries over from the previous field.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // iconv's POSIX signature takes char**, but it does not write through the input pointer.
        char* in = const_cast<char*>(utf8.data());
        size_t inLeft = utf8.size();
        size_t outLeft = width;
        // The converter stops before the first character that does not fit whole.
        const size_t result = iconv(m_cd, &in, &inLeft, &out, &outLeft);
        // E2BIG only means the field is full; conversion stopped after the last whole character,
        // so the field holds a valid prefix and `cut` is set.
        if (result == size_t(-1) && errno != E2BIG)
            return false;
        *cut = result == size_t(-1);
        return true;
    }

private:
    iconv_t m_cd;
};

// ---------------------------------------------------------------------------------------------
// dBase

class DbfWriter : public ExportTableWriter {
public:
    // `file` empty: tables go to `folder` under their own names.
    DbfWriter(QString folder, QString file)
        : m_folder(std::move(folder))
        , m_file(std::move(file))
    {
    }
    ~DbfWriter() override { abandon(); }

    void beginTable(const QString& name, const std::vector<ExportColumn>& columns) override
    {
        // Starting a table drops any table that was begun but never ended, removing its temporary
        // file.
        abandon();
        m_table = name;
        // With a single chosen file, every table goes to that file; the callers use that mode for
        // one table only.
        m_final = m_file.isEmpty() ? QDir(m_folder).filePath(name + QStringLiteral(".dbf")) : m_file;
        m_temporary = temporaryName(m_final, ".part.dbf");
        // Removes a temporary file left by an export that was killed.
        QFile::remove(m_temporary); // left by an export that was killed
        m_columns = columns;
        SAHooks hooks = bufferedDbfHooks();
        // The hooks buffer the writes; endTable asks dbfWriteFailed whether any of them failed.
        m_handle = DBFCreateLL(localPath(m_temporary).constData(), kGbkLanguageDriver, &hooks);
        if (!m_handle)
            throw ExportError(QStringLiteral("无法创建文件 %1。").arg(QDir::toNativeSeparators(m_final)));
        QStringList names;
        for (const ExportColumn& c : columns)
            names << c.name;
        // The file gets unique dBase-legal field names, while m_columns keeps the export names
        // used in messages and cut counts.
        const QStringList fieldNames = dbfFieldNames(names);
        for (size_t i = 0; i < columns.size(); ++i) {
            const ExportColumn& c = columns[i];
            char type = 'C';
            // Character fields are 1 to 254 bytes. Numbers are 1 to 20 bytes, with decimals capped
            // at width - 2 so a digit and the point fit: width 5 with 4 decimals gives 3. Dates
            // are always 8 bytes (YYYYMMDD) and logicals 1 byte.
            int width = std::clamp(c.byteWidth, 1, 254);
            int decimals = 0;
            switch (c.type) {
            case ExportType::Code:
            case ExportType::Text:
                break;
            case ExportType::Number:
                type = 'N';
                width = std::clamp(c.byteWidth, 1, 20);
                decimals = std::clamp(c.decimals, 0, std::max(0, width - 2));
                break;
            case ExportType::Date:
                type = 'D';
                width = 8;
                break;
            case ExportType::Logical:
                type = 'L';
                width = 1;
                break;
            }
            // The clamped width and decimals are stored back, so the setters never write past the
            // field.
            m_columns[i].byteWidth = width;
            m_columns[i].decimals = decimals;
            if (DBFAddNativeFieldType(m_handle, fieldNames[int(i)].toLatin1().constData(), type, width, decimals) < 0)
                throw ExportError(
                    QStringLiteral("无法在文件 %1 中建立字段 %2。").arg(QDir::toNativeSeparators(m_final), c.name));
        }
        // The blank record is the template of every row. Its first byte, the deletion flag, stays
        // blank (not deleted), and fields never set stay blank. Logical fields start as '?',
        // dBase's unknown value.
        m_empty.assign(size_t(m_handle->nRecordLength), ' ');
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].type == ExportType::Logical)
                m_empty[size_t(m_handle->panFieldOffset[i])] = '?';
        }
        m_record = m_empty;
        m_rows = 0;
    }

    // A null leaves the template's blanks.
    void setNull(int) override { }

    void setText(int column, std::string_view utf8) override
    {
        const ExportColumn& c = m_columns[size_t(column)];
        if (c.type == ExportType::Code)
            utf8 = trimmedBlanks(utf8);
        std::string_view bytes = utf8;
        // ASCII bytes are identical in GB18030 and are copied as they are.
        if (!isAscii(utf8)) {
            bool cut = false;
            // Converts straight into the record; the bytes after the converted text keep the
            // template's blanks.
            if (m_gb18030.convertInto(utf8, field(column), size_t(c.byteWidth), &cut)) {
                if (cut)
                    countCut(m_table, c.name);
                return;
            }
            // Text the converter refuses (broken UTF-8) takes the careful way.
            std::memset(field(column), ' ', size_t(c.byteWidth));
            m_encoded = gb18030FromUtf8(utf8);
            bytes = m_encoded;
        }
        if (qsizetype(bytes.size()) > c.byteWidth) {
            // Cuts at a GB18030 character boundary: width 5 and the bytes "AB" plus two 2-byte
            // characters (6 bytes) keep 4 bytes, "AB" and the first character.
            bytes = bytes.substr(0, size_t(gb18030CutLength(bytes, c.byteWidth)));
            countCut(m_table, c.name);
        }
        std::memcpy(field(column), bytes.data(), bytes.size());
    }

    void setNumber(int column, double value) override
    {
        // Missing scores, infinities and NaN leave the field blank.
        if (value <= kMissingNumber || !std::isfinite(value))
            return;
        const ExportColumn& c = m_columns[size_t(column)];
        char text[64];
        // Fixed notation with the column's decimals, for example 123.456 with 2 decimals gives
        // "123.46". When to_chars fails, the length is set to 64, above any width (at most 20), so
        // the export stops.
        const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, c.decimals);
        const qsizetype length = result.ec == std::errc() ? result.ptr - text : qsizetype(sizeof text);
        if (length > c.byteWidth)
            throw ExportError(QStringLiteral("数值 %1 超出文件 %2 中字段 %3 的宽度（%4 位，%5 位小数），导出未完成。")
                                  .arg(jetNumberText(value), QDir::toNativeSeparators(m_final), c.name)
                                  .arg(c.byteWidth)
                                  .arg(c.decimals));
        // Right-aligned as dBase numbers are: "123.46" in a field of width 8 starts at byte 2.
        std::memcpy(field(column) + (c.byteWidth - length), text, size_t(length));
    }

    void setDate(int column, double oleDay) override
    {
        const QDate date = oleDayDate(oleDay);
        if (!date.isValid() || date.year() < 1 || date.year() > 9999)
            throw ExportError(
                QStringLiteral("日期值 %1 无法写入文件 %2 的字段 %3，导出未完成。")
                    .arg(jetNumberText(oleDay), QDir::toNativeSeparators(m_final), m_columns[size_t(column)].name));
        int y = 0, m = 0, d = 0;
        date.getDate(&y, &m, &d);
        char* text = field(column);
        // The year is written as four digits, so years under 1000 get leading zeros.
        for (int i = 3; i >= 0; --i, y /= 10)
            text[i] = char('0' + y % 10);
        text[4] = char('0' + m / 10);
        text[5] = char('0' + m % 10);
        text[6] = char('0' + d / 10);
        text[7] = char('0' + d % 10);
    }

    void setLogical(int column, bool value) override { *field(column) = value ? 'T' : 'F'; }

    void endRow() override
    {
        // m_rows is the zero-based record number; shapelib copies the whole raw record, deletion
        // flag included.
        if (!DBFWriteTuple(m_handle, m_rows, m_record.data()))
            throw writeFailed();
        ++m_rows;
        // Resets the record to the template so no value leaks into the next row.
        m_record = m_empty;
    }

    void endTable() override
    {
        // Taken while the handle is still open: the header length plus one record length per
        // written row.
        const qint64 expected = qint64(m_handle->nHeaderLength) + qint64(m_handle->nRecordLength) * m_rows;
        // The buffered records go to disk here: a failure shows in the file's state.
        DBFUpdateHeader(m_handle);
        const bool failed = dbfWriteFailed(m_handle->fp);
        DBFClose(m_handle);
        m_handle = nullptr;
        // A file shorter than the expected size is treated as a failed write, even if no call
        // reported one.
        if (failed || QFileInfo(m_temporary).size() < expected)
            throw writeFailed();
        commitFile(m_temporary, m_final);
        // Cleared so a later abandon does not try to remove a file that is now the final one.
        m_temporary.clear();
        m_files << m_final;
    }

    // Each dBase table is committed in its own endTable, so finish has nothing left to do.
    void finish() override { }

    // noexcept because the destructor calls it, possibly while an exception is unwinding.
    void abandon() noexcept override
    {
        if (m_handle) {
            DBFClose(m_handle);
            m_handle = nullptr;
        }
        if (!m_temporary.isEmpty()) {
            QFile::remove(m_temporary);
            m_temporary.clear();
        }
    }

private:
    // Points into m_record; valid only between beginTable and endTable, while m_handle gives the
    // offsets.
    char* field(int column) { return m_record.data() + m_handle->panFieldOffset[column]; }
    ExportError writeFailed() const
    {
        return ExportError(QStringLiteral("写入文件 %1 失败（磁盘可能已满）。").arg(QDir::toNativeSeparators(m_final)));
    }

    QString m_folder, m_file;
    QString m_table, m_final, m_temporary;
    std::vector<ExportColumn> m_columns;
    DBFHandle m_handle = nullptr;
    std::string m_empty, m_record, m_encoded;
    Gb18030Converter m_gb18030;
    int m_rows = 0;
};

// ---------------------------------------------------------------------------------------------
// .xlsx

class XlsxWriter : public ExportTableWriter {
public:
    explicit XlsxWriter(QString file)
        : m_final(std::move(file))
        , m_temporary(temporaryName(m_final, ".part"))
    {
        QFile::remove(m_temporary);
        lxw_workbook_options options {};
        // In constant-memory mode libxlsxwriter writes each row out when the next row begins.
        // Cells therefore have to arrive row by row in order, which matches the streamed rows.
        options.constant_memory = LXW_TRUE;
        m_workbook = workbook_new_opt(localPath(m_temporary).constData(), &options);
        if (!m_workbook)
            throw ExportError(QStringLiteral("无法创建文件 %1。").arg(QDir::toNativeSeparators(m_final)));
        m_dateFormat = workbook_add_format(m_workbook);
        // The date formats are created once and shared by every sheet of the workbook.
        format_set_num_format(m_dateFormat, "yyyy-mm-dd");
        m_dateTimeFormat = workbook_add_format(m_workbook);
        format_set_num_format(m_dateTimeFormat, "yyyy-mm-dd hh:mm:ss");
    }
    ~XlsxWriter() override { abandon(); }

    void beginTable(const QString& name, const std::vector<ExportColumn>& columns) override
    {
        // Unlike dBase, every table becomes a sheet of the one workbook, so nothing is dropped
        // here.
        m_table = name;
        m_columns = columns;
        // libxlsxwriter returns null when it refuses the sheet, for instance over its name; the
        // export then stops.
        m_sheet = workbook_add_worksheet(m_workbook, name.toUtf8().constData());
        if (!m_sheet)
            throw ExportError(
                QStringLiteral("无法在文件 %1 中建立工作表 %2。").arg(QDir::toNativeSeparators(m_final), name));
        m_row = 0;
        // Row 0 holds the column names and data starts at row 1.
        for (size_t i = 0; i < columns.size(); ++i)
            check(worksheet_write_string(m_sheet, 0, lxw_col_t(i), columns[i].name.toUtf8().constData(), nullptr));
        m_row = 1;
    }

    // A null leaves the cell empty.
    void setNull(int) override { }

    void setText(int column, std::string_view utf8) override
    {
        if (m_columns[size_t(column)].type == ExportType::Code)
            utf8 = trimmedBlanks(utf8);
        m_text.assign(utf8);
        // Cuts to kXlsxMaxCellText UTF-16 units, the measure the cell limit uses, rather than to
        // bytes.
        const qsizetype fit = utf8CutLength(m_text, kXlsxMaxCellText);
        if (fit < qsizetype(m_text.size())) {
            m_text.resize(size_t(fit));
            countCut(m_table, m_columns[size_t(column)].name);
        }
        check(worksheet_write_string(m_sheet, m_row, lxw_col_t(column), m_text.c_str(), nullptr));
    }

    void setNumber(int column, double value) override
    {
        if (value <= kMissingNumber || !std::isfinite(value))
            return;
        check(worksheet_write_number(m_sheet, m_row, lxw_col_t(column), value, nullptr));
    }

    void setDate(int column, double oleDay) override
    {
        // Whole days get the date format, and days with a time get the date-time format. The value
        // stays the OLE day number.
        lxw_format* format = oleDay == std::floor(oleDay) ? m_dateFormat : m_dateTimeFormat;
        check(worksheet_write_number(m_sheet, m_row, lxw_col_t(column), oleDay, format));
    }

    void setLogical(int column, bool value) override
    {
        check(worksheet_write_boolean(m_sheet, m_row, lxw_col_t(column), value ? 1 : 0, nullptr));
    }

    void endRow() override
    {
        // m_row counts the header row, so it equals the number of the data row just written. The
        // first data row past kXlsxMaxDataRows stops the export.
        if (m_row > kXlsxMaxDataRows)
            throw ExportError(QStringLiteral("工作表 %1 超过 %2 行，无法导出到文件 %3。")
                                  .arg(m_table)
                                  .arg(kXlsxMaxDataRows)
                                  .arg(QDir::toNativeSeparators(m_final)));
        ++m_row;
    }

    // The sheet stays in the workbook and is written out by finish.
    void endTable() override { m_sheet = nullptr; }

    void finish() override
    {
        // workbook_close writes the whole file and frees the workbook even on failure, so the
        // pointer is dropped before checking.
        const lxw_error error = workbook_close(m_workbook);
        m_workbook = nullptr;
        if (error != LXW_NO_ERROR) {
            QFile::remove(m_temporary);
            throw ExportError(QStringLiteral("写入文件 %1 失败：%2")
                                  .arg(QDir::toNativeSeparators(m_final), QString::fromUtf8(lxw_strerror(error))));
        }
        commitFile(m_temporary, m_final);
        m_files << m_final;
        m_temporary.clear();
    }

    void abandon() noexcept override
    {
        if (m_workbook) {
            // Frees the workbook without writing it out, then removes whatever temporary file
            // exists.
            lxw_workbook_free(m_workbook);
            m_workbook = nullptr;
        }
        if (!m_temporary.isEmpty()) {
            QFile::remove(m_temporary);
            m_temporary.clear();
        }
    }

private:
    void check(lxw_error error) const
    {
        if (error != LXW_NO_ERROR)
            throw ExportError(QStringLiteral("写入文件 %1 失败：%2")
                                  .arg(QDir::toNativeSeparators(m_final), QString::fromUtf8(lxw_strerror(error))));
    }

    // Leading bytes of UTF-8 text that hold at most `units` UTF-16 units, cut between
    // characters.
    static qsizetype utf8CutLength(const std::string& text, qsizetype units)
    {
        // No more bytes than units means no more UTF-16 units either, since each unit takes at
        // least one byte.
        if (qsizetype(text.size()) <= units)
            return qsizetype(text.size());
        qsizetype used = 0;
        size_t i = 0;
        while (i < text.size()) {
            const auto lead = static_cast<unsigned char>(text[i]);
            // The lead byte gives the sequence length, and only 4-byte sequences take two UTF-16
            // units. For example, with units 3 "a中𝄞" keeps "a中" (4 bytes), because 𝄞 would need
            // units 3 and 4. A truncated last sequence also stops the loop.
            const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            const qsizetype need = length == 4 ? 2 : 1;
            if (used + need > units || i + length > text.size())
                break;
            used += need;
            i += length;
        }
        return qsizetype(i);
    }

    QString m_final, m_temporary, m_table;
    std::vector<ExportColumn> m_columns;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_dateFormat = nullptr;
    lxw_format* m_dateTimeFormat = nullptr;
    lxw_row_t m_row = 0;
    std::string m_text;
};

} // namespace

void ExportTableWriter::countCut(const QString& table, const QString& column)
{
    // Linear search: one entry per table and column, kept in the order of their first cut.
    for (ExportCut& cut : m_cuts) {
        if (cut.table == table && cut.column == column) {
            ++cut.count;
            return;
        }
    }
    m_cuts.push_back({ table, column, 1 });
}

std::unique_ptr<ExportTableWriter> makeDbfWriter(const QString& folder)
{
    // Folder mode: each table goes to its own "<table>.dbf" in `folder`.
    return std::make_unique<DbfWriter>(folder, QString());
}

std::unique_ptr<ExportTableWriter> makeDbfFileWriter(const QString& file)
{
    // Single-file mode: every table goes to `file`, whose folder holds the temporary file.
    return std::make_unique<DbfWriter>(QFileInfo(file).absolutePath(), file);
}

std::unique_ptr<ExportTableWriter> makeXlsxWriter(const QString& file)
{
    return std::make_unique<XlsxWriter>(file);
}

// Two passes keep names that are already legal dBase names before any renaming, so a renamed field
// never takes a later column's own name. The first pass accepts names of at most 10 characters
// that pass isPlainFieldName and are unused, compared case-insensitively. The second pass gives
// every other column its name cut to 10 characters, or "F" plus its 1-based position when the name
// is not plain. It then adds "_n" while that name is taken, shortening the base to stay within 10.
QStringList dbfFieldNames(const QStringList& names)
{
    QStringList out;
    QSet<QString> used;
    out.reserve(names.size());
    for (const QString& name : names) {
        if (name.size() <= 10 && isPlainFieldName(name) && !used.contains(name.toUpper())) {
            used.insert(name.toUpper());
            out << name;
        } else {
            out << QString();
        }
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!out[i].isEmpty())
            continue;
        const QString base
            = isPlainFieldName(names[i]) ? names[i].left(10) : QStringLiteral("F") + QString::number(i + 1);
        QString candidate = base;
        // For example, "ABCDEFGHIJK" after a kept "ABCDEFGHIJ" becomes "ABCDEFGH_1".
        for (int n = 1; used.contains(candidate.toUpper()); ++n) {
            const QString suffix = QLatin1Char('_') + QString::number(n);
            candidate = base.left(10 - suffix.size()) + suffix;
        }
        used.insert(candidate.toUpper());
        out[i] = candidate;
    }
    return out;
}

qsizetype gb18030CutLength(std::string_view bytes, qsizetype maxBytes)
{
    if (qsizetype(bytes.size()) <= maxBytes)
        return qsizetype(bytes.size());
    qsizetype i = 0;
    while (i < qsizetype(bytes.size())) {
        const auto lead = static_cast<unsigned char>(bytes[size_t(i)]);
        qsizetype length = 1;
        // A lead byte from 0x81 to 0xFE starts a 2-byte character, or a 4-byte one when the next
        // byte is a digit from 0x30 to 0x39. Any other byte, or a lead byte at the very end,
        // counts as one.
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < qsizetype(bytes.size())) {
            const auto second = static_cast<unsigned char>(bytes[size_t(i + 1)]);
            length = second >= 0x30 && second <= 0x39 ? 4 : 2;
        }
        // Stops before a character that would pass maxBytes, so a multi-byte character is never
        // split.
        if (i + length > maxBytes)
            break;
        i += length;
    }
    return std::min(i, maxBytes);
}

std::string gb18030FromUtf8(std::string_view utf8)
{
    if (isAscii(utf8))
        return std::string(utf8);
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    QByteArray bytes;
    // When encodeCodePage reports failure, each UTF-16 unit is encoded on its own, and a unit that
    // fails becomes '?'.
    if (!encodeCodePage(text, kGb18030CodePage, &bytes)) {
        // GB18030 holds every character; only broken text gets here. Keep what converts.
        bytes.clear();
        for (const QChar c : text) {
            QByteArray one;
            bytes += encodeCodePage(QStringView(&c, 1), kGb18030CodePage, &one) ? one : QByteArray("?");
        }
    }
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace zelmar
