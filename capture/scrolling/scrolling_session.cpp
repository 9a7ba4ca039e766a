#include "capture/scrolling/scrolling_session.h"

#include "controls/escape_ends_wait.h"

#include "analytics/analytics_operation.h"
#include "capture/scrolling/cast_region_source.h"
#include "capture/scrolling/scroll_drawn_late.h"
#include "capture/scrolling/hidden_window_return.h"
#include "controls/window_front.h"
#include "core/continuation.h"
#include "core/process_stat.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/portal_screen_source.h"
#include "platform/screen_source.h"
#include "platform/user_defaults.h"
#include "platform/wayland/compositor_windows.h"
#include "platform/wayland/keyboard_back.h"
#include "platform/wayland/windows_above.h"
#include "controls/feedback_hud.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QHash>
#include <QRegion>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <unistd.h>

namespace tessaron {

namespace {

ScrollingSession *g_current = nullptr;

double uptime() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

QString capture(CaptureUIKey key, const QStringList &arguments = {}) {
    return L10n::capture(key, arguments);
}

// --- What the driver reads of the desktop -----------------------------------

// The processor time the process has used, user and system, in seconds,
// and the time its main thread (the one that takes the wheel) waited to
// run: a program kept from a starved core wants the processor as much as
// one at work. None where the kernel does not tell (another machine's
// window, a process gone).
std::optional<double> processorSeconds(qint64 pid) {
    const std::optional<QList<QByteArray>> fields = core::processStatFields(pid);
    if (!fields || fields->size() < 13) return std::nullopt;
    bool userRead = false, systemRead = false;
    const double ticks = double(fields->at(11).toULongLong(&userRead) + fields->at(12).toULongLong(&systemRead));
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (!userRead || !systemRead || perSecond <= 0) return std::nullopt;
    double waited = 0;
    QFile schedule(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (schedule.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> times = schedule.readAll().simplified().split(' ');
        bool read = false;
        const qulonglong ns = times.size() >= 2 ? times[1].toULongLong(&read) : 0;
        if (read) waited = double(ns) / 1e9;
    }
    return ticks / double(perSecond) + waited;
}

// The process of the window the window manager calls active.
std::optional<qint64> frontProcess(platform::ScreenSource &screen) {
    const auto pid = screen.activeWindowProcess();
    return pid ? std::optional<qint64>(*pid) : std::nullopt;
}

std::vector<AutomaticScrollDriver::Surface> desktopSurfaces(platform::ScreenSource &screen) {
    std::set<quint32> own;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->testAttribute(Qt::WA_TransparentForMouseEvents))
            own.insert(quint32(widget->winId()));
    std::vector<AutomaticScrollDriver::Surface> surfaces;
    for (const platform::ScreenWindow &window : screen.windows(own)) {
        AutomaticScrollDriver::Surface surface;
        surface.id = window.id;
        if (window.pid) surface.pid = *window.pid;
        surface.bounds = window.frame;
        surface.level = window.above ? 1 : 0;
        surfaces.push_back(surface);
    }
    return surfaces;
}

// Brings the source's window to the front as a task switcher would: the
// selected window when it is the source's, else the source's frontmost one.
void activateWindowOf(platform::ScreenSource &source, qint64 pid, std::optional<quint32> windowID) {
    std::optional<quint32> target;
    for (const platform::ScreenWindow &window : source.windows()) {
        if (!window.pid || *window.pid != pid) continue;
        if (!target || (windowID && window.id == *windowID)) target = window.id;
    }
    if (target) source.requestActivation(*target);
}

// A source let go from inside its own answer goes once that call has returned.
void releaseLater(std::unique_ptr<ScrollingFrameSource> source) {
    if (source) QTimer::singleShot(0, qApp, [held = std::shared_ptr<ScrollingFrameSource>(std::move(source))] {});
}

// --- Windows ---------------------------------------------------------------

// The blue ring just outside the region; clicks go through it.
class ScrollBorder : public QWidget {
  public:
    explicit ScrollBorder(const QRect &region)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        platform::keepAbove(this, platform::AboveKeyboard::none);
        setGeometry(region.adjusted(-2, -2, 2, 2));
        // Only the ring is a window: the region itself stays uncovered, also
        // without a compositing manager. A Wayland surface takes the mask for
        // input only, so the inside is painted clear as well: the frames of a
        // desktop's cast hold this window.
        setAttribute(Qt::WA_TranslucentBackground);
        setMask(ring());
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        for (const QRect &r : ring()) painter.fillRect(r, QColor(10, 132, 255));
    }

  private:
    QRegion ring() const { return QRegion(rect()) - QRegion(rect().adjusted(2, 2, -2, -2)); }
};

class ScrollPanel : public QWidget {
  public:
    explicit ScrollPanel(ScrollingSession &session)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus), session_(session) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(capture(CaptureUIKey::scroll_title));
        // Beside the area and above the others. It takes the keyboard (Esc)
        // only when clicked while the capture waits on the desktop: later the
        // window being scrolled keeps it, as its look changes without it.
        platform::keepAbove(this, platform::AboveKeyboard::none);
        setFixedSize(540, 244);
        setFont(AppFonts::Points::body());
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(10);

        auto *header = new QHBoxLayout;
        dot_ = new QLabel(this);
        dot_->setFixedSize(7, 7);
        header->addWidget(dot_);
        title_ = makeLabel(QString(), AppFonts::points(12, QFont::DemiBold), this);
        title_->setObjectName(QStringLiteral("scroll.status"));
        header->addWidget(title_);
        header->addStretch();
        modes_ = new QButtonGroup(this);
        auto *manual = new QPushButton(capture(CaptureUIKey::scroll_manual), this);
        auto *automatic = new QPushButton(capture(CaptureUIKey::scroll_auto), this);
        manual->setObjectName(QStringLiteral("scroll.manual"));
        automatic->setObjectName(QStringLiteral("scroll.automatic"));
        for (QPushButton *b : {manual, automatic}) {
            b->setCheckable(true);
            b->setFocusPolicy(Qt::NoFocus);
            header->addWidget(b);
        }
        modes_->addButton(manual, 0);
        modes_->addButton(automatic, 1);
        connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { session_.setAutomatic(id == 1); });
        counter_ = makeLabel(QString(), AppFonts::captionCode(), this, {TextTone::secondary});
        counter_->setObjectName(QStringLiteral("scroll.counter"));
        header->addWidget(counter_);
        layout->addLayout(header);

        message_ = makeLabel(QString(), AppFonts::Points::caption(), this, {TextTone::primary, true});
        message_->setObjectName(QStringLiteral("scroll.message"));
        message_->setMinimumHeight(56);
        message_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        layout->addWidget(message_, 1);

        auto *commands = new QHBoxLayout;
        commands->setSpacing(8);
        reselect_ = button(capture(CaptureUIKey::scroll_reselect), "scroll.reselect", [this] { session_.reselect(); });
        reselect_->setToolTip(capture(CaptureUIKey::scroll_reselectHelp));
        commands->addWidget(reselect_);
        commands->addStretch();
        cancel_ = button(capture(CaptureUIKey::scroll_cancel), "scroll.cancel", [this] { session_.cancel(); });
        commands->addWidget(cancel_);
        pause_ = button(QString(), "scroll.pause", [this] { session_.pauseButtonAction(); });
        commands->addWidget(pause_);
        finish_ = button(capture(CaptureUIKey::scroll_finish), "scroll.finish", [this] { session_.finish(); });
        finish_->setDefault(true);
        commands->addWidget(finish_);
        layout->addLayout(commands);
        footer_ = makeLabel(QString(), AppFonts::Points::caption(), this, {TextTone::secondary, true});
        layout->addWidget(footer_);
        refresh();
    }

    void refresh() {
        const QColor color = session_.needsAdjustment() ? QColor(230, 126, 34)
                             : session_.paused()        ? WorkspaceTheme::current(ThemeColor::secondaryText)
                                                        : WorkspaceTheme::current(ThemeColor::accent);
        dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(color.name()));
        title_->setText(session_.statusTitle());
        modes_->button(session_.automatic() ? 1 : 0)->setChecked(true);
        // No automatic scrolling where nothing may scroll for the user (the
        // footer says so); a desktop may allow it a moment after the start.
        const bool scrolls = session_.scrollsForUser();
        for (QAbstractButton *b : modes_->buttons()) b->setVisible(scrolls);
        for (QAbstractButton *b : modes_->buttons()) b->setEnabled(!session_.finishing());
        counter_->setText(L10n::count(CaptureUIKey::scroll_count, session_.frames(),
                                      {QString::number(session_.frames()), QString::number(session_.height())}));
        message_->setText(session_.message());
        for (QPushButton *b : {reselect_, cancel_, pause_, finish_}) b->setEnabled(!session_.finishing());
        pause_->setText(session_.pauseButtonTitle());
        // Nothing to pause while the source gets ready; Cancel ends that wait.
        pause_->setEnabled(!session_.finishing() && !session_.preparing());
        finish_->setEnabled(!session_.finishing() && session_.frames() > 0);
        // Where the desktop asks first, what it asks and what its answer was.
        const platform::ScreenSource &screen = session_.screenSource();
        const CaptureUIKey unavailable =
            screen.offers(platform::ScreenCapability::scrollingAsked)      ? CaptureUIKey::scroll_autoAsking
            : screen.offers(platform::ScreenCapability::scrollingDeclined) ? CaptureUIKey::scroll_autoDeclined
                                                                           : CaptureUIKey::scroll_autoWayland;
        footer_->setText(
            !session_.scrollsForUser()
                ? capture(CaptureUIKey::scroll_manualFooter) + QLatin1Char(' ') + capture(unavailable)
                : capture(session_.automatic() ? CaptureUIKey::scroll_autoFooter : CaptureUIKey::scroll_manualFooter));
    }

  protected:
    // The close box cancels the capture; the session closes the panel itself.
    void closeEvent(QCloseEvent *event) override {
        event->ignore();
        QTimer::singleShot(0, &session_, [session = QPointer<ScrollingSession>(&session_)] {
            if (session) session->cancel();
        });
    }

  private:
    template <typename F> QPushButton *button(const QString &text, const char *name, F action) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, action);
        return b;
    }

    ScrollingSession &session_;
    QLabel *dot_, *title_, *counter_, *message_, *footer_;
    QButtonGroup *modes_;
    QPushButton *reselect_, *cancel_, *pause_, *finish_;
};

// Below, above, right, left of the region, else the visible area's top-right
// corner. Where the frames hold every window on the screen (a desktop
// portal's cast), a panel over the region would be in them: before that
// corner, the four sides once more, slid along their edge to fit.
QPoint panelOrigin(const QRect &region, const QSize &panel, const QRect &visible, bool framesShowPanel) {
    const int pw = panel.width(), ph = panel.height();
    const QPoint tries[] = {
        {region.left(), region.bottom() + 1 + 8},
        {region.left(), region.top() - ph - 8},
        {region.right() + 1 + 8, region.top()},
        {region.left() - pw - 8, region.top()},
    };
    for (const QPoint &origin : tries)
        if (visible.contains(QRect(origin, panel))) return origin;
    if (framesShowPanel) {
        const auto slideX = [&](int y) {
            return QPoint(std::clamp(region.left(), visible.left(), std::max(visible.left(), visible.right() + 1 - pw)),
                          y);
        };
        const auto slideY = [&](int x) {
            return QPoint(x,
                          std::clamp(region.top(), visible.top(), std::max(visible.top(), visible.bottom() + 1 - ph)));
        };
        for (const QPoint &origin :
             {slideX(tries[0].y()), slideX(tries[1].y()), slideY(tries[2].x()), slideY(tries[3].x())})
            if (visible.contains(QRect(origin, panel)) && !QRect(origin, panel).intersects(region)) return origin;
    }
    return {std::max(visible.left(), visible.right() + 1 - pw - 12), std::max(visible.top(), visible.top() + 12)};
}

} // namespace

// --- Errors and the frame source --------------------------------------------

ScrollingCaptureError::ScrollingCaptureError(Case c)
    : Error(QStringLiteral("scrolling-capture"), int(c), QStringLiteral("scrolling capture")) {}

std::optional<QString> ScrollingCaptureError::errorDescription() const {
    switch (code()) {
    case displayChanged:
        return capture(CaptureUIKey::scroll_displayChanged);
    case screenCastFailed:
        return capture(CaptureUIKey::scroll_castFailed);
    case screenCastMissing:
        return capture(CaptureUIKey::scroll_castMissing);
    case screenCastRefused:
        return capture(CaptureUIKey::scroll_castRefused);
    case screenCastNoAnswer:
        return capture(CaptureUIKey::scroll_castNoAnswer);
    case pipeWireMissing:
        return capture(CaptureUIKey::scroll_noPipeWire);
    default:
        return capture(CaptureUIKey::scroll_invalidSelection);
    }
}

ScreenRegionSource::ScreenRegionSource(platform::ScreenSource &source, QScreen *screen, const QRect &rect,
                                       std::optional<quint32> windowID)
    : source_(source), windowID_(windowID), rect_(rect) {
    if (!screen) throw ScrollingCaptureError(ScrollingCaptureError::displayChanged);
    screenName_ = screen->name();
    originalGeometry_ = screen->geometry();
    originalScale_ = screen->devicePixelRatio();
}

