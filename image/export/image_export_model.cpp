#include "image/export/image_export_model.h"

#include "core/continuation.h"
#include "core/files.h"
#include "image/export/heic_codec.h"
#include "imaging/image_encoding.h"
#include "image/export/image_export_error.h"
#include "image/export/save_folder.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <mutex>

namespace tessaron {

namespace {

constexpr qint64 kMaxSide = 48'000;
constexpr quint32 kMaxPixels = 64'000'000;

QByteArray writerFormat(ImageExportFormat format) {
    switch (format) {
    case ImageExportFormat::png:
        return "png";
    case ImageExportFormat::jpeg:
        return "jpeg";
    case ImageExportFormat::heic:
        return "heic";
    }
    return "png";
}

// Encodes with Qt's writers, one at a time across every export model.
QThreadPool &encoderPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

double roundHalfAway(double v) {
    return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

struct EncodeCancelled : std::exception {};

void checkCancelled(const std::atomic_bool *cancelled) {
    if (cancelled && cancelled->load()) throw EncodeCancelled(); // dropped by the caller's token check
}

} // namespace

namespace ImageExportFormats {
const std::vector<ImageExportFormat> &allCases() {
    static const std::vector<ImageExportFormat> all{ImageExportFormat::png, ImageExportFormat::jpeg,
                                                    ImageExportFormat::heic};
    return all;
}
QString rawValue(ImageExportFormat format) {
    switch (format) {
    case ImageExportFormat::png:
        return QStringLiteral("PNG");
    case ImageExportFormat::jpeg:
        return QStringLiteral("JPEG");
    case ImageExportFormat::heic:
        return QStringLiteral("HEIC");
    }
    return {};
}
std::optional<ImageExportFormat> fromRawValue(const QString &raw) {
    for (ImageExportFormat f : allCases())
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}
QString fileExtension(ImageExportFormat format) {
    switch (format) {
    case ImageExportFormat::png:
        return QStringLiteral("png");
    case ImageExportFormat::jpeg:
        return QStringLiteral("jpg");
    case ImageExportFormat::heic:
        return QStringLiteral("heic");
    }
    return {};
}
bool isLossy(ImageExportFormat format) {
    return format != ImageExportFormat::png;
}
std::vector<ImageExportFormat> available() {
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    std::vector<ImageExportFormat> out;
    for (ImageExportFormat f : allCases())
        if (f == ImageExportFormat::heic ? HEICCodec::writable() : writable.contains(writerFormat(f))) out.push_back(f);
    return out;
}
} // namespace ImageExportFormats

bool ImageExportOptions::isValid() const {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return false;
    if (quint32(width) > kMaxPixels / quint32(height)) return false;
    return std::isfinite(quality) && quality >= 0.1 && quality <= 1.0;
}

EncodedImage encodeExport(const QImage &source, const ImageExportOptions &options, const std::atomic_bool *cancelled) {
    if (!options.isValid()) throw ImageExportError(ImageExportError::dimensions);
    checkCancelled(cancelled);
    QImage canvas(int(options.width), int(options.height), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) throw ImageExportError(ImageExportError::encode);
    canvas.setColorSpace(source.colorSpace().isValid() ? source.colorSpace() : QColorSpace(QColorSpace::SRgb));
    const bool lossy = ImageExportFormats::isLossy(options.format);
    // Formats without transparency get a solid fill behind transparent areas.
    canvas.fill(lossy ? (options.darkBackground ? Qt::black : Qt::white) : Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, options.width, options.height), source, QRectF(source.rect()));
    }
    checkCancelled(cancelled);
    QByteArray data;
    const bool heic = options.format == ImageExportFormat::heic;
    if (heic) {
        // libheif writes HEIC; Qt has no writer for it here.
        data = HEICCodec::encode(canvas, int(roundHalfAway(options.quality * 100)));
        if (data.isEmpty()) throw ImageExportError(ImageExportError::encode);
    } else if (options.format == ImageExportFormat::png) {
        data = encodePNG(canvas);
        if (data.isEmpty()) throw ImageExportError(ImageExportError::encode);
    } else {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, writerFormat(options.format));
        if (lossy) writer.setQuality(int(roundHalfAway(options.quality * 100)));
        const QImage out = lossy ? canvas.convertToFormat(QImage::Format_RGB32) : canvas;
        if (!writer.write(out)) throw ImageExportError(ImageExportError::encode);
    }
    checkCancelled(cancelled);
    QImage decoded = heic ? HEICCodec::decode(data) : QImage::fromData(data);
    if (decoded.isNull()) throw ImageExportError(ImageExportError::encode);
    return {data, decoded, options};
}

