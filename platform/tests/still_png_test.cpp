// A desktop portal's still as the PNG file another program wrote: read the
// same as Qt's reader reads it (made opaque), whatever its filters, size,
// colour type or damage.
#include "platform/still_png.h"

#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaron::platform {
namespace {

struct Picture {
    int width = 0, height = 0;
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    int filters = PNG_ALL_FILTERS;
    int interlace = PNG_INTERLACE_NONE;
    bool gamma = false;  // a gAMA chunk, which changes what a reader may make of the pixels
    bool text = false;   // a tEXt chunk, which changes nothing
    int significant = 0; // an sBIT chunk of these bits a sample (GNOME Shell's stills say 8)
};

// A picture of changing pixels (every channel, alpha too) written by libpng.
QByteArray write(const Picture &p) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep data, png_size_t length) {
            static_cast<QByteArray *>(png_get_io_ptr(s))
                ->append(reinterpret_cast<const char *>(data), qsizetype(length));
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), p.depth, p.colour, p.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, p.filters);
    std::vector<png_color> palette;
    if (p.colour == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i) palette.push_back({png_byte(i), png_byte(255 - i), png_byte(i * 7)});
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
    if (p.gamma) png_set_gAMA(png, info, 1.0 / 1.8);
    png_color_8 bits{};
    if (p.significant) {
        bits.red = bits.green = bits.blue = png_byte(p.significant);
        if (p.colour & PNG_COLOR_MASK_ALPHA) bits.alpha = png_byte(p.significant);
        png_set_sBIT(png, info, &bits);
    }
    png_text note{};
    char key[] = "Software", value[] = "a screenshot tool";
    if (p.text) {
        note.compression = PNG_TEXT_COMPRESSION_NONE;
        note.key = key;
        note.text = value;
        png_set_text(png, info, &note, 1);
    }
    png_write_info(png, info);
    if (p.depth == 16) png_set_swap(png);
    const int channels = p.colour == PNG_COLOR_TYPE_RGB          ? 3
                         : p.colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : p.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
    const int bytes = p.depth / 8;
    std::vector<std::vector<png_byte>> rows(size_t(p.height),
                                            std::vector<png_byte>(size_t(p.width * channels * bytes)));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width * channels * bytes; ++x)
            rows[size_t(y)][size_t(x)] = png_byte((x * 37 + y * 101 + (x * y) % 13) & 0xff);
    std::vector<png_bytep> pointers;
    for (auto &row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// What the program read before: Qt's reader, made opaque.
QImage general(const QByteArray &bytes) {
    const QImage image = QImage::fromData(bytes, "PNG");
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGB32);
}

// Where the reading goes: fresh memory, memory readied for the picture's
// size (as while the desktop takes a still), or readied for another size.
enum class Memory { fresh, readied, otherSize };
const std::vector<std::pair<const char *, Memory>> kMemories = {{"fresh memory", Memory::fresh},
                                                                {"readied memory", Memory::readied},
                                                                {"memory of another size", Memory::otherSize}};

QImage decode(const QByteArray &bytes, Memory memory, QSize size) {
    switch (memory) {
    case Memory::fresh:
        break;
    case Memory::readied:
        return decodeStillPng(bytes, StillPngMemory::readied(size));
    case Memory::otherSize:
        return decodeStillPng(bytes, StillPngMemory::readied(size + QSize(1, 0)));
    }
    return decodeStillPng(bytes);
}

void expectSame(const QByteArray &bytes, const std::string &what, Memory memory = Memory::fresh, QSize size = QSize()) {
    const QImage expected = general(bytes), read = decode(bytes, memory, size);
    ASSERT_EQ(read.isNull(), expected.isNull()) << what;
    if (expected.isNull()) return;
    EXPECT_EQ(read.format(), QImage::Format_RGB32) << what;
    ASSERT_EQ(read.size(), expected.size()) << what;
    int differing = 0;
    for (int y = 0; y < read.height(); ++y)
        for (int x = 0; x < read.width(); ++x) differing += read.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differing, 0) << what;
}

