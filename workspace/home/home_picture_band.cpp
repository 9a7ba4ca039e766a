#include "workspace/home/home_picture_band.h"

#include "library/query/library_query.h"
#include "library/store/library_entry.h"

#include <QCache>
#include <QFile>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaron {

namespace {

// Wells are about 8:7 (rows) to 3:2 (the preview); a picture more than
// three times longer one way than the other no longer fits as a whole.
constexpr double kLongRatio = 3.0;
constexpr double kBandAspect = 4.0 / 3.0;
constexpr int kBandLongest = 480;

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct FileCloser {
    void operator()(FILE *file) const {
        if (file) std::fclose(file);
    }
};

// The top of the image, `aspect` (width / height) in shape, as 8-bit RGBA; null on any fault.
QImage topRows(const QString &path, double aspect) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(QFile::encodeName(path).constData(), "rb"));
    if (!file) return {};
    ReadState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!state.png) return {};
    state.info = png_create_info_struct(state.png);
    if (!state.info) return {};
    // Set before the jump point and only written through afterwards, so it is sound after a jump.
    const auto band = std::make_unique<QImage>();
    if (setjmp(png_jmpbuf(state.png))) return {};
    png_init_io(state.png, file.get());
    png_read_info(state.png, state.info);
    const png_uint_32 width = png_get_image_width(state.png, state.info);
    const png_uint_32 height = png_get_image_height(state.png, state.info);
    // Interlaced images come in passes over the whole image: not read here.
    if (width == 0 || height == 0 || width > 65535 ||
        png_get_interlace_type(state.png, state.info) != PNG_INTERLACE_NONE)
        return {};
    const png_uint_32 rows = std::min<png_uint_32>(height, png_uint_32(std::max(1.0, width / aspect)));
    png_set_expand(state.png);
    png_set_strip_16(state.png);
    png_set_gray_to_rgb(state.png);
    png_set_add_alpha(state.png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(state.png, state.info);
    if (png_get_rowbytes(state.png, state.info) != png_size_t(width) * 4) return {};
    *band = QImage(int(width), int(rows), QImage::Format_RGBA8888);
    if (band->isNull()) return {};
    for (png_uint_32 y = 0; y < rows; ++y) png_read_row(state.png, band->scanLine(int(y)), nullptr);
    // The rest of the file is left unread.
    return *band;
}

struct BandCache {
    std::mutex lock;
    QCache<QString, QImage> images{16'000'000};
    static BandCache &shared() {
        static BandCache *cache = new BandCache;
        return *cache;
    }
};

} // namespace

QImage pictureBand(const QString &pngPath, double aspect, int longest) {
    if (aspect <= 0 || longest <= 0) return {};
    const QImage band = topRows(pngPath, aspect);
    if (band.isNull()) return {};
    if (std::max(band.width(), band.height()) <= longest) return band;
    return band.scaled(QSize(longest, longest), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage homePictureThumbnail(const LibraryEntry &entry, const QString &directory) {
    const bool tall = entry.width > 0 && entry.height > kLongRatio * double(entry.width);
    if (!tall || entry.file.isEmpty() || entry.file.contains(QLatin1Char('/')))
        return libraryThumbnail(entry, directory);
    const QString path = directory + QLatin1Char('/') + entry.file;
    BandCache &cache = BandCache::shared();
    {
        std::lock_guard guard(cache.lock);
        if (QImage *hit = cache.images.object(path)) return *hit;
    }
    const QImage band = pictureBand(path, kBandAspect, kBandLongest);
    if (band.isNull()) return libraryThumbnail(entry, directory);
    std::lock_guard guard(cache.lock);
    cache.images.insert(path, new QImage(band), qsizetype(band.sizeInBytes()));
    return band;
}

} // namespace tessaron