QImage ScreenRegionSource::capture() {
    QScreen *screen = nullptr;
    for (QScreen *candidate : QGuiApplication::screens())
        if (candidate->name() == screenName_) screen = candidate;
    if (!screen || screen->geometry() != originalGeometry_ || screen->devicePixelRatio() != originalScale_)
        throw ScrollingCaptureError(ScrollingCaptureError::displayChanged);
    const QRect global = rect_.translated(originalGeometry_.topLeft());
    const QRect pixels(QPoint(int(global.x() * originalScale_), int(global.y() * originalScale_)),
                       QSize(int(rect_.width() * originalScale_), int(rect_.height() * originalScale_)));
    QImage image = windowPixels(pixels);
    if (image.isNull()) image = source_.grab(pixels);
    if (image.width() < 1 || image.height() < 1) throw ScrollingCaptureError(ScrollingCaptureError::invalidRegion);
    return image;
}

bool ScreenRegionSource::holdsWindowsAbove() const {
    return !windowID_ || !source_.compositingManagerRunning();
}

QImage ScreenRegionSource::windowPixels(const QRect &pixels) const {
    platform::ScreenSource &screen = source_;
    if (!windowID_ || !screen.compositingManagerRunning()) return {};
    for (const platform::ScreenWindow &window : screen.windows()) {
        if (window.id != *windowID_) continue;
        if (!window.frame.contains(pixels)) return {};
        const QImage whole = screen.windowImage(window.id, window.frame.size());
        return whole.isNull() ? QImage() : whole.copy(pixels.translated(-window.frame.topLeft()));
    }
    return {};
}

// --- Driver -----------------------------------------------------------------

AutomaticScrollDriver::AutomaticScrollDriver(platform::ScreenSource &screen, qint64 pid, const QRect &globalRect,
                                             std::optional<quint32> windowID)
    : readSurfaces([&screen] { return desktopSurfaces(screen); }),
      readFrontPID([&screen] { return frontProcess(screen); }),
      postWheel([this, &screen](const QPoint &point, int notches, Qt::KeyboardModifiers modifiers) {
          return screen.scrollDown(point, notches, restPoint, modifiers);
      }),
      turnsBack([&screen] { return screen.offers(platform::ScreenCapability::scrollBack); }), screen_(screen),
      pid_(pid), point_(globalRect.center()), region_(globalRect),
      step_(int(std::clamp(0.18 * globalRect.height(), 8.0, 120.0))), lock_{windowID, std::nullopt} {}

namespace {
// The steps' distances as one mean per click, and the rows either way the
// clicks since a join may be off it: none where a step went more than a
// toolkit's rounding off the mean (a wheel that speeds up).
struct WheelMean {
    double perClick = 0;
    int slack = 0;
};
constexpr int kMostSlack = 4;
// Rows a click may round either way, turned back as against forward.
constexpr int kBackRounding = 4;

// The steps measured, by their clicks: the most and the least such a step
// moved, and all of them together. Steps that all went whole pixels a click
// may hide a fraction as long as it adds up to less than a row over them
// (47.19 pixels truncated goes 47, 94, 141, 188, 235 and then 283): the move
// is taken as exact only for clicks few against them, where such a fraction
// adds up to an eighth of a row at most, and else within a row either way.
// Once a step shows the fraction, the mean is what all the steps moved over
// all their clicks, which settles on it.
struct Measured {
    const std::map<int, int> &most, &least;
    int clicks = 0, moved = 0;
    const std::map<int, std::map<int, int>> *moves = nullptr; // by clicks: each move, how often
};

std::optional<WheelMean> wheelMean(const Measured &steps, int clicksSinceJoin);

// Steps of as many clicks as the move asks for went within two rows of each
// other: a wheel whose first click goes less far than the rest (a word
// processor's 48 pixels, then 104 for two) is no single distance a click, but
// its steps of one size repeat.
std::optional<WheelMean> sameClicksMean(const Measured &steps, int clicksSinceJoin) {
    const auto least = steps.least.find(clicksSinceJoin);
    const auto most = steps.most.find(clicksSinceJoin);
    if (least == steps.least.end() || most == steps.most.end() || most->second - least->second > 2) return std::nullopt;
    return WheelMean{(most->second + least->second) / 2.0 / clicksSinceJoin,
                     1 + (most->second - least->second + 1) / 2};
}

// Steps of as many clicks went a few rows apart, most of them as far: a
// program that places its view on a grid of rows (a word processor's 8
// pixels goes 104 for two clicks, now and then 112). The move most such
// steps went, within as far as any went from it: a tenth of the move, 8
// rows at most, so that the frame's own rows decide within that range.
std::optional<WheelMean> commonMove(const Measured &steps, int clicksSinceJoin) {
    if (!steps.moves) return std::nullopt;
    const auto seen = steps.moves->find(clicksSinceJoin);
    if (seen == steps.moves->end() || seen->second.empty()) return std::nullopt;
    const auto &moves = seen->second;
    // Of the moves seen most often, the one nearest the middle of them all.
    const int least = moves.begin()->first, most = moves.rbegin()->first;
    auto common = moves.begin();
    for (auto m = moves.begin(); m != moves.end(); ++m)
        if (m->second > common->second ||
            (m->second == common->second &&
             std::abs(2 * m->first - least - most) < std::abs(2 * common->first - least - most)))
            common = m;
    const int move = common->first;
    const int spread = std::max(move - least, most - move);
    constexpr int kMostGrid = 8;
    if (move <= 0 || spread > kMostGrid || 10 * spread > move) return std::nullopt;
    return WheelMean{double(move) / clicksSinceJoin, std::max(1, spread)};
}

std::optional<WheelMean> wheelMeanOrSameClicks(const Measured &steps, int clicksSinceJoin) {
    if (std::optional<WheelMean> wheel = wheelMean(steps, clicksSinceJoin)) return wheel;
    if (std::optional<WheelMean> wheel = sameClicksMean(steps, clicksSinceJoin)) return wheel;
    return commonMove(steps, clicksSinceJoin);
}

std::optional<WheelMean> wheelMean(const Measured &steps, int clicksSinceJoin) {
    if (steps.most.empty() || steps.clicks <= 0) return std::nullopt;
    const auto &[clicks, moved] = *steps.most.begin();
    const auto even = [&](int perClick) {
        return std::all_of(steps.most.begin(), steps.most.end(),
                           [&](const auto &m) { return m.second == m.first * perClick; }) &&
               std::all_of(steps.least.begin(), steps.least.end(),
                           [&](const auto &m) { return m.second == m.first * perClick; });
    };
    if (moved % clicks == 0 && even(moved / clicks))
        return WheelMean{double(moved / clicks), 8 * clicksSinceJoin <= steps.clicks ? 0 : 1};
    const double mean = double(steps.moved) / steps.clicks;
    double spread = 0; // per click
    for (const std::map<int, int> *by : {&steps.most, &steps.least})
        for (const auto &[n, m] : *by) {
            if (std::abs(m - n * mean) > 2.0) return std::nullopt;
            spread = std::max(spread, std::abs(m - n * mean) / n);
        }
    const int slack = int(std::ceil(1.0 + clicksSinceJoin * spread));
    if (slack > kMostSlack) return std::nullopt;
    return WheelMean{mean, slack};
}
} // namespace

std::optional<int> AutomaticScrollDriver::expectedMove() const {
    if (accelerates_ || metTheEnd_ || drawsLate_) return std::nullopt;
    // Turned back as many clicks as went forward: no move, or the few rows
    // uneven clicks leave between the two ways.
    if (clicksSinceJoin_ == 0 && backSpread_ > 0) return backSpread_ / 2;
    if (clicksSinceJoin_ <= 0 || movedBy_.empty()) return std::nullopt;
    const std::optional<WheelMean> wheel =
        wheelMeanOrSameClicks({movedBy_, leastBy_, measuredClicks_, measuredMoved_, &movesBy_}, clicksSinceJoin_);
    if (!wheel) return std::nullopt;
    // Steps sent after a step back that nothing joined since go on from
    // where it left the view: its few rows, and the clicks on top.
    return int(std::lround(clicksSinceJoin_ * wheel->perClick)) + backSpread_ / 2;
}

int AutomaticScrollDriver::expectedMoveSlack() const {
    if (!expectedMove()) return 0;
    const int leftOver = backSpread_ - backSpread_ / 2;
    if (clicksSinceJoin_ == 0 && backSpread_ > 0) return leftOver;
    return wheelMeanOrSameClicks({movedBy_, leastBy_, measuredClicks_, measuredMoved_, &movesBy_}, clicksSinceJoin_)
               ->slack +
           leftOver;
}

void AutomaticScrollDriver::noteBackWhereJoined() {
    if (clicksSinceJoin_ == 0) backSpread_ = 0;
}

int AutomaticScrollDriver::leastOverlap() const {
    return overlap_ > 0 ? overlap_ : ScrollStitcher::overlapRows(frameHeight_);
}

void AutomaticScrollDriver::noteProgress(int stitchedHeight, int frameHeight, int fixedRows, int overlap) {
    if (overlap > 0) overlap_ = overlap;
    // The image grew since the step: the steps before it are in the image,
    // and so is what a step back left.
    if (stitchedHeight > heightAtStep_) {
        clicksSinceJoin_ = 0;
        backSpread_ = 0;
    }
    // The click with Shift joined: it moved the content down, within the
    // region. The steps from now on hold Shift, measured afresh.
    if (shift_ == Shift::sent && sentClicks_ > 0 && stitchedHeight > heightAtStep_) {
        shift_ = Shift::kept;
        forgetWheel();
    }
    if (sentClicks_ > 0 && stitchedHeight > heightAtStep_)
        fixedSeen_[std::size_t(fixedJoins_++ % int(fixedSeen_.size()))] = std::max(0, fixedRows);
    if (sentClicks_ > 0 && !pixelsPerClick_) emptySteps_ = stitchedHeight > heightAtStep_ ? 0 : emptySteps_ + 1;
    if (sentClicks_ > 0 && pixelsPerClick_) unshownSteps_ = stitchedHeight > heightAtStep_ ? 0 : unshownSteps_ + 1;
    if (sentClicks_ > 0 && stitchedHeight > heightAtStep_) {
        const int moved = stitchedHeight - heightAtStep_;
        const bool caughtUp = catchesUp(moved);
        metTheEnd_ = !caughtUp && moved < leastMove(sentClicks_);
        // Two steps in a row as short, each as far per click: the wheel goes
        // less far now (it slows down), and is measured afresh from this step.
        if (metTheEnd_ && short_ && short_->step == stepsSent_ - 1 && !accelerates_ && !apart_ &&
            std::abs(double(moved) / sentClicks_ - double(short_->moved) / short_->clicks) <=
                0.15 * double(moved) / sentClicks_ + 1) {
            forgetMoves();
            metTheEnd_ = false;
        }
        notePace(stitchedHeight);
        // The step that sent the clicks apart went as they went together.
        if (!caughtUp && (!apart_ || stepsSent_ > apartSince_)) {
            int &most = movedBy_[sentClicks_];
            most = std::max(most, moved);
            if (!metTheEnd_) {
                const auto least = leastBy_.try_emplace(sentClicks_, moved).first;
                least->second = std::min(least->second, moved);
                measuredClicks_ += sentClicks_;
                measuredMoved_ += moved;
                ++movesBy_[sentClicks_][moved];
            }
        }
        // A step that met the end says nothing of the wheel, nor one that
        // made up for a short step.
        if (!metTheEnd_ && !caughtUp) pixelsPerClick_ = double(moved) / sentClicks_;
        if (caughtUp) drawsLate_ = true;
        if (metTheEnd_)
            short_ = Short{stepsSent_, sentClicks_, moved};
        else
            short_.reset();
        // It joined: the step after a step back is over, and three steps at
        // the limit that joined lift it by a click.
        nextLimit_.reset();
        // Turned back for a step whose clicks would have left the overlap
        // at this wheel's even pace: the frame was refused for what it
        // held, not for its distance, and the steps go back to those clicks
        // at once. Refused twice with as many, they stay a click short.
        frameHeight_ = frameHeight;
        if (backedClicks_ && !metTheEnd_ && pixelsPerClick_ && frameHeight > 0 && evenWheel() &&
            overshotWith_[*backedClicks_] < 2 && *backedClicks_ * *pixelsPerClick_ <= reach())
            clickLimit_ = *backedClicks_;
        // Any wheel that goes as far for as many clicks: turned back for what
        // the frames held, the steps go back to the most clicks turned back
        // since the last join (a smaller step after it may have been turned
        // back too), or they would stay short of them for good.
        if (const int backed = std::exchange(mostBacked_, 0); backed > 0 && !metTheEnd_ && !accelerates_ && !apart_ &&
                                                              clickLimit_ && *clickLimit_ < backed &&
                                                              joinedWithin(backed))
            clickLimit_ = backed;
        backedClicks_.reset();
        backSpread_ = 0;
        backsAgain_ = 0;
        beforeBack_.reset();
        if (clickLimit_ && sentClicks_ >= *clickLimit_ && (!ceiling_ || *clickLimit_ < *ceiling_) &&
            ++stepsAtLimit_ >= 3) {
            ++*clickLimit_;
            stepsAtLimit_ = 0;
        }
    }
    stitchedHeight_ = stitchedHeight;
    frameHeight_ = frameHeight;
}

