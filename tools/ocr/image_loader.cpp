#include "tools/ocr/image_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string_view>
#include <opencv2/imgcodecs.hpp> // flag values only; the library is loaded on first use
#include <opencv2/imgproc.hpp>

#include "tools/ocr/ocr_failure.h"

namespace ocrtool {

namespace {

uint32_t be32(const std::string &b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
uint32_t be16(const std::string &b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]);
}
uint32_t le16(const std::string &b, size_t at) {
    return (uint32_t(uint8_t(b[at + 1])) << 8) | uint8_t(b[at]);
}
uint32_t le24(const std::string &b, size_t at) {
    return le16(b, at) | (uint32_t(uint8_t(b[at + 2])) << 16);
}
uint32_t le32(const std::string &b, size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

std::optional<ImageHeader> probePng(const std::string &b) {
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    return ImageHeader{ImageHeader::Format::png, double(be32(b, 16)), double(be32(b, 20))};
}

std::optional<ImageHeader> probeJpeg(const std::string &b) {
    if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return std::nullopt;
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (uint8_t(b[at]) != 0xFF) return std::nullopt;
        uint8_t marker = uint8_t(b[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) break;
        uint32_t length = be16(b, at + 2);
        bool frame = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > b.size()) break;
            return ImageHeader{ImageHeader::Format::jpeg, double(be16(b, at + 7)), double(be16(b, at + 5))};
        }
        at += 2 + length;
    }
    // A JPEG whose frame header is missing: an image source with no size.
    return ImageHeader{ImageHeader::Format::jpeg, 0, 0};
}

std::optional<ImageHeader> probeBmp(const std::string &b) {
    if (b.size() < 26 || b.compare(0, 2, "BM") != 0) return std::nullopt;
    uint32_t headerSize = le32(b, 14);
    if (headerSize == 12) return ImageHeader{ImageHeader::Format::bmp, double(le16(b, 18)), double(le16(b, 20))};
    int32_t w = static_cast<int32_t>(le32(b, 18)), h = static_cast<int32_t>(le32(b, 22));
    return ImageHeader{ImageHeader::Format::bmp, double(w), double(h < 0 ? -int64_t(h) : h)};
}

std::optional<ImageHeader> probeWebp(const std::string &b) {
    if (b.size() < 30 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WEBP") != 0) return std::nullopt;
    std::string chunk = b.substr(12, 4);
    if (chunk == "VP8 ")
        return ImageHeader{ImageHeader::Format::webp, double(le16(b, 26) & 0x3FFF), double(le16(b, 28) & 0x3FFF)};
    if (chunk == "VP8L") {
        uint32_t bits = le32(b, 21);
        return ImageHeader{ImageHeader::Format::webp, double((bits & 0x3FFF) + 1), double(((bits >> 14) & 0x3FFF) + 1)};
    }
    if (chunk == "VP8X")
        return ImageHeader{ImageHeader::Format::webp, double(le24(b, 24) + 1), double(le24(b, 27) + 1)};
    return ImageHeader{ImageHeader::Format::webp, 0, 0};
}

std::optional<ImageHeader> probeTiff(const std::string &b) {
    if (b.size() < 8) return std::nullopt;
    bool little = b.compare(0, 4, std::string("II*\0", 4)) == 0;
    bool big = b.compare(0, 4, std::string("MM\0*", 4)) == 0;
    if (!little && !big) return std::nullopt;
    auto u16 = [&](size_t at) { return little ? le16(b, at) : be16(b, at); };
    auto u32 = [&](size_t at) { return little ? le32(b, at) : be32(b, at); };
    ImageHeader header{ImageHeader::Format::tiff, 0, 0};
    size_t ifd = u32(4);
    if (ifd + 2 > b.size()) return header;
    size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        size_t e = ifd + 2 + i * 12;
        if (e + 12 > b.size()) break;
        uint32_t tag = u16(e), type = u16(e + 2);
        double value = type == 3 ? double(u16(e + 8)) : (type == 4 ? double(u32(e + 8)) : 0);
        if (tag == 256) header.width = value;
        if (tag == 257) header.height = value;
    }
    return header;
}

std::optional<ImageHeader> probePnm(const std::string &b) {
    if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '6') return std::nullopt;
    size_t at = 2;
    double numbers[2] = {0, 0};
    for (int n = 0; n < 2; ++n) {
        for (;;) {
            while (at < b.size() && std::isspace(static_cast<unsigned char>(b[at]))) ++at;
            if (at < b.size() && b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= b.size() || !std::isdigit(static_cast<unsigned char>(b[at]))) return std::nullopt;
        double v = 0;
        while (at < b.size() && std::isdigit(static_cast<unsigned char>(b[at]))) v = v * 10 + (b[at++] - '0');
        numbers[n] = v;
    }
    return ImageHeader{ImageHeader::Format::pnm, numbers[0], numbers[1]};
}

