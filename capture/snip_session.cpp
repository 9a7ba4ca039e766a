#include "capture/snip_session.h"
#include "controls/save_file_panel.h"

#include "analytics/analytics_operation.h"
#include "core/continuation.h"
#include "core/on_demand_libraries.h"
#include "platform/screen_source.h"
#include "platform/settings_schema.h"
#include "capture/scrolling/scrolling_session.h"
#include "controls/escape_ends_wait.h"
#include "controls/portal_wait_panel.h"
#include "capture/session/screen_freeze.h"
#include "capture/session/display_snapshot.h"
#include "capture/session/rectangle_detection.h"
#include "capture/session/snip_overlay_panel.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/session/text_block_detection.h"
#include "capture/session/window_capture.h"
#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "platform/portal_screen_source.h"
#include "platform/user_defaults.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"

#include <QBuffer>
#include <set>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace tessaron {

namespace {
struct LastSelection {
    QString screen;
    QRectF rect; // global
};
std::optional<LastSelection> g_lastSelection;

bool restoreSelectionEnabled() {
    return platform::Settings::restoreSelection.read();
}

using Kind = SnipExtraAction::Kind;
using Services = SnipSession::Services;
// The toolbar's actions that go to a receiver of the services, with their button.
struct HandedAction {
    Kind kind;
    const char *id;
    CaptureReceiver Services::*receiver;
};
constexpr HandedAction handedActions[] = {{Kind::card, "snip.card", &Services::card},
                                          {Kind::editor, "snip.editor", &Services::editor},
                                          {Kind::ask, "snip.ask", &Services::ask},
                                          {Kind::scrolling, "snip.scrolling", &Services::scrolling},
                                          {Kind::recording, "snip.recording", &Services::recording},
                                          {Kind::knowledge, "snip.collect", &Services::knowledge},
                                          {Kind::createDocument, "snip.createDocument", &Services::createDocument},
                                          {Kind::vault, "snip.more.vault", &Services::vault}};

const CaptureReceiver *receiverFor(const Services &services, Kind kind) {
    for (const HandedAction &handed : handedActions)
        if (handed.kind == kind) return services.*handed.receiver ? &(services.*handed.receiver) : nullptr;
    return nullptr;
}

// Actions without a receiver are shown disabled.
std::set<QString> unavailableActions(const Services &services) {
    std::set<QString> ids;
    if (!services.openWatermarkEditor) ids.insert(QStringLiteral("snip.watermark"));
    for (const HandedAction &handed : handedActions)
        if (!(services.*handed.receiver)) ids.insert(QString::fromLatin1(handed.id));
    if (!services.recognize) ids.insert(QStringLiteral("snip.ocr"));
    if (!services.share) ids.insert(QStringLiteral("snip.more.share"));
    return ids;
}

struct Detection {
    QImage grey;
    std::vector<QRectF> regions;
    std::optional<LibraryLoadFailure> failure;
};

// Once a run for each: the capture goes on without those suggestions.
void reportUnavailable(CaptureUIKey lead, const LibraryLoadFailure &failure) {
    static std::set<CaptureUIKey> reported;
    if (!reported.insert(lead).second) return;
    FeedbackHUD::show(LocalizedFailure::joined(L10n::capture(lead), L10n::libraryFailure(failure)));
}

struct TextLines {
    std::vector<QRectF> blocks;
    std::optional<LibraryLoadFailure> failure;
};

// Rectangles and text lines of the frozen image, found off the main thread
// and handed to the overlay if it is still open; a private capture finds no
// text lines.
void startDetection(SnipOverlayWindow *window, bool textLines) {
    QPointer<SnipOverlayWindow> target(window);
    QImage image = window->frozen().image;
    const QSizeF size = window->frozen().geometry.size();
    // The result comes back on the main thread, and not at all once the overlay is gone.
    QtConcurrent::run([image = std::move(image), size]() mutable {
        // Grey first, and the frozen screen let go before the long part: the
        // next capture reads its screen into that memory when no one holds it.
        QImage grey = std::exchange(image, QImage()).convertToFormat(QImage::Format_Grayscale8);
        Detection found;
        // The analysis libraries load here, on the first capture.
        found.failure = OnDemand::vision();
        if (!found.failure) found.regions = detectRectangles(grey, size.width(), size.height());
        found.grey = std::move(grey);
        return found;
    }) | core::then(window, [target, size, textLines](Detection found) {
        if (found.failure) reportUnavailable(CaptureUIKey::analysis_unavailable, *found.failure);
        if (!target || !target->isVisible()) return;
        target->setDetectedRegions(std::move(found.regions));
        if (!textLines) return;
        // The lines take longer: the panels are offered meanwhile.
        QtConcurrent::run([grey = std::move(found.grey), size] {
            TextLines lines;
            lines.failure = OnDemand::text();
            if (!lines.failure) lines.blocks = detectTextBlocks(grey, size.width(), size.height());
            return lines;
        }) | core::then(target.data(), [target](TextLines lines) {
            if (lines.failure) reportUnavailable(CaptureUIKey::analysis_textLinesUnavailable, *lines.failure);
            if (target && target->isVisible()) target->setTextBlocks(std::move(lines.blocks));
        });
    });
}
SnipSession *g_active = nullptr;
quint64 g_generation = 0;

void finishOperation(const std::shared_ptr<AnalyticsOperation> &operation, AnalyticsResult result,
                     AnalyticsError error) {
    if (operation) operation->finish(result, error);
}

void showLater(const QString &text) {
    QTimer::singleShot(0, [text] { FeedbackHUD::show(text); });
}
} // namespace