void AutomaticScrollDriver::notePace(int stitchedHeight) {
    const int moved = stitchedHeight - heightAtStep_;
    if (moved > 0) {
        clicksSinceJoin_ = 0;
        backSpread_ = 0;
    }
    shownHeight_ = std::max(shownHeight_, stitchedHeight);
    if (accelerates_ || sentClicks_ <= 0 || moved <= 0 || judged_ == stepsSent_) return;
    judged_ = stepsSent_;
    // Further per click only for what the short step before it left.
    if (catchesUp(moved)) return;
    const double perClick = double(moved) / sentClicks_;
    const double least = leastPerClick_.value_or(perClick);
    // A short step tells nothing of the least a click goes.
    if (moved >= leastMove(sentClicks_)) leastPerClick_ = std::min(least, perClick);
    if (apart_ && !apartShown_ && stepsSent_ > apartSince_ && sentClicks_ >= 2) {
        // Apart, each click went as far as one click alone: the wheel goes
        // even now, with no rest. Else it counts its clicks wherever they come.
        if (perClick <= 1.3 * least + 2) {
            apartShown_ = true;
        } else {
            apart_ = false;
            accelerates_ = true;
        }
        return;
    }
    // As many clicks as before or more, and each went well further than the
    // last step's and than any step of as many clicks or fewer went: a word
    // processor's one click from where a step back left its view goes a
    // grid row short (40 for 48), and its next two clicks no further than
    // two went before (112), which is no faster wheel.
    if (!pixelsPerClick_ || movedBy_.empty() || sentClicks_ < movedBy_.begin()->first) return;
    double usual = *pixelsPerClick_;
    for (const auto &[n, most] : movedBy_)
        if (n <= sentClicks_) usual = std::max(usual, double(most) / n);
    if (perClick <= 1.3 * usual + 2) return;
    if (apart_) {
        // It speeds up with its clicks apart too: rests between steps instead.
        apart_ = false;
        accelerates_ = true;
        return;
    }
    // Clicks apart from the next step on, resting until a step shows that
    // they go even so: what the wheel did so far says nothing of it then.
    apart_ = true;
    apartSince_ = stepsSent_;
    forgetMoves();
}

double AutomaticScrollDriver::leastMove(int clicks) const {
    // A wheel never goes less far for more clicks. A few rows of slack for
    // each share (a toolkit's fractional click rounds), and a sixth of a
    // click: a view on a grid of rows lands a row short of the first such
    // step as often as a row past it. A line less than its clicks falls short.
    double least = 0;
    for (const auto &[n, most] : movedBy_) {
        if (n > clicks) break;
        const auto seen = leastBy_.find(n);
        const int floor = seen != leastBy_.end() ? seen->second : most;
        const double share = double(clicks) / n;
        least = std::max(least, floor * share - 3 - share - floor / (6.0 * n));
    }
    return least;
}

bool AutomaticScrollDriver::catchesUp(int moved) const {
    if (!short_ || short_->step != stepsSent_ - 1 || accelerates_ || apart_ || !pixelsPerClick_) return false;
    const auto usual = [this](int clicks) {
        const auto seen = leastBy_.find(clicks);
        return seen != leastBy_.end() ? double(seen->second) : clicks * *pixelsPerClick_;
    };
    // Within a row a click and a quarter of one click's distance: where the
    // program places its view on a grid of rows, the two land on it apart.
    const double slack = 3 + short_->clicks + sentClicks_ + 0.25 * *pixelsPerClick_;
    return moved > usual(sentClicks_) + slack &&
           std::abs(short_->moved + moved - usual(short_->clicks) - usual(sentClicks_)) <= slack;
}

bool AutomaticScrollDriver::fallingShort() const {
    if (!learnsClickDistance || sentClicks_ <= 0 || accelerates_ || apart_) return false;
    const int moved = shownHeight_ - heightAtStep_;
    return moved > 0 && moved < leastMove(sentClicks_);
}

bool AutomaticScrollDriver::evenWheel() const {
    // Two click counts at least: one says nothing of how the distance grows.
    if (accelerates_ || movedBy_.size() < 2) return false;
    const auto &[clicks, moved] = *movedBy_.begin();
    const double perClick = double(moved) / clicks;
    return std::all_of(movedBy_.begin(), movedBy_.end(), [&](const auto &entry) {
        return std::abs(entry.second - entry.first * perClick) <= 3 + entry.first;
    });
}

bool AutomaticScrollDriver::turn(int clicks) {
    const Qt::KeyboardModifiers held =
        shift_ == Shift::due || shift_ == Shift::sent || shift_ == Shift::kept ? Qt::ShiftModifier : Qt::NoModifier;
    if (!apart_) return postWheel(point_, clicks, held);
    // Beside the point, within the locked window and the region.
    const QRect within = lock_.target ? region_.intersected(lock_.target->bounds.toAlignedRect()) : region_;
    const QPoint beside =
        within.contains(point_ + QPoint(kApart, 0)) ? point_ + QPoint(kApart, 0) : point_ - QPoint(kApart, 0);
    for (int k = 0; k < std::abs(clicks); ++k) {
        if (!postWheel(std::exchange(offset_, !offset_) ? beside : point_, clicks < 0 ? -1 : 1, held)) return false;
    }
    return true;
}

double AutomaticScrollDriver::reach() const {
    // The fixed bars the last joins showed: the least of them, so that rows
    // of content alike in two frames (a blank margin) count as bars at one
    // join only.
    const int fixed = fixedRows();
    const double moving = std::max(1, frameHeight_ - fixed);
    // What stays of the frame is the overlap the stitcher needs and room
    // for short fixed bars: a fifth of the frame, 90 rows at least.
    const double frameReach = frameHeight_ - std::max(90.0, 0.2 * frameHeight_);
    // Where the bars are taller, what stays of the part between them is the
    // overlap the stitcher joins by with half as much again to spare, and
    // 15 % of that part at least: clicks that go a few pixels further, a bar
    // a row taller than it looked.
    const double least = leastOverlap();
    const double movingReach = moving - std::max(1.5 * least, 0.15 * moving);
    const double out = std::max(std::min(frameReach, movingReach), std::min(double(step_), moving / 2));
    // The rows under a tip stay in the next frame, where the stitcher takes
    // them from.
    return tipReach_ ? std::min(out, double(*tipReach_)) : out;
}

void AutomaticScrollDriver::noteTip(std::optional<int> reach) {
    // A tip once is no tip at every step: three joins without one lift it.
    if (reach) {
        tipReach_ = *reach;
        joinsWithoutTip_ = 0;
    } else if (tipReach_ && ++joinsWithoutTip_ >= 3) {
        tipReach_.reset();
    }
}

int AutomaticScrollDriver::clicks() const {
    // A first click some toolkits take only as the wheel's starting point
    // (GTK's smooth scrolling): a retry of a step that showed nothing turns more.
    int n = emptySteps_ > 0 ? 3 : 1;
    if (!learnsClickDistance) {
        n = std::max(1, int(std::lround(step_ / 50.0)));
    } else if (pixelsPerClick_ && frameHeight_ > 0) {
        n = std::clamp(int(reach() / *pixelsPerClick_), 1, 60);
        // At most twice the clicks of the last step that moved: a wheel that
        // speeds up goes further per click with more of them.
        if (sentClicks_ > 0) n = std::min(n, 2 * sentClicks_ + 1);
    }
    if (clickLimit_) n = std::min(n, *clickLimit_);
    if (nextLimit_) n = std::min(n, *nextLimit_);
    return n;
}

int AutomaticScrollDriver::fixedRows() const {
    const int joins = std::min(fixedJoins_, int(fixedSeen_.size()));
    return joins > 0 ? *std::min_element(fixedSeen_.begin(), fixedSeen_.begin() + joins) : refusedFixed_;
}

bool AutomaticScrollDriver::clickMayPassTheOverlap() const {
    // Only what a click was seen to move tells: a frame refused after an
    // unmeasured click may have been refused for what it held.
    if (!pixelsPerClick_ || frameHeight_ <= 0) return false;
    if (*pixelsPerClick_ >= 0.8 * frameHeight_) return true;
    // Under tall fixed bars what counts is the part between them, which must
    // keep the overlap the stitcher joins by.
    const int fixed = fixedRows();
    return fixed > 0 && *pixelsPerClick_ + leastOverlap() > frameHeight_ - fixed;
}

CaptureUIKey AutomaticScrollDriver::clickTooFarKey() const {
    // A click seen to pass every row that moved is taken as one past the
    // area (that is all the frames tell), which is only so where little of
    // the area stands still: under tall fixed rows it went past the few
    // rows that move, short of the area's height.
    if (!pixelsPerClick_ || frameHeight_ <= 0 || (*pixelsPerClick_ >= frameHeight_ && fixedRows() * 5 <= frameHeight_))
        return CaptureUIKey::scroll_clickTooFar;
    return CaptureUIKey::scroll_clickLeavesTooLittle;
}

void AutomaticScrollDriver::noteClickMoved(int pixels, int fixedRows) {
    if (pixels > 0 && !pixelsPerClick_) pixelsPerClick_ = pixels;
    if (pixels > 0) refusedFixed_ = std::max(0, fixedRows);
}

std::optional<QRect> AutomaticScrollDriver::windowBounds() const {
    if (!lock_.target || !seesWindows) return std::nullopt;
    return lock_.target->bounds.toAlignedRect();
}

bool AutomaticScrollDriver::shiftMayHelp() const {
    return shift_ == Shift::untried && sentClicks_ == 1 && learnsClickDistance && clickMayPassTheOverlap() &&
           turnsBack && turnsBack() && screen_.offers(platform::ScreenCapability::scrollWithModifiers);
}

void AutomaticScrollDriver::forgetMoves() {
    backSpread_ = 0;
    movedBy_.clear();
    leastBy_.clear();
    movesBy_.clear();
    measuredClicks_ = measuredMoved_ = 0;
    short_.reset();
    overshotWith_.clear();
    mostBacked_ = 0;
    clickLimit_.reset();
    nextLimit_.reset();
    ceiling_.reset();
    stepsAtLimit_ = 0;
}

void AutomaticScrollDriver::forgetWheel() {
    pixelsPerClick_.reset();
    forgetMoves();
    leastPerClick_.reset();
    backedClicks_.reset();
    metTheEnd_ = false;
}

bool AutomaticScrollDriver::drawnTogether() const {
    return unshownSteps_ > 0 && sentClicks_ > 0 && clicksSinceJoin_ > sentClicks_;
}

bool AutomaticScrollDriver::canStepBack() const {
    if (shiftMayHelp() || (shift_ == Shift::sent && sentClicks_ == 1)) return turnsBack && turnsBack();
    return (sentClicks_ > 1 || drawnTogether()) && turnsBack && turnsBack();
}

bool AutomaticScrollDriver::stepBack() {
    if (!canStepBack()) return false;
    beforeBack_ = BeforeBack{clickLimit_, nextLimit_, ceiling_, stepsAtLimit_, overshotWith_, shift_, sentClicks_};
    if (drawnTogether()) {
        // Each click back, and the steps stay as they were: none went too
        // far by itself.
        if (!turn(-clicksSinceJoin_)) return false;
        clicksSinceJoin_ = 0;
        sentClicks_ = 0;
        unshownSteps_ = 0;
        return true;
    }
    if (sentClicks_ == 1) {
        // The plain click back where it turned, and Shift tried next; or the
        // click with Shift back, which then stays refused.
        const bool plain = shift_ == Shift::untried;
        if (!turn(-1)) return false;
        shift_ = plain ? Shift::due : Shift::refused;
        clicksSinceJoin_ -= 1;
        sentClicks_ = 0;
        return true;
    }
    if (!turn(-sentClicks_)) return false;
    backedClicks_ = sentClicks_;
    // A toolkit that rounds each click to its rows goes as far back as it
    // went forward only on average: a click's rounding either way, and the
    // rows between the least and the most those clicks went.
    if (const auto most = movedBy_.find(sentClicks_), least = leastBy_.find(sentClicks_);
        most != movedBy_.end() && least != leastBy_.end() && !accelerates_ && !apart_)
        backSpread_ = most->second - least->second + kBackRounding;
    else
        backSpread_ = 0;
    mostBacked_ = std::max(mostBacked_, sentClicks_);
    // Never again so many clicks, and the next step well short of them; the
    // steps after it grow back up to the limit.
    clickLimit_ = std::max(1, sentClicks_ - 1);
    stepsAtLimit_ = 0;
    // Twice too far with as many clicks: a wheel that speeds up, not a jump.
    // Not where as many clicks joined within the overlap before.
    if (++overshotWith_[sentClicks_] >= 2 && !joinedWithin(sentClicks_))
        ceiling_ = std::min(ceiling_.value_or(*clickLimit_), *clickLimit_);
    nextLimit_ = std::max(1, sentClicks_ / 2);
    clicksSinceJoin_ -= sentClicks_;
    sentClicks_ = 0;
    return true;
}

