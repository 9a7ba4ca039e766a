// A program whose one wheel click moves its list 14 lines of 19 pixels, 266
// pixels, about half its window, as some terminals do. With --reference PATH
// it writes the whole list as one image instead (as a scrolling capture of
// its window should come out) and ends. Options, the same for both:
//   --first-click-starts  its first click only starts the wheel and moves
//                         nothing, as GTK's smooth scrolling takes it;
//   --click PIXELS        what one click moves;
//   --accelerate          clicks that come within 60 ms of each other go
//                         further each, one click's distance more every
//                         time (emacs's progressive speed);
//   --progressive         emacs's progressive speed: the k-th click of a run
//                         goes k clicks' distance, the run going on while
//                         each click comes within 500 ms and 3 pixels of the
//                         last one (its double-click time and fuzz);
//   --edit                each turn also changes a word in three lines it
//                         shows, apart from each other (rows edited as the
//                         list scrolls): the frame after it fits the one
//                         before at the turn's distance but for those rows;
//   --sidebar             a fixed sidebar of 200 pixels at the left, with
//                         its own items, that does not scroll;
//   --stripes             rows on alternating backgrounds;
//   --bars                toolbars above the list and a status bar below it
//                         that stand still, a third of the window together;
//   --load-more MS        60 rows at first and a "Loading" row; MS
//                         milliseconds after that row shows, 60 more;
//   --height PIXELS       the window's height;
//   --fixed               it does not scroll: a line at its bottom counts
//                         the wheel's turns instead (a toolbar or a status
//                         bar under the pointer);
//   --shift-line          a click with Shift held moves one row, as some
//                         terminals take it;
//   --shift-sideways      a click with Shift held moves the rows 40 pixels
//                         sideways instead, as GTK takes it;
//   --shift-page          a click with Shift held moves a whole list's
//                         height, as Qt's sliders take it;
//   --tooltip             with --bars, a tooltip over the toolbars from the
//                         start, as where the pointer rested there; it
//                         goes as soon as the pointer moves or the wheel
//                         turns, and never comes back;
//   --busy                with --bars, a busy bar in the toolbars whose
//                         stripes move every 30 ms as long as it runs (a
//                         program at work on something else);
//   --busy-in PLACE       where the busy part moves instead: "status", in
//                         the status bar (with --bars); "corner", a spinner
//                         over the list's bottom right corner;
//   --marks-late          a spelling check that marks a word of every line
//                         with a red line under it, drawn only with the
//                         wheel's second turn (a word processor that goes on
//                         drawing the place its first turn showed): in the
//                         reference the rows above one click's move, which
//                         only the first view showed, have none;
//   --answers-late MS     its first two turns of the wheel are answered MS
//                         milliseconds late: the turn's first click holds
//                         its window that long at work, drawing nothing (a
//                         word processor laying out its pages on a starved
//                         core), and the clicks that came meanwhile go all
//                         at once;
//   --halves MS           a turn is drawn in halves: the list's upper half
//                         shows the new place at once, its lower half keeps
//                         the pixels of the place before for MS milliseconds;
//   --lays-out            only 60 rows are laid out at first; from the first
//                         turn on, 30 more each 1.2 s, each batch holding
//                         the window 1 s while it works (a word processor
//                         laying out its pages as it scrolls): the list ends
//                         at the rows laid out, with nothing to say so;
//   --caret               a caret that blinks (half a second lit, half put
//                         out) on the list's top line, where it stands
//                         whatever the list shows, as a terminal's does;
//   --clock               with --bars, a clock in the status bar that
//                         ticks every second;
//   --smooth              GTK's smooth deltas: a click is 1.5 of a unit of
//                         pow(height, 2/3) pixels, each event's units are
//                         summed before they move anything, and the move
//                         glides over 150 ms as GTK animates it.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace {

