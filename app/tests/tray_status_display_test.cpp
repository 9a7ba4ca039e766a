// The tray icon of the real program while it records, read as each kind of
// tray host reads it: a StatusNotifierItem host over the session bus (its
// IconPixmap and ToolTip), and an XEmbed tray (the pixels of the icon's
// window in the tray).
#include "app/tests/display_environment.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/stand_in_portal.h"
#include "tests/support/wayland_input.h"
#include "tests/support/wayland_session.h"
#include "tests/support/xvfb.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace L10n = tessaron::L10n;
using tessaron::ShellUIKey;
using tessaron::VideoUIKey;
using tessaron::testing::PrivateBus;
using tessaron::testing::VirtualDisplay;
using tessaron::testing::WaylandSession;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (pred()) return true;
        if (t.elapsed() >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// A panel's StatusNotifierWatcher with its host: it takes the items that
// register and says that a host shows them.
class StandInWatcher : public QDBusVirtualObject {
  public:
    explicit StandInWatcher(QDBusConnection bus) : bus_(std::move(bus)) {}
    ~StandInWatcher() override {
        bus_.unregisterObject(kWatcherPath);
        bus_.unregisterService(kWatcherService);
    }
    bool publish() { return bus_.registerVirtualObject(kWatcherPath, this) && bus_.registerService(kWatcherService); }

    // The bus name and object path of the first item that registered.
    std::optional<std::pair<QString, QString>> item() const {
        QMutexLocker lock(&mutex_);
        return item_;
    }

    QString introspect(const QString &) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            const QVariantMap all{{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                                  {QStringLiteral("ProtocolVersion"), 0},
                                  {QStringLiteral("RegisteredStatusNotifierItems"), QStringList()}};
            if (message.member() == QLatin1String("GetAll"))
                connection.send(message.createReply(all));
            else
                connection.send(message.createReply(
                    QVariant::fromValue(QDBusVariant(all.value(message.arguments().value(1).toString())))));
            return true;
        }
        if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
            // An item names its bus name, or only its path (then the sender is its name).
            QString service = message.arguments().value(0).toString();
            QString path = QStringLiteral("/StatusNotifierItem");
            if (service.startsWith(QLatin1Char('/'))) {
                path = service;
                service = message.service();
            }
            {
                QMutexLocker lock(&mutex_);
                if (!item_) item_ = std::make_pair(service, path);
            }
            connection.send(message.createReply());
            return true;
        }
        if (message.member() == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

  private:
    QDBusConnection bus_;
    mutable QMutex mutex_;
    std::optional<std::pair<QString, QString>> item_;
};

// One property of the item, as a host reads it.
QVariant itemProperty(const QDBusConnection &bus, const std::pair<QString, QString> &item, const QString &name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        item.first, item.second, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kItemInterface << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The largest of the item's pictures (a(iiay), ARGB32 in network order).
QImage itemPicture(const QDBusConnection &bus, const std::pair<QString, QString> &item) {
    const QVariant value = itemProperty(bus, item, QStringLiteral("IconPixmap"));
    if (!value.canConvert<QDBusArgument>()) return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QImage largest;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        if (width <= largest.width() || bytes.size() < qsizetype(width) * height * 4) continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uchar *p = b + (qsizetype(y) * width + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        largest = image;
    }
    argument.endArray();
    return largest;
}

// The title and text of the item's tooltip ((sa(iiay)ss)), joined.
QString itemToolTip(const QDBusConnection &bus, const std::pair<QString, QString> &item) {
    const QVariant value = itemProperty(bus, item, QStringLiteral("ToolTip"));
    if (!value.canConvert<QDBusArgument>()) return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString icon, title, text;
    argument.beginStructure();
    argument >> icon;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return text.isEmpty() ? title : title + QLatin1Char('\n') + text;
}

enum class Ink { none, light, red, orange };

Ink inkOf(QRgb p) {
    const int r = qRed(p), g = qGreen(p), b = qBlue(p);
    if (qAlpha(p) < 160) return Ink::none;
    if (r > 190 && g < 110 && b < 110) return Ink::red;
    if (r > 200 && g >= 110 && g < 190 && b < 90) return Ink::orange;
    if (r > 200 && g > 200 && b > 200) return Ink::light;
    return Ink::none;
}

// The ink the strokes of a picture are drawn in: red or orange where
// enough of its pixels have it (a tray's own background may be light), else
// light where some are, none for an empty picture.
Ink strokesOf(const QImage &image, const QRect &area) {
    int counts[4] = {};
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[int(inkOf(image.pixel(x, y)))];
    const int red = counts[int(Ink::red)], orange = counts[int(Ink::orange)];
    if (red > 8 && red >= orange) return Ink::red;
    if (orange > 8) return Ink::orange;
    return counts[int(Ink::light)] > 3 ? Ink::light : Ink::none;
}

const char *nameOf(Ink ink) {
    switch (ink) {
    case Ink::none:
        return "no picture";
    case Ink::light:
        return "untinted";
    case Ink::red:
        return "red";
    case Ink::orange:
        return "orange";
    }
    return "?";
}

void endProcess(QProcess &process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished(2000);
}

// What xdotool prints on `display`, its lines split.
QStringList linesOf(const QString &display, const QStringList &arguments) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromLatin1(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A window's size, as the server reports it.
QSize windowSize(const QString &display, const QString &window) {
    QSize size;
    for (const QString &line : linesOf(display, {QStringLiteral("getwindowgeometry"), window})) {
        const qsizetype at = line.indexOf(QLatin1String("Geometry: "));
        if (at < 0) continue;
        const QStringList wh = line.mid(at + 10).trimmed().split(QLatin1Char('x'));
        if (wh.size() == 2) size = QSize(wh[0].toInt(), wh[1].toInt());
    }
    return size;
}

// One entry of the item's menu as a host reads it over com.canonical.dbusmenu.
struct MenuEntry {
    int id = 0;
    QString label; // without the mnemonic's underscore
    bool enabled = true;
};

void readLayout(const QDBusArgument &argument, QList<MenuEntry> &entries) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        const QVariant value = child.variant();
        if (value.canConvert<QDBusArgument>()) readLayout(value.value<QDBusArgument>(), entries);
    }
    argument.endArray();
    argument.endStructure();
    if (properties.contains(QStringLiteral("label")))
        entries.append({id, properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_')),
                        properties.value(QStringLiteral("enabled"), true).toBool()});
}

// Every entry of the item's menu, submenus included.
QList<MenuEntry> itemMenu(const QDBusConnection &bus, const std::pair<QString, QString> &item) {
    const QString path = itemProperty(bus, item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    if (path.isEmpty()) return {};
    QDBusMessage call = QDBusMessage::createMethodCall(item.first, path, QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    QList<MenuEntry> entries;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        readLayout(reply.arguments().at(1).value<QDBusArgument>(), entries);
    return entries;
}

enum class Host { statusNotifier, xembed };

// The first entry of the menu whose label, before its shortcut, is `label`.
std::optional<MenuEntry> entryTitled(const QList<MenuEntry> &menu, const QString &label) {
    for (const MenuEntry &e : menu)
        if (e.label.section(QLatin1Char('\t'), 0, 0).trimmed() == label) return e;
    return std::nullopt;
}

// The entry chosen in the item's menu, as a host sends a click.
void clickEntry(const QDBusConnection &bus, const std::pair<QString, QString> &item, int id) {
    QDBusMessage click = QDBusMessage::createMethodCall(
        item.first, itemProperty(bus, item, QStringLiteral("Menu")).value<QDBusObjectPath>().path(),
        QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    click << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
    bus.call(click, QDBus::Block, 5000);
}

// The compositor's windows (views of a client), wherever they are in its tree.
void collectViews(const QJsonObject &node, QList<QJsonObject> &views) {
    if (node.contains(QLatin1String("pid"))) views << node;
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), views);
}

// The frame of the first view whose title starts with `title`, or of one
// that is full screen for an empty title.
std::optional<QRect> viewFrame(const WaylandSession &session, const QString &title) {
    QList<QJsonObject> views;
    collectViews(session.tree(), views);
    for (const QJsonObject &view : views) {
        const bool match = title.isEmpty() ? view.value(QLatin1String("fullscreen_mode")).toInt() == 1
                                           : view.value(QLatin1String("name")).toString().startsWith(title);
        if (!match) continue;
        const QJsonObject r = view.value(QLatin1String("rect")).toObject();
        return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                     r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
    }
    return std::nullopt;
}

// The phase of the newest recording under `home` as its project says,
// "recording" only once its newest part is being written.
QString recordingPhase(const QString &home) {
    const QDir recordings(home + QStringLiteral("/data/Corvane/Recordings"));
    for (const QString &folder : recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(recordings.filePath(folder + QStringLiteral("/project.json")));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QJsonObject project = QJsonDocument::fromJson(file.readAll()).object();
        const QString phase = project.value(QLatin1String("phase")).toString();
        const QJsonArray parts = project.value(QLatin1String("segments")).toArray();
        const QString newest = parts.isEmpty() ? QString() : parts.last().toString();
        if (phase == QLatin1String("recording") &&
            (newest.isEmpty() || QFileInfo(recordings.filePath(folder + QLatin1Char('/') + newest)).size() == 0))
            return QStringLiteral("starting");
        return phase;
    }
    return QString();
}

// The width, height and duration of the first video under `home` that
// ffprobe reads, as it prints them ("800,600 2.5").
QString playableRecording(const QString &home) {
    QDirIterator it(home, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                     QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                     QStringLiteral("stream=width,height:format=duration"), QStringLiteral("-of"),
                     QStringLiteral("csv=p=0"), it.next()});
        if (!probe.waitForFinished(30000)) continue;
        const QString out = QString::fromUtf8(probe.readAllStandardOutput()).simplified();
        if (out.count(QLatin1Char(',')) >= 1 && out.contains(QLatin1Char(' '))) return out;
    }
    return QString();
}

} // namespace

