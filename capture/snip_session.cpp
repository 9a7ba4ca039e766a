#include "capture/snip_session.h"

#include "capture/scrolling_session.h"
#include "capture/session/screen_freeze.h"
#include "capture/session/snip_overlay_window.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ui/feedback_hud.h"

#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace tessaron {

namespace {
SnipSession *g_active = nullptr;
quint64 g_generation = 0;
std::function<std::shared_ptr<AnalyticsOperation>()> g_begin;

void showLater(const QString &text) {
    QTimer::singleShot(0, [text] { FeedbackHUD::show(text); });
}
} // namespace

struct SnipSession::Private {
    std::vector<QPointer<SnipOverlayWindow>> windows;
    std::shared_ptr<AnalyticsOperation> operation;
    quint64 generation = 0;
};

SnipSession::SnipSession() : d(std::make_unique<Private>()) {}

SnipSession::~SnipSession() {
    for (const auto &window : d->windows)
        if (window) {
            window->releaseKeyboard();
            window->hide();
            window->deleteLater();
        }
}

SnipSession *SnipSession::active() {
    return g_active;
}
quint64 SnipSession::generation() {
    return g_generation;
}
void SnipSession::setOperationFactory(std::function<std::shared_ptr<AnalyticsOperation>()> begin) {
    g_begin = std::move(begin);
}

std::vector<QObject *> SnipSession::overlays() const {
    std::vector<QObject *> out;
    for (const auto &window : d->windows)
        if (window) out.push_back(window.data());
    return out;
}

void SnipSession::dismiss() {
    if (g_active == this) g_active = nullptr;
    delete this;
}

bool SnipSession::copyToClipboard(const QImage &image) {
    if (image.isNull()) return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage plain = image;
    plain.setDevicePixelRatio(1); // the file carries pixels, not points
    if (!plain.save(&buffer, "PNG")) return false;
    auto *mime = new QMimeData();
    mime->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    return true;
}

void SnipSession::start(SnipMode mode, bool timed) {
    Q_UNUSED(mode);
    if (ScrollingSession *scrolling = ScrollingSession::active()) scrolling->cancel();
    if (g_active) g_active->dismiss();
    const quint64 generation = ++g_generation;
    std::shared_ptr<AnalyticsOperation> operation;
    if (timed && g_begin) operation = g_begin();
    if (!screenCaptureAllowed()) {
        showLater(L10n::capture(CaptureUIKey::capture_permission));
        return;
    }
    QScreen *pointerScreen = screenUnderMouse();
    if (!pointerScreen) {
        showLater(L10n::capture(CaptureUIKey::scroll_displayChanged));
        return;
    }
    // Freeze before any window of ours is mapped, so none of them shows.
    std::vector<FrozenScreen> frozen = freezeScreens();
    if (frozen.empty()) {
        showLater(L10n::capture(CaptureUIKey::capture_failed));
        return;
    }

    const std::vector<WindowCandidate> candidates = WindowCandidate::list();

    auto *session = new SnipSession();
    session->d->operation = std::move(operation);
    session->d->generation = generation;
    g_active = session;
    SnipOverlayWindow *focusWindow = nullptr;
    for (FrozenScreen &screen : frozen) {
        auto *window = new SnipOverlayWindow(std::move(screen));
        session->d->windows.emplace_back(window);
        window->setCandidates(candidates);
        if (window->frozen().screen == pointerScreen) focusWindow = window;
        QObject::connect(window, &SnipOverlayWindow::cancelRequested, window, [session] {
            if (g_active == session) session->dismiss();
        });
        QObject::connect(window, &SnipOverlayWindow::copyRequested, window, [session](SnipOverlayWindow *source) {
            if (g_active != session) return;
            const QImage image = source->selectedImage();
            session->dismiss();
            if (!copyToClipboard(image)) showLater(L10n::capture(CaptureUIKey::capture_failed));
        });
        // One selection across all screens: starting one clears the others.
        QObject::connect(window, &SnipOverlayWindow::selectionStarted, window, [session](SnipOverlayWindow *source) {
            for (const auto &other : session->d->windows)
                if (other && other != source) other->setSelection({});
        });
    }
    for (const auto &window : session->d->windows)
        if (window != focusWindow) window->present();
    // Presented last so that it keeps the keyboard.
    if (focusWindow) focusWindow->present();
}

QScreen *screenUnderMouse() {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return nullptr;
    const QPoint pos = QCursor::pos();
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->geometry().contains(pos)) return screen;
    return QGuiApplication::primaryScreen();
}

struct DelayedCapture::Private {
    QTimer *timer = nullptr;
};

DelayedCapture::DelayedCapture() : d(std::make_shared<Private>()) {}

DelayedCapture &DelayedCapture::shared() {
    static DelayedCapture *instance = new DelayedCapture();
    return *instance;
}

void DelayedCapture::start(int seconds) {
    cancel();
    d->timer = new QTimer();
    d->timer->setSingleShot(true);
    QObject::connect(d->timer, &QTimer::timeout, [this] {
        cancel();
        SnipSession::start(SnipMode::screenshot(), false);
    });
    d->timer->start(seconds * 1000);
}

void DelayedCapture::cancel() {
    if (!d->timer) return;
    d->timer->stop();
    d->timer->deleteLater();
    d->timer = nullptr;
}

bool DelayedCapture::isRunning() const {
    return d->timer != nullptr;
}

void startDisplayMonitoring() {}
void prewarmDisplayCache() {}

ScrollingSession *ScrollingSession::active() {
    return nullptr;
}
void ScrollingSession::cancel() {}

} // namespace tessaron
