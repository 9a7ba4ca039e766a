#include "image/preview/material_image_preview.h"

#include "ai/vision_question.h"
#include "core/continuation.h"
#include "image/document/image_document_store.h"
#include "library/pins/pin_window_stack.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "imaging/image_preview_canvas.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QBuffer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaron {

namespace {

// Every preview and chat decode on this one thread, one picture at a time.
QThreadPool &loaderPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

QString imageText(ImageUIKey key) {
    return L10n::image(key);
}

} // namespace

QImage MaterialImageLoader::decode(const MaterialImageSource &source) {
    if (source.url) return loadImageFile(*source.url, kMaxPixels);
    if (!source.data || source.data->size() > kMaxBytes) throw StudioMediaError(StudioMediaError::invalid);
    QByteArray bytes = *source.data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels)
        throw StudioMediaError(StudioMediaError::invalid);
    QImage decoded = reader.read();
    if (decoded.isNull()) throw StudioMediaError(StudioMediaError::invalid);
    return decoded;
}

QFuture<QImage> MaterialImageLoader::load(const MaterialImageSource &source) {
    return QtConcurrent::run(&loaderPool(), [source] { return decode(source); });
}

MaterialImagePreview::MaterialImagePreview(std::vector<MaterialImageSource> items, int index,
                                           std::function<void()> close, PinServices pins, QWidget *parent)
    : QDialog(parent), items_(std::move(items)), close_(std::move(close)), pins_(std::move(pins)) {
    index_ = std::clamp(index, 0, std::max(int(items_.size()) - 1, 0));
    setFixedSize(800, 600);
    setWindowTitle(imageText(ImageUIKey::preview_title));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::windowBackground));
    setPalette(pal);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(10);
    const QColor ink = palette().color(QPalette::WindowText);
    previous_ = new QToolButton(this);
    previous_->setIcon(symbolIcon(QStringLiteral("chevron.left"), ink));
    previous_->setAccessibleName(imageText(ImageUIKey::preview_previous));
    previous_->setToolTip(imageText(ImageUIKey::preview_previousShortcut));
    counter_ = makeLabel(QString(), AppFonts::body(), this);
    next_ = new QToolButton(this);
    next_->setIcon(symbolIcon(QStringLiteral("chevron.right"), ink));
    next_->setAccessibleName(imageText(ImageUIKey::preview_next));
    next_->setToolTip(imageText(ImageUIKey::preview_nextShortcut));
    title_ = makeLabel(QString(), AppFonts::body(), this);
    title_->setTextFormat(Qt::PlainText);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    zoom_ = new QToolButton(this);
    zoom_->setPopupMode(QToolButton::InstantPopup);
    zoom_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    zoom_->setToolTip(imageText(ImageUIKey::zoom_help));
    auto *menu = new QMenu(zoom_);
    menu->addAction(imageText(ImageUIKey::zoom_fitShortcut), this, [this] { setViewport(ImageBoardViewport::fit()); });
    menu->addAction(imageText(ImageUIKey::zoom_widthHint), this, [this] { setViewport(ImageBoardViewport::width()); });
    menu->addAction(imageText(ImageUIKey::preview_actual), this,
                    [this] { setViewport(ImageBoardViewport::scaled(1)); });
    zoom_->setMenu(menu);
    auto *done = new QPushButton(imageText(ImageUIKey::action_done), this);
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &MaterialImagePreview::reject);
    connect(previous_, &QToolButton::clicked, this, [this] { move(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { move(1); });
    header->addWidget(previous_);
    header->addWidget(counter_);
    header->addWidget(next_);
    header->addWidget(title_, 1);
    header->addSpacing(8);
    header->addWidget(zoom_);
    header->addWidget(done);
    root->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    root->addWidget(divider);

    auto *area = new QWidget(this);
    auto *stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    canvas_ = new ImagePreviewCanvas(area);
    stack->addWidget(canvas_, 0, 0);
    failureCard_ = new QFrame(area);
    failureCard_->setObjectName(QStringLiteral("material.failure"));
    failureCard_->setStyleSheet(QStringLiteral("#material\\.failure { background: %1; border-radius: 10px; }")
                                    .arg(WorkspaceTheme::current(ThemeColor::cardBackground).name()));
    auto *card = new QVBoxLayout(failureCard_);
    card->setContentsMargins(24, 24, 24, 24);
    card->setSpacing(12);
    card->addWidget(makeLabel(imageText(ImageUIKey::preview_unavailable), AppFonts::emphasis(), failureCard_), 0,
                    Qt::AlignCenter);
    failureText_ = makeLabel(QString(), AppFonts::caption(), failureCard_, {.tone = TextTone::secondary});
    failureText_->setWordWrap(true);
    failureText_->setAlignment(Qt::AlignCenter);
    failureText_->setMinimumWidth(300);
    failureText_->setMaximumWidth(420);
    card->addWidget(failureText_, 0, Qt::AlignCenter);
    auto *retryButton = new QPushButton(imageText(ImageUIKey::shared_ai_action_retry), failureCard_);
    connect(retryButton, &QPushButton::clicked, this, &MaterialImagePreview::retry);
    card->addWidget(retryButton, 0, Qt::AlignCenter);
    stack->addWidget(failureCard_, 0, 0, Qt::AlignCenter);
    spinner_ = new QWidget(area);
    auto *spin = new QVBoxLayout(spinner_);
    auto *bar = new QProgressBar(spinner_);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    spin->addWidget(bar, 0, Qt::AlignCenter);
    spin->addWidget(makeLabel(imageText(ImageUIKey::preview_loadingFull), AppFonts::caption(), spinner_), 0,
                    Qt::AlignCenter);
    stack->addWidget(spinner_, 0, 0, Qt::AlignCenter);
    root->addWidget(area, 1);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addWidget(makeLabel(imageText(ImageUIKey::preview_compactHint), AppFonts::caption(), this,
                                {.tone = TextTone::secondary}));
    footer->addStretch(1);
    size_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary});
    footer->addWidget(size_);
    copy_ = new QPushButton(imageText(ImageUIKey::action_copy), this);
    copy_->setAutoDefault(false);
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (!image_.isNull()) PinWindowStack::copyImage(image_, pins_);
    });
    footer->addWidget(copy_);
    root->addLayout(footer);

    load();
}

