// Automatic scrolling capture of real programs on a private Xvfb with
// openbox, as a user starts it on each: new content a second, from the first
// joined frame to the last row added, with a goal of 250 pixels a second
// whatever one wheel click moves there (one line in a pager, three in
// lxterminal and Tk, five in xterm and urxvt). The peer in the same run is
// the same capture with steps of a fixed distance (about 50 pixels a click,
// what a step is before the driver has seen a click move); the ratio printed
// is ours / peer. Programs that are not installed are left out: vim and
// w3m in xterm, mlterm, most in qterminal, emacs, gnumeric with 2,000 rows,
// xpdf with 20 pages, pcmanfm's icons and LibreOffice Writer with 30 pages
// besides (started by its own script, taken out of its maximised state so
// that the capture's panel stands beside it, its short region on the page),
// and pcmanfm's striped list view, Calc with 2,000 rows, 600 lines in a Qt 6
// text widget (a run of this program), FeatherPad, mousepad and
// gnome-text-editor, and htop in urxvt (its whole window, and a tall one);
// and chromium on pages of rows that carry their number (a sticky header and
// footer, a fixed sidebar, late pictures, an endless list, lists that load
// their next rows after 250-800 ms), each image read back row by row against
// its page.
// The same on a headless sway session with its portals: long GTK 3 and
// GTK 4 text windows scrolled through the compositor's virtual pointer, its frames from
// the screen cast, measured by a run of this program as the session's client.
// "--manual" after a program's word: a Manual capture of its whole window
// scrolled a click at a time, and the frames it takes and joins a second.
// A capture that stops neither at the end nor at one of its limits leaves its
// frames, wheel turns and sentences in a folder the run names (under
// TESSARON_SCROLL_FAILURES, else the temporary folder).
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/scrolling_session.h"
#include "core/process_stat.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "platform/wayland/windows_above.h"
#include "tests/support/numbered_rows.h"
#include "tests/support/test_screen.h"
#include "tests/support/wayland_session.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <csignal>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tessaron {
namespace {

using tessaron::testing::testScreen;

// What the run started, ended on every way out: a signal, an exit() from a
// library (Xlib's on a broken connection), the end of main. The row being
// measured is named, so that a run that stops says where.
namespace session {
volatile std::sig_atomic_t serverPid = 0, managerPid = 0;
volatile std::sig_atomic_t programPids[2] = {0, 0};
const char *volatile row = nullptr;
volatile std::sig_atomic_t ending = 0;

void say(const char *text) {
    ssize_t written = ::write(STDOUT_FILENO, text, std::strlen(text));
    (void)written;
}

// Async-signal-safe: kill and write only.
void end(const char *how) {
    if (ending) return;
    ending = 1;
    if (const char *name = row) {
        say(name);
        say(": the benchmark stopped during this row (");
        say(how);
        say(")\n");
    }
    for (const std::sig_atomic_t pid : programPids)
        if (pid > 0) ::kill(pid_t(pid), SIGKILL);
    for (const std::sig_atomic_t pid : {managerPid, serverPid})
        if (pid > 0) ::kill(pid_t(pid), SIGTERM);
}

void onSignal(int signal) {
    end(signal == SIGSEGV ? "a crash" : signal == SIGABRT ? "an abort" : "a signal");
    // Where it stopped, for a crash that does not come again under a debugger.
    if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGABRT) {
        void *frames[64];
        const int depth = ::backtrace(frames, 64);
        say("backtrace:\n");
        ::backtrace_symbols_fd(frames, depth, STDOUT_FILENO);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void onExit() {
    end("an exit from a library");
}

// The programs of the row: `launcher` as started, `window` whose window it is.
void programs(qint64 launcher, qint64 window) {
    programPids[0] = std::sig_atomic_t(launcher);
    programPids[1] = std::sig_atomic_t(window);
}
} // namespace session

constexpr int kLines = 400;
constexpr double kGoal = 250;
// Seconds from the last new rows to the stop: the wait for rows that load
// late, and a step to find nothing came.
constexpr double kEndGoal = AutomaticScrollPacer::kMoreWait + 0.5;
// Rows an image may grow by at its end without new content.
constexpr int kStrayRows = 2;

struct Program {
    const char *name;
    const char *executable;
    std::function<QStringList(const QString &listing, const QString &script)> arguments;
    int wheelUpToTop; // clicks up before the capture: terminals open at the end of their listing
    // What runs it, where that is not the program itself (a terminal).
    const char *runner = nullptr;
    // Where a region starts below the window's top: clear of a word
    // processor's menus, toolbars and ruler, on its page.
    int regionTop = 0;
    // The window's size, where it opens maximised or too short for a tall region.
    QSize size;
    // A region this tall measured besides, where the window is taller.
    int tallRegion = 0;
    // Left as it opens, maximised.
    bool maximised = false;
    // NAME=value pairs added to its environment.
    QStringList environment = {};
    // Run by this program itself (its Qt 6 text window): `executable` is then a name.
    bool self = false;
    // A web page of rows that carry their number: read back from the image
    // against its `pageRows` rows (0: endless).
    bool webPage = false;
    int pageRows = 0;
    QString command() const {
        if (self) return QCoreApplication::applicationFilePath();
        return QString::fromLatin1(runner ? runner : executable);
    }
};

QString listingShell(const QString &listing) {
    return QStringLiteral("cat '%1'; exec sleep 600").arg(listing);
}

// Sleeping processes of this run's own, alike but for their PIDs: a list
// htop shows whole (`-p`) and that stays as it is while it is taken, the
// machine's own processes coming and going beside it. Started by one shell
// in a process group of its own, ended with it at the run's end.
constexpr int kAlikeRows = 300;
struct Sleepers {
    QProcess shell;
    QStringList pids;
    ~Sleepers() {
        if (shell.processId() > 0) ::kill(-pid_t(shell.processId()), SIGTERM);
        shell.waitForFinished(2000);
    }
    QString list() {
        if (shell.state() != QProcess::NotRunning) return pids.join(QLatin1Char(','));
        shell.setChildProcessModifier([] { ::setpgid(0, 0); });
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("i=0; while [ $i -lt %1 ]; do sleep 3600 & echo $!; "
                                                          "i=$((i + 1)); done; wait")
                                               .arg(kAlikeRows)});
        while (pids.size() < kAlikeRows && shell.waitForReadyRead(5000))
            while (shell.canReadLine()) pids << QString::fromLatin1(shell.readLine().trimmed());
        return pids.join(QLatin1Char(','));
    }
};
Sleepers &sleepers() {
    static Sleepers running;
    return running;
}

QStringList alikeHtop(const QString &geometry) {
    return {QStringLiteral("-geometry"), geometry,
            QStringLiteral("-e"),        QStringLiteral("htop"),
            QStringLiteral("-d"),        QStringLiteral("600"),
            QStringLiteral("-s"),        QStringLiteral("PID"),
            QStringLiteral("-p"),        sleepers().list()};
}

// Desktop programs with lists, sheets and text widgets of their own
// toolkits, each with its content: striped rows, a sheet of 2,000 rows, Qt 6
// and Qt 5, GTK 3 and GTK 4 text of 600 lines, and a process list in a terminal.
QString longListing(const QString &listing) {
    return QString(listing).replace(QStringLiteral("listing.txt"), QStringLiteral("listing-600.txt"));
}