bool AutomaticScrollDriver::joinedWithin(int clicks) const {
    const auto most = movedBy_.find(clicks);
    return most != movedBy_.end() && frameHeight_ > 0 && most->second <= reach();
}

bool AutomaticScrollDriver::canLookBack() const {
    return sentClicks_ == 1 && pixelsPerClick_ && !clickMayPassTheOverlap() &&
           (shift_ == Shift::untried || shift_ == Shift::kept) && turnsBack && turnsBack();
}

bool AutomaticScrollDriver::lookBack() {
    if (!canLookBack() || !turn(-1)) return false;
    beforeBack_ = BeforeBack{clickLimit_, nextLimit_, ceiling_, stepsAtLimit_, overshotWith_, shift_, 1};
    clicksSinceJoin_ -= 1;
    sentClicks_ = 0;
    return true;
}

void AutomaticScrollDriver::takenAgain() {
    const std::optional<BeforeBack> before = std::exchange(beforeBack_, std::nullopt);
    if (!before) return;
    clickLimit_ = before->clickLimit;
    ceiling_ = before->ceiling;
    stepsAtLimit_ = before->stepsAtLimit;
    overshotWith_ = before->overshotWith;
    shift_ = before->shift;
    // The same clicks again, no more: what they move is measured as they join.
    nextLimit_ = before->clicks > 0 ? std::optional<int>(before->clicks) : before->nextLimit;
    backedClicks_.reset();
}

bool AutomaticScrollDriver::canStepBackAgain() const {
    return backedClicks_ && sentClicks_ == 0 && backsAgain_ < 3 && !accelerates_ && !apart_ && evenWheel() &&
           turnsBack && turnsBack();
}

bool AutomaticScrollDriver::stepBackAgain() {
    if (!canStepBackAgain() || !turn(-*backedClicks_)) return false;
    ++backsAgain_;
    clicksSinceJoin_ -= *backedClicks_;
    return true;
}

std::optional<ScrollWindowTarget> AutomaticScrollDriver::currentTarget(const std::vector<Surface> &surfaces) const {
    for (const Surface &surface : surfaces) {
        if (!surface.bounds.contains(point_)) continue;
        // The first window at the point decides: the source's, or a cover.
        if (surface.pid && *surface.pid == pid_) return ScrollWindowTarget{surface.id, QRectF(surface.bounds)};
        return std::nullopt;
    }
    return std::nullopt;
}

AutomaticScrollTargetLock::Status AutomaticScrollDriver::readiness() {
    if (!seesWindows) {
        // Nothing to check: the wheel turns over the region, whatever shows there.
        if (!lock_.target) lock_.target = ScrollWindowTarget{0, QRectF(region_)};
        return AutomaticScrollTargetLock::Status::ready;
    }
    return lock_.evaluate(readFrontPID(), pid_, currentTarget(readSurfaces()));
}

bool AutomaticScrollDriver::placePointer() {
    if (!seesWindows || screen_.offers(platform::ScreenCapability::pixelsThroughPortal)) return false;
    return postWheel(point_, 0, Qt::NoModifier);
}

std::optional<QString> AutomaticScrollDriver::scroll(const std::function<bool()> &stillWanted) {
    const auto status = readiness();
    if (status != AutomaticScrollTargetLock::Status::ready) return AutomaticScrollTargetLock::message(status);
    if (!stillWanted()) return std::nullopt;
    if (!lock_.target) return capture(CaptureUIKey::scroll_obscured);
    // A click with Shift that moved nothing, or left no overlap either: one
    // plain click goes past the area, and no step can be smaller.
    if (shift_ == Shift::sent && stitchedHeight_ <= heightAtStep_) shift_ = Shift::refused;
    if (shift_ == Shift::refused) return capture(clickTooFarKey());
    const int n = shift_ == Shift::due ? 1 : clicks();
    if (shift_ == Shift::due) shift_ = Shift::sent;
    if (!turn(n)) return capture(CaptureUIKey::scroll_dispatchFailed);
    ++stepsSent_;
    sentClicks_ = n;
    clicksSinceJoin_ += n;
    heightAtStep_ = shownHeight_ = stitchedHeight_;
    return std::nullopt;
}

namespace {
// Windows the user minimised where the compositor does not say so (GNOME
// tells a Wayland client nothing of it): drawn nowhere, the compositor
// leaves the frames they ask for unanswered, and Qt then takes them for
// unexposed. Hidden and shown again, they would come back unminimised. Read
// before the overlay covers the screen: under it every window is unexposed.
QList<QPointer<QWidget>> &unseenWindows() {
    static QList<QPointer<QWidget>> windows;
    return windows;
}

// Whether a window of ours had the keyboard as the capture began, before
// its overlay took it; unknown where no overlay came first.
std::optional<bool> &keyboardWasOursAtStart() {
    static std::optional<bool> ours;
    return ours;
}

} // namespace

void ScrollingSession::noteUnseenWindows() {
    unseenWindows().clear();
    // A capture's own windows (an overlay replaced, a running capture's
    // panel) say nothing of where the user was.
    const QWidget *active = QApplication::activeWindow();
    keyboardWasOursAtStart() = active && hiddenDuringCapture(active);
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowHandle() && !widget->windowHandle()->isExposed())
            unseenWindows().append(widget);
}

// --- Session ----------------------------------------------------------------

ScrollingSession *ScrollingSession::active() {
    return g_current;
}

bool ScrollingSession::scrollsForUser() const {
    return services_.screen.offers(platform::ScreenCapability::scrollAutomatically);
}

bool ScrollingSession::available(const platform::ScreenSource &screen) {
    return screen.available();
}

namespace {

// The frames of the region: the portal's screen cast where the screen comes
// through it (the remote desktop session's, where that shares the screen
// already), else the screen's (or the window's own) pixels.
std::unique_ptr<ScrollingFrameSource> makeRegionSource(platform::ScreenSource &source, QScreen *screen,
                                                       const QRect &rect, std::optional<quint32> windowID) {
    if (source.offers(platform::ScreenCapability::pixelsThroughPortal)) {
        if (!screen) throw ScrollingCaptureError(ScrollingCaptureError::displayChanged);
        return std::make_unique<CastRegionSource>(screen->geometry(), rect, QDBusConnection::sessionBus(),
                                                  platform::UserDefaults::standard(), &source);
    }
    return std::make_unique<ScreenRegionSource>(source, screen, rect, windowID);
}

} // namespace

ScrollingSession *ScrollingSession::start(Services services, QScreen *screen, const QRect &rect,
                                          std::optional<qint64> sourcePID, std::optional<quint32> windowID,
                                          bool automatic) {
    if (g_current) g_current->cancel();
    // A question the user dismissed last time is this capture's to ask again.
    platform::askScrollingAgain(services.screen);
    auto *session = new ScrollingSession(std::move(services), screen, rect, sourcePID, windowID, automatic);
    g_current = session;
    session->presentWindows();
    session->startLoop();
    return session;
}

ScrollingSession::ScrollingSession(Services services, QScreen *screen, const QRect &rect,
                                   std::optional<qint64> sourcePID, std::optional<quint32> windowID, bool automatic)
    : services_(std::move(services)), message_(capture(CaptureUIKey::scroll_preparingHint)),
      // Scrolling for the user needs synthetic input, which not every desktop offers.
      automatic_(automatic && services_.screen.offers(platform::ScreenCapability::scrollAutomatically)),
      wantsAutomatic_(automatic), stitcher_(std::make_shared<ScrollStitcher>(kMaxPixels, kMaxHeight)),
      pool_(std::make_unique<QThreadPool>()), screen_(screen), rect_(rect), windowID_(windowID) {
    // One thread: the stitcher's calls run one after another, in order.
    pool_->setMaxThreadCount(1);
    askTimer_.setSingleShot(true);
    askTimer_.callOnTimeout(this, [this] {
        if (ending_ || source_ || pendingSource_) return;
        refresh();
        prepareSource();
    });
    if (sourcePID && *sourcePID != QCoreApplication::applicationPid()) sourcePID_ = sourcePID;
    // Chosen once: a later switch of mode does not change what is recorded.
    if (services_.beginOperation)
        operation_ =
            services_.beginOperation(automatic ? AnalyticsAction::scrollAutomatic : AnalyticsAction::scrollManual,
                                     AnalyticsEntryPoint::unspecified);
}

ScrollingSession::~ScrollingSession() {
    if (g_current == this) g_current = nullptr;
    pool_->waitForDone();
}

QString ScrollingSession::statusTitle() const {
    if (finishing_) return capture(CaptureUIKey::scroll_generating);
    if (paused_) return capture(CaptureUIKey::scroll_paused);
    if (needsAdjustment_) return capture(CaptureUIKey::scroll_waitOverlap);
    if (frames_ > 0) return capture(CaptureUIKey::scroll_capturing);
    return capture(CaptureUIKey::scroll_preparing);
}

QString ScrollingSession::pauseButtonTitle() const {
    return capture(paused_ ? CaptureUIKey::scroll_resume : CaptureUIKey::scroll_pause);
}

void ScrollingSession::setMessage(const QString &text) {
    message_ = text;
    refresh();
}

void ScrollingSession::refresh() {
    if (auto *panel = static_cast<ScrollPanel *>(panel_.data())) panel->refresh();
    emit changed();
}

void ScrollingSession::presentWindows() {
    alerts_ = std::make_unique<AlertHold>();
    // Windows the window manager does not manage stay: the tray icon's is
    // embedded in the panel's tray, and once withdrawn it is not embedded
    // again. Minimised ones show nothing and stay minimised.
    QList<QPointer<QWidget>> shown;
    const QList<QPointer<QWidget>> unseen = std::exchange(unseenWindows(), {});
    keyboardWasOurs_ = std::exchange(keyboardWasOursAtStart(), std::nullopt).value_or(true);
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (hiddenDuringCapture(widget) && !unseen.contains(widget)) shown.append(widget);
    const QRect screenGeometry = screen_ ? screen_->geometry() : QRect();
    const QRect region = rect_.translated(screenGeometry.topLeft());
    // Where the compositor places windows itself, the ring would not sit
    // around the region but cover the screen, and be in every frame.
    const bool placed = services_.screen.offers(platform::ScreenCapability::placeFloatingWindows);
    if (placed) {
        auto *border = new ScrollBorder(region);
        border->show();
        border_ = border;
    }
    auto *panel = new ScrollPanel(*this);
    panel_ = panel;
    // A compositor that places the panel itself keeps it clear of the
    // windows it shows: ours, about to go, would push it aside, onto the
    // region (GNOME then puts it at the screen's top left). It maps once
    // they are gone.
    const bool placesItself = !platform::keepsAbove(panel);
    if (!services_.screen.offers(platform::ScreenCapability::placeWindows)) {
        // A window shown again is then a new window to the compositor,
        // which places it as it places new ones: the compositor is asked
        // first where each stands. One it does not show (parked in the
        // scratchpad, on a hidden workspace) stays as it is.
        QtConcurrent::run([] { return platform::compositorPlacementsOf(QCoreApplication::applicationPid()); }) |
            core::then(this, [this, shown, placesItself](const std::vector<platform::CompositorPlacement> &placements) {
                if (ending_) return;
                for (const QPointer<QWidget> &widget : shown) {
                    if (!widget || !widget->isVisible()) continue;
                    const auto placement =
                        std::find_if(placements.begin(), placements.end(), [&](const platform::CompositorPlacement &p) {
                            // Qt names the application after the title where they differ.
                            const QString title = widget->windowTitle();
                            return p.title == title || p.title.startsWith(title + QStringLiteral(" \u2014 "));
                        });
                    if (placement != placements.end() && !placement->shown) continue;
                    widget->hide();
                    hiddenWindows_.append(widget);
                    if (placement != placements.end() && placement->floating) hiddenPlacements_.push_back(*placement);
                }
                if (placesItself) showPanel();
            });
        if (!placesItself) showPanel();
    } else {
        for (const QPointer<QWidget> &widget : shown) {
            widget->hide();
            hiddenWindows_.append(widget);
        }
        showPanel();
    }
}

