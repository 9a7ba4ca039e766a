#pragma once

// What the watermark editor edits: the style being composed, the error line,
// the picture the preview draws on and the size the style's geometry refers to.

#include "watermark/watermark_style.h"

#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <optional>

class QWidget;

namespace tessaron {

class WatermarkEditorModel : public QObject {
    Q_OBJECT

  public:
    // Without a style the editor starts from the last used one, switched on.
    WatermarkEditorModel(const std::optional<WatermarkStyle> &style, QImage image, QSizeF size,
                         QObject *parent = nullptr);

    const WatermarkStyle &style() const { return style_; }
    void setStyle(const WatermarkStyle &style);
    const QString &message() const { return message_; }
    const QImage &image() const { return image_; }
    QSizeF size() const { return size_; }
    bool existing() const { return existing_; }

    // Asks for a logo file, as a window-modal dialog on `window` when given.
    void chooseLogo(QWidget *window);
    // Turns a chosen file into the style's logo, or shows the read error.
    void adoptLogoFile(const QString &path);

  signals:
    void styleChanged();
    void messageChanged();

  private:
    void setMessage(const QString &message);

    WatermarkStyle style_;
    QString message_;
    QImage image_;
    QSizeF size_;
    bool existing_ = false;
};

} // namespace tessaron