std::vector<Program> desktopPrograms() {
    const auto editor = [](const QString &listing, const QString &) { return QStringList{longListing(listing)}; };
    const QSize editorSize(700, 800);
    return {
        {"pcmanfm (list view)", "pcmanfm",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("--profile=list"),
                                QFileInfo(listing).dir().filePath(QStringLiteral("files"))};
         },
         0, nullptr, 0, QSize(760, 900), 560},
        {"LibreOffice Calc, 2,000 rows", "localc",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                                QStringLiteral("--infilter=Text - txt - csv (StarCalc):44,34,76,1"),
                                QString(listing).replace(QStringLiteral(".txt"), QStringLiteral(".csv"))};
         },
         // The short region on the sheet, below its toolbars, formula bar and column letters.
         0, nullptr, 200, QSize(760, 900), 600},
        {"Qt 6 text (QPlainTextEdit)",
         "qt6-plain-text",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("--plain-text"), longListing(listing)};
         },
         0,
         nullptr,
         0,
         editorSize,
         600,
         false,
         {},
         true},
        {"FeatherPad (Qt 5)", "featherpad", editor, 0, nullptr, 0, editorSize, 600},
        {"mousepad (GTK 3)", "mousepad", editor, 0, nullptr, 0, editorSize, 600},
        {"gnome-text-editor (GTK 4)",
         "gnome-text-editor",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("--standalone"), longListing(listing)};
         },
         0,
         nullptr,
         0,
         editorSize,
         600,
         false,
         {QStringLiteral("GDK_BACKEND=x11")}},
        // Sorted by number. It refreshes every 10 s at the most, whatever -d
        // asks: a long list is laid out anew while it is taken.
        {"htop in urxvt", "htop",
         [](const QString &, const QString &) {
             return QStringList{QStringLiteral("-geometry"), QStringLiteral("100x30+20+40"), QStringLiteral("-e"),
                                QStringLiteral("htop"),      QStringLiteral("-d"),           QStringLiteral("600"),
                                QStringLiteral("-s"),        QStringLiteral("PID")};
         },
         0, "urxvt"},
        // Tall enough for a 600 px region over its meters and list.
        {"htop in urxvt (tall window)", "htop",
         [](const QString &, const QString &) {
             return QStringList{QStringLiteral("-geometry"), QStringLiteral("100x52+20+40"), QStringLiteral("-e"),
                                QStringLiteral("htop"),      QStringLiteral("-d"),           QStringLiteral("600"),
                                QStringLiteral("-s"),        QStringLiteral("PID")};
         },
         0, "urxvt", 0, QSize(), 600},
        // Only this run's own sleeping processes: the list's length is known.
        {"htop in urxvt (alike rows)", "htop",
         [](const QString &, const QString &) { return alikeHtop(QStringLiteral("100x30+20+40")); }, 0, "urxvt"},
        {"htop in urxvt (alike rows, tall window)", "htop",
         [](const QString &, const QString &) { return alikeHtop(QStringLiteral("100x52+20+40")); }, 0, "urxvt", 0,
         QSize(), 600},
    };
}

