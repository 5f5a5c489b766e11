/*
 * Rewrites, in place, the destination codes of the bfchar and bfrange sections inside each
 * begincmap…endcmap block of a PDF, replacing a CJK radical code with the unified ideograph drawn
 * by the same glyph. The radical-to-ideograph table is built once, on first use: first from
 * compatibility decomposition, then from glyph indices the report font shares between a radical
 * and an ideograph. The buffer overload walks each cmap block, each section in it, each line of a
 * section and each <XXXX> code on a line, swapping four hex digits for four so the byte length
 * never changes. The file overload maps the whole file and hands the bytes to the buffer overload.
 */
#include "reports/pdf_text_map.h"

#include "reports/report_renderer.h"

#include <QFileDevice>
#include <QFont>
#include <QRawFont>
#include <QString>

#include <array>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

namespace zelmar {

namespace {

// The radical range covers both radical blocks, and the table has one slot per code: 0x2FDF -
// 0x2E80 + 1 = 352 entries.
constexpr char16_t kFirstRadical = 0x2E80;
constexpr char16_t kLastRadical = 0x2FDF;
constexpr char16_t kFirstKangxi = 0x2F00;
constexpr char16_t kFirstIdeograph = 0x4E00;
constexpr char16_t kLastIdeograph = 0x9FFF;

using RadicalTable = std::array<char16_t, kLastRadical - kFirstRadical + 1>;

// The supplement's radicals have no decomposition: they are matched to the ideograph the
// report font draws with the same glyph.
void addSharedGlyphs(RadicalTable& table)
{
    // An invalid raw font returns early, leaving the table with only its decomposition entries.
    const QRawFont font = QRawFont::fromFont(QFont(defaultReportFontFamily()));
    if (!font.isValid())
        return;
    QString radicals;
    // Only the supplement below kFirstKangxi is looked up here; the Kangxi block is left to
    // decomposition in radicalTable.
    for (char16_t c = kFirstRadical; c < kFirstKangxi; ++c)
        radicals.append(QChar(c));
    // Index i of the result is read as the glyph of kFirstRadical + i; glyph 0 is treated as no
    // glyph in the font.
    const QList<quint32> radicalGlyphs = font.glyphIndexesForString(radicals);
    std::map<quint32, char16_t> wanted; // glyph -> radical
    for (qsizetype i = 0; i < radicalGlyphs.size(); ++i) {
        // Radicals already filled by decomposition, and those without a glyph, are skipped; when
        // two radicals share one glyph, emplace keeps the first.
        if (radicalGlyphs[i] != 0 && table[size_t(i)] == 0)
            wanted.emplace(radicalGlyphs[i], char16_t(kFirstRadical + i));
    }
    if (wanted.empty())
        return;
    QString ideographs;
    for (char16_t c = kFirstIdeograph; c <= kLastIdeograph; ++c)
        ideographs.append(QChar(c));
    const QList<quint32> glyphs = font.glyphIndexesForString(ideographs);
    // Ideographs are scanned upward and a filled slot is never overwritten, so the lowest
    // ideograph sharing the radical's glyph wins.
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        const auto found = wanted.find(glyphs[i]);
        if (found != wanted.end() && table[size_t(found->second - kFirstRadical)] == 0)
            table[size_t(found->second - kFirstRadical)] = char16_t(kFirstIdeograph + i);
    }
}

const RadicalTable& radicalTable()
{
    // The static local is built once, on the first call, and then reused; a later change of font
    // does not rebuild it.
    static const RadicalTable table = [] {
        RadicalTable t {};
        for (char16_t c = kFirstRadical; c <= kLastRadical; ++c) {
            const QString folded = QString(QChar(c)).normalized(QString::NormalizationForm_KC);
            // A code whose NFKC form is one character at or above kFirstIdeograph gets that
            // character; anything else stays 0.
            if (folded.size() == 1 && folded[0].unicode() >= kFirstIdeograph)
                t[size_t(c - kFirstRadical)] = folded[0].unicode();
        }
        // Runs after decomposition so that decomposition entries take precedence; addSharedGlyphs
        // only fills slots that are still 0.
        addSharedGlyphs(t);
        return t;
    }();
    return table;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A "<XXXX>" code at `p` (four hex digits), or -1.
int code4(const char* p, const char* end)
{
    // Six bytes are needed: '<', four hex digits and '>'; a longer code such as <00410042> fails
    // at p[5].
    if (end - p < 6 || p[0] != '<' || p[5] != '>')
        return -1;
    int value = 0;
    for (int i = 1; i <= 4; ++i) {
        const int h = hexValue(p[i]);
        if (h < 0)
            return -1;
        value = value * 16 + h;
    }
    return value;
}

// Renames the code at `p` when it is a radical drawn like an ideograph.
bool mendCode(char* p, const char* end)
{
    const int value = code4(p, end);
    // A malformed code gives -1, which is below the range, so it is left alone.
    if (value < kFirstRadical || value > kLastRadical)
        return false;
    const char16_t ideograph = ideographForRadical(char16_t(value));
    if (ideograph == 0)
        return false;
    static const char digits[] = "0123456789ABCDEF";
    // Writes the hex digits from the lowest upward into p[4] down to p[1], in uppercase, e.g.
    // 0x4E00 becomes "4E00"; the brackets are untouched.
    for (int i = 0; i < 4; ++i)
        p[4 - i] = digits[(ideograph >> (4 * i)) & 0xF];
    return true;
}

// One line of a bfchar or bfrange section: "<src> <dst>", "<lo> <hi> [<dst> ...]" or
// "<lo> <hi> <dst>" (only a one-code range is renamed there: a longer one counts on).
int mendLine(char* line, char* end, bool range)
{
    std::vector<char*> codes;
    char* bracket = nullptr;
    // Only the first '[' is remembered; every '<' is recorded as the start of a possible code.
    for (char* p = line; p < end; ++p) {
        if (*p == '[' && !bracket)
            bracket = p;
        else if (*p == '<')
            codes.push_back(p);
    }
    int renamed = 0;
    if (!range) {
        // A bfchar line "<src> <dst>" must have exactly two codes; only the second, the
        // destination, is renamed.
        if (codes.size() == 2)
            renamed += mendCode(codes[1], end);
    } else if (bracket) {
        for (char* c : codes) {
            if (c > bracket)
                renamed += mendCode(c, end);
        }
    } else if (codes.size() == 3 && code4(codes[0], end) >= 0 && code4(codes[0], end) == code4(codes[1], end)) {
        renamed += mendCode(codes[2], end);
    }
    return renamed;
}

int mendSection(char* begin, char* end, bool range)
{
    int renamed = 0;
    char* line = begin;
    while (line < end) {
        // The last line may lack a newline and then runs to `end`; stepping past `end` stops the
        // loop.
        char* next = static_cast<char*>(std::memchr(line, '\n', size_t(end - line)));
        char* lineEnd = next ? next : end;
        renamed += mendLine(line, lineEnd, range);
        line = lineEnd + 1;
    }
    return renamed;
}

char* find(char* from, char* end, std::string_view what)
{
    // An empty or inverted range finds nothing.
    if (from >= end)
        return nullptr;
    const std::string_view hay(from, size_t(end - from));
    const size_t at = hay.find(what);
    return at == std::string_view::npos ? nullptr : from + at;
}

} // namespace

char16_t ideographForRadical(char16_t radical)
{
    if (radical < kFirstRadical || radical > kLastRadical)
        return 0;
    return radicalTable()[size_t(radical - kFirstRadical)];
}

int repairPdfTextMaps(char* data, qint64 size)
{
    int renamed = 0;
    char* const end = data + size;
    char* at = data;
    // Each search starts at the previous endcmap, so blocks are taken in file order.
    while ((at = find(at, end, "begincmap")) != nullptr) {
        char* const cmapEnd = find(at, end, "endcmap");
        // A begincmap without a later endcmap stops the whole scan.
        if (!cmapEnd)
            break;
        // The bfchar sections are done first, then the bfrange sections; every search is bounded
        // by this block's endcmap.
        for (const auto& [open, close, range] :
            { std::tuple { "beginbfchar", "endbfchar", false }, std::tuple { "beginbfrange", "endbfrange", true } }) {
            char* section = at;
            while ((section = find(section, cmapEnd, open)) != nullptr) {
                char* const body = section + std::strlen(open);
                char* const sectionEnd = find(body, cmapEnd, close);
                if (!sectionEnd)
                    break;
                renamed += mendSection(body, sectionEnd, range);
                // The next search resumes at the close tag just found.
                section = sectionEnd;
            }
        }
        at = cmapEnd;
    }
    return renamed;
}

bool repairPdfTextMaps(QFileDevice& file, int* renamed)
{
    const qint64 size = file.size();
    // An empty file is not mapped; it reports 0 renamed and success.
    if (size == 0) {
        if (renamed)
            *renamed = 0;
        return true;
    }
    // The whole file is mapped and changed through the mapping, then unmapped.
    uchar* data = file.map(0, size);
    if (!data)
        return false;
    const int count = repairPdfTextMaps(reinterpret_cast<char*>(data), size);
    file.unmap(data);
    if (renamed)
        *renamed = count;
    return true;
}

} // namespace zelmar
