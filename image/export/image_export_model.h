#pragma once

// Size and compression of a copy of one image: the chosen pixel size, format,
// quality and fill are encoded in the background a short pause after the last
// change, and the encoded bytes are decoded again so the preview shows exactly
// what will be saved. Saving writes those bytes as they are.

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

enum class ImageExportFormat { png, jpeg, heic };

namespace ImageExportFormats {
const std::vector<ImageExportFormat> &allCases();
QString rawValue(ImageExportFormat format); // "PNG", "JPEG", "HEIC"
std::optional<ImageExportFormat> fromRawValue(const QString &raw);
QString fileExtension(ImageExportFormat format); // "png", "jpg", "heic"
bool isLossy(ImageExportFormat format);
// The formats the installed image writers can write, asked afresh each time.
std::vector<ImageExportFormat> available();
} // namespace ImageExportFormats

struct ImageExportOptions {
    qint64 width = 0;
    qint64 height = 0;
    ImageExportFormat format = ImageExportFormat::png;
    double quality = 0.82;
    bool darkBackground = false;

    friend bool operator==(const ImageExportOptions &, const ImageExportOptions &) = default;
    // 1...48,000 a side, at most 64,000,000 pixels, quality 0.1...1.0.
    bool isValid() const;
};

struct EncodedImage {
    QByteArray data;
    QImage image; // `data` decoded again
    ImageExportOptions options;
};

// Resizes and encodes one image; throws ImageExportError. `cancelled`, when
// given, is tested before the work, after drawing and after encoding.
EncodedImage encodeExport(const QImage &source, const ImageExportOptions &options,
                          const std::atomic_bool *cancelled = nullptr);

class ImageExportModel : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDebounceMs = 220;

    ImageExportModel(QImage image, QString title, QObject *parent = nullptr);
    ~ImageExportModel() override;

    const QImage &image() const { return image_; }
    const QString &title() const { return title_; }
    const QString &width() const { return width_; }
    const QString &height() const { return height_; }
    bool locked() const { return locked_; }
    ImageExportFormat format() const { return format_; }
    double quality() const { return quality_; }
    bool darkBackground() const { return darkBackground_; }
    const std::optional<EncodedImage> &result() const { return result_; }
    std::optional<qint64> baselineBytes() const { return baselineBytes_; }
    bool encoding() const { return encoding_; }
    bool saving() const { return saving_; }
    const QString &status() const { return status_; }

    std::optional<ImageExportOptions> options() const;
    bool canSave() const;

    void widthChanged(const QString &text);
    void heightChanged(const QString &text);
    void applyScale(double factor);
    void setLocked(bool locked);
    void setFormat(ImageExportFormat format);
    void setQuality(double quality);
    void setDarkBackground(bool dark);
    void scheduleEncode();
    void cancel();
    void replaceImage(const QImage &image);
    void save();

    // The proposed file name for a title and format.
    static QString proposedFileName(const QString &title, ImageExportFormat format);
    static qint64 proportionalSide(qint64 value, qint64 from, qint64 to);
    // Whole decimal digits with an optional sign; none for anything else.
    static std::optional<qint64> parseSide(const QString &text);

    // Asks where to save (proposed name, format) and answers with a path, empty when cancelled.
    using Chooser = std::function<void(const QString &name, ImageExportFormat format,
                                       std::function<void(const QString &path)> chosen)>;
    Chooser chooseDestination; // a file dialog unless a test sets another

  signals:
    void changed();
    void savingChanged(bool saving);

  private:
    struct Worker;
    void startEncode(const QUuid &token, const ImageExportOptions &options);
    void setSaving(bool saving);

    QImage image_;
    QString title_;
    QString width_, height_;
    bool locked_ = true;
    ImageExportFormat format_ = ImageExportFormat::png;
    double quality_ = 0.82;
    bool darkBackground_ = false;
    std::optional<EncodedImage> result_;
    std::optional<qint64> baselineBytes_;
    bool encoding_ = false;
    bool saving_ = false;
    QString status_;
    std::shared_ptr<Worker> worker_;
    QUuid generation_ = QUuid::createUuid();
    std::shared_ptr<std::atomic_bool> running_; // the cancel flag of the encode under way
    QTimer debounce_;
    std::optional<ImageExportOptions> pending_;
};

} // namespace tessaron