void ScrollingSession::showPanel() {
    QWidget *panel = panel_;
    if (!panel || ending_) return;
    const QRect screenGeometry = screen_ ? screen_->geometry() : QRect();
    const QRect region = rect_.translated(screenGeometry.topLeft());
    const QRect visible = screen_ ? screen_->availableGeometry() : region;
    // Placed by its frame: the window manager's title bar counts (the style's
    // estimate); a layer surface has none.
    const int titleBar = platform::keepsAbove(panel) ? 0 : panel->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const QPoint origin = panelOrigin(region, panel->size() + QSize(0, titleBar), visible,
                                      services_.screen.offers(platform::ScreenCapability::pixelsThroughPortal));
    panel->move(origin);
    // A compositor that focuses windows as they map (sway without a no_focus
    // rule for ours) gives the panel the keyboard of the window it had: the
    // window to be scrolled, drawn inactive then. It has it back as the panel
    // maps, or once the wait on the desktop whose Esc the panel reads is
    // over; no frame is joined until then.
    panelMapping_ = true;
    const QPointer<ScrollingSession> self(this);
    const int watch = ++panelWatch_; // a later showing's watch replaces this one
    platform::giveKeyboardBackAsItMaps(
        panel,
        [self, watch](bool given) {
            if (!self || watch != self->panelWatch_) return;
            self->panelMapping_ = false;
            if (!given) return;
            // The window redraws as active before a frame is joined.
            self->settleFrame_ = QImage();
            self->settleDeadline_ = uptime() + kSettleAfterKeyboardS;
        },
        [self] { return self && !self->ending_ && self->escapeWait_; });
    panel->show();
    // Over the panel's message, clear of its buttons: where the pointer waits
    // between two turns of the wheel.
    pointerRest_ = QRect(origin, panel->size()).center();
    if (driver_) driver_->restPoint = pointerRest_;
    // Shown while the capture waits on the desktop: Esc there ends the wait.
    if (escapeWait_) platform::setAboveKeyboard(panel, platform::AboveKeyboard::onClick);
    activationDeadline_ = uptime() + 2;
    activateSource();
}

void ScrollingSession::activateSource() {
    if (sourcePID_) activateWindowOf(services_.screen, *sourcePID_, windowID_);
}

void ScrollingSession::tearDown() {
    ending_ = true;
    ++loopGeneration_;
    // A cast still getting ready ends with the session (its portal session closed).
    releaseLater(std::move(pendingSource_));
    delete escapeWait_;
    // Off the screen at once, whenever the event loop gets to deleting them:
    // without a compositing manager they would be in the next capture's frames.
    for (QWidget *window : {panel_.data(), border_.data()})
        if (window) {
            window->hide();
            window->deleteLater();
        }
    orderForReturn(hiddenWindows_);
    for (const QPointer<QWidget> &widget : std::as_const(hiddenWindows_))
        showHiddenWindowAgain(*widget, keyboardWasOurs_, services_.screen);
    hiddenWindows_.clear();
    // Floating where they floated, once the compositor maps them again.
    for (const platform::CompositorPlacement &placement : std::exchange(hiddenPlacements_, {}))
        (void)QtConcurrent::run([placement] {
            (void)platform::restoreCompositorPlacement(QCoreApplication::applicationPid(), placement, 3000);
        });
    alerts_.reset();
    if (g_current == this) g_current = nullptr;
    emit changed();
    // Gone once the stitcher's last call has returned.
    QtConcurrent::run(pool_.get(), [] {}) | core::then(this, [this] { deleteLater(); });
}

void ScrollingSession::cancel() {
    if (ending_) return;
    if (const auto operation = std::exchange(operation_, nullptr))
        operation->finish(AnalyticsResult::cancelled, AnalyticsError::none);
    tearDown();
}

void ScrollingSession::prepareSource() {
    if (pendingSource_) return; // already getting ready
    if (!escapeWait_) {
        auto *wait = new EscapeEndsWait([this] { cancel(); }, this);
        escapeWait_ = wait;
        if (panel_) platform::setAboveKeyboard(panel_, platform::AboveKeyboard::onClick);
        // Without a held keyboard the panel itself comes forward for Esc.
        wait->passKeysTo(panel_);
    }
    // The desktop's question whether the wheel may be turned for the user
    // comes first: its dialog over the area would be in the frames. Once
    // allowed, a capture asked for as automatic is one.
    if (services_.screen.offers(platform::ScreenCapability::scrollingAsked)) {
        askTimer_.start(250);
        return;
    }
    // Dismissed (Esc, or the dialog's Cancel): the user meant the capture to
    // end there, not to be asked for the screen a second time.
    if (services_.screen.offers(platform::ScreenCapability::scrollingCancelled)) {
        cancel();
        return;
    }
    if (wantsAutomatic_ && !automatic_ && !frames_ && scrollsForUser()) automatic_ = true;
    std::unique_ptr<ScrollingFrameSource> source;
    try {
        source = makeRegionSource(services_.screen, screen_, rect_, windowID_);
    } catch (const std::exception &error) {
        endWait();
        paused_ = true;
        setMessage(capture(CaptureUIKey::scroll_startError, {L10n::describe(error)}));
        return;
    }
    pendingSource_ = std::move(source);
    ScrollingFrameSource *preparing = pendingSource_.get();
    preparing->prepare([this, preparing](std::exception_ptr failure) { sourcePrepared(preparing, failure); },
                       [this, preparing] {
                           // The desktop's chooser may be up, or its portal stuck: the user is told, and may cancel.
                           if (!ending_ && pendingSource_.get() == preparing)
                               setMessage(capture(CaptureUIKey::scroll_castWaiting));
                       });
    if (pendingSource_) refresh();
}

void ScrollingSession::sourcePrepared(ScrollingFrameSource *prepared, std::exception_ptr failure) {
    if (pendingSource_.get() != prepared) return;
    const bool keyboardGiven = endWait();
    if (ending_) return releaseLater(std::move(pendingSource_));
    if (failure) {
        releaseLater(std::move(pendingSource_));
        paused_ = true;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            setMessage(capture(CaptureUIKey::scroll_startError, {L10n::describe(error)}));
        }
        return;
    }
    source_ = std::move(pendingSource_);
    if (message_ == capture(CaptureUIKey::scroll_castWaiting)) message_ = capture(CaptureUIKey::scroll_preparingHint);
    // Where no window is seen, nothing tells the source's process: the wheel goes to the region.
    const bool blind = !services_.screen.offers(platform::ScreenCapability::pickWindows);
    if (screen_ && (sourcePID_ || blind)) {
        driver_ = std::make_unique<AutomaticScrollDriver>(services_.screen, sourcePID_.value_or(0),
                                                          rect_.translated(screen_->geometry().topLeft()), windowID_);
        driver_->seesWindows = !blind;
        driver_->restPoint = pointerRest_;
    }
    if (automatic_) prepareAutomaticScrolling();
    // The program redraws what the pointer left before the first frame.
    const bool pointerPlaced = automatic_ && driver_ && driver_->placePointer();
    refresh();
    if (keyboardGiven || pointerPlaced) settleDeadline_ = uptime() + kSettleAfterKeyboardS;
    if (!ending_ && !finishing_) startLoop(keyboardGiven || pointerPlaced ? 250 : 0);
}

bool ScrollingSession::endWait() {
    // The scrolled window gets the keyboard back from whatever of ours took
    // it for the wait, and is drawn active again before the first frame.
    const bool wasHeld = escapeWait_ && escapeWait_->letKeyboardGo();
    delete escapeWait_;
    // A keyboard the panel took as it mapped is given back as the wait ends (see showPanel).
    const bool panelHad = panel_ && platform::setAboveKeyboard(panel_, platform::AboveKeyboard::none);
    return wasHeld || panelHad;
}

void ScrollingSession::startLoop(int delayMs) {
    ++loopGeneration_;
    if (!source_) return prepareSource();
    const int generation = loopGeneration_;
    QTimer::singleShot(delayMs, this, [this, generation] {
        if (generation == loopGeneration_) pass();
    });
}

void ScrollingSession::schedule(double startedAt) {
    if (ending_) return;
    const double interval = paused_ ? 0.12 : automatic_ ? 0.10 : 0.06;
    const double wait = std::max(0.01, interval - (uptime() - startedAt));
    const int generation = loopGeneration_;
    QTimer::singleShot(int(std::lround(wait * 1000)), this, [this, generation] {
        if (generation == loopGeneration_ && !ending_) pass();
    });
}

void ScrollingSession::prepareAutomaticScrolling() {
    if (driver_) return;
    paused_ = true;
    setMessage(capture(CaptureUIKey::scroll_sourceMissing));
}

bool ScrollingSession::automaticTargetReady() {
    if (!driver_) return false;
    const auto status = driver_->readiness();
    if (ending_ || paused_ || !automatic_) return false;
    if (status == AutomaticScrollTargetLock::Status::ready) {
        activationDeadline_ = 0;
        return true;
    }
    if (uptime() < activationDeadline_) {
        setMessage(capture(CaptureUIKey::scroll_waitWindow));
        return false;
    }
    paused_ = true;
    lastWarning_ = AutomaticScrollTargetLock::message(status);
    setMessage(*lastWarning_);
    return false;
}

QPoint ScrollingSession::pointerInFrame(const QSize &frame) const {
    if (!driver_ || !screen_ || rect_.width() <= 0 || rect_.height() <= 0) return {-1, -1};
    const QPoint at = driver_->point() - rect_.translated(screen_->geometry().topLeft()).topLeft();
    return {int(at.x() * qreal(frame.width()) / rect_.width()), int(at.y() * qreal(frame.height()) / rect_.height())};
}

QRect ScrollingSession::panelInFrame(const QSize &frame) const {
    QWidget *panel = panel_;
    if (!panel || !panel->isVisible() || !screen_ || !source_ || !source_->holdsWindowsAbove()) return {};
    const QRect region = rect_.translated(screen_->geometry().topLeft());
    QRect place = panel->frameGeometry().translated(-region.topLeft());
    // Not yet framed by the window manager when the first frame is taken:
    // its title bar and border will stand around it, either above it or
    // with the panel moved down by them.
    if (panel->frameGeometry() == panel->geometry() && !platform::keepsAbove(panel)) {
        const int titleBar = panel->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4;
        place.adjust(-4, -titleBar, 4, titleBar);
    }
    const qreal ratio = screen_->devicePixelRatio();
    const QRect pixels =
        QRect(QPoint(int(std::floor(place.left() * ratio)), int(std::floor(place.top() * ratio))),
              QPoint(int(std::ceil((place.right() + 1) * ratio)) - 1, int(std::ceil((place.bottom() + 1) * ratio)) - 1))
            .intersected(QRect(QPoint(0, 0), frame));
    // Over the region's lower part it would hide too much of what joins.
    if (pixels.isEmpty() || pixels.bottom() + 1 > frame.height() / 2) return {};
    return pixels;
}

namespace {
// Whether row y differs between the two, but for `masked`.
bool rowDiffers(const QImage &before, const QImage &after, int y, const QRect &masked) {
    const std::size_t pixel = std::size_t(after.depth()) / 8;
    const uchar *a = before.constScanLine(y), *b = after.constScanLine(y);
    if (masked.isEmpty() || y < masked.top() || y > masked.bottom())
        return std::memcmp(a, b, std::size_t(after.width()) * pixel) != 0;
    const std::size_t left = std::size_t(std::clamp(masked.left(), 0, after.width())) * pixel,
                      right = std::size_t(std::clamp(masked.right() + 1, 0, after.width())) * pixel,
                      end = std::size_t(after.width()) * pixel;
    return std::memcmp(a, b, left) != 0 || std::memcmp(a + right, b + right, end - right) != 0;
}

// Rows of `after` other than in `before`: all where the two differ in size.
// Counted up to just past half of them, all that is asked: a scrolled frame
// is told after half its rows. Our panel's place (`masked`) is none of the
// window's: its words change as frames join.
int rowsChanged(const QImage &before, const QImage &after, const QRect &masked) {
    if (before.isNull() || before.size() != after.size() || before.format() != after.format()) return after.height();
    int changed = 0;
    for (int y = 0; y < after.height() && 2 * changed <= after.height(); ++y)
        changed += rowDiffers(before, after, y, masked);
    return changed;
}

} // namespace

// Any row of their upper half differs but for `masked`. Rows that change
// only below it (a list loading on at the end, an edge redrawn) leave the
// view where it stood.
bool viewMoved(const QImage &before, const QImage &after, const QRect &masked) {
    if (before.isNull() || before.size() != after.size() || before.format() != after.format()) return true;
    for (int y = 0; y < after.height() / 2; ++y)
        if (rowDiffers(before, after, y, masked)) return true;
    return false;
}

bool drawnAtPointer(const QImage &before, const QImage &after, const QPoint &pointer, qreal scale,
                    const QRect &masked) {
    if (before.isNull() || before.size() != after.size() || before.format() != after.format()) return false;
    const QImage a = before.depth() == 32 ? before : before.convertToFormat(QImage::Format_RGB32);
    const QImage b = after.depth() == 32 ? after : after.convertToFormat(QImage::Format_RGB32);
    std::vector<bool> columns(std::size_t(b.width())), rows(std::size_t(b.height()));
    for (int y = 0; y < b.height(); ++y) {
        if (!rowDiffers(a, b, y, masked)) continue;
        const auto *p = reinterpret_cast<const quint32 *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const quint32 *>(b.constScanLine(y));
        for (int x = 0; x < b.width(); ++x)
            if (p[x] != q[x] && !masked.contains(x, y)) rows[std::size_t(y)] = columns[std::size_t(x)] = true;
    }
    // One box, drawn whole: changes apart (a thumb at the edge as well)
    // are more than the pointer's doing.
    const int gap = int(std::lround(8 * scale));
    const auto span = [gap](const std::vector<bool> &changed) -> std::optional<std::pair<int, int>> {
        const auto first = std::find(changed.begin(), changed.end(), true);
        if (first == changed.end()) return std::nullopt;
        const int from = int(first - changed.begin());
        int to = from, still = 0;
        for (int k = from; k < int(changed.size()); ++k) {
            if (changed[std::size_t(k)]) {
                if (still > gap) return std::pair{-1, -1};
                to = k;
                still = 0;
            } else {
                ++still;
            }
        }
        return std::pair{from, to};
    };
    const auto across = span(columns), down = span(rows);
    if (!across || !down || across->first < 0 || down->first < 0) return false;
    const QRect box(QPoint(across->first, down->first), QPoint(across->second, down->second));
    // A tooltip stands just beside the pointer's tip, an item lit under it
    // holds it; a row loaded across the view is neither that near nor that small.
    const int near = int(std::lround(32 * scale));
    if (!box.adjusted(-near, -near, near, near).contains(pointer)) return false;
    return 2 * box.width() <= b.width() && 2 * box.height() <= b.height();
}