struct SnipSession::Private {
    explicit Private(Services s) : services(std::move(s)) {}
    Services services;
    std::vector<QPointer<SnipOverlayWindow>> windows;
    std::shared_ptr<AnalyticsOperation> operation;
    quint64 generation = 0;
    SnipMode mode;
    CaptureDisplayGeometry geometry;
    PracticeHooks practice;
    EditorCaptureHooks editor;
    // What runs once this session has closed: its own editor's return and
    // those of the sessions it pre-empted.
    std::vector<std::function<void()>> returns;
    bool preempted = false;
    // A delivery, a hand-off or a cancel by the user ended it.
    bool completed = false;
    // Alerts step aside while the overlay covers the screen.
    std::unique_ptr<AlertHold> alerts;
};

SnipSession::SnipSession(Services services) : d(std::make_unique<Private>(std::move(services))) {}

SnipSession::~SnipSession() {
    for (const auto &window : d->windows)
        if (window) {
            window->withdraw();
            window->deleteLater();
        }
}

SnipSession *SnipSession::active() {
    return g_active;
}
quint64 SnipSession::generation() {
    return g_generation;
}
std::vector<QObject *> SnipSession::overlays() const {
    std::vector<QObject *> out;
    for (const auto &window : d->windows)
        if (window) out.push_back(window.data());
    return out;
}

namespace {
SnipSession::PracticeHooks g_nextPractice;
SnipSession::EditorCaptureHooks g_nextEditor;
// Returns of pre-empted sessions on their way to the session that replaces them.
std::vector<std::function<void()>> g_carriedReturns;

// The returns carried into a start that opened no session run after it.
struct CarriedReturns {
    ~CarriedReturns() {
        if (g_carriedReturns.empty()) return;
        QTimer::singleShot(0, [returns = std::exchange(g_carriedReturns, {})] {
            for (const auto &r : returns) r();
        });
    }
};
} // namespace