constexpr int kRows = 180, kRowHeight = 19, kWidth = 420, kHeight = 532, kSidebar = 200, kBatch = 60;
constexpr QRgb kSidebarBackground = 0xff2b2f36;

const char *const kWords[] = {"amber",  "basin",  "cedar",   "delta",  "ember", "fjord",   "glacier", "harbour",
                              "island", "kettle", "lantern", "meadow", "north", "orchard", "pebble",  "quarry"};

struct Options {
    bool firstClickStarts = false;
    int click = 14 * kRowHeight;
    bool accelerate = false;
    bool progressive = false;
    bool edit = false;
    bool sidebar = false;
    bool stripes = false;
    int loadMoreMs = -1;
    int height = kHeight;
    bool smooth = false;
    bool marksLate = false;
    int answersLateMs = 0;
    int halvesMs = 0;
    bool laysOut = false;
    bool fixed = false;
    bool bars = false;
    bool tooltip = false;
    bool busy = false;
    bool caret = false;
    bool clock = false;
    enum class Busy { toolbars, status, corner } busyIn = Busy::toolbars;
    enum class Shift { plain, line, sideways, page } shift = Shift::plain;
    // The bars' rows, above the list and below it.
    int barTop() const { return bars ? height / 4 : 0; }
    int barBottom() const { return bars ? height / 12 : 0; }
};

QFont listFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    return font;
}

// The rows from `top` down, `rows` of them loaded; a "Loading" row below them while more may come.
// Rows from `markedFrom` on carry a spelling check's mark.
void paintRows(QPainter &painter, const Options &options, int left, int top, int height, int rows,
               const std::set<int> &edited = {}, int markedFrom = kRows) {
    painter.fillRect(QRect(left, 0, kWidth, height), QColor(0xfb, 0xfa, 0xf7));
    painter.setFont(listFont());
    for (int row = std::max(0, top / kRowHeight); row < rows && row * kRowHeight < top + height; ++row) {
        const int y = row * kRowHeight - top;
        if (options.stripes && row % 2) painter.fillRect(QRect(left, y, kWidth, kRowHeight), QColor(0xe8, 0xee, 0xf6));
        painter.setPen(Qt::black);
        QString text = QStringLiteral("L%1 ").arg(row + 1, 4, 10, QLatin1Char('0'));
        for (int k = 0; k < 4; ++k) text += QString::fromLatin1(kWords[(row * 7 + k * 5) % 16]) + QLatin1Char(' ');
        if (edited.count(row)) text += QStringLiteral("(edited)");
        painter.drawText(QRect(left + 8, y, kWidth - 16, kRowHeight), Qt::AlignVCenter, text);
        if (row >= markedFrom)
            for (int x = left + 48 + row % 3 * 40, k = 0; k < 6; ++k, x += 8)
                painter.fillRect(QRect(x, y + kRowHeight - 4 + k % 2, 5, 1), QColor(0xe0, 0x20, 0x20));
        painter.fillRect(QRect(left, y + kRowHeight - 1, kWidth, 1), QColor(0xdd, 0xdd, 0xdd));
    }
    if (rows < kRows && options.loadMoreMs >= 0) {
        painter.setPen(QColor(0x88, 0x88, 0x88));
        painter.drawText(QRect(left + 8, rows * kRowHeight - top, kWidth - 16, kRowHeight), Qt::AlignVCenter,
                         QStringLiteral("Loading…"));
    }
}

void paintSidebar(QPainter &painter, int height) {
    painter.fillRect(QRect(0, 0, kSidebar, height), QColor::fromRgb(kSidebarBackground));
    painter.setFont(listFont());
    painter.setPen(QColor(0xc8, 0xcc, 0xd4));
    for (int item = 0; item * 26 + 26 <= height; ++item)
        painter.drawText(QRect(14, item * 26, kSidebar - 20, 26), Qt::AlignVCenter,
                         QStringLiteral("Folder %1").arg(QString::fromLatin1(kWords[item % 16])));
}