TEST(StillPng, EachFilterSizeAndColourTypeReadsAsQtsReaderReadsIt) {
    const std::vector<std::pair<const char *, int>> filters = {
        {"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
        {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS}};
    const std::vector<std::pair<const char *, int>> colours = {{"RGB", PNG_COLOR_TYPE_RGB},
                                                               {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA}};
    const std::vector<QSize> sizes = {{1, 1}, {3, 2}, {17, 9}, {64, 5}, {1, 40}, {301, 7}};
    for (const auto &[filterName, filter] : filters)
        for (const auto &[colourName, colour] : colours)
            for (const QSize size : sizes) {
                Picture p;
                p.width = size.width();
                p.height = size.height();
                p.colour = colour;
                p.filters = filter;
                const QByteArray bytes = write(p);
                ASSERT_FALSE(bytes.isEmpty());
                for (const auto &[memoryName, memory] : kMemories)
                    expectSame(bytes,
                               std::string(filterName) + " " + colourName + " " + std::to_string(size.width()) + "x" +
                                   std::to_string(size.height()) + ", " + memoryName,
                               memory, size);
            }
}

// A screen's still as GNOME Shell writes it (four samples, every bit
// significant, a text chunk, each row's filter chosen), and one without
// alpha: read into memory readied for it, or not, the pixels Qt's reader gives.
TEST(StillPng, AScreenSizedStillReadsAsQtsReaderReadsItInAnyMemory) {
    const struct {
        const char *what;
        int colour;
    } kinds[] = {{"as GNOME Shell writes it", PNG_COLOR_TYPE_RGB_ALPHA}, {"without alpha", PNG_COLOR_TYPE_RGB}};
    for (const auto &kind : kinds) {
        Picture p;
        p.width = 1920;
        p.height = 1080;
        p.colour = kind.colour;
        p.significant = 8;
        p.text = true;
        const QByteArray bytes = write(p);
        ASSERT_FALSE(bytes.isEmpty()) << kind.what;
        for (const auto &[memoryName, memory] : kMemories)
            expectSame(bytes, std::string(kind.what) + ", " + memoryName, memory, QSize(p.width, p.height));
    }
}

// Files of other kinds (read by Qt's reader) and with chunks that change
// nothing or change the colours.
TEST(StillPng, OtherKindsOfFileReadAsQtsReaderReadsThem) {
    struct Case {
        const char *what;
        std::function<void(Picture &)> make;
    };
    const std::vector<Case> cases = {
        {"grey", [](Picture &p) { p.colour = PNG_COLOR_TYPE_GRAY; }},
        {"grey with alpha", [](Picture &p) { p.colour = PNG_COLOR_TYPE_GRAY_ALPHA; }},
        {"a palette", [](Picture &p) { p.colour = PNG_COLOR_TYPE_PALETTE; }},
        {"16 bits a channel", [](Picture &p) { p.depth = 16; }},
        {"16 bits with alpha",
         [](Picture &p) {
             p.depth = 16;
             p.colour = PNG_COLOR_TYPE_RGB_ALPHA;
         }},
        {"interlaced", [](Picture &p) { p.interlace = PNG_INTERLACE_ADAM7; }},
        {"a gamma chunk", [](Picture &p) { p.gamma = true; }},
        {"a text chunk", [](Picture &p) { p.text = true; }},
        {"a text chunk, with alpha",
         [](Picture &p) {
             p.text = true;
             p.colour = PNG_COLOR_TYPE_RGB_ALPHA;
         }},
        {"every bit significant", [](Picture &p) { p.significant = 8; }},
        {"every bit significant, with alpha and text, as GNOME Shell writes",
         [](Picture &p) {
             p.significant = 8;
             p.text = true;
             p.colour = PNG_COLOR_TYPE_RGB_ALPHA;
         }},
        {"five bits significant", [](Picture &p) { p.significant = 5; }},
        {"five bits significant, with alpha",
         [](Picture &p) {
             p.significant = 5;
             p.colour = PNG_COLOR_TYPE_RGB_ALPHA;
         }},
    };
    for (const Case &c : cases) {
        Picture p;
        p.width = 23;
        p.height = 11;
        c.make(p);
        const QByteArray bytes = write(p);
        ASSERT_FALSE(bytes.isEmpty()) << c.what;
        expectSame(bytes, c.what);
    }
}

// A file that does not hold together: nothing, or what Qt's reader makes of
// it, never more than the file holds.
TEST(StillPng, ADamagedFileGivesWhatQtsReaderGivesOrNothing) {
    Picture p;
    p.width = 31;
    p.height = 17;
    const QByteArray good = write(p);
    ASSERT_FALSE(good.isEmpty());
    const qsizetype idat = good.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    struct Case {
        const char *what;
        std::function<QByteArray()> make;
    };
    const std::vector<Case> cases = {
        {"empty", [] { return QByteArray(); }},
        {"the signature alone", [&] { return good.left(8); }},
        {"cut in the header", [&] { return good.left(20); }},
        {"cut in the pixels", [&] { return good.left(idat + 20); }},
        {"without its end", [&] { return good.left(good.size() - 12); }},
        {"a pixel byte changed",
         [&] {
             QByteArray b = good;
             b[idat + 10] = char(b[idat + 10] ^ 0x40);
             return b;
         }},
        {"a checksum changed",
         [&] {
             QByteArray b = good;
             b[idat - 5] = char(b[idat - 5] ^ 0x01); // the header's checksum, before the pixels' chunk
             return b;
         }},
        {"a header of a huge picture",
         [&] {
             QByteArray b = good;
             // 100000 x 100000, its checksum left as it was (it no longer matches).
             const char huge[8] = {0, 1, char(0x86), char(0xa0), 0, 1, char(0x86), char(0xa0)};
             b.replace(16, 8, QByteArray(huge, 8));
             return b;
         }},
        {"a chunk longer than the file",
         [&] {
             QByteArray b = good;
             b[idat - 4] = char(0x7f);
             return b;
         }},
        {"bytes after its end", [&] { return good + QByteArray(64, 'x'); }},
        {"another file's signature",
         [&] {
             QByteArray b = good;
             b[1] = 'Q';
             return b;
         }},
    };
    // Memory readied for the sound file's size gives no more than fresh memory.
    for (const Case &c : cases)
        for (const auto &[memoryName, memory] : kMemories)
            expectSame(c.make(), std::string(c.what) + ", " + memoryName, memory, QSize(p.width, p.height));
}

TEST(StillPng, AFileIsReadFromItsPathAndAMissingOneGivesNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Picture p;
    p.width = 40;
    p.height = 30;
    const QByteArray bytes = write(p);
    const QString path = folder.filePath(QStringLiteral("still.png"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    EXPECT_EQ(readStillPng(path), general(bytes));
    EXPECT_EQ(readStillPng(path, StillPngMemory::readied(QSize(p.width, p.height))), general(bytes));
    EXPECT_TRUE(readStillPng(folder.filePath(QStringLiteral("gone.png"))).isNull());
}

} // namespace
} // namespace tessaron::platform
