#include "platform/desktop_opener.h"

#include "platform/x11_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessaron::platform {

namespace {

// How long a program the opener started has to show its window.
constexpr int kPatienceMs = 8000;
constexpr int kLookEveryMs = 200;
// Where no window can be watched, an opener still running this long has
// started something that waits for the user.
constexpr int kRunningMeansTakenMs = 3000;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The X server's windows before the opener ran and after: a new window of
// another program, or another program's window made active (an application
// already running that shows the file in its own window), is what opened.
class WindowWatch {
  public:
    static std::shared_ptr<WindowWatch> start() {
        xcb_connection_t *c = x11Connection();
        if (!c || xcb_connection_has_error(c)) return nullptr;
        auto watch = std::shared_ptr<WindowWatch>(new WindowWatch(c, x11RootWindow()));
        for (xcb_window_t w : watch->windows()) watch->before_.insert(w);
        watch->activeBefore_ = watch->active();
        if (xcb_connection_has_error(c)) return nullptr;
        return watch;
    }

    bool somethingOpened() {
        if (xcb_connection_has_error(c_)) return false;
        const xcb_window_t now = active();
        if (now != XCB_WINDOW_NONE && now != activeBefore_ && foreign(now)) return true;
        for (xcb_window_t w : windows())
            if (!before_.contains(w) && foreign(w)) return true;
        return false;
    }

  private:
    WindowWatch(xcb_connection_t *c, xcb_window_t root) : c_(c), root_(root) {
        const char *names[] = {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_PID"};
        xcb_intern_atom_cookie_t cookies[3];
        for (int i = 0; i < 3; ++i) cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(names[i])), names[i]);
        xcb_atom_t *out[] = {&clientList_, &activeWindow_, &pid_};
        for (int i = 0; i < 3; ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
            *out[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
    }

    // The 32-bit values of a property of `window`; none when it is missing.
    std::optional<std::vector<uint32_t>> values(xcb_window_t window, xcb_atom_t property) {
        if (property == XCB_ATOM_NONE) return std::nullopt;
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, XCB_ATOM_ANY, 0, 4096), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }

    xcb_window_t active() {
        const auto list = values(root_, activeWindow_);
        return list && !list->empty() ? xcb_window_t(list->front()) : xcb_window_t(XCB_WINDOW_NONE);
    }

    // The window manager's managed windows; without a manager, the mapped
    // top-level windows that are not menus or tooltips.
    std::vector<xcb_window_t> windows() {
        if (auto managed = values(root_, clientList_)) return {managed->begin(), managed->end()};
        std::vector<xcb_window_t> shown;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
        if (!tree) return shown;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c_, children[i]));
        for (int i = 0; i < count; ++i) {
            Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c_, cookies[i], nullptr));
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect) shown.push_back(children[i]);
        }
        return shown;
    }

    // A window this process did not make (one without a process id counts).
    bool foreign(xcb_window_t window) {
        const auto pid = values(window, pid_);
        return !pid || pid->empty() || pid->front() != uint32_t(::getpid());
    }

    xcb_connection_t *c_;
    xcb_window_t root_;
    xcb_atom_t clientList_ = XCB_ATOM_NONE;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t pid_ = XCB_ATOM_NONE;
    QSet<xcb_window_t> before_;
    xcb_window_t activeBefore_ = XCB_WINDOW_NONE;
};

// The XDG base folders of one kind, the user's own first.
QStringList baseFolders(const char *homeVariable, const QString &homeDefault, const char *listVariable,
                        const QString &listDefault) {
    QStringList folders;
    const QString home = qEnvironmentVariable(homeVariable);
    folders << (home.isEmpty() ? QDir::homePath() + homeDefault : home);
    const QString list = qEnvironmentVariable(listVariable);
    for (const QString &f : (list.isEmpty() ? listDefault : list).split(u':', Qt::SkipEmptyParts)) folders << f;
    return folders;
}

// The desktop ids a group of a desktop file or list names for `types`, in order.
QStringList namedIn(const QString &file, const QString &group, const QStringList &types) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList ids;
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == u'[' + group + u']';
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || !types.contains(line.left(eq).trimmed())) continue;
        for (const QString &id : line.mid(eq + 1).split(u';', Qt::SkipEmptyParts)) ids << id.trimmed();
    }
    return ids;
}