// Web pages for chromium, each a list of rows that carry their own number
// as a strip of cells (a red mark, then twelve bits, dark for one), so that
// the image a capture gives can be read back row by row against the page.
// `kind`: "sticky" (a header and a footer that stay), "sidebar" (a fixed
// 200 px column at the left), "pictures" (every eighth row a picture drawn
// `delay` ms after it shows, a grey box before), "endless" (rows loaded 300 ms
// after the end shows, without end), "late" (400 rows, the next 40 loaded
// `delay` ms after the end shows).
QByteArray webPage(const QString &kind, int delay) {
    QByteArray page = R"page(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { margin: 0; font: 16px "DejaVu Sans", sans-serif; background: #fff; color: #222; }
.row { height: 32px; display: flex; align-items: center; border-bottom: 1px solid #ddd; box-sizing: border-box; }
.code { display: flex; margin: 0 12px 0 8px; }
.code span { width: 8px; height: 8px; background: #fff; }
.code span.m { background: #f00; }
.code span.b { background: #000; }
.pic { height: 160px; box-sizing: border-box; border-bottom: 1px solid #ddd; position: relative; }
.pic canvas { display: block; }
header { position: sticky; top: 0; height: 56px; background: #1d3557; color: #fff; display: flex; align-items: center; padding-left: 16px; z-index: 2; }
footer { position: fixed; bottom: 0; left: 0; right: 0; height: 44px; background: #457b9d; color: #fff; display: flex; align-items: center; padding-left: 16px; z-index: 2; }
nav { position: fixed; top: 0; left: 0; bottom: 0; width: 200px; background: #f1faee; border-right: 1px solid #a8dadc; }
nav div { padding: 10px 16px; }
main.side { margin-left: 200px; }
main.foot { padding-bottom: 44px; }
</style></head><body>
<script>
const KIND = "@KIND@", DELAY = @DELAY@;
const words = ["amber","basin","cedar","delta","ember","fjord","glacier","harbour","island","kettle","lantern","meadow","north","orchard","pebble","quarry","river","saddle","timber","upland","valley","willow","yarrow","zenith"];
function code(n) {
  const c = document.createElement("div"); c.className = "code";
  const m = document.createElement("span"); m.className = "m"; c.appendChild(m);
  for (let b = 11; b >= 0; --b) { const s = document.createElement("span"); if ((n >> b) & 1) s.className = "b"; c.appendChild(s); }
  return c;
}
let next = 1;
function row() {
  const n = next++;
  const r = document.createElement("div"); r.className = "row"; r.appendChild(code(n));
  const t = document.createElement("span");
  t.textContent = "Item " + n + ": " + words[n % 24] + " " + words[(n * 7) % 24] + " " + words[(n * 5 + 3) % 24] + " " + words[(n >> 3) % 24];
  r.appendChild(t);
  return r;
}
function picture() {
  const n = next++;
  const p = document.createElement("div"); p.className = "pic";
  const c = document.createElement("canvas"); c.width = 360; c.height = 150; p.appendChild(c);
  const g = c.getContext("2d"); g.fillStyle = "#ccc"; g.fillRect(0, 0, 360, 150);
  const seen = new IntersectionObserver(es => { if (es.some(e => e.isIntersecting)) { seen.disconnect(); setTimeout(() => {
    const grad = g.createLinearGradient(0, 0, 360, 150);
    grad.addColorStop(0, "hsl(" + (n * 47 % 360) + ",70%,60%)"); grad.addColorStop(1, "hsl(" + (n * 91 % 360) + ",60%,35%)");
    g.fillStyle = grad; g.fillRect(0, 0, 360, 150);
    g.fillStyle = "#fff"; g.fillRect(8, 12, 120, 8);
    g.fillStyle = "#f00"; g.fillRect(8, 12, 8, 8);
    g.fillStyle = "#000"; for (let b = 11; b >= 0; --b) if ((n >> b) & 1) g.fillRect(16 + (11 - b) * 8, 12, 8, 8);
    g.font = "20px DejaVu Sans"; g.fillStyle = "#fff"; g.fillText("Picture " + n, 150, 90);
  }, DELAY); } });
  seen.observe(p);
  return p;
}
const main = document.createElement("main");
if (KIND == "sticky") { const h = document.createElement("header"); h.textContent = "Sticky header"; document.body.appendChild(h); main.className = "foot"; }
if (KIND == "sidebar") { const n = document.createElement("nav"); for (const w of words.slice(0, 12)) { const d = document.createElement("div"); d.textContent = w; n.appendChild(d); } document.body.appendChild(n); main.className = "side"; }
document.body.appendChild(main);
if (KIND == "sticky") { const f = document.createElement("footer"); f.textContent = "Fixed footer"; document.body.appendChild(f); }
function add(count) { for (let i = 0; i < count; ++i) main.appendChild(KIND == "pictures" && next % 8 == 0 ? picture() : row()); }
if (KIND == "late" || KIND == "endless") {
  const total = KIND == "late" ? 400 : 1 << 30;
  const end = document.createElement("div"); end.style.height = "1px";
  add(40); document.body.appendChild(end);
  let loading = false;
  new IntersectionObserver(es => { if (!es.some(e => e.isIntersecting) || loading || next > total) return; loading = true;
    setTimeout(() => { add(Math.min(40, total - next + 1)); loading = false; }, DELAY); }).observe(end);
} else {
  add(300);
}
</script></body></html>
)page";
    page.replace("@KIND@", kind.toLatin1());
    page.replace("@DELAY@", QByteArray::number(delay));
    return page;
}

// The rows read against the page's: doubled, lost, out of order, up to the
// last one read (a region's foot never shows the page's last rows). Empty
// where every row is there once, in order.
QString rowsAgainstPage(const std::vector<int> &read, int total) {
    std::vector<int> seen(4097, 0);
    int disorder = 0, previous = 0, most = 0;
    for (const int n : read) {
        ++seen[std::size_t(std::min(n, 4096))];
        if (n < previous) ++disorder;
        previous = n;
        most = std::max(most, n);
    }
    const int until = total > 0 ? std::min(total, most) : most;
    QStringList doubled, lost;
    for (int n = 1; n <= until; ++n) {
        if (seen[std::size_t(n)] > 1) doubled << QString::number(n);
        if (seen[std::size_t(n)] == 0) lost << QString::number(n);
    }
    QString out;
    if (!doubled.isEmpty())
        out += QStringLiteral(" doubled %1 (%2)").arg(doubled.size()).arg(doubled.mid(0, 8).join(QLatin1Char(',')));
    if (!lost.isEmpty())
        out += QStringLiteral(" lost %1 (%2)").arg(lost.size()).arg(lost.mid(0, 8).join(QLatin1Char(',')));
    if (disorder) out += QStringLiteral(" out of order %1").arg(disorder);
    return out.trimmed();
}

// Chromium on a page of its own: a profile folder of its own each time, no
// first-run dialogs, no network (no proxy answers, nothing is fetched in the background). As root it runs only without
// its sandbox.
Program chromiumPage(const char *name, const QString &page, int rows) {
    Program program{
        name, "chromium",
        [page](const QString &listing, const QString &) {
            static int profiles = 0;
            const QDir home = QFileInfo(listing).dir();
            QStringList out{
                QStringLiteral("--user-data-dir=%1").arg(home.filePath(QStringLiteral("chromium-%1").arg(++profiles))),
                QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                QStringLiteral("--disable-sync"),
                QStringLiteral("--disable-features=Translate,MediaRouter,OptimizationHints"),
                // No bar over the page about the flags below.
                QStringLiteral("--test-type"), QStringLiteral("--proxy-server=127.0.0.1:9"),
                QStringLiteral("--password-store=basic"), QStringLiteral("--force-device-scale-factor=1"),
                QStringLiteral("--window-position=20,40"), QStringLiteral("--window-size=800,900"),
                QStringLiteral("--app=file://%1").arg(home.filePath(QStringLiteral("pages/%1.html").arg(page)))};
            if (::geteuid() == 0) out << QStringLiteral("--no-sandbox");
            return out;
        },
        0};
    program.size = QSize(800, 900);
    program.tallRegion = 600;
    program.webPage = true;
    program.pageRows = rows;
    return program;
}

std::vector<Program> webPrograms() {
    return {
        chromiumPage("chromium, sticky header and footer", QStringLiteral("sticky-0"), 300),
        chromiumPage("chromium, fixed 200 px sidebar", QStringLiteral("sidebar-0"), 300),
        chromiumPage("chromium, late pictures", QStringLiteral("pictures-400"), 300),
        chromiumPage("chromium, pictures drawn after 800 ms", QStringLiteral("pictures-800"), 300),
        chromiumPage("chromium, endless list", QStringLiteral("endless-300"), 0),
        chromiumPage("chromium, list loading after 250 ms", QStringLiteral("late-250"), 400),
        chromiumPage("chromium, list loading after 500 ms", QStringLiteral("late-500"), 400),
        chromiumPage("chromium, list loading after 800 ms", QStringLiteral("late-800"), 400),
    };
}

const std::vector<Program> &programs() {
    static const std::vector<Program> list = {
        {"st + less -S", "st",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-g"),   QStringLiteral("80x30+20+40"), QStringLiteral("-e"),
                                QStringLiteral("less"), QStringLiteral("-S"),          listing};
         },
         0},
        {"xterm", "xterm",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-geometry"), QStringLiteral("80x30+20+40"), QStringLiteral("-sl"),
                                QStringLiteral("2000"),      QStringLiteral("-e"),          QStringLiteral("/bin/sh"),
                                QStringLiteral("-c"),        listingShell(listing)};
         },
         200},
        {"urxvt", "urxvt",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-geometry"), QStringLiteral("80x30+20+40"), QStringLiteral("-sl"),
                                QStringLiteral("2000"),      QStringLiteral("-e"),          QStringLiteral("/bin/sh"),
                                QStringLiteral("-c"),        listingShell(listing)};
         },
         200},
        {"lxterminal (scroll bar in the region)", "lxterminal",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("--geometry=80x30"), QStringLiteral("-e"),
                                QStringLiteral("/bin/sh -c \"cat '%1'; exec sleep 600\"").arg(listing)};
         },
         300},
        {"Tk text (wish, no _NET_WM_PID)", "wish",
         [](const QString &, const QString &script) { return QStringList{script}; }, 0},
        // The programs people scroll most, where installed (none is needed).
        {"vim in xterm", "vim",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-geometry"),   QStringLiteral("80x30+20+40"),
                                QStringLiteral("-e"),          QStringLiteral("vim"),
                                QStringLiteral("-R"),          QStringLiteral("-u"),
                                QStringLiteral("NONE"),        QStringLiteral("-c"),
                                QStringLiteral("set mouse=a"), listing};
         },
         0, "xterm"},
        {"mlterm", "mlterm",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-g"),      QStringLiteral("80x30+20+40"), QStringLiteral("-e"),
                                QStringLiteral("/bin/sh"), QStringLiteral("-c"),          listingShell(listing)};
         },
         200},
        {"w3m in xterm", "w3m",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-geometry"), QStringLiteral("80x30+20+40"), QStringLiteral("-e"),
                                QStringLiteral("w3m"), listing};
         },
         0, "xterm"},
        {"qterminal with most", "most",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-e"), QStringLiteral("most %1").arg(listing)};
         },
         0, "qterminal"},
        {"emacs (progressive wheel)", "emacs",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-Q"),
                                QStringLiteral("--geometry"),
                                QStringLiteral("80x32+20+40"),
                                QStringLiteral("--eval"),
                                QStringLiteral("(setq inhibit-startup-screen t)"),
                                listing};
         },
         0},
        {"gnumeric", "gnumeric",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("--geometry=760x600+20+40"),
                                QString(listing).replace(QStringLiteral(".txt"), QStringLiteral(".csv"))};
         },
         // A short region on the sheet, below its toolbars and formula bar.
         0, nullptr, 200},
        {"xpdf", "xpdf",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-cont"), QStringLiteral("-geometry"), QStringLiteral("640x700+20+40"),
                                QString(listing).replace(QStringLiteral(".txt"), QStringLiteral(".pdf"))};
         },
         0},
        {"pcmanfm (icon view)", "pcmanfm",
         [](const QString &listing, const QString &) {
             return QStringList{QFileInfo(listing).dir().filePath(QStringLiteral("files"))};
         },
         0},
        {"pcmanfm (icon view, tall window)", "pcmanfm",
         [](const QString &listing, const QString &) {
             return QStringList{QFileInfo(listing).dir().filePath(QStringLiteral("files"))};
         },
         0, nullptr, 0, QSize(760, 900), 600},
        {"emacs (progressive wheel, tall window)", "emacs",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("-Q"),
                                QStringLiteral("--geometry"),
                                QStringLiteral("80x44+20+40"),
                                QStringLiteral("--eval"),
                                QStringLiteral("(setq inhibit-startup-screen t)"),
                                listing};
         },
         0, nullptr, 0, QSize(), 600},
        {"LibreOffice Writer", "lowriter",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                                QString(listing).replace(QStringLiteral("listing.txt"), QStringLiteral("pages.txt"))};
         },
         0, nullptr, 160, QSize(660, 900), 600},
        // Left maximised, it fills the screen: the capture's panel has no
        // room beside the whole window and stands over its toolbars.
        {"LibreOffice Writer, maximised", "lowriter",
         [](const QString &listing, const QString &) {
             return QStringList{QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                                QString(listing).replace(QStringLiteral("listing.txt"), QStringLiteral("pages.txt"))};
         },
         0, nullptr, 160, QSize(), 600, true},
    };
    return list;
}

