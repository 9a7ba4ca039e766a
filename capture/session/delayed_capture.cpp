#include "capture/session/delayed_capture.h"

#include "capture/session/screen_freeze.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/key_watcher.h"
#include "platform/wayland/windows_above.h"
#include "controls/feedback_hud.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace tessaron {

namespace {
constexpr quint16 kEscape = 53;

double uptime() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed() / 1e9;
}

// The panel: the seconds left, the title, the hint and a Cancel button. It
// never takes the keyboard from the application the user works in.
class CountdownPanel : public QWidget {
  public:
    CountdownPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint) {
        setObjectName(QStringLiteral("tessaron.capture.countdown"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Where the compositor needs to be asked to place it and leave the keyboard alone.
        platform::keepAbove(this, platform::AboveKeyboard::none);
        setFixedSize(264, 100);
        // Rounded without a compositor too: the corners are cut, not painted.
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), 12, 12);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(14);
        number_ = new QLabel(this);
        QFont big = number_->font();
        big.setPixelSize(36);
        big.setBold(true);
        big.setStyleHint(QFont::Monospace);
        number_->setFont(big);
        number_->setStyleSheet(QStringLiteral("color: palette(highlight);"));
        row->addWidget(number_, 0, Qt::AlignVCenter);
        auto *column = new QVBoxLayout();
        column->setSpacing(4);
        auto *title = new QLabel(L10n::capture(CaptureUIKey::delay_title), this);
        QFont titleFont = title->font();
        titleFont.setPixelSize(13);
        titleFont.setWeight(QFont::Medium);
        title->setFont(titleFont);
        auto *hint = new QLabel(L10n::capture(CaptureUIKey::delay_hint), this);
        QFont hintFont = hint->font();
        hintFont.setPixelSize(10);
        hint->setFont(hintFont);
        hint->setWordWrap(true);
        hint->setForegroundRole(QPalette::PlaceholderText);
        cancel_ = new QPushButton(L10n::capture(CaptureUIKey::delay_cancel), this);
        cancel_->setObjectName(QStringLiteral("tessaron.capture.countdown.cancel"));
        cancel_->setFocusPolicy(Qt::NoFocus);
        column->addWidget(title);
        column->addWidget(hint);
        column->addWidget(cancel_, 0, Qt::AlignLeft);
        row->addLayout(column, 1);
    }
    void show(int seconds) { number_->setText(QString::number(seconds)); }
    QPushButton *cancelButton() const { return cancel_; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().window());
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

  private:
    QLabel *number_ = nullptr;
    QPushButton *cancel_ = nullptr;
};

} // namespace

// --- The countdown ---

CaptureDelayTimer::CaptureDelayTimer() : now(uptime) {}

CaptureDelayTimer::~CaptureDelayTimer() {
    delete timer_;
}

void CaptureDelayTimer::start(int seconds, std::function<void(int)> tick, std::function<void()> finish) {
    cancel();
    tick_ = std::move(tick);
    finish_ = std::move(finish);
    deadline_ = now() + seconds;
    last_ = seconds;
    running_ = true;
    finishing_ = false;
    const quint64 generation = generation_;
    tick_(seconds);
    if (generation != generation_ || !running_) return; // the tick cancelled it
    if (!timer_) {
        timer_ = new QTimer();
        QObject::connect(timer_, &QTimer::timeout, [this] { poll(); });
    }
    timer_->start(100);
}

void CaptureDelayTimer::cancel() {
    ++generation_;
    running_ = false;
    finishing_ = false;
    if (timer_) timer_->stop();
}