// A word processor's toolbars above and its status bar below, drawn alike whatever the list shows.
void paintBars(QPainter &painter, const Options &options, int width, int listTop, int listHeight) {
    const QRect above(0, listTop - options.barTop(), width, options.barTop());
    const QRect below(0, listTop + listHeight, width, options.barBottom());
    for (const QRect &bar : {above, below}) {
        painter.fillRect(bar, QColor(0xe4, 0xe4, 0xe8));
        painter.fillRect(QRect(bar.left(), bar.top(), bar.width(), 1), QColor(0xb0, 0xb0, 0xb8));
    }
    for (int y = above.top() + 8; y + 22 <= above.bottom() - 4; y += 30)
        for (int x = 8 + (y / 30) % 2 * 11; x + 22 <= width; x += 34)
            painter.fillRect(QRect(x, y, 22, 22), QColor(0x50 + x % 0x70, 0x70, 0x90 + y % 0x40));
    painter.setFont(listFont());
    painter.setPen(QColor(0x40, 0x40, 0x48));
    painter.drawText(below.adjusted(10, 0, -10, 0), Qt::AlignVCenter, QStringLiteral("Page view, 100%"));
}

// Its busy bar at the toolbars' right (or the status bar's), its stripes
// `step` pixels on; or a spinner over the list's corner, turned as far.
void paintBusyBar(QPainter &painter, const Options &options, int width, int listHeight, int step) {
    if (options.busyIn == Options::Busy::corner) {
        const QRect spinner(width - 34, options.barTop() + listHeight - 30 - (options.fixed ? kRowHeight : 0), 22, 22);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x2a, 0x6f, 0xd6), 3));
        painter.drawArc(spinner.adjusted(2, 2, -2, -2), step * 15 * 16, 270 * 16);
        painter.restore();
        return;
    }
    const QRect bar = options.busyIn == Options::Busy::status
                          ? QRect(width / 2, options.barTop() + listHeight + options.barBottom() / 4, width / 2 - 12,
                                  options.barBottom() / 2)
                          : QRect(width / 2, 8, width / 2 - 12, options.barTop() / 3);
    painter.save();
    painter.setClipRect(bar);
    painter.fillRect(bar, QColor(0x2a, 0x6f, 0xd6));
    for (int x = bar.left() - 2 * bar.height() + step % 24; x < bar.right(); x += 24)
        painter.fillRect(QRect(x, bar.top(), 12, bar.height()), QColor(0xa8, 0xc8, 0xf4));
    painter.restore();
}

