#include "library/page/library_preview_window.h"

#include "controls/escape_key.h"
#include "core/continuation.h"
#include "library/page/library_original_image.h"
#include "library/page/library_page_style.h"
#include "appearance/theme.h"
#include "appearance/app_appearance.h"
#include "imaging/image_preview_canvas.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "platform/settings_schema.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace tessaron {

namespace {

// One decode at a time, so paging quickly never piles up full-size images.
QThreadPool &decoderPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

QString LibraryPreviewModel::zoomLabel() const {
    switch (viewport_.mode) {
    case ImageBoardViewport::Mode::fit:
        return L10n::image(ImageUIKey::shared_video_zoom_fit);
    case ImageBoardViewport::Mode::width:
        return L10n::image(ImageUIKey::zoom_fitWidth);
    case ImageBoardViewport::Mode::scale:
        break;
    }
    return ImageBoardViewport::percentLabel(viewport_.factor);
}

// --- Model ---

LibraryPreviewModel::LibraryPreviewModel(LibraryEntries entries, int index)
    : entries_(std::move(entries)), index_(index), request_(QUuid::createUuid()) {
    loadImage = &LibraryPreviewModel::decode;
}

std::unique_ptr<LibraryPreviewModel> LibraryPreviewModel::create(LibraryEntries entries, const QUuid &selected) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].id == selected)
            return std::unique_ptr<LibraryPreviewModel>(new LibraryPreviewModel(std::move(entries), int(i)));
    return nullptr;
}

QFuture<QImage> LibraryPreviewModel::decode(const LibraryEntry &entry) {
    const QString directory = LibraryStore::libraryDirectory();
    return QtConcurrent::run(&decoderPool(), [entry, directory] { return loadOriginalImage(entry, directory); });
}

void LibraryPreviewModel::setViewport(const ImageBoardViewport &viewport) {
    if (viewport_ == viewport) return;
    viewport_ = viewport;
    emit changed();
}

void LibraryPreviewModel::step(int offset) {
    const qint64 next = qint64(index_) + offset;
    if (next < 0 || next >= qint64(entries_.size())) return;
    index_ = int(next);
    if (onSelect) onSelect(entry());
    load();
}

void LibraryPreviewModel::load() {
    const QUuid token = QUuid::createUuid();
    request_ = token;
    image_ = QImage();
    error_.clear();
    loading_ = true;
    viewport_ = ImageBoardViewport::fit();
    emit changed();
    QPointer<LibraryPreviewModel> self(this);
    QFuture<QImage> future = loadImage(entry());
    future | core::then(this, [self, token](QFuture<QImage> done) {
        if (!self || self->request_ != token) return; // superseded, cancelled or gone
        const QImage image = done.resultCount() > 0 ? done.result() : QImage();
        self->image_ = image;
        self->loading_ = false;
        // A file that is there but yields no picture (empty, cut short) is no missing one.
        if (image.isNull())
            self->error_ = QFileInfo::exists(QDir(LibraryStore::libraryDirectory()).filePath(self->entry().file))
                               ? L10n::image(ImageUIKey::error_readOriginal)
                               : L10n::image(ImageUIKey::library_missingOriginal);
        emit self->changed();
    });
}

void LibraryPreviewModel::cancel() {
    request_ = QUuid::createUuid();
    if (!loading_) return;
    loading_ = false;
    emit changed();
}

// --- Window ---