void SnipSession::dismiss() {
    if (g_active == this) g_active = nullptr;
    const std::function<void()> ended = std::move(d->practice.ended);
    std::vector<std::function<void()>> returns = std::move(d->returns);
    if (d->editor.dismissed) returns.push_back(std::move(d->editor.dismissed));
    const bool preempted = d->preempted;
    finishOperation(d->operation, d->completed ? AnalyticsResult::success : AnalyticsResult::interrupted,
                    AnalyticsError::none);
    delete this;
    if (ended) ended();
    if (preempted) {
        g_carriedReturns.insert(g_carriedReturns.end(), returns.begin(), returns.end());
        return;
    }
    for (const auto &r : returns) r();
}

void SnipSession::startForEditor(const Services &services, EditorCaptureHooks hooks) {
    g_nextEditor = std::move(hooks);
    start(services, SnipMode::screenshot(), true);
    // Still set: the session did not start.
    if (EditorCaptureHooks left = std::exchange(g_nextEditor, {}); left.dismissed)
        QTimer::singleShot(0, [dismissed = std::move(left.dismissed)] { dismissed(); });
}

void SnipSession::startPractice(const Services &services, PracticeHooks hooks) {
    g_nextPractice = std::move(hooks);
    start(services, SnipMode::ocrMode(), false);
    // Still set: the session did not start.
    if (PracticeHooks left = std::exchange(g_nextPractice, {}); left.ended) left.ended();
}

bool SnipSession::copyToClipboard(const QImage &image, const PinServices &pins) {
    if (image.isNull() || !QGuiApplication::clipboard()) return false;
    // The one copy of the application: the pasteboard, "Copied", the activity.
    PinWindowStack::copyImage(image, pins);
    return true;
}

namespace {
// What a start request hands to the overlay it opens, now or (in a Wayland
// session, once the portal's still came) later.
struct OpeningRequest {
    explicit OpeningRequest(SnipSession::Services s) : services(std::move(s)) {}
    SnipSession::Services services;
    quint64 generation = 0;
    std::shared_ptr<AnalyticsOperation> operation;
    SnipMode mode;
    bool frozenSelectionOnly = false;
    CaptureDisplayGeometry geometry;
    QPointer<QScreen> pointerScreen;
    SnipSession::PracticeHooks practice;
    SnipSession::EditorCaptureHooks editor;
    std::vector<std::function<void()>> returns;

    // Everything that runs when no overlay opens for it.
    void abandon(AnalyticsResult result, AnalyticsError error, bool preempted) {
        finishOperation(operation, result, error);
        operation.reset();
        if (editor.dismissed) returns.push_back(std::exchange(editor.dismissed, {}));
        editor = {};
        if (preempted) {
            g_carriedReturns.insert(g_carriedReturns.end(), returns.begin(), returns.end());
        } else {
            QTimer::singleShot(0, [all = std::exchange(returns, {})] {
                for (const auto &r : all) r();
            });
        }
        returns.clear();
        if (auto ended = std::exchange(practice.ended, {})) QTimer::singleShot(0, ended);
        practice = {};
    }
};

} // namespace

// Opens the overlay of a start request on its frozen screens.
struct SnipSessionOpening {
    static void open(OpeningRequest request, std::vector<FrozenScreen> frozen);
};

namespace {
// A Wayland session's start request while the portal's still is on its
// way: a small window says what is awaited once the wait is noticeable,
// and Cancel, Esc or a newer request end it at once.
class StillWait : public QObject {
  public:
    // Shown only after this long: a still that comes sooner must not hold it.
    static constexpr int kPanelDelayMs = 700;

    // A held request unanswered this long after the desktop took it may be
    // a question on the screen, or nothing at all: the wait says both.
    static constexpr int kSilentHintMs = 3000;

    explicit StillWait(OpeningRequest request) : request_(std::move(request)) {
        panelTimer_.setSingleShot(true);
        connect(&panelTimer_, &QTimer::timeout, this, [this] { showPanel(); });
        silentTimer_.setSingleShot(true);
        connect(&silentTimer_, &QTimer::timeout, this, [this] {
            if (ended_ || askedUser_ || !panel_) return;
            panel_->offerRetry(L10n::capture(CaptureUIKey::capture_portalSilent));
        });
    }
    ~StillWait() override {
        if (panel_) panel_->deleteLater();
    }