struct ImageExportModel::Worker {
    explicit Worker(QImage image) : source(std::move(image)) {}
    const QImage source;
    std::mutex lock;
    std::optional<qint64> pngBytes;

    std::pair<EncodedImage, qint64> encode(const ImageExportOptions &options, const std::atomic_bool *cancelled) {
        checkCancelled(cancelled);
        qint64 baseline = 0;
        {
            std::lock_guard guard(lock);
            if (!pngBytes) {
                const QByteArray png = encodePNG(source);
                if (png.isEmpty()) throw ImageExportError(ImageExportError::encode);
                pngBytes = png.size();
            }
            baseline = *pngBytes;
        }
        return {encodeExport(source, options, cancelled), baseline};
    }
};

ImageExportModel::ImageExportModel(QImage image, QString title, QObject *parent)
    : QObject(parent), image_(std::move(image)), title_(std::move(title)), worker_(std::make_shared<Worker>(image_)) {
    width_ = QString::number(image_.width());
    height_ = QString::number(image_.height());
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        if (pending_) startEncode(generation_, *pending_);
        pending_.reset();
    });
    chooseDestination = [](const QString &name, ImageExportFormat format, std::function<void(const QString &)> chosen) {
        auto *dialog = new QFileDialog(nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setNameFilter(
            QStringLiteral("%1 (*.%2)")
                .arg(ImageExportFormats::rawValue(format), ImageExportFormats::fileExtension(format)));
        dialog->setDefaultSuffix(ImageExportFormats::fileExtension(format));
        dialog->setDirectory(existingSaveFolder(QStandardPaths::PicturesLocation));
        dialog->selectFile(name);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
            const QStringList files = dialog->selectedFiles();
            chosen(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
        });
        dialog->open();
    };
}

ImageExportModel::~ImageExportModel() {
    if (running_) running_->store(true);
}