void CaptureDelayTimer::poll() {
    if (!running_) return;
    const quint64 generation = generation_;
    const double t = now();
    if (!finishing_) {
        if (deadline_ > t) {
            const int remaining = std::max(0, int(std::ceil(deadline_ - t)));
            if (remaining != last_) {
                last_ = remaining;
                tick_(remaining);
            }
            return;
        }
        if (last_ != 0) {
            last_ = 0;
            tick_(0);
            if (generation != generation_) return;
        }
        finishing_ = true;
        finishAt_ = t + 0.12;
        if (timer_ && timer_->isActive()) timer_->start(120);
        return;
    }
    if (t + 1e-6 < finishAt_) return;
    running_ = false;
    finishing_ = false;
    if (timer_) timer_->stop();
    if (finish_) finish_();
}

// --- The delayed capture ---

struct DelayedCapture::Monitors {
    QPointer<CountdownPanel> panel;
    std::unique_ptr<platform::GlobalKeyWatcher> global;
    bool local = false;
    std::vector<QMetaObject::Connection> observers;
};

DelayedCapture::DelayedCapture(std::function<void()> capture)
    : monitors_(std::make_unique<Monitors>()), capture_(std::move(capture)) {}
DelayedCapture::~DelayedCapture() {
    // Its panel, filter and key watch go with it.
    cancel();
}

bool DelayedCapture::isRunning() const {
    return timer_.running();
}

QWidget *DelayedCapture::panel() const {
    return monitors_->panel;
}

void DelayedCapture::start(int seconds) {
    cancel();
    if (seconds != 3 && seconds != 5 && seconds != 10) return;
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        monitors_->local = true;
        monitors_->observers.push_back(
            QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { cancel(); }));
        if (auto *gui = qobject_cast<QGuiApplication *>(app)) {
            auto changed = [this] { QTimer::singleShot(0, this, [this] { cancel(); }); };
            monitors_->observers.push_back(QObject::connect(gui, &QGuiApplication::screenAdded, this, changed));
            monitors_->observers.push_back(QObject::connect(gui, &QGuiApplication::screenRemoved, this, changed));
            for (QScreen *screen : QGuiApplication::screens())
                monitors_->observers.push_back(QObject::connect(screen, &QScreen::geometryChanged, this, changed));
            monitors_->global = platform::GlobalKeyWatcher::watch(kEscape, [this] { cancel(); });
        }
    }
    QPointer<DelayedCapture> self(this);
    timer_.start(
        seconds,
        [self](int n) {
            if (self) self->showCountdown(n);
        },
        [self] {
            if (self) self->finishCountdown();
        });
}

void DelayedCapture::cancel() {
    timer_.cancel();
    if (QCoreApplication *app = QCoreApplication::instance(); app && monitors_->local) app->removeEventFilter(this);
    monitors_->local = false;
    monitors_->global.reset();
    for (const QMetaObject::Connection &connection : monitors_->observers) QObject::disconnect(connection);
    monitors_->observers.clear();
    if (monitors_->panel) {
        monitors_->panel->hide();
        monitors_->panel->deleteLater();
    }
    monitors_->panel = nullptr;
}

bool DelayedCapture::eventFilter(QObject *, QEvent *event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape) return false;
    cancel();
    return true; // the press is consumed
}

void DelayedCapture::showCountdown(int seconds) {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    if (seconds <= 0) {
        if (monitors_->panel) monitors_->panel->hide();
        return;
    }
    if (!monitors_->panel) {
        monitors_->panel = new CountdownPanel();
        QPointer<DelayedCapture> self(this);
        QObject::connect(monitors_->panel->cancelButton(), &QPushButton::clicked, this, [self] {
            if (self) self->cancel();
        });
    }
    QRect area(0, 0, 1024, 768);
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) area = screen->availableGeometry();
    monitors_->panel->show(seconds);
    monitors_->panel->move(area.right() + 1 - 284, area.top() + 20);
    monitors_->panel->QWidget::show();
    monitors_->panel->raise();
}

void DelayedCapture::finishCountdown() {
    cancel();
    // The capture it opens says itself when the screen cannot be read.
    if (capture_) capture_();
}

} // namespace tessaron