    void begin() {
        escape_ = new EscapeEndsWait([this] { end(false); }, this);
        ask();
        panelTimer_.start(kPanelDelayMs);
    }

    void addReturn(std::function<void()> back) { request_.returns.push_back(std::move(back)); }

    // A newer request or a cancel: no overlay opens for this one.
    void end(bool preempted) {
        if (ended_) return;
        ended_ = true;
        delete escape_;
        panelTimer_.stop();
        silentTimer_.stop();
        if (panel_) panel_->hide();
        request_.abandon(AnalyticsResult::interrupted, AnalyticsError::none, preempted);
        deleteLater();
    }

  private:
    void ask() {
        if (still_) still_->deleteLater();
        still_ = new platform::PortalStillRequest(request_.services.screen, this);
        connect(still_, &platform::PortalStillRequest::finished, this,
                [this, asked = still_.data()](const QImage &image, platform::PortalStill::Failure failure) {
                    if (asked == still_) arrived(image, failure);
                });
        connect(still_, &platform::PortalStillRequest::askingUserChanged, this, [this] {
            // The portal's own dialog is the waiting state now, with its own
            // Cancel: ours would be in the still the user takes there, or
            // stand over the dialog. Esc in a window of ours still ends it.
            panelTimer_.stop();
            if (panel_) panel_->hide();
            panelShown_ = false;
            askedUser_ = true;
        });
        // The desktop asks whether the program may take stills at all: the
        // wait says so, and lasts as long as the question.
        connect(still_, &platform::PortalStillRequest::questionOpened, this, [this] {
            questionOpen_ = true;
            if (askedUser_) return;
            showPanel();
            silentTimer_.start(kSilentHintMs);
        });
        still_->start();
    }

    // Try Again: the held request is closed and the still asked anew; a
    // late answer to the old one goes nowhere.
    void retry() {
        if (ended_) return;
        silentTimer_.stop();
        questionOpen_ = false;
        askedUser_ = false;
        if (panel_) {
            panel_->offerRetry(QString());
            panel_->setText(L10n::capture(CaptureUIKey::capture_portalWaiting));
        }
        ask();
    }

    void showPanel() {
        if (ended_) return;
        if (!panel_) {
            panel_ = new PortalWaitPanel(QString());
            connect(panel_, &PortalWaitPanel::cancelled, this, [this] { end(false); });
            connect(panel_, &PortalWaitPanel::retried, this, [this] { retry(); });
        }
        panel_->setText(
            L10n::capture(questionOpen_ ? CaptureUIKey::capture_portalAsking : CaptureUIKey::capture_portalWaiting));
        panel_->show();
        panel_->raise();
        panel_->activateWindow();
        if (escape_) escape_->passKeysTo(panel_);
        panelShown_ = true;
    }

