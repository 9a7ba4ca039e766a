#include "vault/session/private_vault_image_worker.h"

#include "imaging/image_encoding.h"
#include "core/files.h"
#include "core/on_demand_libraries.h"
#include "vault/store/vault_error.h"

#include <QBuffer>
#include <QImageReader>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <memory>

namespace tessaron::vault::PrivateVaultImageWorker {

namespace {

QImage decodeHeif(const QByteArray &data) {
    if (OnDemand::heif()) return {}; // libheif could not be loaded: callers that add pictures ask requireReader()
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), data.constData(), std::size_t(data.size()), nullptr)
                .code != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    heif_image_handle_release);
    const qint64 w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
    if (w < 1 || h < 1 || w * h > kMaximumPixels) return {};
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width < 1 || height < 1) return {};
    QImage out(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) std::memcpy(out.scanLine(y), plane + qint64(y) * stride, std::size_t(width) * 4);
    return out;
}

} // namespace

bool isHeif(const QByteArray &data) {
    if (data.size() < 12 || data.mid(4, 4) != "ftyp") return false;
    static const QByteArray brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"};
    const QByteArray brand = data.mid(8, 4);
    for (const QByteArray &b : brands)
        if (brand == b) return true;
    return false;
}

void requireReader(const QByteArray &data) {
    if (!isHeif(data)) return;
    if (std::optional<LibraryLoadFailure> failure = OnDemand::heif())
        throw VaultPictureFormatError(std::move(*failure));
}

QImage decode(const QByteArray &data, int maxPixelSize) {
    QImage image;
    if (isHeif(data)) {
        image = decodeHeif(data);
    } else {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (!size.isValid() || qint64(size.width()) * size.height() > kMaximumPixels) return {};
        if (maxPixelSize > 0 && (size.width() > maxPixelSize || size.height() > maxPixelSize))
            reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio));
        image = reader.read();
    }
    if (!image.isNull() && maxPixelSize > 0 && (image.width() > maxPixelSize || image.height() > maxPixelSize))
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

namespace {

// One pass of a Gaussian along rows (or columns), edges clamped.
void gaussianPass(const std::vector<float> &in, std::vector<float> &out, int width, int height, bool rows,
                  const std::vector<float> &kernel) {
    const int radius = int(kernel.size() / 2);
    const int length = rows ? width : height, lines = rows ? height : width;
    for (int line = 0; line < lines; ++line) {
        for (int at = 0; at < length; ++at) {
            float sum[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const int from = std::clamp(at + k, 0, length - 1);
                const std::size_t index =
                    rows ? (std::size_t(line) * width + from) * 4 : (std::size_t(from) * width + line) * 4;
                const float weight = kernel[std::size_t(k + radius)];
                for (int c = 0; c < 4; ++c) sum[c] += weight * in[index + c];
            }
            const std::size_t target =
                rows ? (std::size_t(line) * width + at) * 4 : (std::size_t(at) * width + line) * 4;
            for (int c = 0; c < 4; ++c) out[target + c] = sum[c];
        }
    }
}

} // namespace

QImage makeBlurredThumbnail(const QByteArray &data) {
    const QImage tiny = decode(data, kThumbnailDecodePixels);
    if (tiny.isNull()) return {};
    const QImage scaled =
        tiny.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
            .scaled(kThumbnailPixels, kThumbnailPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return {};
    const int width = scaled.width(), height = scaled.height();
    std::vector<float> pixels(std::size_t(width) * height * 4), work(pixels.size());
    for (int y = 0; y < height; ++y) {
        const uchar *row = scaled.constScanLine(y);
        for (int x = 0; x < width * 4; ++x) pixels[std::size_t(y) * width * 4 + x] = row[x];
    }
    const double sigma = kThumbnailBlurRadius;
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(std::size_t(2 * radius + 1));
    double total = 0;
    for (int k = -radius; k <= radius; ++k)
        total += kernel[std::size_t(k + radius)] = float(std::exp(-k * k / (2 * sigma * sigma)));
    for (float &weight : kernel) weight = float(weight / total);
    gaussianPass(pixels, work, width, height, true, kernel);
    gaussianPass(work, pixels, width, height, false, kernel);
    QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        uchar *row = out.scanLine(y);
        for (int x = 0; x < width * 4; ++x)
            row[x] = uchar(std::clamp(std::lround(pixels[std::size_t(y) * width * 4 + x]), 0L, 255L));
    }
    return out;
}

QByteArray encodePNG(const QImage &image) {
    return tessaron::encodePNG(image);
}

PngPayload pngPayload(const QString &path) {
    // A regular file, not a link, read through one descriptor within the limit.
    QByteArray data;
    try {
        data = core::readFileLimited(path, kMaximumPayloadBytes);
    } catch (const core::FileError &) {
        throw VaultError(VaultError::limit, QStringLiteral("unreadable image file"));
    }
    if (data.isEmpty()) throw VaultError(VaultError::limit, QStringLiteral("empty image file"));
    try {
        requireReader(data);
    } catch (...) {
        std::memset(data.data(), 0, std::size_t(data.size()));
        throw;
    }
    const QImage image = decode(data);
    std::memset(data.data(), 0, std::size_t(data.size()));
    if (image.isNull()) throw VaultError(VaultError::limit, QStringLiteral("not a readable image"));
    if (qint64(image.width()) * image.height() > kMaximumPixels)
        throw VaultError(VaultError::limit, QStringLiteral("too many pixels"));
    PngPayload payload{encodePNG(image), image.width(), image.height()};
    if (payload.png.isEmpty() || payload.png.size() > kMaximumPayloadBytes)
        throw VaultError(VaultError::limit, QStringLiteral("PNG too large"));
    return payload;
}

} // namespace tessaron::vault::PrivateVaultImageWorker