QFuture<ScrollingSession::Stitched> ScrollingSession::stitch(const QImage &frame, bool force, bool retake) {
    // What the wheel's steps since the last join should have moved, as the
    // driver measured them: it places a frame with nothing else to place it by.
    const std::optional<int> expectedShift = automatic_ && driver_ ? driver_->expectedMove() : std::nullopt;
    const int shiftSlack = expectedShift ? driver_->expectedMoveSlack() : 0;
    // Without a compositing manager our panel, where it found no room beside
    // the region, is in the screen's pixels: its changing words would spoil
    // every frame. Its rectangle is left out of the joins.
    const QRect covered = frames_ == 0 ? panelInFrame(frame.size()) : QRect();
    return QtConcurrent::run(pool_.get(), [stitcher = stitcher_, record = record_, frame, force, expectedShift,
                                           shiftSlack, covered, retake] {
        if (retake && stitcher->retake(frame)) {
            const auto unchanged = ScrollStitchResult::of(ScrollStitchResult::Kind::unchanged);
            if (record)
                record->note(
                    {StitchCall::Kind::retake, frame, force, uptime(), std::nullopt, 0, QRect(), unchanged.kind});
            return Stitched{unchanged,
                            stitcher->motionStatus(),
                            stitcher->fixedRows(),
                            stitcher->tipReach(),
                            stitcher->leastOverlap(),
                            true};
        }
        stitcher->leaveOut(covered);
        stitcher->expectShift(expectedShift, shiftSlack);
        const double time = uptime();
        const ScrollStitchResult result = stitcher->addFrame(frame, force, time);
        if (record)
            record->note(
                {StitchCall::Kind::frame, frame, force, time, expectedShift, shiftSlack, covered, result.kind});
        return Stitched{result, stitcher->motionStatus(), stitcher->fixedRows(), stitcher->tipReach(),
                        stitcher->leastOverlap()};
    });
}

void ScrollingSession::resetMotionTracking() {
    // Queued behind any running call on the stitcher's one thread.
    (void)QtConcurrent::run(pool_.get(), [stitcher = stitcher_, record = record_] {
        stitcher->resetMotionTracking();
        if (record) record->note({StitchCall::Kind::resetMotion});
    });
}

void ScrollingSession::pass() {
    if (ending_) return;
    const double started = uptime();
    if (paused_ || (automatic_ && !automaticTargetReady())) return schedule(started);
    // Until the panel has mapped: the compositor may give it the scrolled
    // window's keyboard as it does, and a frame would show that window inactive.
    if (panelMapping_) return schedule(started);
    if (sourcePID_) {
        const auto front = frontProcess(services_.screen);
        if (front && *front == *sourcePID_) activationDeadline_ = 0;
        // The window manager has not yet brought the source to the front
        // (asked as the session opened or resumed): not the user's doing.
        // Our own window in front then is the selection's overlay on its way
        // out, which a frame would hold.
        if (front && *front != *sourcePID_ && uptime() < activationDeadline_) {
            setMessage(capture(CaptureUIKey::scroll_waitWindow));
            return schedule(started);
        }
        if (front && *front != *sourcePID_ && *front != QCoreApplication::applicationPid()) {
            paused_ = true;
            setMessage(capture(CaptureUIKey::scroll_returnToWindow));
            return schedule(started);
        }
    }
    // A frame with the panel in it would be joined as content: none is
    // taken until the user drags the panel aside.
    const bool covered = panelCoversRegion();
    if (std::exchange(panelOverRegion_, covered) != covered) {
        if (covered) {
            lastWarning_ = message_ = capture(CaptureUIKey::scroll_panelOverArea);
        } else {
            // Timed afresh: the wait said nothing of the content.
            pacer_.restart();
            lastWarning_.reset();
            message_ = capture(automatic_ ? CaptureUIKey::scroll_waitAuto : CaptureUIKey::scroll_continueManual);
        }
        refresh();
    }
    if (covered) return schedule(started);
    const int generation = captureGeneration_;
    QImage frame;
    try {
        frame = source_->capture();
    } catch (const std::exception &error) {
        paused_ = true;
        lastWarning_ = capture(CaptureUIKey::scroll_captureError, {L10n::describe(error)});
        setMessage(*lastWarning_);
        return schedule(started);
    }
    if ((automatic_ && !automaticTargetReady()) || paused_ || generation != captureGeneration_)
        return schedule(started);
    // The window given the keyboard back redraws as active, its toolkit
    // perhaps fading from one look to the other: a frame of it halfway would
    // be the capture's first.
    if (settleDeadline_ > 0) {
        const bool settled = !settleFrame_.isNull() && frame == settleFrame_;
        settleFrame_ = frame;
        if (!settled && uptime() < settleDeadline_) return schedule(started);
        settleDeadline_ = 0;
        settleFrame_ = QImage();
    }
    // After a step, a frame is joined once the view stands still: one taken
    // while it coasts would count part of the step's move, and the rest would
    // carry the next step past the overlap.
    // Only the wheel's pacer asks: Manual joins every frame as it comes.
    const bool paced = automatic_ && driver_;
    const int changedRows = paced ? rowsChanged(takenFrame_, frame, panelInFrame(frame.size())) : frame.height();
    const bool sameAsLast = changedRows == 0;
    if (paced && pacer_.holds(sameAsLast, 2 * changedRows > frame.height(), uptime())) {
        takenFrame_ = frame;
        return schedule(started);
    }
    if (paced && drawnInPart(frame)) {
        pacer_.stepShowed(uptime());
        takenFrame_ = frame;
        return schedule(started);
    }
    pacer_.frameSettled = paced && sameAsLast;
    pacer_.viewChanged = paced && !sameAsLast;
    // Only while a step shows nothing and the program's work is read: that
    // is all it tells, and the grab costs a frame's worth.
    const bool watchOutside = paced && pacer_.sentAt && !pacer_.accepted && pacer_.programWork;
    pacer_.drawnElsewhere = watchOutside && drawnOutside();
    if (!watchOutside) outsideColumn_ = QImage();
    pacer_.drawnBack = false;
    // Only where a step showed nothing: a tooltip then comes up under the
    // pointer resting where the wheel turned. A frame whose rows changed
    // mostly (a scroll) is no tooltip's.
    pacer_.drawnAtPointer = paced && !sameAsLast && 2 * changedRows <= frame.height() && pacer_.sentAt &&
                            !pacer_.accepted && screen_ &&
                            drawnAtPointer(takenFrame_, frame, pointerInFrame(frame.size()),
                                           screen_->devicePixelRatio(), panelInFrame(frame.size()));
    if (paced && !sameAsLast) {
        const std::size_t look = qHashBits(frame.constBits(), std::size_t(frame.sizeInBytes()));
        pacer_.drawnBack = std::find(looksSinceJoin_.begin(), looksSinceJoin_.end(), look) != looksSinceJoin_.end();
        if (!pacer_.drawnBack && looksSinceJoin_.size() < kLooksKept) looksSinceJoin_.push_back(look);
    }
    frameHeight_ = frame.height();
    stitcherWidth_ = frame.width();
    takenFrame_ = frame;
    // Turned back after a refused join, the view stands where it joined,
    // but not as that frame showed it: the program was still drawing there
    // (a spelling check's marks, pages laid out late on a busy machine).
    // That frame is taken again as it stands now, and the step goes again,
    // rather than steps ever smaller against what is gone. Not only once it
    // stood still for two frames: a starved stitcher may see one before the
    // step back is given up; a place taken while still drawing is taken
    // again the same way after the next step's refusal.
    const bool retake = paced && pacer_.steppedBack && frame != lastJoined_ && backWhereItJoined();
    stitching_ = true;
    const int loop = loopGeneration_;
    const double takenAt = uptime();
    stitch(frame, !automatic_, retake) |
        core::then(this, [this, generation, loop, started, takenAt](const Stitched &out) {
            stitching_ = false;
            if (afterStitch_) {
                auto next = std::move(afterStitch_);
                afterStitch_ = {};
                next();
                return;
            }
            if (ending_ || loop != loopGeneration_) return;
            if (!paused_ && generation == captureGeneration_) {
                if (out.retaken) {
                    lastJoined_ = takenFrame_;
                    if (driver_ && !driver_->clickMeasured()) joinedFrame_ = takenFrame_;
                    if (driver_) driver_->takenAgain();
                }
                if (out.result.kind == ScrollStitchResult::Kind::joined) fixedRows_ = out.fixedRows;
                if (out.result.kind == ScrollStitchResult::Kind::joined) overlap_ = out.overlap;
                if (out.result.kind == ScrollStitchResult::Kind::joined && automatic_ && driver_)
                    driver_->noteTip(out.tipReach);
                // Compared once a join, with the frame joined before it.
                const bool join = automatic_ && out.result.kind == ScrollStitchResult::Kind::joined;
                // Our panel's words, changed with the join before, are no move.
                pacer_.frameMoved = !join || viewMoved(lastJoined_, takenFrame_, panelInFrame(takenFrame_.size()));
                const int drawn = stitcher_->picturesDrawnLate();
                pacer_.drawnInPlace =
                    join && drawn > std::exchange(picturesCounted_, drawn) && out.result.height <= height_;
                handle(out.result, out.motion);
                // New rows where the image ends, with nothing scrolled: a list
                // that loaded more as its end showed.
                const int refreshes = stitcher_->endRefreshes();
                if (automatic_ && std::exchange(endRefreshes_, refreshes) != refreshes) pacer_.endChanged(uptime());
                if (automatic_ && !paused_) advanceAutomaticScrolling(out.result, takenAt);
            }
            schedule(started);
        });
}

bool ScrollingSession::panelCoversRegion() {
    QWidget *panel = panel_;
    // A panel the program placed itself (a layer surface) stands beside the region.
    if (!panel || !panel->isVisible() || platform::keepsAbove(panel) || !source_ ||
        !services_.screen.offers(platform::ScreenCapability::pixelsThroughPortal))
        return false;
    // Its frame counts too (the title bar over the region's foot): the
    // region grows by the frame's opposite sides.
    const QMargins frame = panel->windowHandle() ? panel->windowHandle()->frameMargins() : QMargins();
    const qreal ratio = panel->devicePixelRatioF();
    const auto scaled = [ratio](int v) { return int(std::ceil(v * ratio)); };
    return source_->shows(panel->grab().toImage(), QMargins(scaled(frame.right()), scaled(frame.bottom()),
                                                            scaled(frame.left()), scaled(frame.top())));
}