    void arrived(const QImage &image, platform::PortalStill::Failure failure) {
        if (ended_) return;
        panelTimer_.stop();
        silentTimer_.stop();
        if (image.isNull()) {
            ended_ = true;
            delete escape_;
            if (panel_) panel_->hide();
            using Failure = platform::PortalStill::Failure;
            const bool denied = failure == Failure::refused || failure == Failure::noPortal;
            request_.abandon(AnalyticsResult::failure,
                             denied ? AnalyticsError::permissionDenied : AnalyticsError::captureFailed, false);
            showLater(screenReadFailure(request_.services.screen));
            deleteLater();
            return;
        }
        // Our own window may be in a still taken while it showed: taken once
        // more without it, as soon as the compositor has let it go.
        if (panelShown_ && !retaken_ && !askedUser_) {
            retaken_ = true;
            panelShown_ = false;
            panel_->hide();
            // The window that had the keyboard drawn as active again, too.
            if (escape_) escape_->letKeyboardGo();
            QTimer::singleShot(kPanelDelayMs / 4, this, [this] {
                if (!ended_) ask();
            });
            return;
        }
        ended_ = true;
        // The overlay takes Esc from here on.
        delete escape_;
        if (panel_) panel_->hide();
        std::vector<FrozenScreen> frozen =
            splitPortalStill(image, still_ ? still_->outputs() : std::vector<platform::OutputStill>{});
        OpeningRequest request = std::move(request_);
        deleteLater();
        if (frozen.empty()) {
            request.abandon(AnalyticsResult::failure, AnalyticsError::captureFailed, false);
            showLater(L10n::capture(CaptureUIKey::capture_portalFailed));
            return;
        }
        if (!request.geometry.isCurrent()) {
            request.abandon(AnalyticsResult::failure, AnalyticsError::displayUnavailable, false);
            showLater(L10n::capture(CaptureUIKey::scroll_displayChanged));
            return;
        }
        SnipSessionOpening::open(std::move(request), std::move(frozen));
    }

    OpeningRequest request_;
    QPointer<platform::PortalStillRequest> still_;
    QPointer<PortalWaitPanel> panel_;
    QTimer panelTimer_;
    QTimer silentTimer_;
    QPointer<EscapeEndsWait> escape_;
    bool panelShown_ = false;
    bool askedUser_ = false;
    bool questionOpen_ = false;
    bool retaken_ = false;
    bool ended_ = false;
};

QPointer<StillWait> g_stillWait;
} // namespace

bool SnipSession::preparing() {
    return !g_stillWait.isNull();
}

void SnipSession::whenEnded(std::function<void()> back) {
    if (!back) return;
    if (g_active) {
        g_active->d->returns.push_back(std::move(back));
        return;
    }
    if (g_stillWait) {
        g_stillWait->addReturn(std::move(back));
        return;
    }
    QTimer::singleShot(0, std::move(back));
}

void SnipSession::cancelPending() {
    if (g_stillWait) g_stillWait->end(false);
    g_stillWait = nullptr;
}

void SnipSession::start(const Services &services, SnipMode mode, bool timed, bool frozenSelectionOnly) {
    services.delayed.cancel();
    // Before a scrolling capture this one replaces shows again what it hid.
    ScrollingSession::noteUnseenWindows();
    if (ScrollingSession *scrolling = ScrollingSession::active()) scrolling->cancel();
    if (g_active) {
        g_active->d->preempted = true;
        g_active->dismiss();
    }
    // A request still waiting for its still is superseded: its returns go on to this one.
    if (g_stillWait) g_stillWait->end(true);
    g_stillWait = nullptr;
    const CarriedReturns carried;
    const quint64 generation = ++g_generation;
    std::shared_ptr<AnalyticsOperation> operation;
    if (timed && services.beginOperation)
        operation = services.beginOperation(AnalyticsAction::captureSelection, AnalyticsEntryPoint::capture);
    platform::ScreenSource &screen = services.screen;
    if (!screenCaptureAllowed(screen)) {
        const bool noPortal = screen.offers(platform::ScreenCapability::pixelsThroughPortal);
        finishOperation(operation, AnalyticsResult::failure, AnalyticsError::permissionDenied);
        showLater(L10n::capture(noPortal ? CaptureUIKey::capture_portalMissing : CaptureUIKey::capture_permission));
        return;
    }
    QScreen *pointerScreen = screenUnderMouse();
    if (!pointerScreen) {
        finishOperation(operation, AnalyticsResult::failure, AnalyticsError::displayUnavailable);
        showLater(L10n::capture(CaptureUIKey::scroll_displayChanged));
        return;
    }
    if (operation) operation->advance(AnalyticsStage::capture);
    OpeningRequest request(services);
    request.generation = generation;
    request.mode = mode;
    request.frozenSelectionOnly = frozenSelectionOnly;
    request.geometry = CaptureDisplayGeometry::of(pointerScreen);
    request.pointerScreen = pointerScreen;
    if (screen.offers(platform::ScreenCapability::pixelsThroughPortal)) {
        // The portal answers later; the overlay opens then, unless superseded.
        request.operation = std::move(operation);
        request.practice = std::exchange(g_nextPractice, {});
        request.editor = std::exchange(g_nextEditor, {});
        request.returns = std::exchange(g_carriedReturns, {});
        auto *wait = new StillWait(std::move(request));
        g_stillWait = wait;
        wait->begin();
        return;
    }
    // Freeze before any window of ours is mapped, so none of them shows.
    std::vector<FrozenScreen> frozen = freezeScreens(screen);
    if (frozen.empty()) {
        finishOperation(operation, AnalyticsResult::failure, AnalyticsError::captureFailed);
        showLater(screenReadFailure(screen));
        return;
    }
    if (!request.geometry.isCurrent()) {
        finishOperation(operation, AnalyticsResult::failure, AnalyticsError::displayUnavailable);
        showLater(L10n::capture(CaptureUIKey::scroll_displayChanged));
        return;
    }
    request.operation = std::move(operation);
    request.practice = std::exchange(g_nextPractice, {});
    request.editor = std::exchange(g_nextEditor, {});
    request.returns = std::exchange(g_carriedReturns, {});
    SnipSessionOpening::open(std::move(request), std::move(frozen));
}

