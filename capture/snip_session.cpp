#include "capture/snip_session.h"

#include "ui/feedback_hud.h"
#include "capture/scrolling_session.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace tessaron {

namespace {
SnipSession *g_active = nullptr;
quint64 g_generation = 0;
std::function<std::shared_ptr<AnalyticsOperation>()> g_begin;
} // namespace

SnipSession *SnipSession::active() {
    return g_active;
}
quint64 SnipSession::generation() {
    return g_generation;
}
void SnipSession::setOperationFactory(std::function<std::shared_ptr<AnalyticsOperation>()> begin) {
    g_begin = std::move(begin);
}

void SnipSession::dismiss() {
    if (g_active == this) g_active = nullptr;
}

void SnipSession::start(SnipMode mode, bool timed) {
    Q_UNUSED(mode);
    if (ScrollingSession *scrolling = ScrollingSession::active()) scrolling->cancel();
    if (g_active) g_active->dismiss();
    ++g_generation;
    std::shared_ptr<AnalyticsOperation> operation;
    if (timed && g_begin) operation = g_begin();
    if (!screenUnderMouse()) {
        FeedbackHUD::show(L10n::capture(CaptureUIKey::scroll_displayChanged));
        return;
    }
    // The overlay window comes with the capture session itself.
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
