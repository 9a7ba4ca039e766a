#include "image/watermark/watermark_editor_controller.h"

#include "image/watermark/watermark_editor_model.h"
#include "image/watermark/watermark_editor_view.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QSizeGrip>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

bool bypasses(const QWidget *parent) {
    return parent && parent->window()->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

Qt::WindowFlags panelFlags(const QWidget *parent) {
    // Above an overlay that bypasses the window manager only a window that
    // bypasses it too stays visible; it then draws its own close button and grip.
    if (bypasses(parent))
        return Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
    return Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint;
}

} // namespace

std::vector<WatermarkEditorController *> &WatermarkEditorController::openEditors() {
    static std::vector<WatermarkEditorController *> editors;
    return editors;
}

WatermarkEditorController::WatermarkEditorController(const std::optional<WatermarkStyle> &style, const QImage &image,
                                                     const QSizeF &size, QWidget *parentWindow, Completion completion,
                                                     std::function<void()> onDismiss)
    : QWidget(bypasses(parentWindow) ? nullptr : (parentWindow ? parentWindow->window() : nullptr),
              panelFlags(parentWindow)),
      parentWindow_(parentWindow ? parentWindow->window() : nullptr), completion_(std::move(completion)),
      onDismiss_(std::move(onDismiss)), bypassesWindowManager_(bypasses(parentWindow)) {
    setObjectName(QStringLiteral("tessaron.watermark.editor"));
    setWindowTitle(L10n::image(ImageUIKey::watermark_window));
    setAttribute(Qt::WA_DeleteOnClose, false);
    model_ = new WatermarkEditorModel(style, image, size, this);
    QPointer<WatermarkEditorController> self(this);
    WatermarkEditorView::Actions actions;
    actions.chooseLogo = [self] {
        if (self) self->model_->chooseLogo(self);
    };
    actions.apply = [self](std::optional<WatermarkStyle> chosen) {
        if (self) self->apply(std::move(chosen));
    };
    actions.cancel = [self] {
        if (self) self->cancel();
    };
    view_ = new WatermarkEditorView(model_, std::move(actions), this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (bypassesWindowManager_) {
        auto *titleRow = new QHBoxLayout;
        titleRow->setContentsMargins(8, 4, 8, 0);
        titleRow->addStretch(1);
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("watermark.close"));
        close->setText(QStringLiteral("✕"));
        close->setAutoRaise(true);
        close->setAccessibleName(L10n::image(ImageUIKey::shared_ai_action_cancel));
        connect(close, &QToolButton::clicked, this, [self] {
            if (self) self->cancel();
        });
        titleRow->addWidget(close);
        layout->addLayout(titleRow);
    }
    layout->addWidget(view_, 1);
    if (bypassesWindowManager_) layout->addWidget(new QSizeGrip(this), 0, Qt::AlignRight | Qt::AlignBottom);
    setMinimumSize(820, 610);
    resize(1000, 700);
    if (parentWindow_) parentWindow_->installEventFilter(this);

    QRect reference(0, 0, 1200, 800);
    QScreen *screen = parentWindow_ ? parentWindow_->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) reference = screen->availableGeometry();
    move(reference.center().x() - width() / 2, reference.center().y() - height() / 2);
}

WatermarkEditorController::~WatermarkEditorController() {
    std::erase(openEditors(), this);
}

void WatermarkEditorController::present() {
    openEditors().push_back(this);
    show();
    raise();
    activateWindow();
}

void WatermarkEditorController::apply(std::optional<WatermarkStyle> style) {
    if (submitted_ || closed_) return;
    submitted_ = true;
    if (style) style->saveAsLast(platform::UserDefaults::standard());
    if (const Completion completion = completion_) completion(std::move(style));
    close();
}

void WatermarkEditorController::cancel() {
    close();
}

void WatermarkEditorController::closeEvent(QCloseEvent *event) {
    windowWillClose();
    event->accept();
}

void WatermarkEditorController::windowWillClose() {
    if (closed_) return;
    closed_ = true;
    completion_ = nullptr;
    if (const std::function<void()> dismiss = std::exchange(onDismiss_, nullptr)) dismiss();
    if (parentWindow_) parentWindow_->removeEventFilter(this);
    if (!parentClosing_ && parentWindow_ && parentWindow_->isVisible()) {
        parentWindow_->raise();
        parentWindow_->activateWindow();
    }
    std::erase(openEditors(), this);
    hide();
    deleteLater();
}

bool WatermarkEditorController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWindow_ && !closed_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) {
        parentClosing_ = true;
        close();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tessaron
