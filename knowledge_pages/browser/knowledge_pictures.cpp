#include "knowledge_pages/browser/knowledge_pictures.h"

#include "core/continuation.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "imaging/material_image_source.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace tessaron {

int KnowledgePictures::pictureCount(const KnowledgeDraft &draft) {
    if (draft.isTextOnly()) return 0;
    return int(std::clamp<qint64>(draft.imageCount.value_or(1), 1, 16));
}

QImage KnowledgePictures::decodeThumbnail(const QByteArray &bytes, int limit) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return {};
    if (size.width() > limit || size.height() > limit)
        reader.setScaledSize(size.scaled(limit, limit, Qt::KeepAspectRatio));
    return reader.read();
}

KnowledgePictures::KnowledgePictures(const KnowledgeDraft &draft, KnowledgePictureLoader loader,
                                     MaterialImagePreviewOpener preview, QWidget *parent)
    : QWidget(parent), draft_(draft), loader_(std::move(loader)), preview_(std::move(preview)) {
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout();
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolPixmap(QStringLiteral("photo.on.rectangle"), 14, secondary, devicePixelRatioF()));
    header->addWidget(icon);
    label_ = new QLabel(this);
    label_->setFont(AppFonts::body());
    header->addWidget(label_);
    header->addStretch();
    if (pictureCount(draft_) > 1) {
        previous_ = new QToolButton(this);
        previous_->setIcon(symbolIcon(QStringLiteral("chevron.left"), palette().buttonText().color()));
        previous_->setAutoRaise(true);
        connect(previous_, &QToolButton::clicked, this, &KnowledgePictures::previous);
        next_ = new QToolButton(this);
        next_->setIcon(symbolIcon(QStringLiteral("chevron.right"), palette().buttonText().color()));
        next_->setAutoRaise(true);
        connect(next_, &QToolButton::clicked, this, &KnowledgePictures::next);
        header->addWidget(previous_);
        header->addWidget(next_);
    }
    enlarge_ = new QPushButton(L10n::shell(ShellUIKey::picture_enlarge), this);
    connect(enlarge_, &QPushButton::clicked, this, &KnowledgePictures::enlarge);
    header->addWidget(enlarge_);
    column->addLayout(header);

    area_ = new QStackedWidget(this);
    picture_ = new QPushButton(area_);
    picture_->setFlat(true);
    picture_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    connect(picture_, &QPushButton::clicked, this, &KnowledgePictures::enlarge);
    errorLabel_ = new QLabel(area_);
    errorLabel_->setFont(AppFonts::caption());
    errorLabel_->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name()));
    auto *progress = new QProgressBar(area_);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(120);
    auto *progressBox = new QWidget(area_);
    auto *progressLayout = new QHBoxLayout(progressBox);
    progressLayout->addWidget(progress);
    progressLayout->addStretch();
    progressBox->setFixedHeight(90);
    area_->addWidget(picture_);
    area_->addWidget(errorLabel_);
    area_->addWidget(progressBox);
    column->addWidget(area_);
    load();
}

void KnowledgePictures::previous() {
    if (selected_ <= 0) return;
    --selected_;
    load();
}

void KnowledgePictures::next() {
    if (selected_ + 1 >= pictureCount(draft_)) return;
    ++selected_;
    load();
}

void KnowledgePictures::load() {
    const int generation = ++generation_;
    image_ = QImage();
    error_.clear();
    refresh();
    if (!loader_) {
        error_ = L10n::shell(ShellUIKey::picture_unavailable);
        refresh();
        return;
    }
    QPointer<KnowledgePictures> self(this);
    QFuture<QByteArray> bytes = loader_(draft_.id, selected_);
    bytes.then(QtFuture::Launch::Async, [](const QByteArray &data) {
        return decodeThumbnail(data);
    }) | core::then(this, [self, generation](const QImage &image) {
        if (!self || generation != self->generation_) return;
        self->image_ = image;
        self->refresh();
        emit self->loaded();
    }) | core::onFailed(this, [self, generation] {
        if (!self || generation != self->generation_) return;
        self->error_ = L10n::shell(ShellUIKey::picture_unavailable);
        self->refresh();
        emit self->loaded();
    });
}

void KnowledgePictures::refresh() {
    const int count = pictureCount(draft_);
    label_->setText(
        count > 1 ? L10n::shell(ShellUIKey::picture_index, {QString::number(selected_ + 1), QString::number(count)})
                  : L10n::shell(ShellUIKey::picture_original));
    if (previous_) previous_->setEnabled(selected_ > 0);
    if (next_) next_->setEnabled(selected_ + 1 < count);
    enlarge_->setEnabled(!image_.isNull());
    if (!image_.isNull()) {
        const int width = std::max(40, this->width());
        QSize shown = image_.size();
        if (shown.width() > width || shown.height() > 300) shown.scale(width, 300, Qt::KeepAspectRatio);
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap =
            QPixmap::fromImage(image_.scaled(shown * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        picture_->setIcon(QIcon(pixmap));
        picture_->setIconSize(shown);
        picture_->setFixedHeight(shown.height());
        area_->setCurrentWidget(picture_);
        area_->setFixedHeight(shown.height());
    } else if (!error_.isEmpty()) {
        errorLabel_->setText(error_);
        area_->setCurrentWidget(errorLabel_);
        area_->setFixedHeight(errorLabel_->sizeHint().height());
    } else {
        area_->setCurrentIndex(2);
        area_->setFixedHeight(90);
    }
}

void KnowledgePictures::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (!image_.isNull()) refresh();
}

void KnowledgePictures::enlarge() {
    if (image_.isNull() || !loader_ || !preview_) return;
    // The large preview pages through every picture of the item, each read
    // from the store as it was captured.
    const int count = pictureCount(draft_);
    QList<QFuture<QByteArray>> reads;
    for (int i = 0; i < count; ++i) reads.append(loader_(draft_.id, i));
    const int selected = selected_;
    QtFuture::whenAll(reads.begin(), reads.end()) |
        core::then(this, [this, selected](const QList<QFuture<QByteArray>> &done) {
            std::vector<MaterialImageSource> items;
            for (int i = 0; i < done.size(); ++i) {
                MaterialImageSource item;
                item.title = L10n::shell(ShellUIKey::picture_number, {QString::number(i + 1)});
                try {
                    item.data = done[i].result();
                } catch (const std::exception &) {
                    // No data: the preview shows that this one cannot be read.
                }
                items.push_back(std::move(item));
            }
            preview_(items, selected, this);
        });
}

} // namespace tessaron
