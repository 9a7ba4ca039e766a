// Automatic scrolling capture where neither the page nor the program is
// what a step expects: web pages in chromium that do not hold still under
// the region (a list that adds rows as its end shows, loaded a moment later
// as from a server) or have nothing to scroll, checked against chromium's
// own picture of the list with every row there from the start; and a
// program whose one wheel click moves half its window.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/scrolling_session.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "tests/support/browser_page.h"
#include "tests/support/test_screen.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace tessaron::testing {
extern VirtualDisplay *g_overlayDisplay;
}

namespace tessaron {
namespace {

using tessaron::testing::testScreen;

// A list of `rows` rows of 25 pixels under the fixed bar of the long page.
// `batch` 0: every row from the start; else `batch` rows at first, and
// `batch` more each time the "Loading" row at its end shows, a moment later.
// `rows` 0: one short paragraph, nothing to scroll.
// `delayMs`: how long each batch takes to load; `sidebar`: a fixed sidebar
// of 200 pixels 6 from the left (the page's own colour at its edge tells
// where the page ends), with items of its own, beside the list.
QString writeList(const QString &dir, const QString &name, int rows, int batch, int delayMs = 250,
                  bool sidebar = false) {
    const QString html =
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>List</title><style>"
            "html{margin:0;padding:0;background:#000;}"
            "body{margin:0;padding:64px 0 0 0;background:#fbfaf7;font:15px/25px 'DejaVu Sans',sans-serif;color:#222;}"
            "#bar{position:fixed;top:0;left:0;right:0;height:56px;background:#1d3557;color:#fff;"
            "font:bold 20px/56px 'DejaVu Sans',sans-serif;padding-left:20px;}"
            "#list,#more,#end{width:520px;padding-left:16px;}"
            ".row{height:25px;white-space:nowrap;overflow:hidden;border-bottom:1px solid #ddd;box-sizing:border-box;}"
            "#more{height:50px;line-height:50px;color:#888;}"
            "#end{height:60px;background:#457b9d;color:#fff;line-height:60px;}"
            "#side{position:fixed;top:56px;left:6px;bottom:0;width:200px;background:#2b2f36;color:#c8ccd4;"
            "font:13px/26px 'DejaVu Sans',sans-serif;padding-left:14px;box-sizing:border-box;}"
            "body.side #list,body.side #more,body.side #end{margin-left:206px;width:280px;}"
            "</style></head><body class=\"%4\"><div id=\"bar\">Rows</div><div id=\"side\"%5>"
            "Inbox<br>Drafts<br>Sent<br>Archive<br>Projects<br>Travel<br>Receipts<br>Family<br>Reading<br>Trash"
            "</div><div id=\"list\"></div>"
            "<div id=\"more\">Loading…</div><div id=\"end\">End of the list</div><script>"
            "const rows=%1,batch=%2;let n=0,seed=7;"
            "const words=['amber','basin','cedar','delta','ember','fjord','glacier','harbour','island','kettle',"
            "'lantern','meadow','north','orchard','pebble','quarry','river','summit','timber','valley'];"
            "const word=()=>{seed=(seed*1103515245+12345)%2147483648;return words[(seed>>8)%words.length];};"
            "const add=k=>{const list=document.getElementById('list');"
            "for(let i=0;i<k&&n<rows;++i){const d=document.createElement('div');d.className='row';++n;"
            "d.textContent='L'+String(n).padStart(4,'0')+'  '+word()+' '+word()+' '+word()+' '+word();"
            "list.appendChild(d);}if(n>=rows)document.getElementById('more').remove();};"
            "if(rows===0){document.getElementById('more').remove();document.getElementById('list').textContent="
            "'Nothing more to read here.';}"
            "else if(batch===0)add(rows);else{add(batch);let loading=false;new IntersectionObserver(e=>{"
            "if(!e[0].isIntersecting||loading)return;loading=true;"
            "setTimeout(()=>{add(batch);loading=false;},%3);}).observe(document.getElementById('more'));}"
            "</script></body></html>\n")
            .arg(rows)
            .arg(batch)
            .arg(delayMs)
            .arg(sidebar ? QStringLiteral("side") : QString(),
                 sidebar ? QString() : QStringLiteral(" style=\"display:none\""));
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    file.write(html.toUtf8());
    return path;
}

#define REQUIRE_BROWSER()                                                                                              \
    if (!testing::g_overlayDisplay) GTEST_SKIP() << "Xvfb is not available";                                           \
    if (!testing::chromiumAvailable())                                                                                 \
    GTEST_SKIP() << "chromium is not installed (" << testing::chromiumPath().toStdString()                             \
                 << "): install it with ./dev deps --bench to scroll a real web page"

struct Capture {
    QImage image;
    QStringList messages; // every sentence the panel showed, in order
    QString stop;         // the one it paused with
};

// An automatic capture of the page's area from its top until the session
// pauses by itself, then Finish.
Capture captureAutomatically(qint64 pid, const QRect &region) {
    Capture out;
    QScreen *screen = QGuiApplication::primaryScreen();
    ScrollingSession::Services services{testScreen()};
    bool shown = false;
    services.showResult = [&](const QImage &image, const std::optional<QString> &) {
        out.image = image;
        shown = true;
    };
    ScrollingSession *session = ScrollingSession::start(
        services, screen, region.translated(-screen->geometry().topLeft()), pid, std::nullopt, true);
    // The session outlives this call until its own deleteLater, and may say
    // more as it winds down: the guard drops the connection with `out`.
    QObject guard;
    QObject::connect(session, &ScrollingSession::changed, &guard, [&, session] {
        if (out.messages.isEmpty() || out.messages.back() != session->message()) out.messages << session->message();
    });
    tessaron::testing::waitUntil([&] { return session->paused(); }, std::chrono::seconds(90));
    out.stop = session->message();
    // The panel as the user sees it when it stopped.
    if (const QByteArray dir = qgetenv("TESSARON_RECORD_SCROLL_FRAMES"); !dir.isEmpty() && session->panel())
        session->panel()->grab().save(
            QDir(QString::fromLocal8Bit(dir))
                .filePath(QStringLiteral("panel-%1.png").arg(QString::number(qHash(out.stop), 16))));
    session->finish();
    if (!tessaron::testing::waitUntil([&] { return shown; }, std::chrono::seconds(20))) session->cancel();
    return out;
}

class GrowingPage : public ::testing::Test {
  protected:
    void SetUp() override { REQUIRE_BROWSER(); }