class List : public QWidget {
  public:
    explicit List(const Options &options)
        : options_(options), started_(!options.firstClickStarts), rows_(options.loadMoreMs >= 0 ? kBatch : kRows),
          laidOut_(options.laysOut ? kBatch : kRows), tooltip_(options.tooltip) {
        burst_.start();
        setMouseTracking(true);
        if (options.caret || options.clock) {
            auto *blink = new QTimer(this);
            connect(blink, &QTimer::timeout, this, [this] {
                ++blinks_;
                update();
            });
            blink->start(500);
        }
        if (options.busy) {
            auto *busy = new QTimer(this);
            connect(busy, &QTimer::timeout, this, [this] {
                busy_ = (busy_ + 3) % 24;
                update();
            });
            busy->start(30);
        }
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        const int left = options_.sidebar ? kSidebar : 0;
        painter.save();
        painter.translate(0, options_.barTop());
        painter.setClipRect(QRect(0, 0, width(), listHeight()));
        painter.translate(-sideways_, 0);
        paintRows(painter, options_, left, top_, listHeight(), std::min(rows_, laidOut_), edited_,
                  options_.marksLate && turned_ >= 2 ? 0 : kRows);
        // The lower half not drawn yet: the place before stands there.
        if (options_.halvesMs > 0 && drawnTop_ != top_) {
            const int half = listHeight() / 2;
            painter.setClipRect(QRect(0, half, width(), listHeight() - half));
            paintRows(painter, options_, left, drawnTop_, listHeight(), std::min(rows_, laidOut_), edited_,
                      options_.marksLate && turned_ >= 2 ? 0 : kRows);
        }
        painter.restore();
        if (options_.bars) paintBars(painter, options_, width(), options_.barTop(), listHeight());
        if (options_.busy && (options_.bars || options_.busyIn == Options::Busy::corner))
            paintBusyBar(painter, options_, width(), listHeight(), busy_);
        if (options_.sidebar) paintSidebar(painter, height());
        if (options_.caret && blinks_ % 2 == 0)
            painter.fillRect(QRect(left + 8, options_.barTop() + 2, 8, kRowHeight - 4), QColor(0x20, 0x20, 0x20));
        if (options_.clock && options_.bars) {
            painter.setFont(listFont());
            painter.setPen(QColor(0x40, 0x40, 0x48));
            painter.drawText(QRect(width() - 110, options_.barTop() + listHeight(), 100, options_.barBottom()),
                             Qt::AlignVCenter | Qt::AlignRight,
                             QStringLiteral("10:24:%1").arg(blinks_ / 2 % 60, 2, 10, QLatin1Char('0')));
        }
        if (tooltip_) {
            const QRect tip(60, options_.barTop() - 24, 120, 18);
            painter.fillRect(tip, QColor(0x20, 0x20, 0x20));
            painter.setFont(listFont());
            painter.setPen(Qt::white);
            painter.drawText(tip.adjusted(8, 0, -8, 0), Qt::AlignVCenter, QStringLiteral("Radio button"));
        }
        if (turns_ > 0) {
            const QRect line(left, height() - kRowHeight, kWidth, kRowHeight);
            painter.fillRect(line, QColor(0x30, 0x34, 0x3c));
            painter.setPen(Qt::white);
            painter.drawText(line.adjusted(8, 0, -8, 0), Qt::AlignVCenter,
                             QStringLiteral("The wheel turned %1 times").arg(turns_));
        }
    }
    void mouseMoveEvent(QMouseEvent *) override { hideTooltip(); }
    void enterEvent(QEnterEvent *) override { hideTooltip(); }
    void wheelEvent(QWheelEvent *event) override {
        hideTooltip();
        if (!std::exchange(started_, true)) return;
        if (options_.fixed) {
            ++turns_;
            update();
            return;
        }
        if (options_.smooth) {
            smoothWheel(-event->angleDelta().y() / 120.0);
            return;
        }
        // Either way round: a toolkit may turn a wheel with a modifier sideways.
        const QPoint delta = event->angleDelta();
        const int clicks = -(delta.y() != 0 ? delta.y() : delta.x()) / 120;
        if (clicks == 0) return;
        // A turn is the clicks that come together.
        if (burst_.elapsed() > 100) {
            ++turned_;
            // At work on something else: nothing drawn, nothing read, for a while.
            if (options_.answersLateMs > 0 && turned_ <= 2) {
                work(options_.answersLateMs);
                burst_.restart();
            }
            if (options_.laysOut && !layout_) startLayout();
        }
        if ((event->modifiers() & Qt::ShiftModifier) && options_.shift != Options::Shift::plain) {
            shiftWheel(clicks);
            return;
        }
        // Clicks close together go further each.
        const qint64 since = burst_.restart();
        const QPoint at = event->position().toPoint();
        if (options_.progressive)
            streak_ = since < 500 && std::abs(at.x() - lastAt_.x()) <= 3 && std::abs(at.y() - lastAt_.y()) <= 3 &&
                              (clicks > 0) == (lastClicks_ > 0)
                          ? streak_ + 1
                          : 1;
        else
            streak_ = options_.accelerate && since < 60 ? streak_ + 1 : 1;
        lastAt_ = at;
        lastClicks_ = clicks;
        const int distance = options_.click * (options_.accelerate || options_.progressive ? streak_ : 1);
        const int before = top_;
        top_ = std::clamp(top_ + (clicks > 0 ? 1 : -1) * std::abs(clicks) * distance, 0,
                          std::max(0, end() - listHeight()));
        if (options_.halvesMs > 0 && top_ != before && !halving_) {
            halving_ = true;
            QTimer::singleShot(options_.halvesMs, this, [this] {
                halving_ = false;
                drawnTop_ = top_;
                update();
            });
        }
        if (options_.halvesMs <= 0) drawnTop_ = top_;
        if (options_.edit)
            for (const int line : {2, 6, 10}) edited_.insert(top_ / kRowHeight + line);
        update();
        // The "Loading" row in view: more rows a moment later, as from a server.
        if (rows_ < kRows && top_ + listHeight() >= rows_ * kRowHeight && !loading_) {
            loading_ = true;
            QTimer::singleShot(options_.loadMoreMs, this, [this] {
                rows_ = std::min(kRows, rows_ + kBatch);
                loading_ = false;
                update();
            });
        }
    }