void SnipSessionOpening::open(OpeningRequest request, std::vector<FrozenScreen> frozen) {
    std::shared_ptr<AnalyticsOperation> operation = std::move(request.operation);
    const SnipMode mode = request.mode;
    const bool frozenSelectionOnly = request.frozenSelectionOnly;
    QScreen *pointerScreen = request.pointerScreen;
    if (operation) operation->advance(AnalyticsStage::interaction);

    platform::ScreenSource &screen = request.services.screen;
    const std::vector<WindowCandidate> candidates = WindowCandidate::list(screen);
    // Covered windows have pixels of their own only while a compositing
    // manager redirects them; otherwise a click takes the visible part.
    const bool composited = compositingManagerRunning(screen);

    auto *session = new SnipSession(std::move(request.services));
    session->d->alerts = std::make_unique<AlertHold>();
    session->d->practice = std::move(request.practice);
    session->d->editor = std::move(request.editor);
    session->d->returns = std::move(request.returns);
    const bool practice = bool(session->d->practice.deliver);
    session->d->operation = std::move(operation);
    session->d->generation = request.generation;
    session->d->mode = mode;
    session->d->geometry = request.geometry;
    g_active = session;
    SnipOverlayWindow *focusWindow = nullptr;
    const std::set<QString> unavailable = unavailableActions(session->d->services);
    for (FrozenScreen &frozenScreen : frozen) {
        SnipOverlayPanel *panel = SnipOverlayPanel::forScreen(frozenScreen.screen);
        auto *window = new SnipOverlayWindow(screen, session->d->services.shortcuts, std::move(frozenScreen),
                                             session->d->services.readPrivacyBands,
                                             session->d->services.openWatermarkEditor, panel);
        session->d->windows.emplace_back(window);
        window->setCandidates(candidates);
        window->setUnavailableActions(unavailable);
        window->setQuickOCR(mode.ocr && (session->d->services.recognize || practice));
        window->setScrollingSelection(mode.scrolling && !practice);
        if (composited && !frozenSelectionOnly)
            window->setWindowCapture([source = &screen](const WindowCandidate &candidate, qreal scale) {
                return captureWindowImage(*source, candidate.windowID, candidate.rect.size(), scale);
            });
        if (window->frozen().screen == pointerScreen) focusWindow = window;
        QObject::connect(window, &SnipOverlayWindow::finishRequested, window,
                         [session](SnipOverlayWindow *source, SnipFinishAction action) {
                             if (g_active == session) session->finish(source, action);
                         });
        QObject::connect(window, &SnipOverlayWindow::extraRequested, window,
                         [session](SnipOverlayWindow *source, const SnipExtraAction &action) {
                             if (g_active == session) session->extra(source, action);
                         });
        QObject::connect(window, &SnipOverlayWindow::colorTextCopied, window, [](const QString &text) {
            if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
        });
        // One selection across all screens: starting one clears the others.
        QObject::connect(window, &SnipOverlayWindow::selectionStarted, window, [session](SnipOverlayWindow *source) {
            for (const auto &other : session->d->windows)
                if (other && other != source) other->setSelection({});
        });
        // Detection reads the whole screen on every core: after the first frame.
        window->setAfterFirstPaint(
            [window, textLines = !session->d->practice.privateCapture] { startDetection(window, textLines); });
    }
    // An overlay whose screen changed under it would hand over wrong pixels.
    onDisplaysChanged(session->d->windows.front(), [session] {
        if (g_active != session || session->d->geometry.isCurrent()) return;
        session->dismiss();
        showLater(L10n::capture(CaptureUIKey::scroll_displayChanged));
    });
    for (const auto &window : session->d->windows)
        if (window != focusWindow) window->present();
    // Presented last so that it keeps the keyboard.
    if (focusWindow) focusWindow->present();
    if (mode.ocr && !practice && session->d->services.recognize && session->d->services.prepareRecognize)
        session->d->services.prepareRecognize();
    if (focusWindow && restoreSelectionEnabled() && g_lastSelection && !mode.ocr && !mode.scrolling &&
        g_lastSelection->screen == focusWindow->frozen().screen->name()) {
        const QRectF r = g_lastSelection->rect.translated(-focusWindow->frozen().geometry.topLeft());
        if (r.width() >= 4 && r.height() >= 4)
            focusWindow->applySelection(r.intersected(QRectF(QPointF(0, 0), QSizeF(focusWindow->size()))));
    }
}