// Before, while and after a recording, through each kind of tray: red while
// it records, orange while paused, untinted otherwise, and on the bus the
// tooltip is the status line.
TEST(TrayStatus, TheTrayIconIsRedWhileRecordingOrangeWhilePausedAndItsTooltipSaysSo) {
    for (const Host host : {Host::statusNotifier, Host::xembed}) {
        SCOPED_TRACE(host == Host::statusNotifier ? "StatusNotifierItem host" : "XEmbed tray");
        VirtualDisplay screen(true);
        if (!screen.available()) GTEST_SKIP() << "no Xvfb";
        QTemporaryDir home;
        QProcessEnvironment env = tessaron::testing::userEnvironment(home.path(), screen.name());
        PrivateBus bus;
        std::unique_ptr<StandInWatcher> watcher;
        QDBusConnection hostBus(QString{});
        QProcess tray;
        if (host == Host::statusNotifier) {
            if (!bus.start()) GTEST_SKIP() << "no dbus-daemon";
            hostBus = bus.connect(QStringLiteral("panel"));
            watcher = std::make_unique<StandInWatcher>(hostBus);
            ASSERT_TRUE(watcher->publish());
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        } else {
            QProcessEnvironment trayEnv = QProcessEnvironment::systemEnvironment();
            trayEnv.insert(QStringLiteral("DISPLAY"), screen.name());
            tray.setProcessEnvironment(trayEnv);
            tray.setStandardOutputFile(QProcess::nullDevice());
            tray.setStandardErrorFile(QProcess::nullDevice());
            tray.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--transparent"),
                        QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0x303030")});
            if (!tray.waitForStarted(5000)) GTEST_SKIP() << "no trayer";
            ASSERT_TRUE(tessaron::testing::waitForTrayHost(screen.name(), 20000)) << "trayer did not take the tray";
        }
        const QString program = QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron");
        QProcess app;
        app.setProgram(program);
        app.setArguments({QStringLiteral("--videos")});
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted());
        const auto command = [&](const char *flag) {
            QProcess relay;
            relay.setProcessEnvironment(env);
            relay.start(program, {QString::fromLatin1(flag)});
            return relay.waitForFinished(15000) && relay.exitCode() == 0;
        };

        // What the host shows: the strokes' ink, and the tooltip where the host has one.
        const auto ink = [&]() -> Ink {
            if (host == Host::statusNotifier) {
                const auto item = watcher->item();
                return item ? strokesOf(itemPicture(hostBus, *item), QRect(0, 0, 1 << 16, 1 << 16)) : Ink::none;
            }
            const QString path = home.filePath(QStringLiteral("tray.png"));
            if (!screen.screenshot(path)) return Ink::none;
            const QImage shot(path);
            QFile::remove(path);
            return strokesOf(shot, QRect(shot.width() - 240, 0, 240, 28));
        };
        const auto toolTip = [&]() -> QString {
            const auto item = watcher ? watcher->item() : std::nullopt;
            return item ? itemToolTip(hostBus, *item) : QString();
        };
        const auto shows = [&](Ink wanted, const QString &status) {
            Ink last = Ink::none;
            QString tip;
            const bool met = waitFor(
                [&] {
                    last = ink();
                    if (last != wanted) return false;
                    if (host != Host::statusNotifier) return true;
                    tip = toolTip();
                    return tip == L10n::shell(ShellUIKey::menubar_tooltip, {status});
                },
                30000);
            EXPECT_TRUE(met) << "wanted " << nameOf(wanted) << " with \"" << status.toStdString()
                             << "\", the host shows " << nameOf(last) << " with \"" << tip.toStdString() << "\"";
            return met;
        };

        ASSERT_TRUE(shows(Ink::light, L10n::shell(ShellUIKey::status_ready)));
        // The whole display, chosen with Return in the chooser.
        ASSERT_TRUE(command("--record"));
        waitFor([] { return false; }, 1500);
        linesOf(screen.name(), {QStringLiteral("key"), QStringLiteral("Return")});
        // The controls panel of the prepared recording: its Start button, at its lower right.
        ASSERT_TRUE(shows(Ink::red, L10n::video(VideoUIKey::status_preparing)));
        QString panel;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const QString &id :
                     linesOf(screen.name(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--classname"), QStringLiteral("tessaron")})) {
                    const QSize size = windowSize(screen.name(), id);
                    if (size.width() >= 250 && size.width() <= 600 && size.height() >= 100 && size.height() <= 320)
                        panel = id;
                }
                return !panel.isEmpty();
            },
            20000));
        // MP4 (its second format button, on the row under the title): a minute
        // at most, where a GIF would end by itself after five seconds.
        linesOf(screen.name(), {QStringLiteral("mousemove"), QStringLiteral("--window"), panel, QStringLiteral("125"),
                                QStringLiteral("44"), QStringLiteral("click"), QStringLiteral("1")});
        waitFor([] { return false; }, 800);
        const QSize panelSize = windowSize(screen.name(), panel); // without the GIF's note now
        linesOf(screen.name(), {QStringLiteral("mousemove"), QStringLiteral("--window"), panel,
                                QString::number(panelSize.width() - 45), QString::number(panelSize.height() - 18),
                                QStringLiteral("click"), QStringLiteral("1")});
        // Each step once the recorder has taken it (its project says so on disk):
        // a pause asked during the countdown is not one.
        // The phase, "recording" only once its newest part is being written.
        const auto phase = [&] {
            const QDir recordings(home.filePath(QStringLiteral("data/Corvane/Recordings")));
            for (const QString &folder : recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile file(recordings.filePath(folder + QStringLiteral("/project.json")));
                if (!file.open(QIODevice::ReadOnly)) continue;
                const QJsonObject project = QJsonDocument::fromJson(file.readAll()).object();
                const QString phase = project.value(QLatin1String("phase")).toString();
                const QJsonArray parts = project.value(QLatin1String("segments")).toArray();
                const QString newest = parts.isEmpty() ? QString() : parts.last().toString();
                if (phase == QLatin1String("recording") &&
                    (newest.isEmpty() ||
                     QFileInfo(recordings.filePath(folder + QLatin1Char('/') + newest)).size() == 0))
                    return QStringLiteral("starting");
                return phase;
            }
            return QString();
        };
        const auto reaches = [&](const char *wanted) {
            const bool met = waitFor([&] { return phase() == QLatin1String(wanted); }, 30000);
            EXPECT_TRUE(met) << "the recording never reached " << wanted << ", it is " << phase().toStdString();
            return met;
        };
        ASSERT_TRUE(reaches("recording"));
        ASSERT_TRUE(shows(Ink::red, L10n::video(VideoUIKey::status_recording)));
        ASSERT_TRUE(command("--pause-recording"));
        ASSERT_TRUE(reaches("paused"));
        EXPECT_TRUE(shows(Ink::orange, L10n::video(VideoUIKey::status_paused)));
        ASSERT_TRUE(command("--pause-recording"));
        ASSERT_TRUE(reaches("recording"));
        EXPECT_TRUE(shows(Ink::red, L10n::video(VideoUIKey::status_recording)));
        ASSERT_TRUE(command("--record"));
        ASSERT_TRUE(reaches("ready"));
        EXPECT_TRUE(shows(Ink::light, L10n::shell(ShellUIKey::status_ready)));
        endProcess(app);
        endProcess(tray);
    }
}

