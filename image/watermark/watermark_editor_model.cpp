#include "image/watermark/watermark_editor_model.h"

#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QFileDialog>
#include <QPointer>

#include <exception>

namespace tessaron {

WatermarkEditorModel::WatermarkEditorModel(const std::optional<WatermarkStyle> &style, QImage image, QSizeF size,
                                           QObject *parent)
    : QObject(parent), image_(std::move(image)), size_(size), existing_(style.has_value()) {
    if (style) {
        style_ = *style;
    } else {
        style_ = WatermarkStyle::loadLast();
        style_.enabled = true;
    }
}

void WatermarkEditorModel::setStyle(const WatermarkStyle &style) {
    if (style == style_) return;
    style_ = style;
    emit styleChanged();
}

void WatermarkEditorModel::setMessage(const QString &message) {
    if (message == message_) return;
    message_ = message;
    emit messageChanged();
}

void WatermarkEditorModel::chooseLogo(QWidget *window) {
    auto *dialog = new QFileDialog(window, QString(), QString(),
                                   QStringLiteral("%1 (*.png *.jpg *.jpeg *.heic *.heif *.tif *.tiff)")
                                       .arg(L10n::image(ImageUIKey::watermark_logo)));
    dialog->setObjectName(QStringLiteral("tessaron.watermark.chooseLogo"));
    dialog->setLabelText(QFileDialog::LookIn, L10n::image(ImageUIKey::watermark_chooseHint));
    dialog->setWindowTitle(L10n::image(ImageUIKey::watermark_chooseHint));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (window) dialog->setWindowModality(Qt::WindowModal);
    QPointer<WatermarkEditorModel> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString &path) {
        if (self && !path.isEmpty()) self->adoptLogoFile(path);
    });
    dialog->open();
}

void WatermarkEditorModel::adoptLogoFile(const QString &path) {
    QByteArray bytes;
    try {
        bytes = WatermarkStyle::logoData(path);
    } catch (const std::exception &) {
        setMessage(L10n::image(ImageUIKey::watermark_readError));
        return;
    }
    WatermarkStyle next = style_;
    next.logo = bytes;
    setStyle(next);
    next.content = WatermarkContent::logo;
    setStyle(next);
    setMessage(QString());
}

} // namespace tessaron
