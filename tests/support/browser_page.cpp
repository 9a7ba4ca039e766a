#include "tests/support/browser_page.h"

#include "tests/support/screen_settle.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace tessaron::testing {

namespace {

const char *const kWords[] = {"amber",  "basin",   "cedar",  "delta",   "ember",   "fjord",  "glacier", "harbour",
                              "island", "juniper", "kettle", "lantern", "meadow",  "north",  "orchard", "pebble",
                              "quarry", "river",   "summit", "timber",  "upland",  "valley", "willow",  "yonder",
                              "zephyr", "bridge",  "canal",  "dune",    "estuary", "forest", "grove",   "heath",
                              "inlet",  "lagoon",  "marsh",  "oasis",   "prairie", "ridge",  "shore",   "tundra"};
constexpr int kWordCount = int(sizeof(kWords) / sizeof(kWords[0]));

// The same page on every run: words drawn from a fixed sequence.
struct Words {
    quint32 state = 12345;
    int next(int n) {
        state = (state * 1103515245U + 12345U) & 0x7fffffffU;
        return int((state >> 8) % quint32(n));
    }
    QString word() { return QString::fromLatin1(kWords[next(kWordCount)]); }
    QString capitalised() {
        QString w = word();
        w[0] = w[0].toUpper();
        return w;
    }
    QString sentence() {
        QString s = capitalised();
        for (int k = 5 + next(9); k > 0; --k) s += QLatin1Char(' ') + word();
        return s + QLatin1Char('.');
    }
};

QString figure() {
    return QStringLiteral(
        "<svg xmlns='http://www.w3.org/2000/svg' width='480' height='180'><defs>"
        "<linearGradient id='g' x1='0' x2='1'><stop offset='0' stop-color='%23f4a261'/>"
        "<stop offset='1' stop-color='%232a9d8f'/></linearGradient></defs>"
        "<rect width='480' height='180' fill='url(%23g)'/><circle cx='90' cy='90' r='60' fill='%23264653'/>"
        "<rect x='200' y='40' width='220' height='100' rx='14' fill='%23e9c46a'/>"
        "<text x='215' y='100' font-family='DejaVu Sans' font-size='26' fill='%23264653'>Figure</text></svg>");
}

QStringList chromiumFlags(const QString &profile) {
    QStringList flags = {QStringLiteral("--user-data-dir=") + profile,
                         QStringLiteral("--no-first-run"),
                         QStringLiteral("--no-default-browser-check"),
                         QStringLiteral("--test-type"), // no bar about the flags below
                         QStringLiteral("--disable-gpu"),
                         QStringLiteral("--force-device-scale-factor=1"),
                         QStringLiteral("--password-store=basic"),
                         QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"),
                         QStringLiteral("--disable-features=Translate,MediaRouter")};
    // Chromium refuses to run its sandbox as root.
    if (::geteuid() == 0) flags << QStringLiteral("--no-sandbox");
    return flags;
}

// Chromium's own temporary files go into a folder of the test's, gone with
// it. Its single-instance socket lives there too, under a name of its own 46
// bytes long, and a socket address holds 107: where the test's folder is
// deeper than that leaves, the temporary folder is a short one of its own
// under /tmp, removed once chromium has ended.
std::unique_ptr<QTemporaryDir> chromiumTemporaryFolder(const QString &workDir) {
    constexpr qsizetype kSocketName = 46, kSocketPath = 107;
    const QString base =
        QFile::encodeName(workDir).size() + 1 + 16 + kSocketName <= kSocketPath ? workDir : QStringLiteral("/tmp");
    auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/chromium-XXXXXX"));
    return dir->isValid() ? std::move(dir) : nullptr;
}

QProcessEnvironment chromiumEnvironment(const QTemporaryDir *temp, const QString &workDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temp ? temp->path() : workDir);
    return env;
}

// Chromium runs as a group of processes (zygotes, renderers, helpers) that
// may still write into the profile a moment after the browser has ended. Each
// chromium gets a process group of its own, and the test goes on once the
// whole group is gone.
void ownGroup(QProcess &process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

bool groupRuns(qint64 group) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // After the command name: state, parent, group.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toLongLong() == group) return true;
    }
    return false;
}

void endGroup(qint64 group, int signal) {
    if (group <= 0) return;
    if (signal) ::kill(-pid_t(group), signal);
    if (!waitUntil([&] { return !groupRuns(group); }, std::chrono::seconds(10))) ::kill(-pid_t(group), SIGKILL);
}

bool sameColour(QRgb a, QRgb b) {
    return (a & 0xffffff) == (b & 0xffffff);
}

bool barRow(const QImage &image, int y) {
    return image.width() >= 4 && sameColour(image.pixel(1, y), LongPage::bar) &&
           sameColour(image.pixel(3, y), LongPage::bar);
}

} // namespace

QString chromiumPath() {
    return QStringLiteral("/usr/bin/chromium");
}