void ScrollingSession::handle(const ScrollStitchResult &result, ScrollMotionStatus motion) {
    using Kind = ScrollStitchResult::Kind;
    if (ending_) return;
    switch (result.kind) {
    case Kind::joined:
        needsAdjustment_ = false;
        waitingSince_.reset();
        if (automatic_ && driver_ && !driver_->clickMeasured()) joinedFrame_ = takenFrame_;
        lastJoined_ = takenFrame_;
        looksSinceJoin_ = {qHashBits(takenFrame_.constBits(), std::size_t(takenFrame_.sizeInBytes()))};
        // Rows taken anew at the end (a bar under the pointer, a hover) are
        // no scroll: only an image that grew did.
        if (result.frames > 1 && result.height > frameHeight_) scrolledOnce_ = true;
        frames_ = result.frames;
        height_ = result.height;
        message_ =
            L10n::count(automatic_ ? CaptureUIKey::scroll_joinedAuto : CaptureUIKey::scroll_joinedManual, frames_);
        lastWarning_.reset();
        // Said before the limit stops the capture, as the limits themselves are.
        if (nearLimit()) lastWarning_ = message_ = capture(CaptureUIKey::scroll_heightNear);
        // Joined by a scroll, as a capture goes on: content that moved before
        // is no single snapshot any more.
        if (motion.kind == ScrollMotionStatus::Kind::none) dynamicCaptureNotice_.reset();
        break;
    case Kind::waiting:
        if (!waitingSince_) waitingSince_ = uptime();
        message_ = uptime() - *waitingSince_ > 3 ? capture(CaptureUIKey::scroll_keepChanging)
                   : frames_ > 0                 ? capture(CaptureUIKey::scroll_waitChange)
                                                 : capture(CaptureUIKey::scroll_waitStill);
        break;
    case Kind::unchanged:
        needsAdjustment_ = false;
        waitingSince_.reset();
        // "Nothing new yet" holds only while the first frame is all there is.
        if (frames_ == 1) {
            message_ = capture(automatic_ ? CaptureUIKey::scroll_firstAuto : CaptureUIKey::scroll_firstManual);
            lastWarning_.reset();
        }
        break;
    case Kind::noJoin:
        needsAdjustment_ = true;
        waitingSince_.reset();
        if (automatic_) {
            refusedFrame_ = takenFrame_;
            probeRefusedClick();
        }
        // Automatic steps back by itself where it can, and never asks the
        // user to scroll: one click too far for the area says so, anything
        // else may still load.
        lastWarning_ = message_ = capture(!automatic_ || !driver_  ? CaptureUIKey::scroll_retryManual
                                          : driver_->canStepBack() ? CaptureUIKey::scroll_retryAutomatic
                                          : oneClickTooFar()       ? driver_->clickTooFarKey()
                                                                   : CaptureUIKey::scroll_retryLoading);
        break;
    case Kind::heightLimit:
        paused_ = true;
        lastWarning_ = message_ = capture(CaptureUIKey::scroll_heightLimit);
        break;
    case Kind::memoryLimit:
        paused_ = true;
        lastWarning_ = message_ = capture(CaptureUIKey::scroll_memoryLimit);
        break;
    case Kind::invalidFrame:
        paused_ = true;
        lastWarning_ = message_ = capture(CaptureUIKey::scroll_selectionChanged);
        break;
    }
    const bool notice = result.kind == Kind::joined || result.kind == Kind::waiting || result.kind == Kind::unchanged;
    if (automatic_ && !paused_ && notice) {
        switch (motion.kind) {
        case ScrollMotionStatus::Kind::waiting:
            message_ = capture(CaptureUIKey::scroll_dynamicWait, {QString::number(motion.seconds)});
            break;
        // Both say a single snapshot was taken: while the steps go on more
        // frames may join, so they are said once the capture stops with that
        // one frame.
        case ScrollMotionStatus::Kind::marqueeSnapshot:
            dynamicCaptureNotice_ = capture(CaptureUIKey::scroll_marqueeSnapshot);
            break;
        case ScrollMotionStatus::Kind::dynamicSnapshot:
            dynamicCaptureNotice_ = capture(CaptureUIKey::scroll_dynamicSnapshot);
            break;
        case ScrollMotionStatus::Kind::none:
            break;
        }
    }
    refresh();
}

std::optional<int> contentMove(const QImage &before, const QImage &after, const QRect &masked) {
    if (before.size() != after.size() || before.isNull()) return std::nullopt;
    const QImage a = before.convertToFormat(QImage::Format_RGB32), b = after.convertToFormat(QImage::Format_RGB32);
    const int w = a.width(), h = a.height();
    const int edge = std::max(16, w / 20);
    if (w - 2 * edge < 16) return std::nullopt;
    // Rows where they stood in both (a fixed bar, blank rows) tell nothing,
    // nor columns (a fixed sidebar beside the list).
    std::vector<bool> still(h);
    for (int y = 0; y < h; ++y)
        still[y] = std::memcmp(a.constScanLine(y) + 4 * edge, b.constScanLine(y) + 4 * edge, 4 * (w - 2 * edge)) == 0;
    std::vector<bool> stillColumn(w, true);
    for (int y = 0; y < h; ++y) {
        if (still[y]) continue;
        const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = edge; x < w - edge; ++x)
            if (pa[x] != pb[x]) stillColumn[x] = false;
    }
    constexpr int kLeast = 16; // rows shared, at least
    for (int shift = 1; shift + kLeast <= h; ++shift) {
        int fit = 0, rows = 0, detailed = 0;
        for (int y = 0; y + shift < h; ++y) {
            if (still[y] || still[y + shift]) continue;
            const auto *above = reinterpret_cast<const QRgb *>(a.constScanLine(y + shift));
            const auto *below = reinterpret_cast<const QRgb *>(b.constScanLine(y));
            int compared = 0, differ = 0;
            bool detail = false;
            for (int x = edge; x < w - edge; x += 2) {
                if (stillColumn[x] || masked.contains(x, y) || masked.contains(x, y + shift)) continue;
                ++compared;
                differ += above[x] != below[x];
                detail = detail || below[x] != below[edge];
            }
            if (compared == 0) continue;
            ++rows;
            // Rows alike but for a number differ in a few pixels only.
            if (differ == 0) {
                ++fit;
                detailed += detail;
            }
            if ((rows - fit) * 4 > h - shift) break;
        }
        // Some rows aside (a caret, a blinking cursor, rows edited as they
        // moved), with rows of detail through the part they share, not a few
        // that happen to fit. A wrong shift of lines alike but for their
        // number fits only the rows below their digits.
        if (rows >= kLeast && fit * 4 >= rows * 3 && detailed >= std::max(8, (h - shift) / 8)) return shift;
    }
    return std::nullopt;
}

QImage ScrollingSession::windowColumn(QRect *panelRect, QRect *regionRect) const {
    if (!driver_ || !screen_) return {};
    const std::optional<QRect> window = driver_->windowBounds();
    const QRect region = rect_.translated(screen_->geometry().topLeft());
    if (!window || !window->contains(region)) return {};
    QRect column(region.left(), window->top(), region.width(), window->height());
    column &= screen_->geometry();
    if (!column.contains(region) || column.height() <= region.height()) return {};
    const qreal scale = screen_->devicePixelRatio();
    const auto pixels = [&](const QRect &r) {
        return QRect(QPoint(int(r.x() * scale), int(r.y() * scale)),
                     QSize(int(r.width() * scale), int(r.height() * scale)));
    };
    // Our panel where it stands in the column (on X11 it is in the screen's
    // pixels), its text changing: left out of the comparison.
    *panelRect = {};
    if (QWidget *panel = panel_; panel && panel->isVisible())
        *panelRect = pixels(panel->frameGeometry() & column).translated(-pixels(column).topLeft());
    if (regionRect) *regionRect = pixels(region).translated(-pixels(column).topLeft());
    return services_.screen.grab(pixels(column));
}

bool ScrollingSession::pictureDue(const QImage &frame, double now) {
    if (!stitcher_ || frame.isNull() || !driver_) return false;
    const QImage image = frame.depth() == 32 ? frame : frame.convertToFormat(QImage::Format_RGB32);
    const int h = image.height();
    // The rows the next step takes out of view, as far as its clicks go (all
    // but the overlap before a click is measured).
    const std::optional<double> perClick = driver_->pixelsPerClick();
    const int leaves = perClick ? int(std::lround(driver_->clicks() * *perClick))
                                : h - std::min(h, overlap_ > 0 ? overlap_ : ScrollStitcher::overlapRows(h));
    return placeholderWait_.due(image, height_ - h, leaves, panelInFrame(image.size()),
                                stitcher_->picturesDrawnLate() > 0, now);
}

bool ScrollingSession::drawnOutside() {
    QRect panel, region;
    QImage column = windowColumn(&panel, &region);
    const QImage before = std::exchange(outsideColumn_, column);
    const QRect panelBefore = std::exchange(outsidePanel_, panel);
    if (column.isNull() || before.isNull() || before.size() != column.size() || before.format() != column.format())
        return false;
    // Our panel's words change as it waits: none of the window's.
    const QRect masked = panel | panelBefore;
    for (int y = 0; y < column.height(); ++y)
        if ((y < region.top() || y > region.bottom()) && rowDiffers(before, column, y, masked)) return true;
    return false;
}

std::optional<int> regionClickMove(const QImage &before, const QImage &after) {
    if (const std::optional<int> moved = contentMove(before, after)) return moved;
    if (before.isNull() || before.size() != after.size()) return std::nullopt;
    const QImage a = before.convertToFormat(QImage::Format_RGB32), b = after.convertToFormat(QImage::Format_RGB32);
    const int w = a.width(), h = a.height();
    const int edge = std::max(16, w / 20);
    if (w - 2 * edge < 16) return std::nullopt;
    const std::size_t bytes = std::size_t(4 * (w - 2 * edge));
    // Rows that stood where they stood at the top and the foot (a process
    // monitor's meters, a toolbar, a status bar) are no part of what moved:
    // only the lines between them tell.
    const auto same = [&](int y) {
        return std::memcmp(a.constScanLine(y) + 4 * edge, b.constScanLine(y) + 4 * edge, bytes) == 0;
    };
    int from = 0, to = h;
    while (from < h && same(from)) ++from;
    if (from == h) return std::nullopt;
    while (to > from && same(to - 1)) --to;
    // Lines between rows of one colour (blank, a rule), each as a whole:
    // lines alike but for a number share most of their rows, never all.
    // Only lines the picture shows whole tell.
    const auto lines = [&](const QImage &image) {
        std::vector<size_t> found;
        int start = -1; // the line's first row, none yet
        size_t key = 0;
        // A row of one colour just past either end may close a line there.
        for (int y = std::max(0, from - 1); y < std::min(h, to + 1); ++y) {
            const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y)) + edge;
            const bool plain = std::all_of(pixels, pixels + (w - 2 * edge), [&](QRgb p) { return p == pixels[0]; });
            if (plain) {
                if (start > 0 && start >= from) found.push_back(key);
                start = -1;
            } else {
                if (start < 0) start = y, key = 0;
                key = qHashBits(pixels, bytes, key);
            }
        }
        return found;
    };
    const std::vector<size_t> shownLines = lines(a);
    const std::unordered_set<size_t> shown(shownLines.begin(), shownLines.end());
    int whole = 0, kept = 0;
    for (const size_t line : lines(b)) {
        ++whole;
        kept += shown.count(line) > 0;
    }
    // A line or so aside (a tooltip, a caret).
    if (whole >= 3 && kept * 4 < whole) return h;
    return std::nullopt;
}

int standingRows(const QImage &before, const QImage &after) {
    if (before.isNull() || before.size() != after.size()) return 0;
    const QImage a = before.convertToFormat(QImage::Format_RGB32), b = after.convertToFormat(QImage::Format_RGB32);
    const int w = a.width(), h = a.height();
    // Inside the columns at either edge: a scroll bar's thumb moves beside fixed rows.
    const int edge = std::max(16, w / 20);
    if (w - 2 * edge < 16) return 0;
    const std::size_t bytes = std::size_t(4 * (w - 2 * edge));
    const auto same = [&](int y) {
        return std::memcmp(a.constScanLine(y) + 4 * edge, b.constScanLine(y) + 4 * edge, bytes) == 0;
    };
    int top = 0, foot = 0;
    while (top < h && same(top)) ++top;
    if (top == h) return 0;
    while (foot < h - top && same(h - 1 - foot)) ++foot;
    return top + foot;
}

void ScrollingSession::probeRefusedClick() {
    if (!driver_ || driver_->clickMeasured() || driver_->lastClicks() != 1) return;
    const QImage before = std::exchange(clickProbe_, {});
    QRect panel;
    const QImage after = before.isNull() ? QImage() : windowColumn(&panel);
    // Where there is no column, or our panel hides part of it: the region's own rows.
    const bool columnTells = !before.isNull() && (panel | probePanel_).isEmpty();
    std::optional<int> moved;
    if (columnTells) {
        moved = contentMove(before, after);
        // A clean column that tells nothing (a status bar, a selection
        // changed in it): the rows the region's frames share still tell.
        if (!moved) moved = contentMove(joinedFrame_, refusedFrame_);
    } else {
        // The rows the region's frames share first: with our panel left out
        // of the column, rows alike but for a name beside it fit a row's
        // shift as well. Then the column, then a click past the region.
        moved = contentMove(joinedFrame_, refusedFrame_);
        if (!moved) moved = contentMove(before, after, panel | probePanel_);
        if (!moved) moved = regionClickMove(joinedFrame_, refusedFrame_);
    }
    if (moved) driver_->noteClickMoved(*moved, standingRows(joinedFrame_, refusedFrame_));
}

bool ScrollingSession::oneClickTooFar() const {
    return automatic_ && driver_ && driver_->lastClicks() == 1 && !driver_->canStepBack() &&
           driver_->clickMayPassTheOverlap();
}

bool ScrollingSession::backWhereItJoined() const {
    const QImage &joined = lastJoined_, &taken = takenFrame_;
    if (joined.isNull() || joined.size() != taken.size() || joined.format() != taken.format()) return false;
    const std::size_t bytes = std::size_t(joined.width()) * std::size_t(joined.depth()) / 8;
    int same = 0;
    for (int y = 0; y < joined.height(); ++y)
        same += std::memcmp(joined.constScanLine(y), taken.constScanLine(y), bytes) == 0;
    return 2 * same >= joined.height();
}

bool ScrollingSession::drawnInPart(const QImage &frame) const {
    // A step none of whose frames joined yet, or a step back (a word
    // processor draws the place it goes back to in parts too).
    if (!pacer_.sentAt || (pacer_.accepted && !pacer_.steppedBack) || uptime() - *pacer_.sentAt >= kDrawnInPartWait)
        return false;
    return drawnInPart(stepFrom_, frame, fixedRows_, panelInFrame(frame.size()));
}