QString MaterialImagePreview::zoomLabel() const {
    switch (viewport_.mode) {
    case ImageBoardViewport::Mode::fit:
        return imageText(ImageUIKey::shared_video_zoom_fit);
    case ImageBoardViewport::Mode::width:
        return imageText(ImageUIKey::zoom_fitWidth);
    case ImageBoardViewport::Mode::scale:
        break;
    }
    return viewport_.label();
}

void MaterialImagePreview::move(int step) {
    const int next = index_ + step;
    if (next < 0 || next >= int(items_.size())) return;
    index_ = next;
    load();
}

void MaterialImagePreview::setViewport(const ImageBoardViewport &viewport) {
    viewport_ = viewport;
    refresh();
}

void MaterialImagePreview::retry() {
    ++retry_;
    load();
}

void MaterialImagePreview::reject() {
    ++generation_; // a load still running never lands
    QDialog::reject();
    if (close_) {
        auto close = close_;
        close();
    }
}

void MaterialImagePreview::load() {
    const quint64 generation = ++generation_;
    image_ = QImage();
    failure_.clear();
    viewport_ = ImageBoardViewport::fit();
    refresh();
    if (index_ < 0 || index_ >= int(items_.size())) {
        failure_ = L10n::describe(StudioMediaError(StudioMediaError::invalid));
        refresh();
        emit loaded();
        return;
    }
    MaterialImageLoader::load(items_[size_t(index_)]) | core::then(this, [this, generation](QFuture<QImage> done) {
        if (generation != generation_) return; // overtaken by paging, retrying or closing
        try {
            image_ = done.result();
            // Tall pictures open filling the width, from the top.
            if (qint64(image_.height()) > 2 * qint64(image_.width())) viewport_ = ImageBoardViewport::width();
        } catch (const std::exception &error) {
            image_ = QImage();
            failure_ = L10n::describe(error);
        }
        refresh();
        emit loaded();
    });
}

void MaterialImagePreview::refresh() {
    const int count = int(items_.size());
    const bool paging = count >= 2;
    previous_->setVisible(paging);
    counter_->setVisible(paging);
    next_->setVisible(paging);
    previous_->setEnabled(index_ > 0);
    next_->setEnabled(index_ < count - 1);
    counter_->setText(QStringLiteral("%1 / %2").arg(index_ + 1).arg(count));
    title_->setText(index_ < count ? items_[size_t(index_)].title : imageText(ImageUIKey::preview_imageTitle));
    const bool shown = !image_.isNull();
    zoom_->setText(zoomLabel());
    zoom_->setEnabled(shown);
    copy_->setEnabled(shown);
    size_->setVisible(shown);
    size_->setText(QStringLiteral("%1 × %2 px").arg(image_.width()).arg(image_.height()));
    failureCard_->setVisible(!failure_.isEmpty());
    failureText_->setText(failure_);
    spinner_->setVisible(failure_.isEmpty() && !shown);
    canvas_->applyViewing(
        image_, viewport_,
        [this](const ImageBoardViewport &v) {
            viewport_ = v;
            refresh();
        },
        [this] { move(-1); }, [this] { move(1); }, [this] { reject(); });
}

void presentMaterialImagePreview(const std::vector<MaterialImageSource> &items, int index, QWidget *parent,
                                 const PinServices &pins) {
    auto *sheet = new MaterialImagePreview(items, index, {}, pins, parent ? parent->window() : nullptr);
    QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

} // namespace tessaron