// On a Wayland desktop the item reaches the panel over the bus alone: its
// picture and status line, a menu whose entries a host can read, and Quit
// chosen there ends the program.
TEST(TrayStatus, OnWaylandTheItemShowsTheStatusAndItsMenuQuits) {
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    const QDBusConnection hostBus = bus.connect(QStringLiteral("panel"));
    StandInWatcher watcher(hostBus);
    ASSERT_TRUE(watcher.publish());
    QTemporaryDir home;
    QProcessEnvironment env = session.clientEnvironment();
    for (const char *sub : {"config", "data", "cache", "state"}) QDir(home.path()).mkpath(QString::fromLatin1(sub));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"), {QStringLiteral("--videos")});
    ASSERT_TRUE(app.waitForStarted());

    const QString ready = L10n::shell(ShellUIKey::menubar_tooltip, {L10n::shell(ShellUIKey::status_ready)});
    QString tip;
    Ink ink = Ink::none;
    const bool shown = waitFor(
        [&] {
            const auto item = watcher.item();
            if (!item) return false;
            ink = strokesOf(itemPicture(hostBus, *item), QRect(0, 0, 1 << 16, 1 << 16));
            tip = itemToolTip(hostBus, *item);
            return ink == Ink::light && tip == ready;
        },
        30000);
    ASSERT_TRUE(shown) << "the host shows " << nameOf(ink) << " with \"" << tip.toStdString() << "\"";

    QList<MenuEntry> menu;
    const auto entry = [&](const QString &label) -> std::optional<MenuEntry> {
        for (const MenuEntry &e : menu)
            if (e.label == label) return e;
        return std::nullopt;
    };
    const QString settings = L10n::shell(ShellUIKey::menu_settings), quit = L10n::shell(ShellUIKey::menu_quit);
    ASSERT_TRUE(waitFor(
        [&] {
            menu = itemMenu(hostBus, *watcher.item());
            return entry(settings) && entry(quit);
        },
        15000))
        << "the menu has " << menu.size() << " entries, without Settings or Quit";
    EXPECT_TRUE(entry(quit)->enabled);

    QDBusMessage click = QDBusMessage::createMethodCall(
        watcher.item()->first,
        itemProperty(hostBus, *watcher.item(), QStringLiteral("Menu")).value<QDBusObjectPath>().path(),
        QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    click << entry(quit)->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
    hostBus.call(click, QDBus::Block, 5000);
    EXPECT_TRUE(app.waitForFinished(20000)) << "Quit from the panel's menu did not end the program";
    endProcess(app);
}

// On a Wayland desktop a recording is started and stopped from the item's
// menu alone: Record Screen there opens the chooser, the item turns red with
// "Tessaron — Recording" while the recording runs, its menu then offers Stop
// Recording, and choosing that ends the recording in a file that plays.
TEST(TrayStatus, OnWaylandTheItemsMenuStartsAndStopsARecording) {
    WaylandSession session(QSize(800, 600));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    tessaron::testing::WaylandInput input(session.waylandDisplay());
    ASSERT_TRUE(input.start()) << qPrintable(input.error());
    input.setLayout(session.layout());
    // The panel on the desktop's own bus: the program finds the screen cast
    // portal there too.
    QDBusConnection hostBus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("tray-panel"));
    ASSERT_TRUE(hostBus.isConnected());
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("tray-panel")); });
    auto watcher = std::make_unique<StandInWatcher>(hostBus);
    ASSERT_TRUE(watcher->publish());
    QTemporaryDir user;
    const QString home = user.path();
    QProcessEnvironment env = session.clientEnvironment();
    for (const char *sub : {"config", "data", "cache", "state"}) QDir(home).mkpath(QString::fromLatin1(sub));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    // A user past the welcome and the selection assistant's notice, whose
    // windows would stand over the chooser.
    QDir().mkpath(home + QStringLiteral("/config/Tessaron"));
    {
        QFile defaults(home + QStringLiteral("/config/Tessaron/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write("{\"corvane.welcomeShown\": true, \"tessaron.selection.accessibilityTold\": true, "
                       "\"tessaron.interfaceLanguage\": \"en\"}\n");
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TESSARON_BUNDLE_DIR "/bin/tessaron"), {QStringLiteral("--videos")});
    ASSERT_TRUE(app.waitForStarted());
    const auto end = qScopeGuard([&] {
        endProcess(app);
        watcher.reset();
    });

    // What the host shows: the strokes' ink and the tooltip, until they are
    // the wanted ones.
    const auto shows = [&](Ink wanted, const QString &status) {
        const QString want = L10n::shell(ShellUIKey::menubar_tooltip, {status});
        Ink ink = Ink::none;
        QString tip;
        const bool met = waitFor(
            [&] {
                const auto item = watcher->item();
                if (!item) return false;
                ink = strokesOf(itemPicture(hostBus, *item), QRect(0, 0, 1 << 16, 1 << 16));
                tip = itemToolTip(hostBus, *item);
                return ink == wanted && tip == want;
            },
            30000);
        EXPECT_TRUE(met) << "wanted " << nameOf(wanted) << " with \"" << want.toStdString() << "\", the host shows "
                         << nameOf(ink) << " with \"" << tip.toStdString() << "\"";
        return met;
    };
    // The entry of the item's menu with this label, once the menu has it.
    const auto entry = [&](const QString &label) -> std::optional<MenuEntry> {
        std::optional<MenuEntry> found;
        waitFor(
            [&] {
                const auto item = watcher->item();
                return item && (found = entryTitled(itemMenu(hostBus, *item), label)).has_value();
            },
            15000);
        return found;
    };
    const auto reaches = [&](const char *wanted) {
        const bool met = waitFor([&] { return recordingPhase(home) == QLatin1String(wanted); }, 30000);
        EXPECT_TRUE(met) << "the recording never reached " << wanted << ", it is "
                         << recordingPhase(home).toStdString();
        return met;
    };

    ASSERT_TRUE(shows(Ink::light, L10n::shell(ShellUIKey::status_ready)));
    const std::optional<MenuEntry> record = entry(L10n::shell(ShellUIKey::menu_record));
    ASSERT_TRUE(record) << "no Record Screen in the item's menu";
    ASSERT_TRUE(record->enabled);
    clickEntry(hostBus, *watcher->item(), record->id);

    // The chooser covers the output: Return takes the whole screen.
    ASSERT_TRUE(waitFor([&] { return viewFrame(session, {}).has_value(); }, 30000)) << "no chooser";
    ASSERT_TRUE(input.tap(QStringLiteral("Return")));
    std::optional<QRect> panel;
    ASSERT_TRUE(waitFor(
        [&] {
            return !viewFrame(session, {}) &&
                   (panel = viewFrame(session, L10n::video(VideoUIKey::recording_title))).has_value();
        },
        20000))
        << "no controls after the choice";
    // MP4 (the second format button, on the row under the title): a GIF
    // would end by itself after five seconds.
    ASSERT_TRUE(input.click(QPointF(panel->left() + 125, panel->top() + 44)));
    waitFor([] { return false; }, 800);
    panel = viewFrame(session, L10n::video(VideoUIKey::recording_title));
    ASSERT_TRUE(panel);
    // Start Recording, at the panel's lower right; the panel changes once it
    // is taken (the first press may only bring the pointer into the panel).
    bool begun = false;
    for (int attempt = 0; attempt < 3 && !begun; ++attempt) {
        const QRect before = *panel;
        ASSERT_TRUE(input.click(QPointF(before.right() - 53, before.bottom() - 21)));
        begun = waitFor([&] { return viewFrame(session, L10n::video(VideoUIKey::recording_title)) != before; }, 3000);
    }
    ASSERT_TRUE(begun) << "Start Recording did not start";
    ASSERT_TRUE(input.moveTo(QPointF(4, 596)));
    ASSERT_TRUE(reaches("recording"));
    ASSERT_TRUE(shows(Ink::red, L10n::video(VideoUIKey::status_recording)));
    // Long enough that the file plays for more than a moment.
    waitFor([] { return false; }, 2000);

    const std::optional<MenuEntry> stop = entry(L10n::shell(ShellUIKey::menu_stopRecording));
    ASSERT_TRUE(stop) << "no Stop Recording in the item's menu while recording";
    ASSERT_TRUE(stop->enabled);
    clickEntry(hostBus, *watcher->item(), stop->id);
    ASSERT_TRUE(reaches("ready"));
    EXPECT_TRUE(shows(Ink::light, L10n::shell(ShellUIKey::status_ready)));
    EXPECT_TRUE(entry(L10n::shell(ShellUIKey::menu_record))) << "the menu still offers to stop";

    QString played;
    ASSERT_TRUE(waitFor([&] { return !(played = playableRecording(home)).isEmpty(); }, 30000))
        << "no recorded file plays";
    const QStringList fields = played.split(QLatin1Char(' '));
    EXPECT_TRUE(fields.first().startsWith(QLatin1String("800,600"))) << qPrintable(played);
    EXPECT_GT(fields.last().toDouble(), 1.0) << qPrintable(played);
}