bool chromiumAvailable() {
    return QFileInfo(chromiumPath()).isExecutable();
}

QString writeLongPage(const QString &dir, int sections) {
    Words words;
    QString body;
    int paragraph = 0;
    for (int section = 1; section <= sections; ++section) {
        body += QStringLiteral("<h2>%1. %2 %3</h2>\n").arg(section).arg(words.capitalised(), words.word());
        for (int p = 0; p < 3; ++p) {
            QString text = QString::number(++paragraph) + QStringLiteral(".");
            for (int s = 0; s < 4; ++s) text += QLatin1Char(' ') + words.sentence();
            body += QStringLiteral("<p>%1</p>\n").arg(text);
        }
        if (section % 2 == 1) {
            body += QStringLiteral("<img width=\"480\" height=\"180\" alt=\"\" src=\"data:image/svg+xml,%1\">\n")
                        .arg(figure());
        } else {
            body += QStringLiteral("<table><tr><th>No.</th><th>Place</th><th>Distance</th></tr>");
            for (int r = 1; r <= 10; ++r)
                body += QStringLiteral("<tr><td>%1</td><td>%2 %3</td><td>%4.%5</td></tr>")
                            .arg(r)
                            .arg(words.capitalised(), words.word())
                            .arg(10 + words.next(900))
                            .arg(words.next(100), 2, 10, QLatin1Char('0'));
            body += QStringLiteral("</table>\n");
        }
    }
    // The root is black so that the end of the page shows in a screenshot
    // taller than the page.
    const QString html =
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Field notes</title><style>"
            "html{margin:0;padding:0;background:#000;}"
            "body{margin:0;padding:72px 0 0 0;background:#fbfaf7;font:16px/24px 'DejaVu Sans',sans-serif;color:#222;}"
            "#bar{position:fixed;z-index:10;top:0;left:0;right:0;height:56px;background:#1d3557;color:#fff;"
            "font:bold 20px/56px 'DejaVu Sans',sans-serif;padding-left:20px;visibility:hidden;}"
            // The bar shows once the whole page is laid out: on a busy
            // machine the first paint can come before the parser is done,
            // and the page's area would be measured short.
            "body.ready #bar{visibility:visible;}"
            "#page{padding:0 24px 16px 20px;width:600px;}"
            "h1{font-size:30px;line-height:40px;margin:0 0 12px;}"
            "h2{font-size:22px;line-height:30px;margin:24px 0 8px;color:#1d3557;}"
            "p{margin:0 0 12px;}"
            "table{border-collapse:collapse;margin:8px 0 16px;}"
            "td,th{border:1px solid #999;padding:3px 10px;text-align:left;}"
            "th{background:#e0e6ef;}tr:nth-child(odd) td{background:#f1f1ec;}"
            "#end{height:60px;background:#457b9d;color:#fff;font:16px/60px 'DejaVu Sans',sans-serif;"
            "padding-left:20px;}"
            "</style></head><body><div id=\"bar\">Field notes</div><div id=\"page\"><h1>Rivers and ridges</h1>\n"
            "%1</div><div id=\"end\">End of the page</div>"
            // The title counts the wheel's turns and the scrolls that ended
            // (once their last step is painted), and tells whether the page
            // was at its end when the last turn came.
            "<script>addEventListener('load',()=>document.body.classList.add('ready'));let turns=0,ends=0;const "
            "say=()=>{const end=scrollY+innerHeight>="
            "document.documentElement.scrollHeight-1;document.title='Field notes: '+turns+' '+ends+' '+(end?1:0);};"
            "addEventListener('wheel',()=>{++turns;say();},{passive:true});addEventListener('scrollend',()=>"
            "requestAnimationFrame(()=>requestAnimationFrame(()=>{++ends;say();})));</script></body></html>\n")
            .arg(body);
    const QString path = QDir(dir).filePath(QStringLiteral("page.html"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    file.write(html.toUtf8());
    return path;
}

QImage pageReference(const QString &page, int width, const QString &workDir) {
    constexpr int kTallest = 12'000;
    const QString shot = QDir(workDir).filePath(QStringLiteral("reference.png"));
    QProcess chromium;
    chromium.setStandardOutputFile(QProcess::nullDevice());
    chromium.setStandardErrorFile(QProcess::nullDevice());
    const std::unique_ptr<QTemporaryDir> temp = chromiumTemporaryFolder(workDir);
    chromium.setProcessEnvironment(chromiumEnvironment(temp.get(), workDir));
    ownGroup(chromium);
    chromium.start(chromiumPath(), chromiumFlags(QDir(workDir).filePath(QStringLiteral("headless-profile")))
                                       << QStringLiteral("--headless") << QStringLiteral("--hide-scrollbars")
                                       << QStringLiteral("--screenshot=") + shot
                                       << QStringLiteral("--window-size=%1,%2").arg(width).arg(kTallest)
                                       << QUrl::fromLocalFile(page).toString());
    const qint64 group = chromium.processId();
    const bool finished = chromium.waitForFinished(120'000);
    endGroup(group, finished ? 0 : SIGTERM);
    chromium.waitForFinished(5000);
    if (!finished) {
        return {};
    }
    const QImage whole(shot);
    if (whole.isNull()) return {};
    // The page ends where the black root shows in its first column.
    int end = whole.height();
    for (int y = LongPage::barHeight; y < whole.height(); ++y)
        if (sameColour(whole.pixel(0, y), 0xff000000) && sameColour(whole.pixel(width / 2, y), 0xff000000)) {
            end = y;
            break;
        }
    return whole.copy(0, 0, whole.width(), end).convertToFormat(QImage::Format_RGB32);
}

BrowserWindow::BrowserWindow(const QString &page, const QPoint &origin, const QSize &size, const QString &workDir)
    : temp_(chromiumTemporaryFolder(workDir)), process_(std::make_unique<QProcess>()) {
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    process_->setProcessEnvironment(chromiumEnvironment(temp_.get(), workDir));
    ownGroup(*process_);
    process_->start(chromiumPath(), chromiumFlags(QDir(workDir).filePath(QStringLiteral("window-profile")))
                                        << QStringLiteral("--window-position=%1,%2").arg(origin.x()).arg(origin.y())
                                        << QStringLiteral("--window-size=%1,%2").arg(size.width()).arg(size.height())
                                        << QStringLiteral("--app=") + QUrl::fromLocalFile(page).toString());
    if (process_->waitForStarted(10'000)) group_ = process_->processId();
}

// The whole group, even where the browser itself has already ended: its
// helpers may still write into the profile.
BrowserWindow::~BrowserWindow() {
    if (group_ <= 0) return;
    ::kill(-pid_t(group_), SIGTERM);
    process_->waitForFinished(10'000);
    endGroup(group_, 0);
    process_->waitForFinished(5000);
}

qint64 BrowserWindow::pid() const {
    return process_->processId();
}

std::optional<QRect> BrowserWindow::waitForViewport(int ms) const {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const auto find = [&] { return findViewport(screen->grabWindow(0).toImage()); };
    if (!waitUntil([&] { return process_->state() != QProcess::Running || find(); }, std::chrono::milliseconds(ms)) ||
        process_->state() != QProcess::Running)
        return std::nullopt;
    // Where it stands once the window manager has placed it and the page is painted.
    settleScreen();
    return find();
}

PageScrolling pageScrolling(const QString &title) {
    static const QRegularExpression said(QStringLiteral("^Field notes: (\\d+) (\\d+) ([01])$"));
    const QRegularExpressionMatch match = said.match(title);
    if (!match.hasMatch()) return {};
    return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3) == QLatin1String("1")};
}

std::optional<QRect> findViewport(const QImage &screen) {
    const QImage image = screen.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + LongPage::barHeight < image.height(); ++y) {
        for (int x = 0; x + 200 < image.width(); ++x) {
            if (!sameColour(image.pixel(x, y), LongPage::bar)) continue;
            // The bar's top-left corner: a wide run of its colour, as tall as the bar.
            int right = x;
            while (right < image.width() && sameColour(image.pixel(right, y), LongPage::bar)) ++right;
            if (right - x < 200 || !sameColour(image.pixel(x, y + LongPage::barHeight - 1), LongPage::bar) ||
                sameColour(image.pixel(x, y + LongPage::barHeight), LongPage::bar))
                break;
            int bottom = y + LongPage::barHeight;
            while (bottom < image.height() && sameColour(image.pixel(x + 2, bottom), LongPage::background)) ++bottom;
            return QRect(x, y, right - x, bottom - y);
        }
    }
    return std::nullopt;
}

double mismatchShare(const QImage &a, const QImage &b, int tolerance) {
    if (a.size() != b.size() || a.isNull()) return 1;
    const QImage pa = a.convertToFormat(QImage::Format_RGB32), pb = b.convertToFormat(QImage::Format_RGB32);
    qint64 off = 0;
    for (int y = 0; y < pa.height(); ++y) {
        const auto *la = reinterpret_cast<const QRgb *>(pa.constScanLine(y));
        const auto *lb = reinterpret_cast<const QRgb *>(pb.constScanLine(y));
        for (int x = 0; x < pa.width(); ++x)
            if (std::abs(qRed(la[x]) - qRed(lb[x])) > tolerance ||
                std::abs(qGreen(la[x]) - qGreen(lb[x])) > tolerance ||
                std::abs(qBlue(la[x]) - qBlue(lb[x])) > tolerance)
                ++off;
    }
    return double(off) / double(qint64(pa.width()) * pa.height());
}

int barRowsAtTop(const QImage &image) {
    int rows = 0;
    while (rows < image.height() && barRow(image, rows)) ++rows;
    return rows;
}

int barRows(const QImage &image) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) rows += barRow(image, y) ? 1 : 0;
    return rows;
}

} // namespace tessaron::testing