void SnipSession::finish(SnipOverlayWindow *source, SnipFinishAction action) {
    d->completed = true;
    if (action == SnipFinishAction::cancel) {
        dismiss();
        return;
    }
    const QImage image = source->selectedImage();
    const QRect global = source->selection().translated(source->frozen().geometry.topLeft()).toAlignedRect();
    if (source->frozen().screen) g_lastSelection = LastSelection{source->frozen().screen->name(), QRectF(global)};
    const auto deliver = d->practice.deliver;
    // Copied: dismiss() ends this session before the image is handed on.
    const auto recognize = d->services.recognize;
    const PinServices pins = d->services.pins;
    if (d->editor.deliver) {
        CaptureHandOver handOver;
        handOver.image = source->selectionImage();
        for (const PaintItemRef &item : source->items()) handOver.items.emplace_back(*item);
        handOver.size = source->selection().size();
        handOver.capturedAt = QDateTime::currentDateTime();
        handOver.title = source->capturedWindowOwner();
        handOver.globalRect = global;
        const auto toEditor = d->editor.deliver;
        dismiss();
        toEditor(handOver);
        return;
    }
    // Copied while the overlay still has the keyboard: a compositor that
    // takes the clipboard only from the focused client (mutter) refuses it
    // once the overlay is gone.
    const bool copied = action == SnipFinishAction::copy && !deliver && copyToClipboard(image, pins);
    dismiss();
    if (deliver && (action == SnipFinishAction::copy || action == SnipFinishAction::ocr)) {
        deliver(image, action);
        return;
    }
    switch (action) {
    case SnipFinishAction::copy:
        if (!copied) {
            showLater(L10n::capture(CaptureUIKey::capture_failed));
            return;
        }
        if (pins) pins->library.archive(image, true);
        return;
    case SnipFinishAction::pin: {
        auto *pin = new PinWindow(image, global, pins);
        pin->show();
        pin->raise();
        return;
    }
    case SnipFinishAction::save:
        saveImage(image, pins);
        return;
    case SnipFinishAction::ocr:
        if (recognize) {
            // Started first: the library's entry takes this reading's text.
            recognize(image);
            if (pins) pins->library.archive(image, true);
        }
        return;
    case SnipFinishAction::cancel:
        return;
    }
}