  private:
    // The window held while the processor works, `ms` milliseconds of the clock.
    static void work(int ms) {
        QElapsedTimer clock;
        clock.start();
        volatile unsigned sink = 0;
        while (clock.elapsed() < ms)
            for (unsigned k = 0; k < 100000; ++k) sink = sink + k;
    }
    void hideTooltip() {
        if (std::exchange(tooltip_, false)) update();
    }
    void shiftWheel(int clicks) {
        switch (options_.shift) {
        case Options::Shift::line:
            top_ = std::clamp(top_ + clicks * kRowHeight, 0, std::max(0, end() - listHeight()));
            break;
        case Options::Shift::sideways:
            sideways_ = std::max(0, sideways_ + clicks * 40);
            break;
        case Options::Shift::page:
            top_ = std::clamp(top_ + clicks * listHeight(), 0, std::max(0, end() - listHeight()));
            break;
        case Options::Shift::plain:
            break;
        }
        update();
    }
    int listHeight() const { return height() - options_.barTop() - options_.barBottom(); }
    int end() const {
        if (laidOut_ < kRows) return laidOut_ * kRowHeight;
        return rows_ * kRowHeight + (rows_ < kRows ? kRowHeight : 0);
    }
    // Batches of rows laid out in turn, the window held while each is worked out.
    void startLayout() {
        layout_ = new QTimer(this);
        connect(layout_, &QTimer::timeout, this, [this] {
            work(1000);
            laidOut_ = std::min(kRows, laidOut_ + 30);
            if (laidOut_ >= kRows) layout_->stop();
            update();
        });
        layout_->start(1200);
    }
    // Units of clicks that come in one burst are summed, then glide there.
    void smoothWheel(double clicks) {
        units_ += 1.5 * clicks;
        if (pending_) return;
        pending_ = true;
        QTimer::singleShot(16, this, [this] {
            pending_ = false;
            const double unit = std::pow(double(height()), 2.0 / 3.0);
            from_ = top_;
            target_ = std::clamp(int(std::lround(target_ + units_ * unit)), 0, std::max(0, end() - listHeight()));
            units_ = 0;
            glide_.start();
            glide();
        });
    }
    void glide() {
        const double t = std::min(1.0, glide_.elapsed() / 150.0);
        const double eased = 1 - (1 - t) * (1 - t) * (1 - t);
        top_ = from_ + int(std::lround((target_ - from_) * eased));
        update();
        if (t < 1) QTimer::singleShot(16, this, [this] { glide(); });
    }

