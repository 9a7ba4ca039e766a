#include "recording/window/recording_target_chooser.h"

#include "capture/capture_hand_over.h"
#include "controls/portal_wait_panel.h"
#include "controls/escape_ends_wait.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/portal_screen_source.h"
#include "platform/screen_source.h"
#include "recording/recording_coordinator.h"
#include "recording/window/recording_control_windows.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tessaron {

quint32 recordingDisplayID(const QScreen *screen) {
    // Stable while the output exists: made from its name.
    return quint32(qHash(screen->name())) | 1u;
}

std::optional<QRectF> recordingWindowFrame(platform::ScreenSource &source, quint32 window) {
    for (const auto &w : source.windows()) {
        if (w.id != window || w.frame.isEmpty()) continue;
        QScreen *screen = QGuiApplication::screenAt(w.frame.center());
        const double ratio = screen ? screen->devicePixelRatio() : 1.0;
        return QRectF(QPointF(w.frame.topLeft()) / ratio, QSizeF(w.frame.size()) / ratio);
    }
    return std::nullopt;
}

std::optional<RecordingSelection> recordingSelection(platform::ScreenSource &source, const QScreen *screen,
                                                     const QRect &globalArea, quint32 window, bool wholeWindow) {
    if (!screen || globalArea.isEmpty()) return std::nullopt;
    if (wholeWindow && window != 0) {
        std::optional<QRectF> frame = recordingWindowFrame(source, window);
        if (!frame) frame = QRectF(globalArea);
        return RecordingSelection{RecordingTarget::ofWindow(window), frame};
    }
    const QRectF local = QRectF(globalArea).translated(-QPointF(screen->geometry().topLeft()));
    return RecordingSelection{RecordingTarget::region(recordingDisplayID(screen), local), std::nullopt};
}

void recordCaptureSelection(RecordingCoordinator &recorder, const CaptureHandOver &handOver) {
    QScreen *screen = nullptr;
    for (QScreen *candidate : QGuiApplication::screens())
        if (candidate->name() == handOver.screenName) screen = candidate;
    if (!screen) screen = QGuiApplication::screenAt(handOver.globalRect.center());
    const auto selection = recordingSelection(recorder.services().screen, screen, handOver.globalRect,
                                              handOver.windowID, handOver.wholeWindow);
    if (!selection) return;
    if (recorder.services().hideWorkspace) recorder.services().hideWorkspace();
    recorder.startRecording(selection->target, selection->frameHint);
}

namespace {

class TargetChooser : public QWidget {
  public:
    TargetChooser(platform::ScreenSource &source, QScreen *screen,
                  std::function<void(const RecordingTarget &, std::optional<QRectF>)> chosen,
                  std::function<void()> cancelled)
        : source_(source), screen_(screen), chosen_(std::move(chosen)), cancelled_(std::move(cancelled)) {
        setObjectName("Tessaron.RecordingTargetChooser");
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint);
        setAttribute(Qt::WA_DeleteOnClose);
        setCursor(Qt::CrossCursor);
        setGeometry(screen->geometry());
        const double ratio = screen->devicePixelRatio();
        pixels_ = QRect((QPointF(screen->geometry().topLeft()) * ratio).toPoint(), screen->geometry().size() * ratio);
        frozen_ = source_.grab(pixels_);
        frozen_.setDevicePixelRatio(ratio);
        windows_ = source_.windows();
    }
    ~TargetChooser() override { delete waitPanel_; }