void SnipSession::extra(SnipOverlayWindow *source, const SnipExtraAction &action) {
    if (d->practice.deliver) return;
    // Into the editor that asked for this capture, not a new one.
    if (d->editor.deliver && action.kind == SnipExtraAction::Kind::editor)
        return finish(source, SnipFinishAction::copy);
    const bool share = action.kind == SnipExtraAction::Kind::share;
    const CaptureReceiver *found = receiverFor(d->services, action.kind);
    if (share ? !d->services.share : !found) return;
    const CaptureReceiver receiver = share ? CaptureReceiver() : *found;
    CaptureHandOver handOver;
    handOver.size = source->selection().size();
    handOver.capturedAt = QDateTime::currentDateTime();
    handOver.title = source->capturedWindowOwner();
    handOver.globalRect = source->selection().translated(source->frozen().geometry.topLeft()).toAlignedRect();
    if (source->frozen().screen) handOver.screenName = source->frozen().screen->name();
    handOver.windowID = source->selectionWindowID();
    handOver.wholeWindow = source->selectionIsCapturedWindow();
    if (action.kind == SnipExtraAction::Kind::editor) {
        handOver.image = source->selectionImage();
        for (const PaintItemRef &item : source->items()) handOver.items.emplace_back(*item);
    } else if (action.kind != SnipExtraAction::Kind::scrolling && action.kind != SnipExtraAction::Kind::recording) {
        handOver.image = source->selectedImage();
    }
    const bool needsImage =
        action.kind != SnipExtraAction::Kind::scrolling && action.kind != SnipExtraAction::Kind::recording;
    if ((needsImage && handOver.image.isNull()) || handOver.globalRect.isEmpty()) return;
    if (share) {
        source->setSharingImage(true);
        const quint64 generation = d->generation;
        QPointer<SnipOverlayWindow> window(source);
        // A copy: the session may be gone when the share reports.
        const ShareReceiver shareReceiver = d->services.share;
        shareReceiver(handOver, [window, generation](bool shared) {
            if (window) window->setSharingImage(false);
            SnipSession *session = g_active;
            if (shared && session && session->d->generation == generation && window && !window->completed()) {
                session->d->completed = true;
                session->dismiss();
            }
        });
        return;
    }
    d->completed = true;
    dismiss();
    receiver(handOver);
}

void SnipSession::saveImage(const QImage &image, const PinServices &pins) {
    platform::SaveFileQuestion question;
    question.title = L10n::capture(CaptureUIKey::action_save);
    question.folder = imageSaveFolder();
    question.name = proposedFileName(QDateTime::currentDateTime());
    question.filterName = QStringLiteral("PNG");
    question.patterns = {QStringLiteral("*.png")};
    askWhereToSave(
        question,
        [image, pins](const QString &path) {
            PinWindowStack::completeSave(
                path,
                [image, pins](PinWindowStack::SaveOutcome outcome, const std::exception *) {
                    if (outcome == PinWindowStack::SaveOutcome::saved && pins) pins->library.archive(image, true);
                },
                image, pins);
        },
        QStringLiteral("tessaron.capture.save"));
}

QString SnipSession::proposedFileName(const QDateTime &now) {
    return QStringLiteral("tessaron-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".png");
}

QScreen *screenUnderMouse() {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return nullptr;
    const QPoint pos = QCursor::pos();
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->geometry().contains(pos)) return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace tessaron
