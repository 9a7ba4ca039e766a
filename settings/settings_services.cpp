#include "settings/capture_permissions.h"
#include "settings/update_service.h"

#include "localization/generated/settings_ui_key.h"

#include "platform/portal_screen_source.h"
#include "platform/screen_source.h"
#include "platform/wayland_session.h"
#include "platform/x11_display.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace tessaron {

namespace {
const QString a11yService = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");
const QString a11yInterface = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// A desktop without the accessibility bus answers at once; a hung one must not stall the window.
constexpr int busTimeoutMs = 250;
} // namespace

CapturePermissions::CapturePermissions(const platform::ScreenSource &screen, QObject *parent)
    : CapturePermissions(Reader([&screen] {
                             return Snapshot{screenCaptureAllowed(screen), accessibilityEnabled()};
                         }),
                         screen, parent) {}

CapturePermissions::CapturePermissions(Reader read, const platform::ScreenSource &screen, QObject *parent)
    : CapturePermissions(std::move(read), parent) {
    if (!screen.offers(platform::ScreenCapability::pixelsThroughPortal)) return;
    screen_ = &screen;
    refresh();
}

CapturePermissions::CapturePermissions(Reader read, QObject *parent)
    : QObject(parent), read_(std::move(read)), snapshot_(read_ ? read_() : Snapshot{}) {}

bool CapturePermissions::screenCaptureAllowed(const platform::ScreenSource &screen) {
    // Where the screen comes through the desktop portal only (even with an X
    // display beside it), the portal's presence is the answer.
    if (screen.offers(platform::ScreenCapability::pixelsThroughPortal)) return platform::stillsOffered(screen);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
    return platform::x11Connection() != nullptr;
}

bool CapturePermissions::accessibilityEnabled() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage get =
        QDBusMessage::createMethodCall(a11yService, a11yPath, propertiesInterface, QStringLiteral("Get"));
    get << a11yInterface << QStringLiteral("IsEnabled");
    const QDBusMessage reply = bus.call(get, QDBus::Block, busTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

void CapturePermissions::refresh() {
    if (!read_) return;
    publish(read_());
    // The store is asked without waiting; its answer publishes once more.
    if (!screen_ || readingStore_) return;
    readingStore_ = true;
    platform::readStillPermission(*screen_, this, [this](platform::StillPermission stored) {
        readingStore_ = false;
        if (int(stored) == storedStills_) return;
        storedStills_ = int(stored);
        publish(read_());
    });
}

void CapturePermissions::publish(Snapshot now) {
    if (screen_ && now.screenRecording) {
        if (platform::stillQuestionOpenNow())
            now.screenQuestion = ScreenQuestion::asking;
        else if (storedStills_ == int(platform::StillPermission::denied))
            now.screenQuestion = ScreenQuestion::denied;
    }
    if (now == snapshot_) return;
    snapshot_ = now;
    emit snapshotChanged();
}

SettingsUIKey screenPermissionDetail(const CapturePermissions::Snapshot &snapshot) {
    using Question = CapturePermissions::ScreenQuestion;
    if (!snapshot.screenRecording) return SettingsUIKey::permission_screenPortal;
    switch (snapshot.screenQuestion) {
    case Question::asking:
        return SettingsUIKey::permission_screenAsking;
    case Question::denied:
        return SettingsUIKey::permission_screenDenied;
    case Question::none:
        break;
    }
    return SettingsUIKey::permission_screenDetail;
}

void CapturePermissions::setPendingCapture(std::optional<CaptureIntent> intent) {
    if (intent == pendingCapture_) return;
    pendingCapture_ = intent;
    emit pendingCaptureChanged();
}

std::shared_ptr<QObject> CapturePermissions::startMonitoring() {
    refresh();
    auto token = std::make_shared<QObject>();
    auto *timer = new QTimer(token.get());
    timer->setInterval(1000);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<CapturePermissions> self(this);
    QObject::connect(timer, &QTimer::timeout, token.get(), [self] {
        if (self) self->refresh();
    });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::applicationStateChanged, token.get(),
                         [self](Qt::ApplicationState state) {
                             if (self && state == Qt::ApplicationActive) self->refresh();
                         });
    timer->start();
    return token;
}

bool CapturePermissions::requestAccessibility() {
    refresh();
    if (snapshot_.accessibility) return true;
    // The desktop's own switch: the accessibility bus turned on for this session.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage set =
            QDBusMessage::createMethodCall(a11yService, a11yPath, propertiesInterface, QStringLiteral("Set"));
        set << a11yInterface << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
        bus.call(set, QDBus::Block, busTimeoutMs);
    }
    refresh();
    return snapshot_.accessibility;
}

} // namespace tessaron