LibraryPreviewController::LibraryPreviewController() : QWidget(nullptr, Qt::Window) {
    setWindowTitle(L10n::image(ImageUIKey::preview_title));
    setMinimumSize(560, 400);
    resize(900, 650);
    setAutoFillBackground(true);
    followAppearance(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, LibraryPageStyle::well());
        setPalette(pal);
    });

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(14, 10, 14, 10);
    toolbar->setSpacing(10);
    previous_ = new QToolButton(this);
    LibraryPageStyle::setSymbol(previous_, QStringLiteral("chevron.left"), QStringLiteral("‹"));
    previous_->setToolTip(L10n::image(ImageUIKey::preview_previousShortcut));
    previous_->setAccessibleName(L10n::image(ImageUIKey::preview_previous));
    counter_ = new QLabel(this);
    counter_->setFont(AppFonts::Points::caption());
    next_ = new QToolButton(this);
    LibraryPageStyle::setSymbol(next_, QStringLiteral("chevron.right"), QStringLiteral("›"));
    next_->setToolTip(L10n::image(ImageUIKey::preview_nextShortcut));
    next_->setAccessibleName(L10n::image(ImageUIKey::preview_next));
    readLong_ = new QPushButton(L10n::image(ImageUIKey::preview_readLong), this);
    readLong_->setToolTip(L10n::image(ImageUIKey::preview_readLongHint));
    zoom_ = new QToolButton(this);
    zoom_->setPopupMode(QToolButton::InstantPopup);
    zoom_->setObjectName(QStringLiteral("library.preview.zoom"));
    auto *done = new QPushButton(L10n::image(ImageUIKey::action_done), this);
    // Escape closes from anywhere in the window, not only over the canvas.
    onEscape(this, [done] { done->click(); });
    toolbar->addWidget(previous_);
    toolbar->addWidget(counter_);
    toolbar->addWidget(next_);
    toolbar->addStretch(1);
    toolbar->addWidget(readLong_);
    toolbar->addWidget(zoom_);
    toolbar->addWidget(done);
    root->addLayout(toolbar);
    root->addWidget(LibraryPageStyle::divider(this));

    auto *area = new QWidget(this);
    auto *stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    canvas_ = new ImagePreviewCanvas(area);
    canvas_->setMinimumSize(200, 150);
    stack->addWidget(canvas_, 0, 0);
    status_ = new QWidget(area);
    auto *statusLayout = new QVBoxLayout(status_);
    statusLayout->setContentsMargins(24, 24, 24, 24);
    statusLayout->setSpacing(12);
    // Loading: a busy bar over its title; failure: a symbol over the message and reload.
    spinner_ = new QProgressBar(status_);
    static_cast<QProgressBar *>(spinner_)->setRange(0, 0);
    static_cast<QProgressBar *>(spinner_)->setTextVisible(false);
    spinner_->setFixedSize(120, 6);
    statusSymbol_ = new QLabel(status_);
    statusSymbol_->setAlignment(Qt::AlignCenter);
    followAppearance(statusSymbol_, [symbol = statusSymbol_] {
        LibraryPageStyle::setSymbol(symbol, QStringLiteral("photo.badge.exclamationmark"), QStringLiteral("⚠"), 28,
                                    LibraryPageStyle::secondaryText());
    });
    statusText_ = new QLabel(status_);
    statusText_->setAlignment(Qt::AlignCenter);
    statusText_->setFont(AppFonts::Points::caption());
    reload_ = new QPushButton(L10n::image(ImageUIKey::preview_reload), status_);
    statusLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    statusLayout->addWidget(statusSymbol_, 0, Qt::AlignCenter);
    statusLayout->addWidget(statusText_, 0, Qt::AlignCenter);
    statusLayout->addWidget(reload_, 0, Qt::AlignCenter);
    stack->addWidget(status_, 0, 0, Qt::AlignCenter);
    root->addWidget(area, 1);
    root->addWidget(LibraryPageStyle::divider(this));

    auto *info = new QHBoxLayout;
    info->setContentsMargins(14, 10, 14, 10);
    info->setSpacing(8);
    details_ = new QLabel(this);
    details_->setFont(AppFonts::Points::caption());
    details_->setWordWrap(true);
    copy_ = new QPushButton(L10n::image(ImageUIKey::shared_ai_chat_copy), this);
    saveAs_ = new QPushButton(L10n::image(ImageUIKey::shared_video_delivery_saveAs), this);
    edit_ = new QPushButton(L10n::image(ImageUIKey::shared_capture_scroll_resultEdit), this);
    edit_->setDefault(true);
    edit_->setIcon(LibraryPageStyle::symbol(QStringLiteral("slider.horizontal.3"), {}));
    info->addWidget(details_, 1);
    info->addWidget(copy_);
    info->addWidget(saveAs_);
    info->addWidget(edit_);
    root->addLayout(info);

    connect(previous_, &QToolButton::clicked, this, [this] {
        if (model_) model_->step(-1);
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        if (model_) model_->step(1);
    });
    connect(done, &QPushButton::clicked, this, &QWidget::close);
    connect(reload_, &QPushButton::clicked, this, [this] {
        if (model_) model_->load();
    });
    connect(readLong_, &QPushButton::clicked, this, [this] {
        if (model_) model_->setViewport(ImageBoardViewport::width());
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (model_ && !model_->image().isNull()) PinWindowStack::copyImage(model_->image(), pins_);
    });
    connect(saveAs_, &QPushButton::clicked, this, [this] {
        if (model_ && !model_->image().isNull()) presentImageSavePanel(model_->image(), pins_, this);
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        if (!model_) return;
        const LibraryEntry entry = model_->entry();
        close();
        if (openInEditor_) openInEditor_(entry);
    });

    auto *menu = new QMenu(zoom_);
    const auto addZoom = [this, menu](const QString &text, ImageBoardViewport viewport) {
        menu->addAction(text, this, [this, viewport] {
            if (model_) model_->setViewport(viewport);
        });
    };
    addZoom(L10n::image(ImageUIKey::zoom_fitShortcut), ImageBoardViewport::fit());
    addZoom(L10n::image(ImageUIKey::zoom_widthHint), ImageBoardViewport::width());
    menu->addSeparator();
    for (int percent : {25, 50, 100, 200, 400})
        addZoom(percent == 100 ? L10n::image(ImageUIKey::preview_actual) : QStringLiteral("%1%").arg(percent),
                ImageBoardViewport::scaled(percent / 100.0));
    zoom_->setMenu(menu);

    if (const auto frame = platform::Settings::imagePreviewFrame.stored()) restoreGeometry(*frame);
}