// Whether the process is `root` or one it started: LibreOffice's script
// starts its splash, and that the program whose window shows.
bool startedBy(qint64 pid, qint64 root) {
    for (int depth = 0; depth < 4 && pid > 1; ++depth) {
        if (pid == root) return true;
        const std::optional<QList<QByteArray>> fields = core::processStatFields(pid);
        if (!fields || fields->size() < 2) return false;
        pid = fields->at(1).toLongLong();
    }
    return false;
}

double uptime() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed() / 1e9;
}

void spin(double seconds) {
    const double until = uptime() + seconds;
    while (uptime() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

template <typename Pred> bool waitFor(Pred pred, double seconds) {
    const double until = uptime() + seconds;
    while (!pred() && uptime() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// The client area of the window, in root coordinates.
std::optional<QRect> clientArea(xcb_connection_t *c, quint32 id) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    xcb_translate_coordinates_reply_t *origin =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    std::optional<QRect> out;
    if (geometry && origin) out = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(origin);
    return out;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t out = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return out;
}

// Asks the window manager to take the window out of its maximised state (a
// word processor opens maximised): the capture's panel then has room beside it.
void unmaximise(xcb_connection_t *c, quint32 id) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(c, "_NET_WM_STATE");
    event.data.data32[0] = 0; // remove
    event.data.data32[1] = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
    event.data.data32[2] = atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
    event.data.data32[3] = 1;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

void wheel(xcb_connection_t *c, QPoint at, int button, int clicks) {
    (void)c;
    QProcess tool;
    tool.start(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"), QStringLiteral("3"),
                QString::number(button)});
    tool.waitForFinished(30'000);
}

// The screen as the capture sees it, each region it grabs and each turn of
// the wheel kept with its time: a capture that fails leaves them in a folder
// (the first frames and the last), so that the failure can become a fixture.
class RecordingScreen : public platform::ScreenSource {
  public:
    explicit RecordingScreen(platform::ScreenSource &screen) : screen_(screen) {}
    bool offers(platform::ScreenCapability capability) const override { return screen_.offers(capability); }
    bool available() const override { return screen_.available(); }
    QImage grab(const QRect &rect) override { return keep(screen_.grab(rect), rect); }
    std::vector<platform::ScreenWindow> windows(const std::set<quint32> &excluded = {}) override {
        return screen_.windows(excluded);
    }
    bool compositingManagerRunning() override { return screen_.compositingManagerRunning(); }
    QImage windowImage(quint32 id, const QSize &expected) override {
        return keep(screen_.windowImage(id, expected), QRect(QPoint(), expected));
    }
    void showOnAllDesktops(quint32 id) override { screen_.showOnAllDesktops(id); }
    void keepAboveOnAllDesktops(quint32 id) override { screen_.keepAboveOnAllDesktops(id); }
    std::vector<QString> titles(const std::vector<quint32> &ids) override { return screen_.titles(ids); }
    std::optional<qint32> activeWindowProcess() override { return screen_.activeWindowProcess(); }
    void requestActivation(quint32 id) override { screen_.requestActivation(id); }
    bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &restAt = std::nullopt,
                    Qt::KeyboardModifiers modifiers = {}) override {
        const bool sent = screen_.scrollDown(point, notches, restAt, modifiers);
        note(QStringLiteral("%1 wheel %2 clicks at %3,%4%5%6")
                 .arg(uptime() - started_, 0, 'f', 3)
                 .arg(notches)
                 .arg(point.x())
                 .arg(point.y())
                 .arg(modifiers ? QStringLiteral(" with Shift") : QString())
                 .arg(sent ? QString() : QStringLiteral(" (not sent)")));
        return sent;
    }

    void begin() {
        first_.clear();
        last_.clear();
        log_.clear();
        count_ = 0;
        started_ = uptime();
    }
    void note(const QString &line) {
        if (log_.isEmpty() || log_.back() != line) log_.push_back(line);
    }
    double since() const { return uptime() - started_; }
    int grabs() const { return count_; }
    // Writes the frames kept and the log to `folder`.
    void save(const QString &folder) const {
        QDir().mkpath(folder);
        for (const auto *frames : {&first_, &last_})
            for (const Frame &frame : *frames)
                frame.image.save(QStringLiteral("%1/%2-%3s.png")
                                     .arg(folder)
                                     .arg(frame.index, 4, 10, QLatin1Char('0'))
                                     .arg(frame.at, 0, 'f', 3));
        QFile log(folder + QStringLiteral("/log.txt"));
        if (log.open(QIODevice::WriteOnly)) log.write(log_.join(QLatin1Char('\n')).toUtf8() + '\n');
    }

  private:
    struct Frame {
        int index;
        double at;
        QImage image;
    };
    QImage keep(QImage image, const QRect &rect) {
        if (image.isNull()) return image;
        const Frame frame{count_++, since(), image};
        note(QStringLiteral("%1 frame %2: %3x%4 at %5,%6")
                 .arg(frame.at, 0, 'f', 3)
                 .arg(frame.index)
                 .arg(rect.width())
                 .arg(rect.height())
                 .arg(rect.x())
                 .arg(rect.y()));
        if (first_.size() < kKept) {
            first_.push_back(frame);
        } else {
            last_.push_back(frame);
            if (last_.size() > kKept) last_.erase(last_.begin());
        }
        return image;
    }
    static constexpr std::size_t kKept = 60;
    platform::ScreenSource &screen_;
    std::vector<Frame> first_, last_;
    QStringList log_;
    int count_ = 0;
    double started_ = 0;
};

RecordingScreen &recordingScreen() {
    static RecordingScreen screen(testScreen());
    return screen;
}

// The image the last finished capture opened.
QImage &resultImage() {
    static QImage image;
    return image;
}

// What a capture here reaches: the screen, and its result kept.
ScrollingSession::Services services() {
    return {
        recordingScreen(), {}, [](const QImage &image, const std::optional<QString> &) { resultImage() = image; }, {}};
}

struct Run {
    double pixelsPerSecond = 0;
    int rows = 0;
    double seconds = 0;
    double endAfter = 0; // from the last new frame to the stop
    QString stop;
    // A web page's rows read back from the image: how many, and what is wrong.
    int rowsRead = 0, lastRow = 0;
    QString rowFaults;
    // What the panel said it waits for more, each sentence once.
    QStringList waits;
};

// Follows an automatic capture until it stops (or `limit` seconds pass),
// then cancels it.
Run measure(ScrollingSession *session, double limit, const Program *page = nullptr) {
    std::optional<double> first;
    double last = 0;
    int firstHeight = 0, lastHeight = 0;
    QString lastSaid;
    QStringList waits;
    // The wait for more's sentence up to the seconds it says.
    const QString waiting =
        L10n::capture(CaptureUIKey::scroll_waitMore, {QStringLiteral("\x01")}).section(QChar(1), 0, 0);
    const double started = uptime();
    while (!session->paused() && uptime() - started < limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (const QString said = QStringLiteral("%1 rows: %2").arg(session->height()).arg(session->message());
            said != lastSaid) {
            recordingScreen().note(QStringLiteral("%1 %2").arg(recordingScreen().since(), 0, 'f', 3).arg(said));
            lastSaid = said;
            if (session->message().startsWith(waiting) && !waits.contains(session->message()))
                waits.push_back(session->message());
        }
        if (session->frames() >= 1 && !first) {
            first = uptime();
            firstHeight = lastHeight = session->height();
        }
        // Rows that were really new: a join of a row or two where the view
        // stood (a glow redrawn at its foot) is no new content, and the
        // time to the stop counts from the rows before it.
        if (session->height() > lastHeight + kStrayRows) {
            lastHeight = session->height();
            last = uptime();
        }
    }
    Run run;
    run.waits = waits;
    run.rows = lastHeight - firstHeight;
    run.seconds = first && last > *first ? last - *first : 0;
    run.pixelsPerSecond = run.seconds > 0 ? run.rows / run.seconds : 0;
    run.endAfter = session->paused() && last > 0 ? uptime() - last : 0;
    run.stop = session->paused() ? session->message() : QStringLiteral("still running after %1 s").arg(limit);
    // TESSARON_SCROLL_RESULTS: every stopped capture's image kept there, to
    // be read against the listing.
    const QByteArray results = qgetenv("TESSARON_SCROLL_RESULTS");
    if ((!results.isEmpty() || page) && session->paused()) {
        static int count = 0;
        resultImage() = QImage();
        session->finish();
        const double asked = uptime();
        while (resultImage().isNull() && uptime() - asked < 30)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (page && !resultImage().isNull()) {
            const std::vector<int> read = testing::rowNumbersRead(resultImage());
            run.rowsRead = int(read.size());
            run.lastRow = read.empty() ? 0 : *std::max_element(read.begin(), read.end());
            run.rowFaults = rowsAgainstPage(read, page->pageRows);
        }
        if (!results.isEmpty()) {
            const QString path = QStringLiteral("%1/result-%2.png").arg(QString::fromLocal8Bit(results)).arg(++count);
            recordingScreen().save(QStringLiteral("%1/frames-%2").arg(QString::fromLocal8Bit(results)).arg(count));
            if (resultImage().save(path)) std::printf("%-40s result kept in %s\n", "", path.toLocal8Bit().constData());
        }
        if (resultImage().isNull()) session->cancel();
    } else {
        session->cancel();
    }
    spin(0.3);
    // Outside an event loop's exec() nothing deletes the session's windows by itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return run;
}

// A capture that stopped neither at the end nor at a limit leaves
// what it saw in a folder named after the program and the region, under
// TESSARON_SCROLL_FAILURES (else the temporary folder).
void keepFailure(const Program &program, int height, bool learning, const Run &run) {
    for (const CaptureUIKey end :
         {CaptureUIKey::scroll_bottom, CaptureUIKey::scroll_timeLimit, CaptureUIKey::scroll_heightLimit})
        if (run.stop == L10n::capture(end)) return;
    const QByteArray root = qgetenv("TESSARON_SCROLL_FAILURES");
    QString name = QString::fromLatin1(program.name).toLower();
    for (QChar &ch : name)
        if (!ch.isLetterOrNumber()) ch = QLatin1Char('-');
    const QString folder = QStringLiteral("%1/%2-%3%4-%5")
                               .arg(root.isEmpty() ? QDir::tempPath() + QStringLiteral("/tessaron-scroll-failures")
                                                   : QString::fromLocal8Bit(root))
                               .arg(name)
                               .arg(height > 0 ? QStringLiteral("%1px").arg(height) : QStringLiteral("window"))
                               .arg(learning ? QString() : QStringLiteral("-fixed"))
                               .arg(QDateTime::currentSecsSinceEpoch());
    recordingScreen().note(QStringLiteral("stopped: %1").arg(run.stop));
    recordingScreen().save(folder);
    std::printf("%-40s frames of the failed capture kept in %s\n", "", folder.toLocal8Bit().constData());
}

// Until two grabs of `area` a second apart are alike but for a caret (a
// thin spot blinking), for at most `bound` seconds. Whether they were.
bool standsStill(const QRect &area, double bound) {
    const auto alike = [](const QImage &a, const QImage &b) {
        if (a.isNull() || a.size() != b.size()) return false;
        QRect changed;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) changed |= QRect(x, y, 1, 1);
        return changed.isNull() || (changed.width() <= 3 && changed.height() <= 48);
    };
    const double until = uptime() + bound;
    QImage before = testScreen().grab(area);
    while (uptime() < until) {
        spin(1);
        QImage now = testScreen().grab(area);
        if (alike(before, now)) return true;
        before = std::move(now);
    }
    return false;
}

// A Manual capture scrolled as a user does, a click every 0.3 s for 12 s:
// the frames the session took and joined a second.
struct ManualRun {
    double taken = 0, joined = 0;
};
ManualRun measureManual(ScrollingSession *session, const QPoint &at) {
    spin(1);
    const int grabs = recordingScreen().grabs(), frames = session->frames();
    const double started = uptime();
    double nextClick = started;
    while (uptime() - started < 12) {
        if (uptime() >= nextClick) {
            // Not waited for: the session's loop goes on meanwhile.
            QProcess::startDetached(QStringLiteral("xdotool"),
                                    {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                     QStringLiteral("click"), QStringLiteral("5")});
            nextClick += 0.3;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double seconds = uptime() - started;
    ManualRun run{(recordingScreen().grabs() - grabs) / seconds, (session->frames() - frames) / seconds};
    session->cancel();
    spin(0.3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return run;
}
std::optional<ManualRun> manualRun;

// One automatic capture of the program's window, from its top (`manual`: a
// Manual one, measured by measureManual into manualRun).
// `height` 0: the whole window; else a region that many pixels tall at its top.
std::optional<Run> capture(const Program &program, const QString &listing, const QString &script, xcb_connection_t *c,
                           bool learning, int height = 0, bool manual = false) {
    QProcess process;
    if (!program.environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &pair : program.environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
    }
    process.start(program.command(), program.arguments(listing, script));
    if (!process.waitForStarted(10'000)) return std::nullopt;
    session::programs(process.processId(), 0);
    std::optional<platform::ScreenWindow> window;
    waitFor(
        [&] {
            for (const platform::ScreenWindow &w : testScreen().windows())
                if (w.pid && startedBy(*w.pid, process.processId())) window = w;
            return window.has_value();
        },
        90);
    // At the top left, as the listing's geometry asks of those that take a
    // place: the control panel then has room below a short region's window.
    if (window && program.maximised) spin(2); // its window state settled
    if (window && !program.maximised) {
        if (program.size.isValid()) {
            spin(2); // its window state settled
            unmaximise(c, window->id);
            spin(0.5);
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("windowsize"), QString::number(window->id),
                               QString::number(program.size.width()), QString::number(program.size.height())});
        }
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(window->id),
                                                      QStringLiteral("20"), QStringLiteral("40")});
        spin(0.3);
    }
    if (window && window->pid) session::programs(process.processId(), *window->pid);
    std::optional<QRect> area = window ? clientArea(c, window->id) : std::nullopt;
    if (!area) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // The listing drawn and laid out: a word processor on a busy machine
    // lays out its pages for seconds, its text moving under the capture.
    if (!standsStill(*area, 30)) std::printf("%-40s the window still changed after 30 s\n", program.name);
    if (program.wheelUpToTop) {
        wheel(c, area->center(), 4, program.wheelUpToTop);
        spin(1);
    }
    if (height > 0) {
        area->setTop(area->top() + program.regionTop);
        area->setHeight(std::min(height, area->height()));
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    recordingScreen().begin();
    ScrollingSession *session = ScrollingSession::start(
        services(), screen, area->translated(-screen->geometry().topLeft()), qint64(*window->pid), window->id, !manual);
    if (session->scrollDriver()) session->scrollDriver()->learnsClickDistance = learning;
    Run run;
    if (manual) {
        manualRun = measureManual(session, area->center());
    } else {
        // As long as the capture's own time limit: a short region of a long
        // document takes that long at the goal's pace. The peer is cut shorter.
        run = measure(session, learning ? 185 : 60, program.webPage ? &program : nullptr);
        keepFailure(program, height, learning, run);
    }
    // The program whose window it was, where the one started only started it.
    if (*window->pid != process.processId()) ::kill(pid_t(*window->pid), SIGKILL);
    process.kill();
    process.waitForFinished();
    session::programs(0, 0);
    spin(0.5);
    return run;
}

// The GTK text windows and the regions scrolled on sway: inside the text,
// clear of its edges (GTK marks a scrolled edge) and of its scroll bar, with
// room below for the capture's panel. GTK 3's text in zenity, and GTK 4's
// editor, whose glow at its window's foot as its end is pushed the regions
// at its top do not hold.
const QSize kSwayOutput(1024, 1000);
const QRect kSwayWindow(20, 20, 600, 920);
constexpr int kSwayTallRegion = 620;

struct SwayProgram {
    const char *name;
    const char *executable;
    QString appID; // where the compositor names it so, else by the title
    std::function<QStringList(const QString &listing, const QString &title)> arguments;
    int regionTop; // below the window's top: clear of a header bar
};
std::vector<SwayProgram> swayPrograms() {
    return {{"GTK text (zenity) on sway",
             "zenity",
             {},
             [](const QString &listing, const QString &title) {
                 return QStringList{QStringLiteral("--text-info"),
                                    QStringLiteral("--title"),
                                    title,
                                    QStringLiteral("--filename"),
                                    listing,
                                    QStringLiteral("--width"),
                                    QString::number(kSwayWindow.width()),
                                    QStringLiteral("--height"),
                                    QString::number(kSwayWindow.height())};
             },
             30},
            {"gnome-text-editor (GTK 4) on sway", "gnome-text-editor", QStringLiteral("org.gnome.TextEditor"),
             [](const QString &listing, const QString &) {
                 return QStringList{QStringLiteral("--standalone"), longListing(listing)};
             },
             80},
            // The machine's own processes, laid out anew every few seconds
            // as they come and go; below the terminal's menu bar.
            {"htop in lxterminal on sway", "lxterminal", QStringLiteral("lxterminal"),
             [](const QString &, const QString &title) {
                 return QStringList{QStringLiteral("-t"), title, QStringLiteral("-e"),
                                    QStringLiteral("htop -d 600 -s PID")};
             },
             60}};
}
QRect rectOf(const QJsonObject &node) {
    const QJsonObject r = node.value(QLatin1String("rect")).toObject();
    return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                 r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
}

// Where the compositor shows the window of that title (or application), if it does.
std::optional<QRect> swayWindow(const QJsonObject &node, const QString &title, const QString &appID = {}) {
    if (node.contains(QLatin1String("pid")) &&
        (appID.isEmpty() ? node.value(QLatin1String("name")).toString() == title
                         : node.value(QLatin1String("app_id")).toString() == appID))
        return rectOf(node);
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (std::optional<QRect> found = swayWindow(child.toObject(), title, appID)) return found;
    return std::nullopt;
}

// The capture itself, in a run of this program as a client of the session:
// the region in the output's coordinates; one line "rows seconds endAfter"
// then the stop's sentence.
int swayRun(int argc, char **argv) {
    const QStringList r = QString::fromLatin1(argv[2]).split(QLatin1Char(','));
    if (r.size() != 4) return 2;
    // The capture's panel and ring stand where the program puts them, as
    // the application readies them.
    platform::prepareWindowsAbove();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::startWindowsAbove();
    const std::unique_ptr<platform::ScreenSource> screen = platform::makeScreenSource();
    QScreen *output = QGuiApplication::primaryScreen();
    const QRect region(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
    // A region dragged in the overlay names no window.
    ScrollingSession *session = ScrollingSession::start({*screen}, output, region, std::nullopt, std::nullopt, true);
    // The screen cast's start comes before the first frame.
    const Run run = measure(session, 180);
    std::printf("%d %.3f %.3f\n%s\n", run.rows, run.seconds, run.endAfter, run.stop.toLocal8Bit().constData());
    std::fflush(stdout);
    return 0;
}

// One capture of a fresh window of the listing, `height` pixels of it.
std::optional<Run> swayCapture(testing::WaylandSession &session, const SwayProgram &program, const QString &self,
                               const QString &listing, int height, QString *failure) {
    const QString title = QStringLiteral("Long text");
    QProcess text;
    QProcessEnvironment env = session.clientEnvironment();
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    text.setProcessEnvironment(env);
    text.start(QString::fromLatin1(program.executable), program.arguments(listing, title));
    const QString &appID = program.appID;
    const auto stop = [&] {
        text.kill();
        text.waitForFinished(5000);
    };
    if (!waitFor([&] { return swayWindow(session.tree(), title, appID).has_value(); }, 20)) {
        *failure = QStringLiteral("the GTK window did not show");
        stop();
        return std::nullopt;
    }
    spin(1); // GTK lays out its text, which may resize it
    const QString which = appID.isEmpty() ? QStringLiteral("[title=\"^%1$\"] ").arg(title)
                                          : QStringLiteral("[app_id=\"^%1$\"] ").arg(appID);
    for (const QString &command :
         {QStringLiteral("floating enable"), QStringLiteral("border none"),
          QStringLiteral("resize set width %1 px height %2 px").arg(kSwayWindow.width()).arg(kSwayWindow.height()),
          QStringLiteral("move absolute position %1 px %2 px").arg(kSwayWindow.x()).arg(kSwayWindow.y())})
        session.command(which + command);
    // A terminal sizes itself to whole character cells: at its place, within a cell of the size.
    const auto placed = [&] {
        const std::optional<QRect> at = swayWindow(session.tree(), title, appID);
        return at && at->topLeft() == kSwayWindow.topLeft() && std::abs(at->width() - kSwayWindow.width()) < 24 &&
               std::abs(at->height() - kSwayWindow.height()) < 24;
    };
    if (!waitFor(placed, 20)) {
        *failure = QStringLiteral("the GTK window was not placed");
        stop();
        return std::nullopt;
    }
    spin(1.5); // the text drawn at its place
    const QRect region(kSwayWindow.x() + 30, kSwayWindow.y() + program.regionTop, 500, height);
    QProcess run;
    run.setProcessEnvironment(session.clientEnvironment());
    run.setProcessChannelMode(QProcess::SeparateChannels);
    run.setReadChannel(QProcess::StandardOutput);
    run.start(self,
              {QStringLiteral("--sway-run"),
               QStringLiteral("%1,%2,%3,%4").arg(region.x()).arg(region.y()).arg(region.width()).arg(region.height())});
    const bool ended = run.waitForFinished(240'000);
    stop();
    const QStringList lines = QString::fromLocal8Bit(run.readAllStandardOutput()).split(QLatin1Char('\n'));
    const QStringList figures = lines.value(0).split(QLatin1Char(' '));
    if (!ended || run.exitCode() != 0 || figures.size() != 3) {
        if (!ended) {
            run.kill();
            run.waitForFinished(5000);
        }
        *failure = QStringLiteral("the capture did not end: %1")
                       .arg(QString::fromLocal8Bit(run.readAllStandardError()).trimmed().right(300));
        return std::nullopt;
    }
    Run out;
    out.rows = figures[0].toInt();
    out.seconds = figures[1].toDouble();
    out.endAfter = figures[2].toDouble();
    out.pixelsPerSecond = out.seconds > 0 ? out.rows / out.seconds : 0;
    out.stop = lines.value(1);
    return out;
}

void swayCase(const SwayProgram &program, const QString &self, const QString &listing) {
    const char *const name = program.name;
    for (const char *needed : {"sway", program.executable, "xdg-desktop-portal", "xdg-desktop-portal-wlr", "pipewire"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(needed)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(needed), {QStringLiteral("/usr/libexec")}).isEmpty()) {
            std::printf("%-40s skipped: %s is not installed\n", name, needed);
            return;
        }
    // The compositor would take the private X display for its backend.
    const QByteArray display = qgetenv("DISPLAY");
    ::unsetenv("DISPLAY");
    testing::WaylandSession session(kSwayOutput);
    const bool started = session.start();
    ::setenv("DISPLAY", display.constData(), 1);
    if (!started) {
        std::printf("%-40s skipped: %s\n", name, session.skipReason().toLocal8Bit().constData());
        return;
    }
    // Every region starts at the top of the same text and ends at its end:
    // one that added fewer rows than another stopped short.
    std::vector<std::pair<int, Run>> runs;
    for (const int height : {220, kSwayTallRegion}) {
        QString failure;
        if (const std::optional<Run> run = swayCapture(session, program, self, listing, height, &failure))
            runs.emplace_back(height, *run);
        else
            std::printf("%-40s %d px region: %s\n", name, height, failure.toLocal8Bit().constData());
    }
    int most = 0;
    for (const auto &[height, run] : runs) most = std::max(most, run.rows);
    for (const auto &[height, run] : runs) {
        // Overall: from the first frame to the stop, the wait for the end included.
        const double seconds = run.seconds + run.endAfter;
        const double overall = seconds > 0 ? run.rows / seconds : 0;
        std::printf("%-40s %d px region: %6.0f px/s overall%s (%d rows%s in %.1f s, new rows at %.0f px/s)\n", name,
                    height, overall, overall >= kGoal ? "" : " BELOW GOAL", run.rows,
                    run.rows < most * 0.95 ? " STOPPED SHORT" : "", seconds, run.pixelsPerSecond);
        std::printf("%-40s stopped %.2f s after the last new frame%s: %s\n", "", run.endAfter,
                    run.endAfter <= kEndGoal ? "" : " ABOVE GOAL", run.stop.toLocal8Bit().constData());
    }
    std::fflush(stdout);
}

// A web page's rows as read back from the capture's image.
void printRows(const Program &program, const Run &run) {
    if (!program.webPage) return;
    const QString faults = run.rowFaults.isEmpty() ? QStringLiteral("each once, in order") : run.rowFaults;
    std::printf("%-40s rows read %d (last %d) of %s: %s\n", "", run.rowsRead, run.lastRow,
                program.pageRows > 0 ? QByteArray::number(program.pageRows).constData() : "an endless list",
                faults.toLocal8Bit().constData());
    if (!run.waits.isEmpty())
        std::printf("%-40s the panel said: %s\n", "", run.waits.join(QStringLiteral(" / ")).toLocal8Bit().constData());
}

// A Qt 6 text widget with the file's lines, in a run of this program of its own.
int plainTextWindow(int argc, char **argv) {
    QApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    QPlainTextEdit text;
    text.setWindowTitle(QStringLiteral("Qt 6 text"));
    text.setReadOnly(true);
    text.setLineWrapMode(QPlainTextEdit::NoWrap);
    text.setPlainText(QString::fromUtf8(file.readAll()));
    text.resize(700, 800);
    text.show();
    return app.exec();
}

} // namespace
} // namespace tessaron

int main(int argc, char **argv) {
    using namespace tessaron;
    if (argc > 2 && std::strcmp(argv[1], "--sway-run") == 0) return swayRun(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--plain-text") == 0) return plainTextWindow(argc, argv);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-scroll-bench-XXXXXX"));
    testing::useTestHome(home.path());
    testing::VirtualDisplay display(true, QStringLiteral("1280x1000x24"));
    if (!display.available()) {
        std::fprintf(stderr, "scroll_pace_bench: Xvfb is not available\n");
        return 0;
    }
    // Killed outright, the run leaves no server behind either.
    display.endWithProcess();
    session::serverPid = std::sig_atomic_t(display.serverProcess());
    session::managerPid = std::sig_atomic_t(display.managerProcess());
    // The unwinder loaded now: the first backtrace() may allocate, which a
    // signal handler must not.
    {
        void *frame[1];
        (void)::backtrace(frame, 1);
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGABRT})
        std::signal(signal, session::onSignal);
    std::atexit(session::onExit);
    ::setenv("DISPLAY", display.name().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XDG_SESSION_TYPE");
    ::unsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);

    const QString listing = home.filePath(QStringLiteral("listing.txt"));
    const QString script = home.filePath(QStringLiteral("listing.tcl"));
    {
        QFile text(listing), tcl(script);
        if (!text.open(QIODevice::WriteOnly) || !tcl.open(QIODevice::WriteOnly)) return 1;
        tcl.write("wm geometry . 640x480+20+40\n"
                  "text .t -font {{DejaVu Sans Mono} 10} -wrap none -bg white -fg black -yscrollcommand {.s set}\n"
                  "scrollbar .s -command {.t yview}\npack .s -side right -fill y\n"
                  "pack .t -side left -fill both -expand 1\n");
        for (int i = 1; i <= kLines; ++i) {
            const QByteArray line = QStringLiteral("L%1 the quick brown fox jumps over the lazy dog")
                                        .arg(i, 4, 10, QLatin1Char('0'))
                                        .toLatin1();
            text.write(line + '\n');
            tcl.write(".t insert end \"" + line + "\\n\"\n");
        }
        tcl.write(".t configure -state disabled\n");
    }
    // The same lines as a sheet of 2,000 rows, as a document of pages, and
    // a folder of files for a file manager's icons.
    {
        QFile csv(home.filePath(QStringLiteral("listing.csv")));
        if (!csv.open(QIODevice::WriteOnly)) return 1;
        for (int i = 1; i <= 2000; ++i)
            csv.write(QStringLiteral("L%1,%2,the quick brown fox\n")
                          .arg(i, 4, 10, QLatin1Char('0'))
                          .arg(i * 37 % 1000)
                          .toLatin1());
        QPdfWriter pdf(home.filePath(QStringLiteral("listing.pdf")));
        pdf.setResolution(72);
        QPainter painter(&pdf);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(11);
        painter.setFont(font);
        for (int i = 0; i < kLines; ++i) {
            if (i > 0 && i % 20 == 0) pdf.newPage();
            painter.drawText(
                40, 60 + (i % 20) * 30,
                QStringLiteral("L%1 the quick brown fox jumps over the lazy dog").arg(i + 1, 4, 10, QLatin1Char('0')));
        }
        painter.end();
        // Thirty pages of a word processor's default page.
        QFile pages(home.filePath(QStringLiteral("pages.txt")));
        if (!pages.open(QIODevice::WriteOnly)) return 1;
        // Lines of their own words, as a document's are: lines alike but
        // for their number would be refused where they stood.
        const char *const words[] = {"amber",  "basin",  "cedar",   "delta",  "ember", "fjord",   "glacier", "harbour",
                                     "island", "kettle", "lantern", "meadow", "north", "orchard", "pebble",  "quarry"};
        for (int i = 1; i <= 1500; ++i)
            pages.write(QStringLiteral("P%1 %2 %3 %4 %5\n")
                            .arg(i, 4, 10, QLatin1Char('0'))
                            .arg(QLatin1String(words[i % 16]), QLatin1String(words[(i * 7) % 16]),
                                 QLatin1String(words[(i * 3 + 5) % 16]), QLatin1String(words[(i / 16) % 16]))
                            .toLatin1());
        // 600 lines for the text widgets, and pcmanfm's list view as its own profile.
        QFile longText(home.filePath(QStringLiteral("listing-600.txt")));
        if (!longText.open(QIODevice::WriteOnly)) return 1;
        for (int i = 1; i <= 600; ++i)
            longText.write(QStringLiteral("L%1 the quick brown fox jumps over the lazy dog\n")
                               .arg(i, 4, 10, QLatin1Char('0'))
                               .toLatin1());
        QDir().mkpath(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("pcmanfm/list")));
        QFile listView(
            QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("pcmanfm/list/pcmanfm.conf")));
        if (!listView.open(QIODevice::WriteOnly)) return 1;
        listView.write("[ui]\nview_mode=list\nshow_statusbar=1\n");
        QDir(home.path()).mkdir(QStringLiteral("pages"));
        for (const auto &[kind, delay] : std::vector<std::pair<QString, int>>{{QStringLiteral("sticky"), 0},
                                                                              {QStringLiteral("sidebar"), 0},
                                                                              {QStringLiteral("pictures"), 400},
                                                                              {QStringLiteral("pictures"), 800},
                                                                              {QStringLiteral("endless"), 300},
                                                                              {QStringLiteral("late"), 250},
                                                                              {QStringLiteral("late"), 500},
                                                                              {QStringLiteral("late"), 800}}) {
            QFile html(home.filePath(QStringLiteral("pages/%1-%2.html").arg(kind).arg(delay)));
            if (!html.open(QIODevice::WriteOnly)) return 1;
            html.write(webPage(kind, delay));
        }
        QDir(home.path()).mkdir(QStringLiteral("files"));
        for (int i = 1; i <= 240; ++i) {
            QFile file(home.filePath(QStringLiteral("files/file-%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
            if (file.open(QIODevice::WriteOnly)) file.write("text\n");
        }
    }

    std::printf("automatic scrolling capture, new content a second (goal %.0f px/s, the stop within %.0f s of the "
                "last new rows), %d-line listings\n",
                kGoal, kEndGoal, kLines);
    // A word on the command line picks the programs whose names hold it;
    // "--no-peer" after it leaves out the captures of fixed steps.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool withPeer = !(argc > 2 && std::strcmp(argv[2], "--no-peer") == 0);
    // "--manual" instead: the frames a Manual capture of the whole window takes and joins a second.
    const bool manual = argc > 2 && std::strcmp(argv[2], "--manual") == 0;
    std::vector<Program> rows = programs();
    for (Program &program : desktopPrograms()) rows.push_back(std::move(program));
    for (Program &program : webPrograms()) rows.push_back(std::move(program));
    for (const Program &program : rows) {
        if (!only.isEmpty() && !QString::fromLatin1(program.name).contains(only)) continue;
        if ((!program.self && QStandardPaths::findExecutable(QString::fromLatin1(program.executable)).isEmpty()) ||
            (program.runner && QStandardPaths::findExecutable(program.command()).isEmpty() &&
             !QFileInfo(program.command()).isExecutable())) {
            std::printf("%-40s not installed\n", program.name);
            continue;
        }
        session::row = program.name;
        if (manual) {
            manualRun.reset();
            if (capture(program, listing, script, c, true, 0, true) && manualRun)
                std::printf("%-40s Manual: %5.1f frames taken a second, %5.1f joined\n", program.name, manualRun->taken,
                            manualRun->joined);
            else
                std::printf("%-40s no window\n", program.name);
            std::fflush(stdout);
            continue;
        }
        const std::optional<Run> ours = capture(program, listing, script, c, true);
        const std::optional<Run> peer =
            withPeer ? capture(program, listing, script, c, false) : std::optional<Run>(Run{});
        // TESSARON_SCROLL_NO_SHORT: the 220 px region left out (a long one on a document).
        const std::optional<Run> shortRegion = qEnvironmentVariableIsSet("TESSARON_SCROLL_NO_SHORT")
                                                   ? std::optional<Run>(Run{})
                                                   : capture(program, listing, script, c, true, 220);
        if (!ours || !peer || !shortRegion) {
            std::printf("%-40s no window\n", program.name);
            continue;
        }
        std::printf("%-40s %6.0f px/s (%d rows in %.1f s)%s", program.name, ours->pixelsPerSecond, ours->rows,
                    ours->seconds, ours->pixelsPerSecond >= kGoal ? "" : " BELOW GOAL");
        if (withPeer)
            std::printf("; fixed steps %6.0f px/s; ratio %.2f", peer->pixelsPerSecond,
                        peer->pixelsPerSecond > 0 ? ours->pixelsPerSecond / peer->pixelsPerSecond : 0);
        std::printf("\n");
        std::printf("%-40s stopped %.2f s after the last new frame%s: %s\n", "", ours->endAfter,
                    ours->endAfter <= kEndGoal ? "" : " ABOVE GOAL", ours->stop.toLocal8Bit().constData());
        printRows(program, *ours);
        std::printf("%-40s 220 px region: %6.0f px/s (%d rows in %.1f s)%s, stopped %.2f s after%s: %s\n", "",
                    shortRegion->pixelsPerSecond, shortRegion->rows, shortRegion->seconds,
                    shortRegion->pixelsPerSecond >= kGoal ? "" : " BELOW GOAL", shortRegion->endAfter,
                    shortRegion->endAfter <= kEndGoal ? "" : " ABOVE GOAL",
                    shortRegion->stop.toLocal8Bit().constData());
        printRows(program, *shortRegion);
        if (program.tallRegion > 0) {
            if (const std::optional<Run> tall = capture(program, listing, script, c, true, program.tallRegion)) {
                std::printf("%-40s %d px region: %6.0f px/s (%d rows in %.1f s)%s, stopped %.2f s after%s: %s\n", "",
                            program.tallRegion, tall->pixelsPerSecond, tall->rows, tall->seconds,
                            tall->pixelsPerSecond >= kGoal ? "" : " BELOW GOAL", tall->endAfter,
                            tall->endAfter <= kEndGoal ? "" : " ABOVE GOAL", tall->stop.toLocal8Bit().constData());
                printRows(program, *tall);
            }
        }
        std::fflush(stdout);
    }
    session::row = nullptr;
    xcb_disconnect(c);
    for (const SwayProgram &program : swayPrograms()) {
        if (!only.isEmpty() && !QString::fromLatin1(program.name).contains(only)) continue;
        session::row = program.name;
        swayCase(program, QCoreApplication::applicationFilePath(), listing);
        session::row = nullptr;
    }
    return 0;
}
