#include "image/export/heic_codec.h"

#include "core/on_demand_libraries.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/failure_sentence.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tessaron::HEICCodec {

namespace {
struct ContextFree {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct ImageRelease {
    void operator()(heif_image *i) const { heif_image_release(i); }
};
struct HandleRelease {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct EncoderRelease {
    void operator()(heif_encoder *e) const { heif_encoder_release(e); }
};

heif_error collect(heif_context *, const void *data, size_t size, void *userdata) {
    static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
} // namespace

bool writable() {
    // Not offered at all where libheif cannot be loaded.
    if (OnDemand::heif()) return false;
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

QString unavailableReason() {
    if (const std::optional<LibraryLoadFailure> failure = OnDemand::heif())
        return LocalizedFailure::joined(L10n::image(ImageUIKey::export_heicUnavailable),
                                        L10n::libraryFailure(*failure));
    if (heif_have_encoder_for_format(heif_compression_HEVC) == 0) return L10n::image(ImageUIKey::export_heicNoEncoder);
    return {};
}

QByteArray encode(const QImage &source, int quality) {
    if (source.isNull() || !writable()) return {};
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) return {};
    heif_image *rawImage = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok)
        return {};
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane) return {};
    const size_t rowBytes = size_t(rgb.width()) * 3;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), rgb.constScanLine(y), rowBytes);

    heif_encoder *rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, EncoderRelease> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), std::clamp(quality, 1, 100));
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr).code != heif_error_Ok)
        return {};
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = &collect;
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

QImage decode(const QByteArray &data) {
    if (OnDemand::heif()) return {};
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context || data.isEmpty()) return {};
    if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr)
            .code != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0) return {};
    QImage out(w, h, QImage::Format_RGB888);
    if (out.isNull()) return {};
    for (int y = 0; y < h; ++y) std::memcpy(out.scanLine(y), plane + size_t(y) * size_t(stride), size_t(w) * 3);
    return out;
}

} // namespace tessaron::HEICCodec
