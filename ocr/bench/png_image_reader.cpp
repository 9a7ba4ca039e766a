#include "ocr/bench/png_image_reader.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <png.h>

namespace tessaron::bench {

namespace {

// A PNG's header as libpng reads it; false where libpng finds it wrong.
// Each step that can fail is a function of its own: libpng reports a fault
// by jumping back to where it was set, and only out of such a frame, with
// nothing of its own to unwind, is that jump sound.
struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    bool colourSpaceOrTransparency = false, text = false;
};

bool readPngHeader(png_structp png, png_infop info, FILE *file, PngHeader &header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header.width, &header.height, &header.depth, &header.colour, &header.interlace, nullptr,
                 nullptr);
    header.colourSpaceOrTransparency =
        png_get_valid(png, info, PNG_INFO_tRNS | PNG_INFO_gAMA | PNG_INFO_cHRM | PNG_INFO_sRGB | PNG_INFO_iCCP) != 0;
    png_textp texts = nullptr;
    header.text = png_get_text(png, info, &texts, nullptr) > 0;
    return true;
}

bool readPngRows(png_structp png, png_infop info, QImage &image) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int y = 0; y < image.height(); ++y) png_read_row(png, image.scanLine(y), nullptr);
    png_read_end(png, nullptr);
    png_uint_32 xDensity = 0, yDensity = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xDensity, &yDensity, &unit) && unit == PNG_RESOLUTION_METER) {
        image.setDotsPerMeterX(int(xDensity));
        image.setDotsPerMeterY(int(yDensity));
    }
    return true;
}

} // namespace

QImage readImage(const QString &path) {
    const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(QFile::encodeName(path).constData(), "rb"),
                                                      &std::fclose);
    // Quietly: Qt reads again what libpng finds wrong, and says so itself.
    const auto fault = [](png_structp png, png_const_charp) { png_longjmp(png, 1); };
    const auto warning = [](png_structp, png_const_charp) {};
    png_structp png = file ? png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fault, warning) : nullptr;
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    PngHeader header;
    QImage image;
    if (info && readPngHeader(png, info, file.get(), header) && header.depth == 8 &&
        header.interlace == PNG_INTERLACE_NONE &&
        (header.colour == PNG_COLOR_TYPE_GRAY || header.colour == PNG_COLOR_TYPE_RGB ||
         header.colour == PNG_COLOR_TYPE_RGB_ALPHA) &&
        !header.colourSpaceOrTransparency && !header.text && header.width <= 16384 && header.height <= 16384) {
        if (header.colour != PNG_COLOR_TYPE_GRAY) png_set_bgr(png);
        if (header.colour == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        image = QImage(int(header.width), int(header.height),
                       header.colour == PNG_COLOR_TYPE_GRAY  ? QImage::Format_Grayscale8
                       : header.colour == PNG_COLOR_TYPE_RGB ? QImage::Format_RGB32
                                                             : QImage::Format_ARGB32);
        if (!image.isNull() && !readPngRows(png, info, image)) image = QImage();
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    return image.isNull() ? QImage(path) : image;
}

} // namespace tessaron::bench