// Whether the desktop file `id` is installed as a program with windows.
bool graphicalApplication(const QString &id, const QStringList &applicationFolders) {
    if (!id.endsWith(QLatin1String(".desktop")) || id.contains(u'/')) return false;
    for (const QString &folder : applicationFolders) {
        QFile f(folder + u'/' + id);
        if (!f.open(QIODevice::ReadOnly)) continue;
        // The first installed file of an id is the one used.
        bool inEntry = false, application = false, terminal = false, hidden = false, exec = false;
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (line.startsWith(u'[')) {
                inEntry = line == QLatin1String("[Desktop Entry]");
                continue;
            }
            if (!inEntry) continue;
            if (line == QLatin1String("Type=Application")) application = true;
            if (line.startsWith(QLatin1String("Terminal=")))
                terminal = line.mid(9).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            if (line.startsWith(QLatin1String("Hidden=")))
                hidden = line.mid(7).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            if (line.startsWith(QLatin1String("Exec=")) && line.size() > 5) exec = true;
        }
        return application && exec && !terminal && !hidden;
    }
    return false;
}

} // namespace

bool hasGraphicalOpener(const QString &path) {
    const QMimeDatabase database;
    const QMimeType type = QFileInfo(path).isDir() ? database.mimeTypeForName(QStringLiteral("inode/directory"))
                                                   : database.mimeTypeForFile(path);
    if (!type.isValid()) return false;
    QStringList types{type.name()};
    types << type.aliases() << type.allAncestors();
    const QStringList config =
        baseFolders("XDG_CONFIG_HOME", QStringLiteral("/.config"), "XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    const QStringList data = baseFolders("XDG_DATA_HOME", QStringLiteral("/.local/share"), "XDG_DATA_DIRS",
                                         QStringLiteral("/usr/local/share:/usr/share"));
    QStringList applications;
    for (const QString &folder : data) applications << folder + QStringLiteral("/applications");
    QStringList lists;
    for (const QString &folder : config) lists << folder + QStringLiteral("/mimeapps.list");
    for (const QString &folder : applications)
        lists << folder + QStringLiteral("/mimeapps.list") << folder + QStringLiteral("/defaults.list");
    QStringList candidates;
    for (const QString &list : lists) {
        candidates << namedIn(list, QStringLiteral("Default Applications"), types)
                   << namedIn(list, QStringLiteral("Added Associations"), types);
    }
    for (const QString &folder : applications)
        candidates << namedIn(folder + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache"), types);
    for (const QString &id : candidates)
        if (graphicalApplication(id, applications)) return true;
    return false;
}

void openWithDesktopOpener(const QString &path, std::function<void(bool opened)> done) {
    QObject *app = QCoreApplication::instance();
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // A Wayland session shows no other program's windows (its X server
    // only those that use it).
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const std::shared_ptr<WindowWatch> watch =
        wayland || qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr : WindowWatch::start();
    // Where no window can be watched, only a type the desktop opens in a
    // program with windows can have been shown by an opener that ends well.
    if (opener.isEmpty() || (!watch && !wayland) || (wayland && !watch && !hasGraphicalOpener(path))) {
        QTimer::singleShot(0, app, [done] { done(false); });
        return;
    }
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, done](bool opened) {
        if (std::exchange(*answered, true)) return;
        done(opened);
    };
    auto *process = new QProcess(app);
    process->setProgram(opener);
    process->setArguments({path});
    // A text program it falls back to reads no terminal and ends.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer, watch](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (watch && watch->somethingOpened()) return answer(true);
                         // Ended well: what it started may still be on its way.
                         if (status == QProcess::NormalExit && code == 0) {
                             if (!watch) answer(true);
                             return;
                         }
                         answer(false);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        answer(false);
        process->deleteLater();
    });
    if (watch) {
        auto *look = new QTimer(app);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        QObject::connect(look, &QTimer::timeout, look, [look, started, watch, answered, answer] {
            if (!*answered) {
                if (watch->somethingOpened())
                    answer(true);
                else if (started->elapsed() >= kPatienceMs)
                    answer(false);
            }
            if (*answered) {
                look->stop();
                look->deleteLater();
            }
        });
        look->start(kLookEveryMs);
    } else {
        QTimer::singleShot(kRunningMeansTakenMs, process, [answer] { answer(true); });
    }
    process->start();
}

} // namespace tessaron::platform