// The header of a binary grey or colour map: "P5" or "P6", then width,
// height and largest value in decimal, each after white space or comments
// ("#" to the end of the line), then one white space character before the
// samples. Numbers of more than six digits are out of form: no limit here
// takes more, and a longer run could overflow.
struct RawPixelsHeader {
    int channels = 0;
    uint32_t width = 0, height = 0, largest = 0;
    size_t raster = 0; // where the samples start
};

bool isPnmSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<RawPixelsHeader> parseRawPixelsHeader(std::string_view b) {
    if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return std::nullopt;
    RawPixelsHeader header;
    header.channels = b[1] == '5' ? 1 : 3;
    size_t at = 2;
    for (uint32_t *field : {&header.width, &header.height, &header.largest}) {
        const size_t start = at;
        while (at < b.size() && (isPnmSpace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
            else
                ++at;
        }
        if (at == start) return std::nullopt;
        uint32_t value = 0;
        size_t digits = 0;
        for (; at < b.size() && b[at] >= '0' && b[at] <= '9'; ++at) {
            if (++digits > 6) return std::nullopt;
            value = value * 10 + uint32_t(b[at] - '0');
        }
        if (digits == 0) return std::nullopt;
        *field = value;
    }
    if (at >= b.size() || !isPnmSpace(b[at])) return std::nullopt;
    if (header.largest == 0 || header.largest > 65535) return std::nullopt;
    header.raster = at + 1;
    return header;
}

// Keeps the image libraries' own warnings off standard error while decoding.
class QuietStandardError {
  public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }

  private:
    int saved_ = -1;
};

// PNG, the format the application hands over, through libpng as 8-bit sRGB
// with straight alpha; transparency is drawn over white afterwards. A file of
// 16-bit samples is left to the caller (`deep`): libpng's simple reader takes
// them as linear light and would brighten the page on the way to 8 bits.
cv::Mat decodePng(const std::string &path, bool &deep) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    deep = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    if (deep) {
        png_image_free(&image);
        return {};
    }
    // An opaque 8-bit colour file (what screenshots are) is read straight
    // into three channels: nothing to draw over white, and no four-channel
    // copy of the page to fill and flatten.
    const bool opaque = (image.format & PNG_FORMAT_FLAG_COLOR) && !(image.format & PNG_FORMAT_FLAG_ALPHA);
    image.format = opaque ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;
    cv::Mat pixels;
    try {
        pixels.create(static_cast<int>(image.height), static_cast<int>(image.width), opaque ? CV_8UC3 : CV_8UC4);
    } catch (...) {
        png_image_free(&image);
        throw OcrFailure("Cannot prepare pixels");
    }
    if (!png_image_finish_read(&image, nullptr, pixels.data, static_cast<png_int_32>(pixels.step), nullptr)) {
        png_image_free(&image);
        return {};
    }
    return pixels;
}

// OpenCV's codec library pulls in GDAL and about a hundred and twenty other
// libraries, which costs a PNG run several tenths of a second at start-up;
// it is loaded only when another format has to be decoded.
cv::Mat decodeWithOpenCv(const std::string &path, int flags) {
    using Imread = cv::Mat (*)(const std::string &, int);
    static Imread imread = [] {
        void *library = ::dlopen(OCRTOOL_IMGCODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        void *symbol = library
                           ? ::dlsym(library, "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi")
                           : nullptr;
        return reinterpret_cast<Imread>(symbol);
    }();
    if (!imread) return {};
    return imread(path, flags);
}

} // namespace

std::optional<ImageHeader> probeImageHeader(const std::string &bytes) {
    for (auto probe : {probePng, probeJpeg, probeBmp, probeWebp, probeTiff, probePnm})
        if (auto header = probe(bytes)) return header;
    return std::nullopt;
}

bool withinPixelLimits(double width, double height) {
    if (width > 48000 || width <= 0) return false;
    if (height <= 0 || height > 48000) return false;
    return width * height <= 64000000;
}

cv::Mat flattenToBgr(const cv::Mat &decoded) {
    cv::Mat eight;
    if (decoded.depth() == CV_8U)
        eight = decoded;
    else if (decoded.depth() == CV_16U)
        decoded.convertTo(eight, CV_8U, 1.0 / 257.0);
    else if (decoded.depth() == CV_32F || decoded.depth() == CV_64F)
        decoded.convertTo(eight, CV_8U, 255.0);
    else
        decoded.convertTo(eight, CV_8U);
    cv::Mat bgr;
    switch (eight.channels()) {
    case 1:
        cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    case 3:
        return eight;
    case 2:
    case 4: {
        bgr.create(eight.rows, eight.cols, CV_8UC3);
        const int channels = eight.channels();
        for (int y = 0; y < eight.rows; ++y) {
            const uint8_t *s = eight.ptr<uint8_t>(y);
            uint8_t *d = bgr.ptr<uint8_t>(y);
            if (channels == 4) {
                // Screenshots are opaque: a row without transparency is copied
                // (the blend below leaves an opaque pixel as it is).
                bool opaque = true;
                for (int x = 0; x < eight.cols; ++x) opaque &= s[4 * x + 3] == 255;
                if (opaque) {
                    for (int x = 0; x < eight.cols; ++x) {
                        d[3 * x] = s[4 * x];
                        d[3 * x + 1] = s[4 * x + 1];
                        d[3 * x + 2] = s[4 * x + 2];
                    }
                    continue;
                }
            }
            for (int x = 0; x < eight.cols; ++x, s += channels, d += 3) {
                int alpha = s[channels - 1];
                for (int c = 0; c < 3; ++c) {
                    int v = channels == 2 ? s[0] : s[c];
                    // Source over opaque white.
                    d[c] = static_cast<uint8_t>((v * alpha + 255 * (255 - alpha) + 127) / 255);
                }
            }
        }
        return bgr;
    }
    default:
        throw OcrFailure("Cannot prepare pixels");
    }
}