bool ScrollingSession::drawnInPart(const QImage &before, const QImage &frame, int fixedRows, const QRect &masked) {
    if (before.isNull() || before.size() != frame.size() || before.format() != frame.format()) return false;
    if (frame.format() != QImage::Format_RGB32 && frame.format() != QImage::Format_ARGB32) return false;
    const int h = frame.height(), w = frame.width();
    // Rows at the foot as they stood before the step.
    int still = 0;
    while (still < h && !rowDiffers(before, frame, h - 1 - still, masked)) ++still;
    constexpr int kLeast = 16;
    if (still - fixedRows < kLeast || still >= h) return false;
    // Above them the view moved (rows between lines and bars above may
    // stand as they stood), in the columns of the list: bars and margins
    // beside it stand still.
    int moved = 0, left = w, right = -1;
    for (int y = 0; y < h - still; ++y) {
        if (!rowDiffers(before, frame, y, masked)) continue;
        ++moved;
        const auto *a = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
        const auto differs = [&](int x) { return a[x] != b[x] && !masked.contains(x, y); };
        for (int x = 0; x < left; ++x)
            if (differs(x)) left = x;
        for (int x = w - 1; x > right; --x)
            if (differs(x)) right = x;
    }
    if (moved < kLeast || 4 * moved <= h - still || right < left) return false;
    // The rows left standing, beyond the bars known to stand still, are the
    // place the step left only where they hold lines: blank rows (a page's
    // margin, the gap between pages) look the same wherever the view stands.
    int lines = 0;
    const std::size_t from = std::size_t(left) * sizeof(QRgb), length = std::size_t(right - left + 1) * sizeof(QRgb);
    for (int y = h - still; y + 1 < h - fixedRows; ++y) {
        if (y + 1 >= masked.top() && y <= masked.bottom()) continue;
        lines += std::memcmp(frame.constScanLine(y) + from, frame.constScanLine(y + 1) + from, length) != 0;
    }
    if (lines < kLeast / 2) return false;
    const auto inMask = [&](int y) { return y >= masked.top() && y <= masked.bottom(); };
    // Nor do lines that repeat, one like the next (an editor's filler marks
    // past the end of its text): the view that reached the end shows them
    // where they stood.
    const auto hashed = [&](const QImage &image, int y) { return qHashBits(image.constScanLine(y) + from, length); };
    std::vector<std::size_t> footRows;
    for (int y = h - still; y < h - fixedRows; ++y) footRows.push_back(hashed(frame, y));
    const int foot = int(footRows.size());
    for (int period = 1; 2 * period <= foot; ++period) {
        bool repeats = true;
        for (int i = period; i < foot && repeats; ++i) {
            const int y = h - still + i;
            repeats = inMask(y) || inMask(y - period) || footRows[std::size_t(i)] == footRows[std::size_t(i - period)];
        }
        if (repeats) return false;
    }
    // Above them the view moved: its rows changed are rows of the frame
    // before, a step further down. A spot that changed where it stood (a
    // caret blinking, a clock, a status line) shows nothing of the step.
    // Compared across the rows, not only where they changed (a caret's
    // glyph is every line's), bars standing beside the list aside.
    const auto columnStands = [&](int x) {
        for (int y = 0; y < h; ++y)
            if (reinterpret_cast<const QRgb *>(before.constScanLine(y))[x] !=
                reinterpret_cast<const QRgb *>(frame.constScanLine(y))[x])
                return false;
        return true;
    };
    int first = 0, last = w - 1;
    while (first < left && first < w / 3 && columnStands(first)) ++first;
    while (last > right && last >= w - w / 3 && columnStands(last)) --last;
    const std::size_t rowFrom = std::size_t(first) * sizeof(QRgb),
                      rowLength = std::size_t(last - first + 1) * sizeof(QRgb);
    const auto wholeRow = [&](const QImage &image, int y) {
        return qHashBits(image.constScanLine(y) + rowFrom, rowLength);
    };
    const int movedRows = h - still;
    std::vector<std::size_t> was(std::size_t(h), 0), now(std::size_t(movedRows), 0);
    std::vector<int> changedAt;
    for (int y = 0; y < h; ++y) was[std::size_t(y)] = wholeRow(before, y);
    for (int y = 0; y < movedRows; ++y) {
        now[std::size_t(y)] = wholeRow(frame, y);
        if (!inMask(y) && rowDiffers(before, frame, y, masked)) changedAt.push_back(y);
    }
    for (int shift = 1; shift < h; ++shift) {
        int compared = 0, fit = 0;
        for (const int y : changedAt) {
            if (y + shift >= h) break;
            if (inMask(y + shift)) continue;
            ++compared;
            fit += now[std::size_t(y)] == was[std::size_t(y + shift)];
        }
        if (fit >= kLeast / 2 && 2 * fit >= compared) return true;
    }
    return false;
}

bool ScrollingSession::nearLimit() const {
    const qint64 width = stitcherWidth_;
    return height_ >= kMaxHeight * 9 / 10 || (width > 0 && width * height_ >= kMaxPixels * 9 / 10);
}

void ScrollingSession::advanceAutomaticScrolling(const ScrollStitchResult &result, double frameAt) {
    using D = AutomaticScrollPacer::Decision::Kind;
    pacer_.mayStepBack = driver_ && driver_->canStepBack();
    pacer_.mayStepBackAgain = driver_ && driver_->canStepBackAgain() && !backWhereItJoined();
    pacer_.mayLookBack = driver_ && !pacer_.mayStepBack && driver_->canLookBack();
    pacer_.endInSight = driver_ && driver_->metTheEnd();
    if (driver_ && result.kind == ScrollStitchResult::Kind::joined) driver_->notePace(height_);
    if (driver_ && result.kind == ScrollStitchResult::Kind::unchanged) driver_->noteBackWhereJoined();
    pacer_.rest = driver_ ? driver_->restBetweenSteps() : 0;
    pacer_.programWork = sourcePID_ ? processorSeconds(*sourcePID_) : std::nullopt;
    pacer_.frameAt = frameAt;
    pacer_.pictureDue =
        driver_ &&
        (result.kind == ScrollStitchResult::Kind::joined || result.kind == ScrollStitchResult::Kind::unchanged) &&
        pictureDue(takenFrame_, uptime());
    const auto decision = pacer_.decide(result, uptime());
    switch (decision.kind) {
    case D::back:
        stepFrom_ = takenFrame_;
        // The step went past the overlap: undone, and the next one smaller.
        if (!driver_ || !(driver_->canStepBack()        ? driver_->stepBack()
                          : driver_->canStepBackAgain() ? driver_->stepBackAgain()
                                                        : driver_->lookBack()))
            pacer_.unmatchedSince = uptime();
        break;
    case D::wait:
        if (pacer_.unmatchedSince && oneClickTooFar()) {
            message_ = capture(driver_->clickTooFarKey());
        } else if (pacer_.unmatchedSince) {
            message_ = capture(CaptureUIKey::scroll_retryLoading);
            needsAdjustment_ = false;
            lastWarning_.reset();
        } else if (pacer_.waitingForMore) {
            // The end showed: the panel says how long more is waited for
            // (longer once the program was seen slow).
            message_ = capture(CaptureUIKey::scroll_waitMore, {QString::number(pacer_.moreWait())});
        } else if (pacer_.waitedOnWork && !pacer_.accepted && pacer_.endInSight) {
            // The end of what the program has laid out so far, while it works on.
            message_ = capture(CaptureUIKey::scroll_waitMore, {QString::number(AutomaticScrollPacer::kWorkWait)});
        } else if ((pacer_.emptyAttempts > 0 || pacer_.waitedOnWork) && !pacer_.accepted) {
            message_ = capture(CaptureUIKey::scroll_waitResponse);
        }
        break;
    case D::scroll:
        stepFrom_ = takenFrame_;
        if (driver_) {
            driver_->noteProgress(height_, frameHeight_, fixedRows_, overlap_);
            // What the window shows before a click that no step has measured yet.
            clickProbe_ = {};
            if (driver_->clickMeasured()) joinedFrame_ = refusedFrame_ = QImage();
            if (!clickProbed_ && !driver_->clickMeasured() && driver_->clicks() == 1) {
                clickProbe_ = windowColumn(&probePanel_);
                clickProbed_ = !clickProbe_.isNull();
            }
            const int generation = captureGeneration_;
            if (const auto refusal = driver_->scroll([this, generation] {
                    return !paused_ && !ending_ && automatic_ && generation == captureGeneration_;
                })) {
                paused_ = true;
                lastWarning_ = message_ = *refusal;
            }
        }
        break;
    case D::stop:
        paused_ = true;
        message_ = decision.message;
        // No step moved anything: the area does not scroll, it has no bottom to reach.
        if (decision.message == capture(CaptureUIKey::scroll_bottom) && !scrolledOnce_)
            message_ = capture(CaptureUIKey::scroll_cannotScroll);
        // It ends as the one frame of content that kept changing: what the user gets.
        if (dynamicCaptureNotice_ && height_ <= frameHeight_ &&
            (message_ == capture(CaptureUIKey::scroll_cannotScroll) ||
             decision.message == capture(CaptureUIKey::scroll_animated)))
            message_ = *dynamicCaptureNotice_;
        // One click, the least a step can be, left no overlap: why it stopped.
        if (decision.message == capture(CaptureUIKey::scroll_noJoin) && oneClickTooFar())
            message_ = capture(driver_->clickTooFarKey());
        needsAdjustment_ = needsAdjustment_ || pacer_.unmatchedSince.has_value();
        if (needsAdjustment_) lastWarning_ = message_;
        break;
    }
    refresh();
}

void ScrollingSession::togglePause() {
    if (finishing_ || ending_) return;
    if (!source_) {
        if (paused_) {
            paused_ = false;
            setMessage(capture(CaptureUIKey::scroll_reprepare));
            startLoop();
        }
        return;
    }
    ++captureGeneration_;
    paused_ = !paused_;
    pacer_.restart();
    const bool missingDriver = automatic_ && !driver_;
    if (!paused_ && automatic_) prepareAutomaticScrolling();
    waitingSince_.reset();
    if (!(missingDriver && paused_))
        message_ = capture(paused_      ? CaptureUIKey::scroll_pausedHint
                           : automatic_ ? CaptureUIKey::scroll_waitAuto
                                        : CaptureUIKey::scroll_continueManual);
    resetMotionTracking();
    if (!paused_) {
        activationDeadline_ = uptime() + 2;
        activateSource();
    }
    refresh();
}

void ScrollingSession::setAutomatic(bool automatic) {
    if (finishing_ || ending_) return;
    if (automatic && !scrollsForUser()) return;
    ++captureGeneration_;
    automatic_ = automatic;
    pacer_.restart();
    paused_ = false;
    resetMotionTracking();
    message_ = capture(automatic ? CaptureUIKey::scroll_waitAuto : CaptureUIKey::scroll_manualHint);
    activationDeadline_ = uptime() + 2;
    activateSource();
    if (!source_) {
        refresh();
        startLoop();
        return;
    }
    if (automatic) prepareAutomaticScrolling();
    refresh();
}

void ScrollingSession::reselect() {
    if (finishing_) return;
    activateSource();
    cancel();
    if (auto hook = services_.reselect) QTimer::singleShot(150, qApp, hook);
}

void ScrollingSession::finish() {
    if (finishing_ || frames_ < 1 || ending_) return;
    finishing_ = true;
    ++loopGeneration_;
    pausedAtFinish_ = paused_;
    setMessage(capture(CaptureUIKey::scroll_generatingHint));
    // No frame of the loop is stitched after this point.
    auto closing = [this] {
        if (ending_) return;
        if (!pausedAtFinish_ && source_)
            closingFrame(0);
        else
            compose();
    };
    if (stitching_)
        afterStitch_ = closing;
    else
        closing();
}

void ScrollingSession::closingFrame(int index) {
    QImage frame;
    try {
        frame = source_->capture();
    } catch (const std::exception &) {
        lastWarning_ = capture(CaptureUIKey::scroll_lastFailed);
        return compose();
    }
    stitch(frame, false) | core::then(this, [this, index](const Stitched &out) {
        if (ending_) return;
        handle(out.result, {});
        if (index == 1) {
            if (out.result.kind == ScrollStitchResult::Kind::waiting)
                lastWarning_ = capture(CaptureUIKey::scroll_lastMoving);
            return compose();
        }
        QTimer::singleShot(120, this, [this] {
            if (!ending_) closingFrame(1);
        });
    });
}

void ScrollingSession::compose() {
    if (ending_) return;
    QtConcurrent::run(pool_.get(), [stitcher = stitcher_] { return stitcher->makeImage(); }) |
        core::then(this, [this](const QImage &image) {
            if (ending_) return;
            const std::optional<QString> note = lastWarning_;
            if (const auto operation = std::exchange(operation_, nullptr))
                operation->finish(image.isNull() ? AnalyticsResult::failure : AnalyticsResult::success,
                                  image.isNull() ? AnalyticsError::noContent : AnalyticsError::none);
            tearDown();
            if (image.isNull()) {
                FeedbackHUD::show(capture(CaptureUIKey::scroll_empty));
            } else if (auto show = services_.showResult) {
                show(image, note);
            }
        });
}

} // namespace tessaron
