/*
 * Draws small per-examinee PNG pictures and writes the PNG bytes by hand. examineeImage seeds a
 * RandomSource from the examinee number and image kind, then paints a 48x64 photo or a 96x64 form
 * into a flat RGB buffer. encodePng wraps that buffer in IHDR, IDAT and IEND chunks, each framed
 * by appendChunk with its length and CRC. The same number and kind give the same pixels because
 * nothing but the seed feeds the drawing.
 */
#include "province/examinee_image.h"

#include "province/random_source.h"

#include <QtEndian>

#include <array>

namespace zelmar::office {

namespace {

// Table-driven CRC-32 as PNG chunks carry it: the 256-entry table is built once on first use, and
// each byte then costs one lookup and one shift.
quint32 crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// A PNG chunk is length, type, data and CRC. The CRC covers the four type bytes and the data but
// not the length, which is why the type is prepended to a copy before hashing.
void appendChunk(QByteArray& out, const char* type, const QByteArray& data)
{
    appendBigEndian(out, quint32(data.size()));
    QByteArray typed(type, 4);
    typed += data;
    out += typed;
    appendBigEndian(out, crc32(typed));
}

} // namespace

// The rgb buffer must hold at least width*height*3 bytes, because each row is copied straight out
// of it. The IHDR data is 13 bytes: two 4-byte sizes and five 1-byte fields.
QByteArray encodePng(int width, int height, const QByteArray& rgb)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, quint32(width));
    appendBigEndian(header, quint32(height));
    header.append(char(8)); // bit depth
    header.append(char(2)); // colour type: RGB
    header.append(3, char(0)); // deflate, adaptive filtering, no interlace
    appendChunk(png, "IHDR", header);

    QByteArray raw;
    // Each scanline gets one extra leading byte for its filter type. For 96x64 pixels that is
    // (96*3+1)*64 = 18496 bytes.
    raw.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append(char(0)); // filter type None
        raw.append(rgb.constData() + qsizetype(y) * width * 3, width * 3);
    }
    // qCompress gives a zlib stream behind a four-byte length of its own.
    appendChunk(png, "IDAT", qCompress(raw, 9).mid(4));
    appendChunk(png, "IEND", QByteArray());
    return png;
}

// The seed folds the number's UTF-16 units as seed*131+unit. For "AB" this gives 65*131+66 = 8581,
// which is then mixed with 3 and the kind.
QByteArray examineeImage(const QString& ksh, int kind)
{
    quint64 seed = 0;
    for (const QChar c : ksh)
        seed = seed * 131 + c.unicode();
    RandomSource random(RandomSource::mix(seed, { 3, quint64(kind) }));
    const int width = kind == 3 ? 48 : 96;
    const int height = 64;
    QByteArray rgb(qsizetype(width) * height * 3, char(0xFF));
    const auto put = [&](int x, int y, int r, int g, int b) {
        char* p = rgb.data() + (qsizetype(y) * width + x) * 3;
        p[0] = char(r);
        p[1] = char(g);
        p[2] = char(b);
    };
    if (kind == 3) {
        // A passport photo: coloured background, a head and shoulders.
        const int bg = random.below(3);
        const int skin = 200 + random.below(40);
        const int cloth = random.below(120);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int dx = x - width / 2, dy = y - 26;
                // The head is an ellipse around (24,26) in the 48-pixel-wide photo: |dx| up to 9
                // and |dy| up to 11 satisfy 4dx²+3dy²<380. The shoulders start below y=44 and
                // widen with y, to |dx|≤12 at y=45.
                if (dx * dx * 4 + dy * dy * 3 < 380)
                    put(x, y, skin, skin - 40, skin - 70);
                else if (y > 44 && (x - width / 2) * (x - width / 2) < (y - 38) * (y - 38) * 3)
                    put(x, y, cloth, cloth, cloth + 60);
                else
                    put(x, y, bg == 0 ? 60 : 230, bg == 1 ? 90 : 235, bg == 2 ? 200 : 240);
            }
        }
    } else {
        // A form: a coloured title bar and ruled lines with a few filled cells.
        const int hue = kind * 60;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (y < 8)
                    put(x, y, 40 + hue, 90, 160 - hue);
                else if (y % 8 == 0 || x == 0 || x == width - 1 || x == width / 3)
                    put(x, y, 120, 120, 120);
            }
        }
        // Rows 1 to 7 of the grid each get one dark bar right of the column at width/3. Its length
        // comes from between(8, 58) and is clipped two pixels before the right edge.
        for (int line = 1; line < height / 8; ++line) {
            const int length = random.between(8, width * 2 / 3 - 6);
            for (int x = width / 3 + 3; x < width / 3 + 3 + length && x < width - 2; ++x) {
                for (int y = line * 8 + 3; y < line * 8 + 6; ++y)
                    put(x, y, 30, 30, 30);
            }
        }
    }
    return encodePng(width, height, rgb);
}

} // namespace zelmar::office