void LibraryPreviewController::show(const LibraryEntries &entries, const QUuid &selected,
                                    std::function<void(const QUuid &)> onSelect,
                                    std::function<void(const LibraryEntry &)> openInEditor, PinServices pins) {
    std::unique_ptr<LibraryPreviewModel> model = LibraryPreviewModel::create(entries, selected);
    if (!model) return;
    openInEditor_ = std::move(openInEditor);
    pins_ = std::move(pins);
    if (model_) model_->cancel();
    model_ = std::move(model);
    model_->onSelect = [onSelect](const LibraryEntry &entry) {
        if (onSelect) onSelect(entry.id);
    };
    model_->onSelect(model_->entry());
    connect(model_.get(), &LibraryPreviewModel::changed, this, &LibraryPreviewController::refresh);
    if (!isVisible()) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = geometry();
            frame.moveCenter(screen->availableGeometry().center());
            setGeometry(frame);
        }
    }
    model_->load();
    QWidget::show();
    raise();
    activateWindow();
    canvas_->setFocus();
}

void LibraryPreviewController::refresh() {
    if (!model_) return;
    const LibraryPreviewModel &m = *model_;
    const LibraryEntry &e = m.entry();
    const int count = int(m.entries().size());
    previous_->setEnabled(m.index() > 0);
    next_->setEnabled(m.index() < count - 1);
    counter_->setText(QStringLiteral("%1 / %2").arg(m.index() + 1).arg(count));
    const bool hasImage = !m.image().isNull();
    readLong_->setVisible(e.width * 2 < e.height);
    readLong_->setEnabled(hasImage && m.viewport().mode != ImageBoardViewport::Mode::width);
    zoom_->setText(m.zoomLabel());
    zoom_->setEnabled(hasImage);
    copy_->setEnabled(hasImage);
    saveAs_->setEnabled(hasImage);
    edit_->setEnabled(hasImage && bool(openInEditor_));
    details_->setText(QStringLiteral("%1 × %2 px · %3\n%4")
                          .arg(e.width)
                          .arg(e.height)
                          .arg(L10n::interfaceFormatted(e.createdAt, DateStyle::medium, DateStyle::shortStyle),
                               L10n::image(ImageUIKey::preview_gestures)));
    if (m.loading()) {
        statusText_->setText(L10n::image(ImageUIKey::preview_loading));
        spinner_->show();
        statusSymbol_->hide();
        reload_->hide();
        status_->show();
    } else if (!m.error().isEmpty()) {
        statusText_->setText(m.error());
        spinner_->hide();
        statusSymbol_->show();
        reload_->show();
        status_->show();
    } else {
        status_->hide();
    }
    applyCanvas();
}

void LibraryPreviewController::applyCanvas() {
    if (!model_) {
        canvas_->applyViewing({}, ImageBoardViewport::fit(), {}, {}, {}, [this] { close(); });
        return;
    }
    LibraryPreviewModel *model = model_.get();
    canvas_->applyViewing(
        model->image(), model->viewport(), [model](const ImageBoardViewport &v) { model->setViewport(v); },
        [model] { model->step(-1); }, [model] { model->step(1); }, [this] { close(); });
}

void LibraryPreviewController::dropModel() {
    if (!model_) return;
    model_->cancel();
    model_.reset();
    applyCanvas();
}

void LibraryPreviewController::closeIfShowing(const QUuid &id) {
    if (!model_) return;
    const auto &entries = model_->entries();
    if (std::none_of(entries.begin(), entries.end(), [&](const LibraryEntry &e) { return e.id == id; })) return;
    close();
    dropModel();
}

void LibraryPreviewController::closeEvent(QCloseEvent *event) {
    platform::Settings::imagePreviewFrame.write(saveGeometry());
    dropModel();
    QWidget::closeEvent(event);
}

void LibraryPreviewController::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tessaron