std::optional<qint64> ImageExportModel::parseSide(const QString &text) {
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<ImageExportOptions> ImageExportModel::options() const {
    const auto w = parseSide(width_), h = parseSide(height_);
    if (!w || !h) return std::nullopt;
    ImageExportOptions o{*w, *h, format_, quality_, darkBackground_};
    return o.isValid() ? std::optional(o) : std::nullopt;
}

bool ImageExportModel::canSave() const {
    return !encoding_ && !saving_ && result_ && options() && result_->options == *options();
}

qint64 ImageExportModel::proportionalSide(qint64 value, qint64 from, qint64 to) {
    if (to <= 0 || from <= 0 || value < 1 || value > kMaxSide) return 0;
    return std::max<qint64>(1, qint64(roundHalfAway(double(to) * double(value) / double(from))));
}

void ImageExportModel::widthChanged(const QString &text) {
    width_ = text;
    if (locked_) {
        const auto v = parseSide(text);
        if (v && *v >= 1 && *v <= kMaxSide)
            height_ = QString::number(proportionalSide(*v, image_.width(), image_.height()));
    }
    scheduleEncode();
}

void ImageExportModel::heightChanged(const QString &text) {
    height_ = text;
    if (locked_) {
        const auto v = parseSide(text);
        if (v && *v >= 1 && *v <= kMaxSide)
            width_ = QString::number(proportionalSide(*v, image_.height(), image_.width()));
    }
    scheduleEncode();
}

void ImageExportModel::applyScale(double factor) {
    width_ = QString::number(std::max<qint64>(1, qint64(roundHalfAway(image_.width() * factor))));
    height_ = QString::number(std::max<qint64>(1, qint64(roundHalfAway(factor * image_.height()))));
    scheduleEncode();
}

void ImageExportModel::setLocked(bool locked) {
    locked_ = locked;
    emit changed();
}

void ImageExportModel::setFormat(ImageExportFormat format) {
    format_ = format;
    scheduleEncode();
}

void ImageExportModel::setQuality(double quality) {
    quality_ = quality;
    scheduleEncode();
}

void ImageExportModel::setDarkBackground(bool dark) {
    darkBackground_ = dark;
    scheduleEncode();
}

void ImageExportModel::scheduleEncode() {
    debounce_.stop();
    pending_.reset();
    if (running_) running_->store(true);
    running_.reset();
    generation_ = QUuid::createUuid();
    result_.reset();
    status_.clear();
    const auto opts = options();
    if (!opts) {
        encoding_ = false;
        status_ = L10n::describe(ImageExportError(ImageExportError::dimensions));
        emit changed();
        return;
    }
    encoding_ = true;
    pending_ = *opts;
    debounce_.start();
    emit changed();
}

void ImageExportModel::startEncode(const QUuid &token, const ImageExportOptions &options) {
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    running_ = cancelled;
    std::shared_ptr<Worker> worker = worker_;
    QtConcurrent::run(&encoderPool(), [worker, options, cancelled] {
        return worker->encode(options, cancelled.get());
    }) | core::then(this, [this, token, cancelled](QFuture<std::pair<EncodedImage, qint64>> done) {
        if (generation_ != token || cancelled->load()) return; // a newer scheduling owns the state
        running_.reset();
        encoding_ = false;
        try {
            auto [encoded, baseline] = done.result();
            result_ = std::move(encoded);
            baselineBytes_ = baseline;
        } catch (const std::exception &error) {
            status_ = L10n::describe(error);
        }
        emit changed();
    });
}

void ImageExportModel::cancel() {
    generation_ = QUuid::createUuid();
    debounce_.stop();
    pending_.reset();
    if (running_) running_->store(true);
    running_.reset();
    encoding_ = false;
    emit changed();
}

void ImageExportModel::replaceImage(const QImage &image) {
    if (saving_) return;
    cancel();
    image_ = image;
    worker_ = std::make_shared<Worker>(image_);
    baselineBytes_.reset();
    scheduleEncode();
}

QString ImageExportModel::proposedFileName(const QString &title, ImageExportFormat format) {
    static const QRegularExpression separators(QStringLiteral("[/:\\n]"));
    QString name = title.split(separators, Qt::SkipEmptyParts).join(u'-');
    if (name.isEmpty()) name = L10n::image(ImageUIKey::shared_video_image_title);
    return name.left(100) + u'.' + ImageExportFormats::fileExtension(format);
}

void ImageExportModel::setSaving(bool saving) {
    if (saving_ == saving) return;
    saving_ = saving;
    emit changed();
    emit savingChanged(saving);
}

void ImageExportModel::save() {
    if (!canSave()) return;
    const EncodedImage result = *result_;
    setSaving(true);
    QPointer<ImageExportModel> self(this);
    chooseDestination(
        proposedFileName(title_, result.options.format), result.options.format, [self, result](const QString &path) {
            if (!self) return;
            if (path.isEmpty()) return self->setSaving(false);
            // A failure names its cause (a read-only folder, a full disk).
            QtConcurrent::run([path, data = result.data] {
                core::writeFileAtomically(path, data, core::FileProtection::Private);
            }) | core::then(self.data(), [self, path] {
                self->status_ = L10n::image(ImageUIKey::export_done, {QFileInfo(path).fileName()});
                FeedbackHUD::show(L10n::image(ImageUIKey::export_success), QStringLiteral("checkmark"));
                self->setSaving(false);
            }) | core::onFailed(self.data(), [self](const std::exception &error) {
                // Handed on unwrapped, so the sentence names the cause.
                self->status_ = L10n::image(ImageUIKey::shared_video_error_export) + L10n::describe(error);
                self->setSaving(false);
            });
        });
}

} // namespace tessaron