    Options options_;
    bool started_;
    int rows_;
    int top_ = 0;
    int drawnTop_ = 0; // where the list's lower half was drawn last
    bool halving_ = false;
    int laidOut_;
    QTimer *layout_ = nullptr;
    int sideways_ = 0;
    int streak_ = 0;
    QPoint lastAt_;
    int lastClicks_ = 0;
    std::set<int> edited_;
    int turns_ = 0;
    int turned_ = 0; // turns of the wheel, each its clicks together
    int busy_ = 0;   // how far its busy bar's stripes went
    int blinks_ = 0; // half seconds its caret and clock went on
    bool tooltip_;
    bool loading_ = false;
    QElapsedTimer burst_;
    double units_ = 0;
    bool pending_ = false;
    int from_ = 0, target_ = 0;
    QElapsedTimer glide_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    Options options;
    options.firstClickStarts = arguments.contains(QStringLiteral("--first-click-starts"));
    options.accelerate = arguments.contains(QStringLiteral("--accelerate"));
    options.progressive = arguments.contains(QStringLiteral("--progressive"));
    options.edit = arguments.contains(QStringLiteral("--edit"));
    options.sidebar = arguments.contains(QStringLiteral("--sidebar"));
    options.stripes = arguments.contains(QStringLiteral("--stripes"));
    const auto number = [&](const QString &name, int fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at > 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
    };
    options.click = number(QStringLiteral("--click"), options.click);
    options.loadMoreMs = number(QStringLiteral("--load-more"), -1);
    options.height = number(QStringLiteral("--height"), kHeight);
    options.smooth = arguments.contains(QStringLiteral("--smooth"));
    options.marksLate = arguments.contains(QStringLiteral("--marks-late"));
    options.answersLateMs = number(QStringLiteral("--answers-late"), 0);
    options.halvesMs = number(QStringLiteral("--halves"), 0);
    options.laysOut = arguments.contains(QStringLiteral("--lays-out"));
    options.fixed = arguments.contains(QStringLiteral("--fixed"));
    options.bars = arguments.contains(QStringLiteral("--bars"));
    options.tooltip = arguments.contains(QStringLiteral("--tooltip"));
    options.busy = arguments.contains(QStringLiteral("--busy"));
    options.caret = arguments.contains(QStringLiteral("--caret"));
    options.clock = arguments.contains(QStringLiteral("--clock"));
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--busy-in")); at > 0 && at + 1 < arguments.size()) {
        options.busy = true;
        if (arguments[at + 1] == QLatin1String("status")) options.busyIn = Options::Busy::status;
        if (arguments[at + 1] == QLatin1String("corner")) options.busyIn = Options::Busy::corner;
    }
    if (arguments.contains(QStringLiteral("--shift-line"))) options.shift = Options::Shift::line;
    if (arguments.contains(QStringLiteral("--shift-sideways"))) options.shift = Options::Shift::sideways;
    if (arguments.contains(QStringLiteral("--shift-page"))) options.shift = Options::Shift::page;
    const int width = kWidth + (options.sidebar ? kSidebar : 0);
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--reference")); at > 0 && at + 1 < arguments.size()) {
        // Every row once; the sidebar as the window shows it, and below it its background.
        // The bars once, above all the rows and below them.
        QImage image(width, options.barTop() + kRows * kRowHeight + options.barBottom(), QImage::Format_RGB32);
        QPainter painter(&image);
        painter.save();
        painter.translate(0, options.barTop());
        paintRows(painter, options, options.sidebar ? kSidebar : 0, 0, kRows * kRowHeight, kRows, {},
                  options.marksLate ? (options.click + kRowHeight - 1) / kRowHeight : kRows);
        painter.restore();
        if (options.bars) paintBars(painter, options, width, options.barTop(), kRows * kRowHeight);
        if (options.sidebar) {
            painter.fillRect(QRect(0, 0, kSidebar, image.height()), QColor::fromRgb(kSidebarBackground));
            paintSidebar(painter, options.height);
        }
        painter.end();
        return image.save(arguments[at + 1]) ? 0 : 1;
    }
    List list(options);
    list.setWindowTitle(QStringLiteral("Wheel stand-in"));
    list.setFixedSize(width, options.height);
    list.move(40, 40);
    list.show();
    return QApplication::exec();
}