    // The page in a window 560 wide and 315 high; its area without the scroll bar.
    QRect open(const QString &page) {
        browser_ = std::make_unique<testing::BrowserWindow>(page, QPoint(10, 40), QSize(560, 315), dir_.path());
        const std::optional<QRect> viewport = browser_->waitForViewport();
        EXPECT_TRUE(viewport) << "chromium showed no page";
        return viewport ? QRect(viewport->topLeft(), QSize(400, viewport->height())) : QRect();
    }

    QTemporaryDir dir_;
    std::unique_ptr<testing::BrowserWindow> browser_;
};

// Each batch of rows 300 and 800 ms after the "Loading" row shows.
TEST_F(GrowingPage, AListThatLoadsRowsAsItScrollsIsStitchedRowForRow) {
    ASSERT_TRUE(dir_.isValid());
    const QString whole = writeList(dir_.path(), QStringLiteral("whole.html"), 150, 0);
    const QImage reference = testing::pageReference(whole, 560, dir_.path());
    ASSERT_FALSE(reference.isNull());
    ASSERT_GT(reference.height(), 3000);
    for (const int delay : {300, 800}) {
        SCOPED_TRACE(delay);
        const QString growing = writeList(dir_.path(), QStringLiteral("growing-%1.html").arg(delay), 150, 50, delay);
        const QRect region = open(growing);
        ASSERT_FALSE(region.isEmpty());

        const Capture capture = captureAutomatically(browser_->pid(), region);
        browser_.reset();
        EXPECT_EQ(capture.stop, L10n::capture(CaptureUIKey::scroll_bottom))
            << capture.messages.join(QStringLiteral(" | ")).toStdString();
        // It went on scrolling: no sentence said a single snapshot was taken.
        EXPECT_FALSE(capture.messages.contains(L10n::capture(CaptureUIKey::scroll_dynamicSnapshot)))
            << capture.messages.join(QStringLiteral(" | ")).toStdString();
        ASSERT_FALSE(capture.image.isNull()) << capture.stop.toStdString();
        if (const QByteArray out = qgetenv("TESSARON_RECORD_SCROLL_FRAMES"); !out.isEmpty()) {
            capture.image.save(QDir(QString::fromLocal8Bit(out)).filePath(QStringLiteral("growing-stitched.png")));
            reference.save(QDir(QString::fromLocal8Bit(out)).filePath(QStringLiteral("growing-reference.png")));
        }
        // Every row once, in order: the list's whole height and its pixels.
        EXPECT_NEAR(capture.image.height(), reference.height(), 3);
        EXPECT_EQ(testing::barRowsAtTop(capture.image), testing::LongPage::barHeight);
        EXPECT_EQ(testing::barRows(capture.image), testing::LongPage::barHeight);
        const int rows = std::min(capture.image.height(), reference.height());
        EXPECT_LT(testing::mismatchShare(capture.image.copy(0, 0, region.width(), rows),
                                         reference.copy(0, 0, region.width(), rows), 48),
                  0.01);
    }
}

// The list beside a fixed sidebar: it comes whole, the sidebar's items once
// at the top and its background below them; with every row there from the
// start, and loading its next rows 300 and 800 ms after its end shows.
TEST_F(GrowingPage, AListBesideAFixedSidebarComesWhole) {
    ASSERT_TRUE(dir_.isValid());
    const QImage reference =
        testing::pageReference(writeList(dir_.path(), QStringLiteral("side.html"), 120, 0, 0, true), 560, dir_.path());
    ASSERT_FALSE(reference.isNull());
    for (const int delay : {0, 300, 800}) {
        SCOPED_TRACE(delay);
        const QString page =
            writeList(dir_.path(), QStringLiteral("side-%1.html").arg(delay), 120, delay ? 40 : 0, delay, true);
        browser_ = std::make_unique<testing::BrowserWindow>(page, QPoint(10, 40), QSize(560, 315), dir_.path());
        const std::optional<QRect> viewport = browser_->waitForViewport();
        ASSERT_TRUE(viewport) << "chromium showed no page";
        // The sidebar and the list beside it, without the scroll bar.
        const QRect region(viewport->topLeft(), QSize(500, viewport->height()));
        const Capture capture = captureAutomatically(browser_->pid(), region);
        EXPECT_EQ(capture.stop, L10n::capture(CaptureUIKey::scroll_bottom))
            << capture.messages.join(QStringLiteral(" | ")).toStdString();
        ASSERT_FALSE(capture.image.isNull());
        if (const QByteArray out = qgetenv("TESSARON_RECORD_SCROLL_FRAMES"); !out.isEmpty())
            capture.image.save(QDir(QString::fromLocal8Bit(out)).filePath(QStringLiteral("side-stitched.png")));
        // Every row once: the list's columns as the whole page shows them.
        EXPECT_NEAR(capture.image.height(), reference.height(), 3);
        const int rows = std::min(capture.image.height(), reference.height());
        EXPECT_LT(testing::mismatchShare(capture.image.copy(206, 0, 294, rows), reference.copy(206, 0, 294, rows), 48),
                  0.01);
        // The sidebar's items once: below the first frame, its background.
        const QImage below = capture.image.copy(6, region.height(), 200, rows - region.height());
        QImage plain(below.size(), QImage::Format_RGB32);
        plain.fill(QColor(0x2b, 0x2f, 0x36));
        EXPECT_LT(testing::mismatchShare(below, plain, 8), 0.01);
        browser_.reset();
    }
}

TEST_F(GrowingPage, APageThatCannotScrollSaysSo) {
    ASSERT_TRUE(dir_.isValid());
    const QRect region = open(writeList(dir_.path(), QStringLiteral("short.html"), 0, 0));
    ASSERT_FALSE(region.isEmpty());
    const Capture capture = captureAutomatically(browser_->pid(), region);
    EXPECT_EQ(capture.stop, L10n::capture(CaptureUIKey::scroll_cannotScroll));
    EXPECT_FALSE(capture.messages.contains(L10n::capture(CaptureUIKey::scroll_bottom)));
    // The one frame there is.
    EXPECT_EQ(capture.image.height(), region.height());
}

// Programs of our own making, scrolled through the session as it runs: one
// whose click moves half its window, one with a fixed sidebar and striped
// rows, one whose wheel speeds up, lists that load more rows 300 and 800 ms
// after their end shows. Each must come out as its whole list, every row
// once; a region shorter than one click says why it cannot be joined.
struct StandInCase {
    const char *name;
    QStringList arguments;
    int regionHeight = 0; // 0: the whole list's window
    CaptureUIKey stop = CaptureUIKey::scroll_bottom;
    // Whether a step may go past the overlap and be turned back.
    bool mayStepBack = true;
};

void PrintTo(const StandInCase &c, std::ostream *out) {
    *out << c.name;
}

class WheelStandIn : public ::testing::TestWithParam<StandInCase> {};

TEST_P(WheelStandIn, ItsWholeListIsStitchedOrTheStopSaysWhy) {
    if (!testing::g_overlayDisplay) GTEST_SKIP() << "Xvfb is not available";
    const StandInCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString referencePath = dir.filePath(QStringLiteral("reference.png"));
    ASSERT_EQ(QProcess::execute(QStringLiteral(TESSARON_WHEEL_STAND_IN),
                                QStringList(c.arguments) << QStringLiteral("--reference") << referencePath),
              0);
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull());
    // Its tooltip stands where the pointer rested: the pointer stays out of
    // its window (at its left, 40 pixels from the screen's edge) until the capture.
    if (c.arguments.contains(QStringLiteral("--tooltip")))
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("300")});
    QProcess program;
    program.start(QStringLiteral(TESSARON_WHEEL_STAND_IN), c.arguments);
    ASSERT_TRUE(program.waitForStarted(10'000));
    std::optional<platform::ScreenWindow> window;
    ASSERT_TRUE(tessaron::testing::waitUntil(
        [&] {
            for (const platform::ScreenWindow &w : testScreen().windows())
                if (w.pid && *w.pid == program.processId() && w.frame.width() >= reference.width()) window = w;
            return window.has_value();
        },
        std::chrono::seconds(20)));
    // Its list inside the window manager's frame, once painted.
    const qsizetype tall = c.arguments.indexOf(QStringLiteral("--height"));
    QImage top = reference.copy(0, 0, reference.width(), tall >= 0 ? c.arguments[tall + 1].toInt() : 532);
    // Its status bar, the twelfth of its window the image ends with, stands under the list.
    if (c.arguments.contains(QStringLiteral("--bars"))) {
        const int bar = top.height() / 12;
        QPainter(&top).drawImage(0, top.height() - bar,
                                 reference.copy(0, reference.height() - bar, reference.width(), bar));
    }
    QRect region;
    ASSERT_TRUE(tessaron::testing::waitUntil(
        [&] {
            for (const platform::ScreenWindow &w : testScreen().windows())
                if (w.id == window->id) {
                    const QImage shown = testScreen().grab(w.frame).convertToFormat(QImage::Format_RGB32);
                    // Its busy part moves in the toolbars, the status bar or the
                    // list's corner: the rows that stand still tell.
                    const qsizetype busyIn = c.arguments.indexOf(QStringLiteral("--busy-in"));
                    const QString place = busyIn >= 0 ? c.arguments[busyIn + 1] : QString();
                    const int moving =
                        c.arguments.contains(QStringLiteral("--busy")) && busyIn < 0 ? top.height() / 4 : 0;
                    const int below = place == QLatin1String("status")   ? top.height() / 12
                                      : place == QLatin1String("corner") ? top.height() / 5
                                                                         : 0;
                    const QRect still(0, moving, top.width(), top.height() - moving - below);
                    for (int dy = 0; dy <= 60 && region.isEmpty(); ++dy)
                        for (int dx = 0; dx <= 20 && region.isEmpty(); ++dx)
                            if (testing::mismatchShare(shown.copy(still.translated(dx, dy)), top.copy(still), 48) <
                                0.01)
                                region = QRect(w.frame.topLeft() + QPoint(dx, dy), top.size());
                }
            return !region.isEmpty();
        },
        std::chrono::seconds(20)))
        << "the stand-in's list is not where its window is";
    if (c.regionHeight > 0) region.setHeight(c.regionHeight);
    const Capture capture = captureAutomatically(program.processId(), region);
    // A click past the region, and nothing smaller that joins: the image is
    // the first frame, and the list stands where that frame showed it (a
    // click with Shift that went sideways or a page is turned back).
    const QString said = capture.messages.join(QStringLiteral(" | "));
    if (c.stop == CaptureUIKey::scroll_clickTooFar) {
        EXPECT_EQ(capture.image.height(), region.height()) << said.toStdString();
        // A program kept from the processor paints its way back late: the
        // screen is looked at again until it shows the first frame's list.
        const QImage first = top.copy(0, 0, region.width(), region.height());
        double off = 1;
        tessaron::testing::waitUntil(
            [&] {
                off =
                    testing::mismatchShare(testScreen().grab(region).convertToFormat(QImage::Format_RGB32), first, 48);
                return off < 0.01;
            },
            std::chrono::seconds(20));
        EXPECT_LT(off, 0.01);
    }
    program.kill();
    program.waitForFinished();
    EXPECT_EQ(capture.stop, L10n::capture(c.stop)) << said.toStdString();
    // Automatic never asks the user to scroll back.
    EXPECT_FALSE(capture.messages.contains(L10n::capture(CaptureUIKey::scroll_retryManual))) << said.toStdString();
    // No step back, but right after a frame the window was still drawing:
    // a program starved of the processor can take its clicks late and pass
    // the overlap, which the step back is there to mend.
    if (!c.mayStepBack) {
        const QString back = L10n::capture(CaptureUIKey::scroll_retryAutomatic);
        const QString drawing = L10n::capture(CaptureUIKey::scroll_waitChange);
        for (qsizetype i = 0; i < capture.messages.size(); ++i) {
            if (capture.messages[i] == back) {
                EXPECT_TRUE(i > 0 && capture.messages[i - 1] == drawing) << said.toStdString();
            }
        }
    }
    // An image of one frame: no frame that only changed in place was counted as joined.
    if (capture.image.height() == region.height()) {
        for (int frames = 2; frames <= capture.messages.size() + 1; ++frames)
            EXPECT_FALSE(capture.messages.contains(L10n::count(CaptureUIKey::scroll_joinedAuto, frames)))
                << said.toStdString();
    }
    // A single snapshot is said only of an image that is one.
    if (capture.image.height() > region.height()) {
        for (const CaptureUIKey snapshot : {CaptureUIKey::scroll_dynamicSnapshot, CaptureUIKey::scroll_marqueeSnapshot})
            EXPECT_FALSE(capture.messages.contains(L10n::capture(snapshot))) << said.toStdString();
    }
    if (c.stop != CaptureUIKey::scroll_bottom) return;
    EXPECT_FALSE(capture.messages.contains(L10n::capture(CaptureUIKey::scroll_noJoin))) << said.toStdString();
    if (const QByteArray out = qgetenv("TESSARON_RECORD_SCROLL_FRAMES"); !out.isEmpty()) {
        const QString name = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        capture.image.save(QDir(QString::fromLocal8Bit(out)).filePath(name + QStringLiteral("-stitched.png")));
    }
    // A region at the window's top never shows the rows below it at the end.
    const QImage expected =
        reference.copy(0, 0, reference.width(), reference.height() - top.height() + region.height());
    ASSERT_EQ(capture.image.height(), expected.height()) << capture.stop.toStdString();
    EXPECT_LT(testing::mismatchShare(capture.image, expected, 48), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WheelStandIn,
    ::testing::Values(
        StandInCase{"a click of half the window", {}},
        StandInCase{"a fixed sidebar", {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--sidebar")}},
        StandInCase{"a sidebar beside striped rows",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--sidebar"),
                     QStringLiteral("--stripes")}},
        StandInCase{"a wheel that speeds up",
                    {QStringLiteral("--click"), QStringLiteral("19"), QStringLiteral("--accelerate")}},
        StandInCase{
            "rows that load 300 ms after the end shows",
            {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--load-more"), QStringLiteral("300")}},
        StandInCase{
            "rows that load 800 ms after the end shows",
            {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--load-more"), QStringLiteral("800")}},
        StandInCase{"emacs's progressive wheel",
                    {QStringLiteral("--click"), QStringLiteral("19"), QStringLiteral("--progressive")}},
        StandInCase{"emacs's progressive wheel in a 220-pixel region",
                    {QStringLiteral("--click"), QStringLiteral("19"), QStringLiteral("--progressive")},
                    220},
        // The first step refused, for each cause: the panel says the one that holds.
        StandInCase{"a region shorter than one click", {}, 200, CaptureUIKey::scroll_clickTooFar},
        // A click shorter than the region, but longer than the rows its
        // toolbars leave in view (a process monitor's list under its
        // meters): the panel says so, not that the area is too short.
        StandInCase{"toolbars over a short region, a click past the rows under them",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("114")},
                    220,
                    CaptureUIKey::scroll_clickLeavesTooLittle},
        // Shift held where a plain click goes past the region: kept where it
        // goes a line down, given up where it goes sideways or a page.
        StandInCase{"a region shorter than one click, a line with Shift", {QStringLiteral("--shift-line")}, 220},
        StandInCase{"a region shorter than one click, sideways with Shift",
                    {QStringLiteral("--shift-sideways")},
                    220,
                    CaptureUIKey::scroll_clickTooFar},
        StandInCase{"a region shorter than one click, a page with Shift",
                    {QStringLiteral("--shift-page")},
                    220,
                    CaptureUIKey::scroll_clickTooFar},
        StandInCase{"rows edited as the list scrolls",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--edit")},
                    0,
                    CaptureUIKey::scroll_noJoin},
        StandInCase{"rows edited as a short region scrolls",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--edit")},
                    220,
                    CaptureUIKey::scroll_noJoin},
        // The program goes on drawing the place the first step showed (a
        // spelling check marks every line with the second turn): the second
        // step's frame is refused, turned back, the place taken again as it
        // now shows, and the step sent again; in short regions, one where
        // every step is one click, and under fixed bars (a word processor's
        // toolbars).
        StandInCase{"marks drawn late where the first step stood",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--marks-late")}},
        StandInCase{"marks drawn late where the first step stood, in a 220-pixel region",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--marks-late")},
                    220},
        StandInCase{"marks drawn late where the first step stood, in a region of one-click steps",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--marks-late")},
                    150},
        StandInCase{"marks drawn late where the first step stood, under fixed bars",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--marks-late")}},
        // Its bar at the bottom changes at each turn, as a toolbar under the pointer does.
        StandInCase{"a window that does not scroll", {QStringLiteral("--fixed")}, 0, CaptureUIKey::scroll_cannotScroll},
        StandInCase{"a short region of a window that does not scroll",
                    {QStringLiteral("--fixed")},
                    220,
                    CaptureUIKey::scroll_cannotScroll},
        // Toolbars and a status bar a third of the window tall: each step
        // leaves the overlap in the list between them, whatever a click
        // moves, and none is turned back (a word processor draws its page
        // anew after a turn up).
        StandInCase{"fixed bars and a click of one line",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("19"),
                     QStringLiteral("--height"), QStringLiteral("600")},
                    0,
                    CaptureUIKey::scroll_bottom,
                    false},
        StandInCase{"fixed bars and a click of three lines",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600")},
                    0,
                    CaptureUIKey::scroll_bottom,
                    false},
        StandInCase{"fixed bars and a click of 101 pixels",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("101")},
                    0,
                    CaptureUIKey::scroll_bottom,
                    false},
        // The first frame holds it, the first step's does not: the pointer
        // goes to where the wheel turns before the first frame.
        StandInCase{"a tooltip where the pointer rested",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--tooltip")},
                    0,
                    CaptureUIKey::scroll_bottom,
                    false},
        // A busy bar moving all along in the toolbars: the area changes
        // constantly, and still scrolls; where it does not, the image is the
        // one frame, and the panel says why.
        StandInCase{"a busy bar in the toolbars",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--busy")},
                    0,
                    CaptureUIKey::scroll_bottom,
                    false},
        StandInCase{"a busy bar in the toolbars of a window that does not scroll",
                    {QStringLiteral("--bars"), QStringLiteral("--fixed"), QStringLiteral("--busy")},
                    0,
                    CaptureUIKey::scroll_dynamicSnapshot},
        // A busy part that moves all along in the status bar or a spinner in
        // the list's corner: no frame that only moved it counts as a join, the
        // list comes whole and its end is said; where it does not scroll, that.
        StandInCase{"a busy bar in the status bar",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--busy-in"),
                     QStringLiteral("status")},
                    0,
                    CaptureUIKey::scroll_bottom,
                    false},
        StandInCase{"a busy bar in the status bar of a window that does not scroll",
                    {QStringLiteral("--bars"), QStringLiteral("--fixed"), QStringLiteral("--busy-in"),
                     QStringLiteral("status")},
                    0,
                    CaptureUIKey::scroll_cannotScroll},
        StandInCase{
            "a spinner in the list's corner",
            {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--busy-in"), QStringLiteral("corner")}},
        StandInCase{"a spinner in the corner of a window that does not scroll",
                    {QStringLiteral("--fixed"), QStringLiteral("--busy-in"), QStringLiteral("corner")},
                    0,
                    CaptureUIKey::scroll_cannotScroll},
        // Parts that change where they stand: a caret blinking on the list's
        // top line, a clock ticking in the status bar. Neither is a row
        // drawn in part or loaded at the end: the list comes whole and its
        // end is said.
        StandInCase{"a caret blinking on the top line",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--caret")}},
        StandInCase{"a caret blinking on the top line, in a 220-pixel region",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--caret")},
                    220},
        StandInCase{"a caret blinking on the top line, a click of half the window", {QStringLiteral("--caret")}},
        StandInCase{"a clock ticking in the status bar",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--clock")}},
        StandInCase{"a caret and a clock under fixed bars, a click of one line",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("19"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--caret"),
                     QStringLiteral("--clock")}},
        StandInCase{"GTK's smooth deltas in a 600-pixel window",
                    {QStringLiteral("--smooth"), QStringLiteral("--height"), QStringLiteral("600")}},
        StandInCase{"GTK's smooth deltas in a 220-pixel region",
                    {QStringLiteral("--smooth"), QStringLiteral("--height"), QStringLiteral("600")},
                    220},
        // A program slow to answer or to draw: its first turns answered
        // seconds late (a starved core), a turn drawn in halves with a pause
        // of several frames between them, its rows laid out as it scrolls
        // (the list ends where the layout has got to, for seconds at a time).
        // None is the end before the list's last row.
        StandInCase{"first turns answered 2 s late",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--answers-late"),
                     QStringLiteral("2000")}},
        StandInCase{"first turns answered 6 s late",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--answers-late"),
                     QStringLiteral("6000")}},
        StandInCase{
            "first turns answered 4 s late, in a 220-pixel region",
            {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--answers-late"), QStringLiteral("4000")},
            220},
        StandInCase{"first turns answered 4 s late, under fixed bars",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--answers-late"),
                     QStringLiteral("4000")}},
        StandInCase{
            "turns drawn in halves",
            {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--halves"), QStringLiteral("400")}},
        StandInCase{"turns drawn in halves, in a 220-pixel region",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--height"), QStringLiteral("300"),
                     QStringLiteral("--halves"), QStringLiteral("400")},
                    220},
        StandInCase{"turns drawn in halves, under fixed bars",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--halves"),
                     QStringLiteral("400")}},
        StandInCase{"rows laid out as it scrolls",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--lays-out")}},
        StandInCase{"rows laid out as it scrolls, in a 220-pixel region",
                    {QStringLiteral("--click"), QStringLiteral("57"), QStringLiteral("--lays-out")},
                    220},
        StandInCase{"rows laid out as it scrolls, under fixed bars",
                    {QStringLiteral("--bars"), QStringLiteral("--click"), QStringLiteral("57"),
                     QStringLiteral("--height"), QStringLiteral("600"), QStringLiteral("--lays-out")}}),
    [](const ::testing::TestParamInfo<StandInCase> &info) { return std::to_string(info.index); });

} // namespace
} // namespace tessaron