    // Shows the chooser once its picture of the screen no longer holds what
    // a window of ours hidden a moment before (the workspace) showed there:
    // an X screen keeps it until the windows under it paint again. At most
    // 0.8 s, for an application that never repaints.
    void present(std::function<void()> show) {
        // A source whose stills come only later (the portal's): the chooser shows once it has one.
        // A window of ours hidden a moment before (the workspace) stays in
        // the compositor's picture until it has drawn the output again: the
        // still is asked for after a few of its frames.
        if (frozen_.isNull() && source_.available()) {
            if (recentlyHiddenWindows().empty()) return presentWithStill(std::move(show));
            QTimer::singleShot(kUnmapSettleMs, this,
                               [this, show = std::move(show)]() mutable { presentWithStill(std::move(show)); });
            return;
        }
        std::vector<QRect> settling;
        for (const QRect &hidden : recentlyHiddenWindows())
            if (const QRect r = hidden.intersected(pixels_).translated(-pixels_.topLeft()); !r.isEmpty())
                settling.push_back(r);
        if (settling.empty()) return show();
        const QImage stale = frozen_.convertToFormat(QImage::Format_RGB32);
        auto *timer = new QTimer(this);
        timer->setInterval(40);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        auto changed = std::make_shared<bool>(false);
        connect(timer, &QTimer::timeout, this, [this, timer, stale, settling, started, changed, show] {
            QImage now = source_.grab(pixels_);
            const bool last = *changed || started->elapsed() > 800 || now.isNull();
            if (!now.isNull()) {
                now = now.convertToFormat(QImage::Format_RGB32);
                now.setDevicePixelRatio(frozen_.devicePixelRatio());
                frozen_ = now;
            }
            if (!last && now.size() == stale.size())
                *changed = std::all_of(settling.begin(), settling.end(),
                                       [&](const QRect &r) { return changedShare(stale, now, r) > 0.005; });
            if (!last) return;
            timer->stop();
            timer->deleteLater();
            show();
        });
        timer->start();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        if (!frozen_.isNull()) p.drawImage(rect(), frozen_);
        p.fillRect(rect(), QColor(0, 0, 0, 110));
        const QRect selection = selected();
        if (dragging_ && !selection.isEmpty()) {
            if (!frozen_.isNull()) {
                const double r = frozen_.devicePixelRatio();
                p.drawImage(selection, frozen_, QRectF(QPointF(selection.topLeft()) * r, QSizeF(selection.size()) * r));
            }
            p.setPen(QPen(QColor(231, 76, 60), 2));
            p.drawRect(selection.adjusted(-1, -1, 0, 0));
        }
        // A source that names no windows: an area or the whole screen.
        const QString hint = L10n::video(source_.offers(platform::ScreenCapability::pickWindows)
                                             ? VideoUIKey::recording_chooseHint
                                             : VideoUIKey::recording_chooseHintAreaOnly);
        p.setFont(AppFonts::body());
        const QRect box =
            p.fontMetrics().boundingRect(QRect(0, 0, 520, 200), Qt::TextWordWrap, hint).adjusted(-14, -10, 14, 10);
        const QRect placed(QPoint((width() - box.width()) / 2, 40), box.size());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 20, 20, 220));
        p.drawRoundedRect(placed, 10, 10);
        p.setPen(Qt::white);
        p.drawText(placed.adjusted(14, 10, -14, -10), Qt::TextWordWrap | Qt::AlignCenter, hint);
    }
    void mousePressEvent(QMouseEvent *e) override {
        start_ = end_ = e->position().toPoint();
        dragging_ = true;
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!dragging_) return;
        end_ = e->position().toPoint();
        update();
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        end_ = e->position().toPoint();
        dragging_ = false;
        const QRectF selection = selected();
        if (selection.width() >= 16 && selection.height() >= 16) {
            finish(RecordingTarget::region(recordingDisplayID(screen_), selection), std::nullopt);
            return;
        }
        // A click: the frontmost window under it.
        const QPoint global = mapToGlobal(end_) * screen_->devicePixelRatio();
        for (const auto &w : windows_) {
            if (!w.frame.contains(global)) continue;
            if (w.id == quint32(winId())) continue;
            const double r = screen_->devicePixelRatio();
            finish(RecordingTarget::ofWindow(w.id), QRectF(QPointF(w.frame.topLeft()) / r, QSizeF(w.frame.size()) / r));
            return;
        }
        update();
    }
    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_Escape) {
            close();
        } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            finish(RecordingTarget::wholeDisplay(recordingDisplayID(screen_)), std::nullopt);
        }
    }

    // Closed without a choice (Esc, or by the desktop): the caller hears of it.
    void closeEvent(QCloseEvent *e) override {
        QWidget::closeEvent(e);
        if (finished_ || !e->isAccepted()) return;
        finished_ = true;
        if (auto cancelled = cancelled_) QTimer::singleShot(0, qApp, cancelled);
    }

  public:
    platform::ScreenSource &source() const { return source_; }

  private:
    // Long enough for a compositor to draw several frames after a window went.
    static constexpr int kUnmapSettleMs = 250;
    // A still that comes sooner shows no waiting panel (the still's own wait's).
    static constexpr int kWaitPanelDelayMs = EscapeEndsWait::kHoldAfterMs;

    // Asks for a still of the screen before the chooser covers it; the chooser
    // shows without one when the source refuses it, fails it or would ask the
    // user for it. Until then Esc ends the choice from wherever the keyboard
    // is, as the chooser's own Esc would, and a wait the user notices says
    // what it waits for, with Cancel.
    void presentWithStill(std::function<void()> show) {
        pendingShow_ = std::move(show);
        escape_ = new EscapeEndsWait([this] { close(); }, this);
        QTimer::singleShot(kWaitPanelDelayMs, this, [this] { showWaitPanel(); });
        askStill();
    }

    void askStill() {
        auto *request = new platform::PortalStillRequest(source_, this);
        connect(request, &platform::PortalStillRequest::askingUserChanged, this, [this, request] {
            request->deleteLater();
            showChooser();
        });
        // The desktop asks whether the program may take stills at all: the
        // chooser shows meanwhile, and the question stays for the user to answer.
        connect(request, &platform::PortalStillRequest::questionOpened, this, [this] { showChooser(); });
        connect(request, &platform::PortalStillRequest::finished, this, [this, request](const QImage &whole) {
            request->deleteLater();
            if (!pendingShow_) return;
            if (!whole.isNull() && waitPanelShown_ && !retaken_) {
                // Our panel may be in that still: taken once more without it,
                // the window that had the keyboard drawn as active again.
                retaken_ = true;
                waitPanelShown_ = false;
                if (waitPanel_) waitPanel_->hide();
                if (escape_) escape_->letKeyboardGo();
                QTimer::singleShot(kWaitPanelDelayMs / 4, this, [this] {
                    if (pendingShow_) askStill();
                });
                return;
            }
            if (!whole.isNull()) frozen_ = screenPart(whole);
            showChooser();
        });
        request->start();
    }

    void showWaitPanel() {
        if (!pendingShow_ || retaken_) return;
        if (!waitPanel_) {
            waitPanel_ = new PortalWaitPanel(L10n::capture(CaptureUIKey::capture_portalWaiting));
            connect(waitPanel_, &PortalWaitPanel::cancelled, this, [this] { close(); });
        }
        waitPanel_->show();
        waitPanel_->raise();
        waitPanel_->activateWindow();
        waitPanelShown_ = true;
        // Where nothing of ours can hold the keyboard, the panel comes forward for Esc.
        if (escape_) escape_->passKeysTo(waitPanel_);
    }

    // The wait is over: the chooser takes Esc itself from here on.
    void showChooser() {
        if (!pendingShow_) return;
        const std::function<void()> go = std::exchange(pendingShow_, {});
        delete escape_;
        if (waitPanel_) waitPanel_->hide();
        waitPanelShown_ = false;
        go();
    }

    // This screen's part of a still of the whole output layout, at the screen's pixel size.
    QImage screenPart(const QImage &whole) const {
        QRect layout;
        for (const QScreen *screen : QGuiApplication::screens()) layout |= screen->geometry();
        if (layout.isEmpty()) return {};
        const double k = double(whole.width()) / layout.width();
        const QRect g = screen_->geometry();
        const QRect part(QPoint(int(std::lround((g.x() - layout.x()) * k)), int(std::lround((g.y() - layout.y()) * k))),
                         QSize(int(std::lround(g.width() * k)), int(std::lround(g.height() * k))));
        if (!whole.rect().contains(part)) return {};
        QImage image = whole.copy(part);
        if (image.size() != pixels_.size())
            image = image.scaled(pixels_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(screen_->devicePixelRatio());
        return image;
    }

    static double changedShare(const QImage &a, const QImage &b, const QRect &r) {
        qint64 changed = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
            const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
            for (int x = r.left(); x <= r.right(); ++x) changed += (pa[x] & 0xffffff) != (pb[x] & 0xffffff);
        }
        return double(changed) / (double(r.width()) * r.height());
    }
    QRect selected() const { return QRectF(QPointF(start_), QPointF(end_)).normalized().toRect(); }
    void finish(const RecordingTarget &target, std::optional<QRectF> hint) {
        auto chosen = chosen_;
        finished_ = true;
        close();
        chosen(target, hint);
    }
    bool finished_ = false;
    std::function<void()> pendingShow_; // the chooser's showing, while a still is awaited
    QPointer<EscapeEndsWait> escape_;
    QPointer<PortalWaitPanel> waitPanel_;
    bool waitPanelShown_ = false;
    bool retaken_ = false;
    platform::ScreenSource &source_;
    QScreen *screen_;
    std::function<void(const RecordingTarget &, std::optional<QRectF>)> chosen_;
    std::function<void()> cancelled_;
    QRect pixels_; // the screen, device pixels of the root
    QImage frozen_;
    std::vector<platform::ScreenWindow> windows_;
    QPoint start_, end_;
    bool dragging_ = false;
};

} // namespace

QWidget *chooseRecordingTarget(platform::ScreenSource &source,
                               std::function<void(const RecordingTarget &, std::optional<QRectF>)> chosen,
                               std::function<void()> cancelled) {
    static QPointer<TargetChooser> open;
    if (open) {
        if (open->isVisible()) {
            open->raise();
            open->activateWindow();
        }
        return open;
    }
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return nullptr;
    auto *chooser = new TargetChooser(source, screen, std::move(chosen), std::move(cancelled));
    open = chooser;
    chooser->present([chooser] {
        // A compositor that places windows itself: full screen covers the output.
        if (!chooser->source().offers(platform::ScreenCapability::placeWindows))
            chooser->showFullScreen();
        else
            chooser->show();
        chooser->raise();
        chooser->activateWindow();
        chooser->setFocus();
    });
    return chooser;
}

} // namespace tessaron