namespace {

cv::Mat decodeRawPixels(std::string_view bytes) {
    const auto header = parseRawPixelsHeader(bytes);
    if (!header || header->largest != 255) throw OcrFailure("Cannot decode image");
    if (!withinPixelLimits(header->width, header->height)) throw OcrFailure("Image exceeds pixel limit");
    const size_t samples = size_t(header->width) * header->height * size_t(header->channels);
    // One image, whole: a cut file or one with more after it is refused.
    if (bytes.size() - header->raster != samples) throw OcrFailure("Cannot decode image");
    const cv::Mat stored(int(header->height), int(header->width), header->channels == 1 ? CV_8UC1 : CV_8UC3,
                         const_cast<char *>(bytes.data() + header->raster));
    cv::Mat bgr;
    try {
        cv::cvtColor(stored, bgr, header->channels == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_RGB2BGR);
    } catch (const std::bad_alloc &) {
        throw OcrFailure("Cannot prepare pixels");
    } catch (const cv::Exception &) {
        throw OcrFailure("Cannot prepare pixels");
    }
    return bgr;
}

// The application's hand-over: the file's size is checked against its
// header before it is read, so a header that promises more than the file
// holds (or a file far larger than its header says) costs no memory.
cv::Mat loadRawPixels(std::ifstream &file, const std::string &head) {
    const auto header = parseRawPixelsHeader(head);
    if (!header) throw OcrFailure("Cannot decode image");
    if (!withinPixelLimits(header->width, header->height)) throw OcrFailure("Image exceeds pixel limit");
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    const size_t expected = header->raster + size_t(header->width) * header->height * size_t(header->channels);
    if (size < 0 || uint64_t(size) != expected) throw OcrFailure("Cannot decode image");
    // Not filled before it is read into: a page at scale 2 is 12 MB.
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[expected]);
    if (!bytes) throw OcrFailure("Cannot prepare pixels");
    file.seekg(0);
    file.read(bytes.get(), std::streamsize(expected));
    if (size_t(file.gcount()) != expected) throw OcrFailure("Cannot decode image");
    return decodeRawPixels(std::string_view(bytes.get(), expected));
}

// A grey or colour map of 8-bit samples, read here; other maps (plain
// text, bitmaps, 16-bit samples) go to OpenCV as before.
bool isEightBitRawPixels(const std::string &head) {
    const auto header = parseRawPixelsHeader(head);
    return head.size() >= 2 && head[0] == 'P' && (head[1] == '5' || head[1] == '6') &&
           (!header || header->largest == 255);
}

} // namespace

cv::Mat decodeRawPixels(const std::string &bytes) {
    return decodeRawPixels(std::string_view(bytes));
}

cv::Mat loadPageImage(const std::string &path) {
    std::string head;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw OcrFailure("Cannot open image");
    head.resize(64 * 1024);
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(file.gcount()));
    auto header = probeImageHeader(head);
    if (!header) throw OcrFailure("Cannot open image");
    if (header->format == ImageHeader::Format::pnm && isEightBitRawPixels(head)) return loadRawPixels(file, head);
    file.close();
    if (!withinPixelLimits(header->width, header->height)) throw OcrFailure("Image exceeds pixel limit");
    bool deep = false;
    cv::Mat pixels;
    if (header->format == ImageHeader::Format::png) pixels = decodePng(path, deep);
    if (header->format == ImageHeader::Format::png && !deep) {
        if (pixels.empty()) throw OcrFailure("Cannot decode image");
        try {
            return flattenToBgr(pixels);
        } catch (const std::bad_alloc &) {
            throw OcrFailure("Cannot prepare pixels");
        }
    }
    cv::Mat decoded;
    {
        QuietStandardError quiet;
        try {
            // JPEG carries its orientation in EXIF, which the colour mode applies;
            // the other formats keep their alpha channel to be drawn over white.
            int flags = header->format == ImageHeader::Format::jpeg ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED;
            decoded = decodeWithOpenCv(path, flags);
        } catch (const cv::Exception &) {
            decoded.release();
        }
    }
    if (decoded.empty()) throw OcrFailure("Cannot decode image");
    try {
        return flattenToBgr(decoded);
    } catch (const std::bad_alloc &) {
        throw OcrFailure("Cannot prepare pixels");
    }
}

} // namespace ocrtool
