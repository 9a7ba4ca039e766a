// The program's reader of binary grey and colour maps, the form the
// application hands its pages over in: every header the format allows, and
// files out of form, cut or longer than their header says, refused cleanly.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "tools/ocr/image_loader.h"
#include "tools/ocr/ocr_failure.h"
#include "tools/ocr/tests/test_support.h"

namespace ocrtool::test {
namespace {

// Three by two pixels, each sample its own value, so a shifted, dropped or
// swapped byte shows.
std::string samples(int channels) {
    std::string raster;
    for (int i = 0; i < 6 * channels; ++i) raster += char(10 + 37 * i);
    return raster;
}

// What the program makes of those samples: B, G, R.
void expectPixels(const cv::Mat &page, int channels) {
    ASSERT_EQ(page.type(), CV_8UC3);
    ASSERT_EQ(page.cols, 3);
    ASSERT_EQ(page.rows, 2);
    const std::string raster = samples(channels);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const int at = (y * 3 + x) * channels;
            const auto *bgr = page.ptr<uchar>(y) + 3 * x;
            const uchar r = uchar(raster[size_t(at)]), g = uchar(raster[size_t(at + (channels == 3))]),
                        b = uchar(raster[size_t(at + 2 * (channels == 3))]);
            EXPECT_EQ(bgr[0], b) << x << "," << y;
            EXPECT_EQ(bgr[1], g) << x << "," << y;
            EXPECT_EQ(bgr[2], r) << x << "," << y;
        }
}

std::string failureOf(const std::string &bytes) {
    try {
        decodeRawPixels(bytes);
        return "read";
    } catch (const OcrFailure &e) {
        return e.what();
    }
}

std::string failureOfFile(const std::string &path) {
    try {
        loadPageImage(path);
        return "read";
    } catch (const OcrFailure &e) {
        return e.what();
    }
}

} // namespace

// Every header the format allows, grey and colour, from memory and from a file.
TEST(RawPixels, ReadsEveryWellFormedHeader) {
    const std::vector<std::string> headers = {
        "\n3 2\n255\n",
        " 3 2 255 ",
        "\t3\t2\t255\t",
        "\r\n3 2\r\n255\n",
        "\n3\n2\n255\r",
        "\v3\f2\n255\n",
        "#made by hand\n3 2\n255\n",
        "\n# a comment\n3 # width\n2 #height\r255\n",
        "\n003 0002\n000255\n",
    };
    TemporaryFolder folder;
    for (const int channels : {1, 3}) {
        for (const std::string &rest : headers) {
            const std::string bytes = (channels == 1 ? "P5" : "P6") + rest + samples(channels);
            SCOPED_TRACE(::testing::Message() << "channels " << channels << ", header after the magic: " << rest);
            expectPixels(decodeRawPixels(bytes), channels);
            writeFile(folder.file("page.pnm"), bytes);
            expectPixels(loadPageImage(folder.file("page.pnm")), channels);
        }
    }
}

// A file out of form, past the limits, cut or with more after its samples
// is refused with the program's own failure, never read as other pixels.
TEST(RawPixels, RefusesFilesOutOfForm) {
    const std::string colour = samples(3), grey = samples(1);
    const std::string decode = "Cannot decode image", limit = "Image exceeds pixel limit";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", decode},
        {"P6", decode},
        {"P7\n3 2\n255\n" + colour, decode},
        {"p6\n3 2\n255\n" + colour, decode},
        {"P63 2\n255\n" + colour, decode},                               // no space after the magic
        {"P6\n3 2\n255" + colour, decode},                               // none before the samples
        {"P6\n3 2\n255", decode},                                        // no samples at all
        {"P6\n3 2\n255\n" + colour.substr(1), decode},                   // cut by a byte
        {"P6\n3 2\n255\n" + colour + "\n", decode},                      // a byte more
        {"P6\n3 2\n255\n" + colour + "P6\n3 2\n255\n" + colour, decode}, // a second image
        {"P6\n3 2\n255\n" + grey, decode},                               // grey samples under a colour header
        {"P5\n3 2\n255\n" + colour, decode},                             // and colour under a grey one
        {"P6\n3 2\n255\r\n" + colour, decode},                           // two characters before the samples
        {"P6\n-3 2\n255\n" + colour, decode},
        {"P6\n+3 2\n255\n" + colour, decode},
        {"P6\n3x 2\n255\n" + colour, decode},
        {"P6\n3.0 2\n255\n" + colour, decode},
        {"P6\n3 2\n255#late\n" + colour, decode}, // a comment where the samples begin
        {"P6\n3 2 # never ends", decode},
        {"P6\n3 2\n", decode}, // no largest value
        {"P6\n3 2\n0\n" + colour, decode},
        {"P6\n3 2\n65536\n" + colour, decode},
        {"P6\n3 2\n254\n" + colour, decode},          // not 8 bits a sample
        {"P6\n4294967299 1\n255\n" + colour, decode}, // would overflow
        {"P6\n0000003 2\n255\n" + colour, decode},    // seven digits
        {"P6\n0 2\n255\n", limit},
        {"P6\n3 0\n255\n", limit},
        {"P6\n48001 1\n255\n" + colour, limit},
        {"P5\n1 48001\n255\n" + grey, limit},
        {"P6\n8001 8000\n255\n" + colour, limit}, // 64,008,000 pixels
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(::testing::Message() << "file of " << bytes.size() << " bytes: " << bytes.substr(0, 24));
        EXPECT_EQ(failureOf(bytes), failure);
    }
}

// Read from a file, the size is checked against the header before the file
// is read: a header that promises a page the file does not hold, or a
// small page in a file that goes on and on, is refused; other maps (16-bit
// samples) keep the general reader.
TEST(RawPixels, FilesAreMeasuredAgainstTheirHeader) {
    TemporaryFolder folder;
    const std::string colour = samples(3);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"P6\n40000 1600\n255\n" + colour, "Cannot decode image"},
        {"P6\n3 2\n255\n" + colour + std::string(1 << 20, '\0'), "Cannot decode image"},
        {"P6\n3 2\n255\n" + colour.substr(0, 17), "Cannot decode image"},
        // A header longer than what is read before the format is known.
        {"P6\n" + std::string(70000, '#') + "\n3 2\n255\n" + colour, "Cannot open image"},
        {"P6\n48001 1\n255\n" + colour, "Image exceeds pixel limit"},
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(::testing::Message() << "file of " << bytes.size() << " bytes: " << bytes.substr(0, 24));
        writeFile(folder.file("page.pnm"), bytes);
        EXPECT_EQ(failureOfFile(folder.file("page.pnm")), failure);
    }
    std::string deep = "P6\n3 2\n65535\n";
    for (const char c : colour) deep += std::string{c, char(0x80)};
    writeFile(folder.file("deep.ppm"), deep);
    expectPixels(loadPageImage(folder.file("deep.ppm")), 3);
}

} // namespace ocrtool::test
