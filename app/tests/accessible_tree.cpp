#include "app/tests/accessible_tree.h"

#include "tests/support/private_bus_address.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QStandardPaths>

#include <sys/prctl.h>

#include <csignal>

namespace tessaron::testing {

AtspiAccessible *findAccessible(AtspiAccessible *element, const std::function<bool(AtspiAccessible *)> &match,
                                int depth) {
    if (!element || depth > 40) return nullptr;
    if (match(element)) return static_cast<AtspiAccessible *>(g_object_ref(element));
    const int count = atspi_accessible_get_child_count(element, nullptr);
    for (int i = 0; i < count && i < 400; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(element, i, nullptr);
        AtspiAccessible *found = findAccessible(child, match, depth + 1);
        if (child) g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

QString accessibleName(AtspiAccessible *element) {
    gchar *name = atspi_accessible_get_name(element, nullptr);
    const QString value = name ? QString::fromUtf8(name) : QString();
    g_free(name);
    return value;
}

AtspiAccessible *accessibleApplication(qint64 pid) {
    AtspiAccessible *desktop = atspi_get_desktop(0);
    AtspiAccessible *found = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !found; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == pid)
            found = app;
        else if (app)
            g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

namespace {
bool showing(AtspiAccessible *element) {
    AtspiStateSet *states = atspi_accessible_get_state_set(element);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    return shown;
}
} // namespace

AtspiAccessible *findShowing(AtspiAccessible *application, const QString &name, std::optional<AtspiRole> role) {
    // Read anew: windows come and go (a menu, a panel) after the tree was first read.
    atspi_accessible_clear_cache(application);
    return findAccessible(application, [&](AtspiAccessible *e) {
        return (!role || atspi_accessible_get_role(e, nullptr) == *role) && accessibleName(e) == name && showing(e);
    });
}

QString describeTree(AtspiAccessible *element) {
    QStringList lines;
    findAccessible(element, [&](AtspiAccessible *e) {
        const QString name = accessibleName(e);
        gchar *role = atspi_accessible_get_role_name(e, nullptr);
        if (!name.isEmpty())
            lines << QStringLiteral("%1 [%2%3]")
                         .arg(name, QString::fromUtf8(role ? role : ""),
                              showing(e) ? QStringLiteral(", showing") : QString());
        g_free(role);
        return false;
    });
    return lines.join(QLatin1Char('\n'));
}

std::optional<QRect> screenExtents(AtspiAccessible *element) {
    AtspiComponent *component = atspi_accessible_get_component_iface(element);
    if (!component) return std::nullopt;
    AtspiRect *rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!rect) return std::nullopt;
    const QRect extents(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    if (extents.width() <= 0 || extents.height() <= 0) return std::nullopt;
    return extents;
}

AccessibilityBuses::~AccessibilityBuses() {
    for (QProcess *p : {&launcher_, &session_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(3000)) p->kill();
        p->waitForFinished(3000);
    }
}

bool AccessibilityBuses::start() {
    // Children of a test that dies go with it.
    for (QProcess *p : {&session_, &launcher_}) p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    if (daemon.isEmpty() || !QFile::exists(launcher)) return false;
    session_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1"), privateBusListenArgument()});
    if (!session_.waitForStarted(10000) || !session_.waitForReadyRead(10000)) return false;
    sessionAddress_ = QString::fromUtf8(session_.readLine().trimmed());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress_);
    launcher_.setProcessEnvironment(environment);
    launcher_.start(launcher, {QStringLiteral("--launch-immediately")});
    if (!launcher_.waitForStarted(10000)) return false;
    bool found = false;
    waitUntil(
        [&] {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                         QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                         QStringLiteral("org.a11y.Bus.GetAddress")});
            probe.waitForFinished(5000);
            const QByteArray reply = probe.readAllStandardOutput();
            if (const qsizetype at = reply.indexOf("\"unix:"); at >= 0) {
                // Given directly, so that this client keeps no display
                // connection of its own that would outlive the X server.
                const qsizetype end = reply.indexOf('"', at + 1);
                qputenv("AT_SPI_BUS_ADDRESS", reply.mid(at + 1, end - at - 1));
                found = true;
            }
            return found;
        },
        std::chrono::milliseconds(10000));
    if (!found) return false;
    // Switched on, as a user of a screen reader has it.
    QProcess enable;
    enable.setProcessEnvironment(environment);
    enable.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                  QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                  QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                  QStringLiteral("variant:boolean:true")});
    return enable.waitForFinished(10000) && enable.exitCode() == 0 && atspi_init() <= 1;
}

} // namespace tessaron::testing
