/*
 * Converts between UTF-16 text and bytes of a numbered code page through iconv converters kept in
 * a per-thread cache keyed by code page and direction. Each public function first checks for pure
 * ASCII and takes a Latin-1 shortcut that never touches iconv. Only other input asks cache() for a
 * converter, which get() opens on first use and resets to its initial shift state each time it
 * hands it out. A converter that failed to open is cached as iconv_t(-1), so each function falls
 * back on its own terms: Latin-1 text, the first non-ASCII offset, or false.
 */
#include "common/text_codepage.h"

#include <cerrno>
#include <iconv.h>
#include <map>
#include <vector>

namespace zelmar {

namespace {

// Maps a code page number to an iconv encoding name. Four numbers get explicit names; any other
// becomes "CP" plus the number, so 1252 gives "CP1252", which the local iconv may or may not know.
QByteArray iconvName(int codePage)
{
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 54936:
        return "GB18030";
    case 20127:
        return "ASCII";
    case 28591:
        return "ISO-8859-1";
    default:
        return "CP" + QByteArray::number(codePage);
    }
}

// One converter per code page and direction, per thread (iconv_t keeps shift state).
class ConverterCache {
public:
    // Closes only descriptors that opened; failed opens stay in the map as iconv_t(-1) and are
    // skipped.
    ~ConverterCache()
    {
        for (auto& [key, cd] : m_converters) {
            if (cd != iconv_t(-1))
                iconv_close(cd);
        }
    }
    // Opens a converter on the first request for a (code page, direction) pair and keeps even a
    // failed result, so a code page iconv cannot convert is not reopened on every call. toUtf16
    // true means code page to UTF-16LE.
    iconv_t get(int codePage, bool toUtf16)
    {
        const auto key = std::make_pair(codePage, toUtf16);
        auto it = m_converters.find(key);
        if (it == m_converters.end()) {
            const QByteArray name = iconvName(codePage);
            iconv_t cd = toUtf16 ? iconv_open("UTF-16LE", name.constData()) : iconv_open(name.constData(), "UTF-16LE");
            it = m_converters.emplace(key, cd).first;
        }
        if (it->second != iconv_t(-1))
            iconv(it->second, nullptr, nullptr, nullptr, nullptr); // reset shift state
        return it->second;
    }

private:
    std::map<std::pair<int, bool>, iconv_t> m_converters;
};

ConverterCache& cache()
{
    // thread_local gives each thread its own map, so a descriptor's shift state is never shared
    // between threads; the cache lives until its thread ends.
    thread_local ConverterCache c;
    return c;
}

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

bool isCodePageSupported(int codePage)
{
    // Both directions must open; a non-positive number is refused before any iconv_open, and a
    // successful check leaves both converters cached.
    return codePage > 0 && cache().get(codePage, true) != iconv_t(-1) && cache().get(codePage, false) != iconv_t(-1);
}

QString decodeCodePage(QByteArrayView bytes, int codePage)
{
    // Bytes below 0x80 are taken one to one as Latin-1, without iconv, whether or not the code
    // page is supported.
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    iconv_t cd = cache().get(codePage, true);
    // An unsupported code page decodes as Latin-1, one character per byte, instead of failing.
    if (cd == iconv_t(-1))
        return QString::fromLatin1(bytes);
    // Every input byte gives at most one UTF-16 unit in the code pages served here: text that
    // converts whole goes straight into its string.
    {
        QString text(bytes.size(), Qt::Uninitialized);
        char* in = const_cast<char*>(bytes.data());
        size_t inLeft = static_cast<size_t>(bytes.size());
        char* out = reinterpret_cast<char*>(text.data());
        size_t outLeft = static_cast<size_t>(text.size()) * sizeof(char16_t);
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1)) {
            text.truncate((out - reinterpret_cast<char*>(text.data())) / qsizetype(sizeof(char16_t)));
            return text;
        }
        // After a failed fast attempt the converter is reset so the pass below restarts from the
        // first byte in the initial shift state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Slower pass with four spare units: output is flushed into result before each restart, so a
    // bad byte costs one U+FFFD and conversion resumes at the next byte. Example: "A", 0xFF, "B"
    // in a code page where 0xFF does not decode gives "A", U+FFFD, "B".
    std::vector<char16_t> buffer(static_cast<size_t>(bytes.size()) + 4);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* outStart = reinterpret_cast<char*>(buffer.data());
    char* out = outStart;
    size_t outLeft = buffer.size() * sizeof(char16_t);
    QString result;
    while (inLeft > 0) {
        const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        if (rc != size_t(-1))
            break;
        if (errno == E2BIG) {
            // Cannot happen for the code pages above; flush and go on to stay safe.
            result += QStringView(reinterpret_cast<const char16_t*>(outStart), (out - outStart) / 2);
            out = outStart;
            outLeft = buffer.size() * sizeof(char16_t);
            continue;
        }
        // Invalid or incomplete sequence: one replacement character, skip one byte.
        result += QStringView(reinterpret_cast<const char16_t*>(outStart), (out - outStart) / 2);
        result += QChar(QChar::ReplacementCharacter);
        out = outStart;
        outLeft = buffer.size() * sizeof(char16_t);
        // Only one byte is skipped and the shift state reset; the following bytes are retried, so
        // a broken two-byte sequence gives one or two replacement characters depending on whether
        // its second byte decodes alone.
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    result += QStringView(reinterpret_cast<const char16_t*>(outStart), (out - outStart) / 2);
    return result;
}

qsizetype undecodableByte(QByteArrayView bytes, int codePage)
{
    // The leading ASCII scan only decides the two early answers; conversion below still starts at
    // offset 0.
    qsizetype first = 0;
    while (first < bytes.size() && static_cast<unsigned char>(bytes[first]) < 0x80)
        ++first;
    if (first == bytes.size())
        return -1;
    iconv_t cd = cache().get(codePage, true);
    if (cd == iconv_t(-1))
        return first;
    // A 256-unit buffer is reused each round. E2BIG only means the buffer is full, so the loop
    // continues from where iconv stopped; any other error leaves `in` at the start of the
    // offending sequence, and its offset is returned.
    std::vector<char16_t> buffer(256);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = static_cast<size_t>(bytes.size());
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(buffer.data());
        size_t outLeft = buffer.size() * sizeof(char16_t);
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1))
            break;
        if (errno != E2BIG)
            return in - bytes.data(); // invalid, or a sequence cut off at the end
    }
    return -1;
}

bool encodeCodePage(QStringView text, int codePage, QByteArray* out)
{
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Characters below 0x80 become the same single bytes through Latin-1, without a converter.
    if (ascii) {
        *out = text.toLatin1();
        return true;
    }
    iconv_t cd = cache().get(codePage, false);
    if (cd == iconv_t(-1))
        return false;
    // At most 4 bytes per UTF-16 unit (GB18030 and UTF-8 need up to 4).
    QByteArray buffer(text.size() * 4 + 8, Qt::Uninitialized);
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.data()));
    size_t inLeft = static_cast<size_t>(text.size()) * 2;
    char* o = buffer.data();
    size_t outLeft = static_cast<size_t>(buffer.size());
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1))
        return false;
    // The flush call with no input writes any closing shift sequence the encoding needs; only
    // after it is the byte count final.
    if (iconv(cd, nullptr, nullptr, &o, &outLeft) == size_t(-1))
        return false;
    buffer.truncate(o - buffer.data());
    *out = buffer;
    return true;
}

} // namespace zelmar
