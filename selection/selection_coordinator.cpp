#include "selection/selection_coordinator.h"

#include "ai/ai_client.h"
#include "ai/translation/text_translation_model.h"
#include "cards/capture_card_controller.h"
#include "chat/chat_model.h"
#include "chat/runs/chat_preparation_runs.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/accessibility_bridge.h"
#include "platform/wayland/compositor_windows.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"
#include "selection/selection_capture_model.h"
#include "selection/selection_capture_view.h"
#include "selection/selection_panel.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "controls/app_notification.h"
#include "controls/feedback_hud.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputEvent>
#include <QJsonObject>
#include <QLocale>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace tessaron {

namespace {

// The toolbar waits this long after a gesture before it reads, so a third
// click of a triple click supersedes the reading of the double click.
constexpr int readDelayMs = 220;
constexpr int readWaitStepMs = 40;
// How long an application whose account of a primary selection lagged it is given before it is asked again.
constexpr int primaryAgainMs = 250;
// How long the compositor may take to tell that another window has the
// focus after a selection made there reached us.
constexpr int focusSettleMs = 250;
// The changes of one edit (a key typed over a selection) come in a burst.
constexpr int confirmDelayMs = 120;
SelectionToolbar::Offers toolbarOffers(const SelectionStudioHooks &studio);
} // namespace

// ---- sources ---------------------------------------------------------------

SelectionSources SelectionSources::platformSources(platform::AccessibilityBridge &bridge,
                                                   std::function<bool()> accessibilityTrusted) {
    SelectionSources s;
    s.trusted = [accessibilityTrusted = std::move(accessibilityTrusted)] {
        return accessibilityTrusted && accessibilityTrusted();
    };
    s.givesText = [] { return platform::selectionInputGivesText(); };
    s.withheld = [] { return platform::selectionsWithheldBySession(); };
    s.ownsPrimary = [] { return QGuiApplication::clipboard() && QGuiApplication::clipboard()->ownsSelection(); };
    s.frontmost = [] { return platform::activeApplication(); };
    s.pointer = [] { return platform::pointerLocation(); };
    s.mouseButtonsDown = [] { return platform::mouseButtonsDown(); };
    s.modifiers = [] { return platform::heldModifiers(); };
    s.read = [&bridge](qint64 pid, const QString &appName, QPointF point,
                       std::function<void(std::optional<SelectedPassage>)> done) {
        const double scale = platform::devicePixelsPerPoint();
        const QPointF device = point * scale;
        QObject *context = QCoreApplication::instance();
        bridge.post([&bridge, pid, appName, device, scale, done, context] {
            std::optional<SelectedPassage> passage = SelectedPassage::read(bridge, pid, appName, device);
            if (passage && passage->bounds) {
                const QRectF b = *passage->bounds;
                passage->bounds = QRectF(b.x() / scale, b.y() / scale, b.width() / scale, b.height() / scale);
            }
            // A native Wayland client tells places within its window, which
            // only the compositor places: unknown there, the selection has no
            // place. So does any client that told them relative to its window.
            if (passage && passage->bounds && (platform::selectionPlacesWithinWindows() || passage->boundsInWindow)) {
                const std::optional<platform::CompositorWindow> window = platform::compositorWindowOf(pid);
                if (!window)
                    passage->bounds.reset();
                else if (!window->xwayland || passage->boundsInWindow)
                    passage->bounds = passage->bounds->translated(window->contentOrigin);
            }
            QMetaObject::invokeMethod(
                context, [done, passage] { done(passage); }, Qt::QueuedConnection);
        });
    };
    s.watch = [&bridge](std::optional<qint64> pid) { bridge.watch(pid); };
    auto input = std::make_shared<std::unique_ptr<platform::SelectionInput>>();
    s.installInput = [input](platform::SelectionInput::Handler handler, std::function<void()> activated) {
        *input = platform::SelectionInput::install(std::move(handler), std::move(activated));
        return bool(*input);
    };
    s.removeInput = [input] { input->reset(); };
    s.setChanged = [&bridge](std::function<void()> changed) { bridge.setChanged(std::move(changed)); };
    s.findFront = [&bridge](std::function<void(std::optional<platform::ActiveApplication>)> done) {
        QObject *context = QCoreApplication::instance();
        bridge.post([&bridge, done, context] {
            std::optional<platform::ActiveApplication> app;
            if (const auto found = bridge.activeApplication(0.5); found && found->first > 0)
                app = platform::ActiveApplication{found->first, found->second, found->second, 0};
            QMetaObject::invokeMethod(
                context, [done, app] { done(app); }, Qt::QueuedConnection);
        });
    };
    return s;
}

// ---- accessibility monitor -------------------------------------------------

void SelectionAccessibilityMonitor::watch(const std::optional<platform::ActiveApplication> &application, bool enabled,
                                          bool trusted) {
    if (!enabled || !trusted || !application || application->pid == QCoreApplication::applicationPid()) {
        stop();
        return;
    }
    if (pid_ == application->pid) return;
    pid_ = application->pid;
    watch_(pid_);
}

void SelectionAccessibilityMonitor::stop() {
    if (!pid_) return;
    pid_.reset();
    watch_(std::nullopt);
}

// ---- coordinator -----------------------------------------------------------

bool SelectionCoordinator::available() {
    return platform::selectionInputAvailable();
}

bool SelectionCoordinator::sessionWithholdsSelections() {
    return platform::selectionsWithheldBySession();
}

bool SelectionCoordinator::followsWithoutAccessibility() {
    return platform::selectionInputGivesText();
}

SelectionCoordinator::SelectionCoordinator(SelectionSources sources, SelectionHooks hooks, SelectionStudioHooks studio,
                                           CaptureCardController &cards, WorkspaceWindowController &workspace,
                                           ChatModel &chat, SelectionPreferences &preferences, AIClientSource ai,
                                           QObject *parent)
    : QObject(parent), sources_(std::move(sources)), hooks_(std::move(hooks)), studio_(std::move(studio)),
      ai_(std::move(ai)), workspace_(workspace), chat_(chat), preferences_(preferences), accessibility_(sources_.watch),
      generation_(QUuid::createUuid()) {
    makeTranslation = [ai = ai_](const SelectedPassage &passage) {
        return TextTranslationModel::forSelection(passage.text, passage.source, ai, QLocale::system().uiLanguages());
    };
    startTranslation = [](TextTranslationModel &model) { model.translate(model.ai().current()); };
    makeCard = [windows = QPointer<CaptureCardController>(&cards)](const SelectedPassage &passage) {
        if (!windows) return;
        CaptureCardTextInput input;
        input.text = passage.text;
        input.source = passage.source;
        input.kind = CaptureCardInputKind::selection;
        // A card that cannot be made says why in an alert.
        windows->presentCard(input);
    };
}

SelectionCoordinator::~SelectionCoordinator() {
    if (pauseToken_) core::NotificationCenter::defaultCenter().removeObserver(pauseToken_);
    delete panel_;
    delete notice_;
}

void SelectionCoordinator::start() {
    if (started_) return;
    started_ = true;
    qApp->installEventFilter(this);
    QPointer<SelectionCoordinator> self(this);
    if (sources_.setChanged)
        sources_.setChanged([self] {
            if (self) self->selectionChanged();
        });
    events_ = std::make_unique<SelectionEventMonitor>(
        [self, this] {
            return sources_.installInput(
                [self](const platform::SelectionInputEvent &event) {
                    if (self) self->handleInput(event);
                },
                [self] {
                    if (self) self->applicationActivated();
                });
        },
        [this] { sources_.removeInput(); });
    toolbarEnabled_ = selectionToolbarEnabled();
    if (hooks_.monitorPermission)
        permissionTimer_ = hooks_.monitorPermission([self](bool granted) {
            if (self) self->permissionChanged(granted);
        });
    else
        permissionChanged(sources_.trusted());
    auto statusChanged = [self](const QString &, const QVariantMap &) {
        // Background work finishing during exit posts after the application
        // object is gone: nothing is left to tell.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) return;
        // A pause from the menu ends the toolbar at once.
        if (QThread::currentThread() == app->thread() && self && self->preferences_.isPaused()) self->dismiss();
        QMetaObject::invokeMethod(
            app,
            [self] {
                if (self) self->pauseChanged();
            },
            Qt::QueuedConnection);
    };
    pauseToken_ = core::NotificationCenter::defaultCenter().addObserver(core::Notifications::experienceStatusChanged(),
                                                                        std::move(statusChanged));
    // The switch of the settings page is read once a second, as the permission is.
    settingsTimer_ = new QTimer(this);
    settingsTimer_->setInterval(1000);
    connect(settingsTimer_, &QTimer::timeout, this, [this] {
        if (selectionToolbarEnabled() != toolbarEnabled_) settingsChanged();
        placeAccessibilityNotice();
    });
    settingsTimer_->start();
}

bool SelectionCoordinator::following() const {
    return sources_.trusted() || givesText();
}

void SelectionCoordinator::permissionChanged(bool granted) {
    const bool follows = granted || givesText();
    events_->update(follows && selectionToolbarEnabled());
    refreshWatching(granted, sources_.modifiers());
    if (!follows) dismiss();
    if (follows) {
        // Seen on: should it go off again, that is said again.
        platform::Settings::selectionAccessibilityTold.write(false);
        closeAccessibilityNotice();
    } else if (selectionToolbarEnabled()) {
        tellAccessibilityNeeded();
    }
}

void SelectionCoordinator::tellAccessibilityNeeded() {
    if (notice_ || withheld() || platform::Settings::selectionAccessibilityTold.read()) return;
    QPointer<SelectionCoordinator> self(this);
    notice_ = new SelectionPanel();
    notice_->setObjectName(QStringLiteral("Tovik.SelectionAccessibilityPanel"));
    notice_->dismissSelection = [self] {
        if (self) self->closeAccessibilityNotice();
    };
    notice_->setContent(new SelectionAccessibilityNotice(
        [self] {
            if (!self) return;
            const bool on = self->hooks_.requestAccessibility && self->hooks_.requestAccessibility();
            self->closeAccessibilityNotice();
            if (on) self->permissionChanged(true);
        },
        [self] {
            if (self) self->closeAccessibilityNotice();
        }));
    placeAccessibilityNotice();
}

// Shown while the screen is free, hidden while it is captured or recorded
// (checked again every second), so the notice is never in a picture.
void SelectionCoordinator::placeAccessibilityNotice() {
    if (!notice_) return;
    const bool busy = hooks_.screenBusy && hooks_.screenBusy();
    if (busy) {
        notice_->hide();
        return;
    }
    if (notice_->isVisible()) return;
    notice_->adjustSize();
    // Where it first stood, each time it comes back after a capture.
    if (!noticeSpot_) {
        QScreen *screen = QGuiApplication::screenAt(sources_.pointer().toPoint());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect visible = screen->availableGeometry();
            noticeSpot_ = QPoint(visible.right() - notice_->width() - 12, visible.top() + 12);
        }
    }
    if (noticeSpot_) notice_->move(*noticeSpot_);
    notice_->show();
    notice_->raise();
    platform::Settings::selectionAccessibilityTold.write(true); // said once, when seen
}

void SelectionCoordinator::closeAccessibilityNotice() {
    if (!notice_) return;
    notice_->hide();
    notice_->deleteLater();
    notice_ = nullptr;
}

void SelectionCoordinator::pauseChanged() {
    refreshWatching(sources_.trusted(), sources_.modifiers());
}

void SelectionCoordinator::applicationActivated() {
    const std::optional<platform::ActiveApplication> front = sources_.frontmost();
    const std::optional<qint64> pid = front ? std::optional<qint64>(front->pid) : std::nullopt;
    if (pid == frontmostPid_) return; // another window of the same application
    // The panel taking the focus for its search field is no switch of application.
    if (pid == QCoreApplication::applicationPid() && panel_ && panel_->isVisible()) return;
    frontmostPid_ = pid;
    dismiss();
    refreshWatching(sources_.trusted(), sources_.modifiers());
}

void SelectionCoordinator::settingsChanged() {
    toolbarEnabled_ = selectionToolbarEnabled();
    const bool trusted = sources_.trusted();
    if (events_) events_->update((trusted || givesText()) && toolbarEnabled_);
    refreshWatching(trusted, sources_.modifiers());
    if (!toolbarEnabled_) {
        dismiss();
        closeAccessibilityNotice();
    } else if (!trusted && !givesText()) {
        tellAccessibilityNeeded();
    }
}

void SelectionCoordinator::refreshWatching(bool trusted, quint64 modifiers) {
    const std::optional<platform::ActiveApplication> front = sources_.frontmost();
    // The application whose selection the toolbar shows stays followed meanwhile.
    if (!front && shownFrom_ && trusted && selectionToolbarEnabled()) return;
    if ((trusted || givesText()) && selectionToolbarEnabled()) {
        const std::optional<QString> identifier =
            front && !front->identifier.isEmpty() ? std::optional<QString>(front->identifier) : std::nullopt;
        const bool allowed = preferences_.allows(identifier, modifiers);
        accessibility_.watch(front, allowed, trusted);
        if (!allowed) dismiss();
    } else {
        accessibility_.watch(front, false, trusted);
        dismiss();
    }
}

void SelectionCoordinator::dismiss() {
    generation_ = QUuid::createUuid();
    if (confirming_) confirming_->stop();
    // Followed only for the toolbar: whom a window manager names is followed as before.
    if (std::exchange(shownFrom_, std::nullopt) && !sources_.frontmost()) accessibility_.stop();
    if (pending_) {
        pending_->stop();
        pending_->deleteLater();
        pending_ = nullptr;
    }
    if (inlineTranslation_) {
        inlineTranslation_->cancel();
        // The view observing it goes with the panel's content below.
        if (panel_) panel_->setContent(nullptr);
        inlineTranslation_.reset();
    }
    clearCapture();
    if (panel_) panel_->hide();
    const bool had = passage_.has_value();
    passage_.reset();
    if (had) emit dismissed();
}

// ---- input -----------------------------------------------------------------

void SelectionCoordinator::handleInput(const platform::SelectionInputEvent &event) {
    using Type = platform::SelectionInputEvent::Type;
    if (event.type == Type::primarySelection) {
        primarySelectionChanged(event.text);
        return;
    }
    // Taken by a menu of ours that has closed since, a pick from it most often: the menu's, not a press
    // elsewhere.
    if (event.type != Type::flagsChanged && event.time && menuInputTime_ && qint32(event.time - *menuInputTime_) <= 0)
        return;
    // Presses in this application's own windows follow the local rules.
    QWindow *window = QGuiApplication::topLevelAt(event.pointer.toPoint());
    QWidget *panel = panel_ && panel_->isVisible() ? panel_ : nullptr;
    const bool overPanel = panel && panel->frameGeometry().contains(event.pointer.toPoint());
    const std::optional<platform::ActiveApplication> front =
        event.type == Type::flagsChanged ? std::nullopt : sources_.frontmost();
    // A key goes to the window with the input focus: when that is one of ours the key is ours, even before
    // the window manager has moved its active-window mark (it lags the focus).
    const bool focusOurs =
        (event.type == Type::keyDown || event.type == Type::keyUp) && QApplication::activeWindow() != nullptr;
    const bool ours = overPanel || focusOurs || (front && front->pid == QCoreApplication::applicationPid());
    if (ours && event.type != Type::flagsChanged) {
        if (event.type == Type::keyDown) {
            // Keys go to the window with the focus (the panel's search field, say).
            handleLocalEvent(QApplication::activeWindow());
        } else if (event.type == Type::leftDown || event.type == Type::rightDown) {
            QWidget *target = overPanel ? panel : nullptr;
            if (!target && window)
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top->windowHandle() == window) target = top;
            handleLocalEvent(target);
        }
        return;
    }
    handleGlobalEvent(event);
}

bool SelectionCoordinator::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Only what came from the display server carries its time, which wraps.
        if (event->spontaneous() && watched->isWidgetType() && QApplication::activePopupWidget()) {
            const auto time = quint32(static_cast<QInputEvent *>(event)->timestamp());
            if (time && (!menuInputTime_ || qint32(time - *menuInputTime_) > 0)) menuInputTime_ = time;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void SelectionCoordinator::handleGlobalEvent(const platform::SelectionInputEvent &event) {
    trackingMenu_ = QApplication::activePopupWidget() != nullptr;
    const std::optional<QPointF> pressed = gesture_.mouseDown;
    switch (decideGlobalEvent(event, gesture_, trackingMenu_, selectionToolbarEnabled())) {
    case SelectionGestureDecision::refreshWatching:
        refreshWatching(sources_.trusted(), event.modifiers);
        break;
    case SelectionGestureDecision::schedule:
        if (event.type == platform::SelectionInputEvent::Type::leftUp) {
            const SelectionAnchor place = selectionDragAnchor(pressed.value_or(event.pointer), event.pointer);
            schedule(event.pointer, event.modifiers, place);
            dragPlace_ = place;
            dragEnded_.start();
        } else {
            dragPlace_.reset();
            schedule(sources_.pointer(), event.modifiers);
        }
        break;
    case SelectionGestureDecision::dismiss:
        dismiss();
        break;
    case SelectionGestureDecision::ignore:
        break;
    }
}

void SelectionCoordinator::handleLocalEvent(QWidget *window) {
    if (hooks_.overlayActive && hooks_.overlayActive()) return;
    trackingMenu_ = QApplication::activePopupWidget() != nullptr;
    if (trackingMenu_) return;
    if (window && window == panel_) return;
    if (!window && !panel_) return; // no window and no panel count as the same window
    dismiss();
}

void SelectionCoordinator::selectionChanged() {
    // While one of our windows holds the keyboard (the panel's search field, say) the user is not selecting
    // in another application: a change it reports now, such as a late one as its field lost the focus, is
    // not a new selection and must not dismiss the panel.
    if (QApplication::activeWindow()) return;
    if (shownFrom_) {
        if (!confirming_) {
            confirming_ = new QTimer(this);
            confirming_->setSingleShot(true);
            confirming_->setInterval(confirmDelayMs);
            connect(confirming_, &QTimer::timeout, this, [this] { confirmShownSelection(); });
        }
        confirming_->start();
        return;
    }
    if (preferences_.trigger() != SelectionPreferences::Trigger::automatic) return;
    // The application tells of a drag's selection after the release, when
    // the pointer may be on its way to the toolbar: the drag places it.
    constexpr qint64 dragWordMs = 1500;
    std::optional<SelectionAnchor> place;
    if (dragPlace_ && dragEnded_.isValid() && dragEnded_.elapsed() < dragWordMs && !sources_.mouseButtonsDown())
        place = dragPlace_;
    schedule(sources_.pointer(), sources_.modifiers(), place);
}

void SelectionCoordinator::confirmShownSelection() {
    if (!shownFrom_ || !passage_) return;
    const QUuid generation = generation_;
    const QString text = passage_->text.trimmed();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPointF middle = screen ? QRectF(screen->geometry()).center() : QPointF();
    QPointer<SelectionCoordinator> self(this);
    sources_.read(*shownFrom_, passage_->source, middle, [self, generation, text](std::optional<SelectedPassage> now) {
        if (!self || generation != self->generation_) return;
        if (!now || now->text.trimmed() != text) self->dismiss();
    });
}

void SelectionCoordinator::schedule(QPointF anchor, quint64 modifiers, std::optional<SelectionAnchor> place) {
    trackingMenu_ = QApplication::activePopupWidget() != nullptr;
    if (trackingMenu_) return;
    if (panel_ && panel_->isVisible() && panel_->frameGeometry().contains(anchor.toPoint())) return;
    dismiss();
    if (!sources_.trusted()) return;
    const std::optional<platform::ActiveApplication> front = sources_.frontmost();
    if (!front || front->pid == QCoreApplication::applicationPid()) return;
    const std::optional<QString> identifier =
        front->identifier.isEmpty() ? std::nullopt : std::optional<QString>(front->identifier);
    if (!preferences_.allows(identifier, modifiers)) return;
    const QUuid generation = generation_;
    const qint64 pid = front->pid;
    const QString label = front->name.isEmpty() ? L10n::ai(AIUIKey::selection_app) : front->name;
    pending_ = new QTimer(this);
    pending_->setSingleShot(true);
    QTimer *timer = pending_;
    const SelectionAnchor fallback = place.value_or(SelectionAnchor{anchor, 0});
    const bool fromDrag = place.has_value();
    connect(timer, &QTimer::timeout, this, [this, timer, generation, pid, label, anchor, fallback, fromDrag] {
        if (generation != generation_ || sources_.mouseButtonsDown()) return;
        if (reading_) {
            timer->start(readWaitStepMs); // another reading is in flight
            return;
        }
        readAndPresent(generation, pid, label, fallback, anchor, fromDrag);
    });
    timer->start(readDelayMs);
}

void SelectionCoordinator::primarySelectionChanged(const QString &text, bool settled) {
    const quint64 serial = settled ? primarySerial_ : ++primarySerial_;
    trackingMenu_ = QApplication::activePopupWidget() != nullptr;
    if (trackingMenu_) return;
    // A selection made in one of our own windows (the panel's search field, say) is ours; the toolbar
    // itself, which a compositor may focus as it appears, takes no typing.
    QWindow *focus = QGuiApplication::focusWindow();
    const bool toolbarFocused =
        focus && panel_ && focus == panel_->windowHandle() && panel_->testAttribute(Qt::WA_ShowWithoutActivating);
    if (focus && !toolbarFocused) {
        // The word that another window took the focus comes on another
        // connection, and may come just after a selection made there.
        if (settled) return;
        QPointer<SelectionCoordinator> self(this);
        QTimer::singleShot(focusSettleMs, this, [self, text, serial] {
            if (self && self->primarySerial_ == serial) self->primarySelectionChanged(text, true);
        });
        return;
    }
    if (!SelectedPassage::isUsableText(text)) {
        // Cleared, or a click elsewhere replaced it with nothing readable.
        dismiss();
        return;
    }
    if (!selectionToolbarEnabled() || !following()) return;
    const std::optional<platform::ActiveApplication> front = sources_.frontmost();
    if (front && front->pid == QCoreApplication::applicationPid()) return;
    const std::optional<QString> identifier =
        front && !front->identifier.isEmpty() ? std::optional<QString>(front->identifier) : std::nullopt;
    if (!preferences_.allows(identifier, sources_.modifiers())) return;
    dismiss();
    const QUuid generation = generation_;
    // A drag updates the selection as it goes: only the one that stays is read.
    pending_ = new QTimer(this);
    pending_->setSingleShot(true);
    QTimer *timer = pending_;
    connect(timer, &QTimer::timeout, this, [this, timer, generation, front, text] {
        if (generation != generation_) return;
        if (reading_) {
            timer->start(readWaitStepMs);
            return;
        }
        // A selection one of our own windows made (a text view selecting what it shows) is ours,
        // also where no window manager names the application; asked once our connection has heard of it.
        if (sources_.ownsPrimary && sources_.ownsPrimary()) return;
        // Without the accessibility permission nobody else names the application.
        if (front || !sources_.findFront || !sources_.trusted()) {
            readPrimary(generation, text, front);
            return;
        }
        findFrontAndRead(generation, text);
    });
    timer->start(readDelayMs);
}

void SelectionCoordinator::findFrontAndRead(const QUuid &generation, const QString &text, bool again) {
    // No window manager names the application: AT-SPI may.
    reading_ = true;
    QPointer<SelectionCoordinator> self(this);
    sources_.findFront([self, generation, text, again](std::optional<platform::ActiveApplication> found) {
        if (!self) return;
        self->reading_ = false;
        if (generation != self->generation_) return;
        // Another application slow to answer (a busy machine) can spend the
        // search's time before the one in front is asked: asked once more
        // before the toolbar goes where nothing says.
        if (!found && !again) {
            QTimer::singleShot(primaryAgainMs, self, [self, generation, text] {
                if (self && generation == self->generation_ && !self->reading_)
                    self->findFrontAndRead(generation, text, true);
            });
            return;
        }
        if (found && found->pid == QCoreApplication::applicationPid()) return;
        const std::optional<QString> identifier =
            found && !found->identifier.isEmpty() ? std::optional<QString>(found->identifier) : std::nullopt;
        if (found && !self->preferences_.allows(identifier, self->sources_.modifiers())) return;
        self->readPrimary(generation, text, found);
    });
}

void SelectionCoordinator::readPrimary(const QUuid &generation, const QString &text,
                                       const std::optional<platform::ActiveApplication> &front, bool again) {
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPointF middle = screen ? QRectF(screen->geometry()).center() : QPointF();
    SelectedPassage primary;
    primary.text = text;
    if (!front || front->pid <= 0) {
        // No application to ask: the text alone, without bounds or source.
        present(primary, middle);
        return;
    }
    primary.pid = front->pid;
    primary.source = front->name;
    if (!sources_.trusted()) {
        // Only the accessibility permission tells where the selection stands.
        primaryFront_ = front;
        present(primary, middle);
        primaryFront_.reset();
        return;
    }
    reading_ = true;
    QPointer<SelectionCoordinator> self(this);
    const QString label = front->name.isEmpty() ? L10n::ai(AIUIKey::selection_app) : front->name;
    sources_.read(front->pid, label, middle,
                  [self, generation, primary, middle, front, again](std::optional<SelectedPassage> passage) {
                      if (!self) return;
                      self->reading_ = false;
                      if (generation != self->generation_ || !selectionToolbarEnabled() || !self->following()) return;
                      if (self->preferences_.isPaused()) return;
                      // The application's own account of the same selection carries its bounds and window.
                      const bool own = passage && passage->text.trimmed() == primary.text.trimmed();
                      // Its account may lag the primary selection (still busy with the drag, or slow to
                      // answer): asked once more before the toolbar goes where nothing says.
                      if ((!own || !passage->bounds) && !again) {
                          QTimer::singleShot(primaryAgainMs, self, [self, generation, primary, front] {
                              if (self && generation == self->generation_ && !self->reading_)
                                  self->readPrimary(generation, primary.text, front, true);
                          });
                          return;
                      }
                      const SelectedPassage shown = own ? *passage : primary;
                      self->primaryFront_ = front;
                      self->presentAt(shown, self->anchorFor(shown, {middle, 0}));
                      self->primaryFront_.reset();
                      // Nothing else tells when that selection goes: the application itself does.
                      if (own && self->passage_ && !self->sources_.frontmost()) {
                          self->shownFrom_ = front->pid;
                          self->accessibility_.watch(front, true, true);
                      }
                  });
}

void SelectionCoordinator::readAndPresent(const QUuid &generation, qint64 pid, const QString &label,
                                          SelectionAnchor anchor, const QPointF &point, bool fromDrag) {
    reading_ = true;
    QPointer<SelectionCoordinator> self(this);
    sources_.read(pid, label, point, [self, generation, pid, anchor, fromDrag](std::optional<SelectedPassage> passage) {
        if (!self) return;
        self->reading_ = false;
        if (generation != self->generation_ || !selectionToolbarEnabled() || !self->sources_.trusted()) return;
        const std::optional<platform::ActiveApplication> front = self->sources_.frontmost();
        if (!front || front->pid != pid) return;
        SelectionPreferences &preferences = self->preferences_;
        if (preferences.isPaused()) return;
        if (!front->identifier.isEmpty() && preferences.excluded().count(front->identifier)) return;
        if (!passage) return;
        // Bounds that do not stand where the drag went are not the selection's: the drag places it.
        if (fromDrag && passage->bounds && !boundsAgreeWithDrag(*passage->bounds, anchor)) {
            self->presentAt(*passage, anchor);
            return;
        }
        self->presentAt(*passage, self->anchorFor(*passage, anchor));
    });
}

SelectionAnchor SelectionCoordinator::anchorFor(const SelectedPassage &passage, SelectionAnchor fallback) const {
    if (!passage.bounds) return fallback;
    const QRectF b = *passage.bounds;
    if (!std::isfinite(b.width()) || !std::isfinite(b.height())) return fallback;
    // The middle of the selection's lower edge, unless the selection is too large to point at.
    if (b.height() < 160 && b.width() < 1000) return {{b.center().x(), b.bottom()}, b.height()};
    return fallback;
}

// ---- panel -----------------------------------------------------------------

void SelectionCoordinator::present(const SelectedPassage &passage, QPointF anchor) {
    // Under the selection's lines: a toolbar that must go above goes above all of them.
    const bool atBounds = passage.bounds && anchor == QPointF(passage.bounds->center().x(), passage.bounds->bottom());
    presentAt(passage, {anchor, atBounds ? passage.bounds->height() : 0});
}

void SelectionCoordinator::presentAt(const SelectedPassage &passage, SelectionAnchor place) {
    const QPointF anchor = place.point;
    if (inlineTranslation_) {
        inlineTranslation_->cancel();
        if (panel_) panel_->setContent(nullptr);
        inlineTranslation_.reset();
    }
    anchor_ = anchor;
    anchorSpan_ = place.span;
    std::optional<platform::ActiveApplication> front = sources_.frontmost();
    if (!front) front = primaryFront_;
    const bool same = front && front->pid == passage.pid;
    sourceBundleID_ = same && !front->identifier.isEmpty() ? std::optional<QString>(front->identifier) : std::nullopt;
    sourceAppName_ = sourceBundleID_ && !front->name.isEmpty() ? std::optional<QString>(front->name) : std::nullopt;
    if (!panel_) panel_ = new SelectionPanel();
    QPointer<SelectionCoordinator> self(this);
    panel_->dismissSelection = [self] {
        if (self) self->dismiss();
    };
    const SelectionToolbar::Offers offers = toolbarOffers(studio_);
    clearCapture();
    panel_->setTakesFocus(false);
    panel_->setContent(new SelectionToolbar(
        sourceAppName_,
        [self](SelectionToolbarAction action) {
            if (self) self->perform(action);
        },
        offers));
    QScreen *screen = QGuiApplication::screenAt(anchor.toPoint());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    panel_->adjustSize();
    const QPointF origin = selectionPanelOrigin(anchor, panel_->size(), screen->availableGeometry(), anchorSpan_);
    panel_->move(origin.toPoint());
    passage_ = passage;
    panel_->show();
    panel_->raise();
    emit presented();
}

void SelectionCoordinator::placePanel(QWidget *content, bool layout) {
    if (!panel_) return;
    if (layout && content) content->adjustSize();
    panel_->adjustSize();
    QScreen *screen = QGuiApplication::screenAt(anchor_.toPoint());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    panel_->move(selectionPanelOrigin(anchor_, panel_->size(), screen->availableGeometry(), anchorSpan_).toPoint());
}

void SelectionCoordinator::perform(SelectionToolbarAction action) {
    if (!passage_) return;
    using A = SelectionToolbarAction;
    if (action == A::translate) {
        if (inlineTranslation_ || !panel_) return;
        showTranslation();
        return;
    }
    if (action == A::collect || action == A::knowledge || action == A::append) {
        if (!capture_) showCapture(*passage_, action == A::append);
        return;
    }
    const SelectedPassage passage = *passage_;
    const std::optional<QString> bundle = sourceBundleID_;
    const std::optional<QString> name = sourceAppName_;
    dismiss();
    switch (action) {
    case A::chat:
        ChatPreparationRuns::of(chat_).discussSelectedText(passage.text, passage.source);
        workspace_.show(WorkspacePage::chat);
        break;
    case A::card:
        makeCard(passage);
        break;
    case A::copy:
        QGuiApplication::clipboard()->setText(passage.text);
        FeedbackHUD::showSuccess(L10n::ai(AIUIKey::selection_copied));
        break;
    case A::copySource: {
        // A blank source adds no attribution line.
        QString text = passage.text;
        if (!passage.source.trimmed().isEmpty())
            text += QStringLiteral("\n\n") + L10n::ai(AIUIKey::selection_source, {passage.source});
        QGuiApplication::clipboard()->setText(text);
        FeedbackHUD::showSuccess(L10n::ai(AIUIKey::selection_copied));
        break;
    }
    case A::excludeApp:
        if (bundle) preferences_.exclude(*bundle, name.value_or(*bundle));
        break;
    case A::settings:
        workspace_.navigation().setSettingsTab(0);
        workspace_.show(WorkspacePage::settings);
        break;
    default:
        break;
    }
}

namespace {
SelectionToolbar::Offers toolbarOffers(const SelectionStudioHooks &studio) {
    SelectionToolbar::Offers offers;
    // Saving as a new work needs the studio; appending reaches the notes in any case.
    offers.collect = bool(studio.saveNewWork);
    offers.append = true;
    return offers;
}
} // namespace

void SelectionCoordinator::clearCapture() {
    if (!capture_) return;
    if (panel_ && qobject_cast<SelectionCaptureView *>(panel_->content())) panel_->setContent(nullptr);
    capture_->disconnect(this);
    capture_.release()->deleteLater(); // its view may still be delivering a click
}

void SelectionCoordinator::showCapture(const SelectedPassage &passage, bool picking) {
    if (!panel_) return;
    if (inlineTranslation_) {
        inlineTranslation_->cancel();
        panel_->setContent(nullptr);
        inlineTranslation_.reset();
    }
    capture_ = std::make_unique<SelectionCaptureModel>(passage, workspace_.knowledge(), studio_, ai_);
    SelectionCaptureModel *model = capture_.get();
    QPointer<SelectionCoordinator> self(this);
    auto *view = new SelectionCaptureView(
        *model, picking,
        [self] {
            if (self) self->openSavedCapture();
        },
        [self] {
            if (self) self->dismiss();
        });
    // The search field must take typing: the panel takes the focus for the list.
    panel_->setTakesFocus(picking);
    panel_->setContent(view);
    placePanel(view, true);
    connect(model, &SelectionCaptureModel::changed, this, [self, model] {
        QMetaObject::invokeMethod(
            self.data(),
            [self, model] {
                if (self && self->capture_.get() == model && self->panel_)
                    self->placePanel(self->panel_->content(), true);
            },
            Qt::QueuedConnection);
    });
    if (picking) {
        panel_->show();
        panel_->activateWindow();
        panel_->raise();
        model->load();
    } else {
        model->collect();
    }
}

void SelectionCoordinator::openSavedCapture() {
    if (!capture_ || !capture_->saved()) return;
    const SelectionCaptureModel::Destination destination = *capture_->saved();
    dismiss();
    WorkspaceWindowController &window = workspace_;
    if (destination.note) {
        window.navigation().openNote(destination.note->id, window.knowledge());
    } else if (destination.work && studio_.openWork) {
        studio_.openWork(*destination.work);
    }
    window.knowledge().start();
    window.show();
}

void SelectionCoordinator::showTranslation() {
    inlineTranslation_ = makeTranslation(*passage_);
    const int width = std::max(panel_->width(), 420);
    QPointer<SelectionCoordinator> self(this);
    const SelectionToolbar::Offers offers = toolbarOffers(studio_);
    auto *view = new SelectionTranslationView(
        *inlineTranslation_, width, sourceAppName_,
        [self](SelectionToolbarAction action) {
            if (self) self->perform(action);
        },
        offers, hooks_.openAISettings);
    panel_->setContent(view);
    placePanel(view, false);
    startTranslation(*inlineTranslation_);
}

// ---- preferences -----------------------------------------------------------

SelectionPreferences::SelectionPreferences(platform::UserDefaults &defaults) : defaults_(defaults) {
    if (auto stored = platform::Settings::selectionPausedUntil.stored(defaults_)) {
        const QDateTime until = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*stored * 1000), Qt::UTC);
        if (until > QDateTime::currentDateTimeUtc()) pausedUntil_ = until;
    }
    // Only the exact raw string picks the Option trigger.
    if (platform::Settings::selectionTrigger.stored(defaults_) == QStringLiteral("option")) trigger_ = Trigger::option;
    // A map with any value that is not a string counts as none.
    if (auto stored = platform::Settings::selectionExcluded.stored(defaults_); stored && stored->isObject()) {
        const QJsonObject object = stored->toObject();
        std::map<QString, QString> names;
        bool valid = true;
        for (auto it = object.begin(); it != object.end() && valid; ++it) {
            valid = it.value().isString();
            names[it.key()] = it.value().toString();
        }
        if (valid) excluded_ = std::move(names);
    }
    schedule();
}

SelectionPreferences::~SelectionPreferences() = default;

bool SelectionPreferences::isPaused() const {
    return untilRestart_ || (pausedUntil_ && *pausedUntil_ > QDateTime::currentDateTimeUtc());
}

void SelectionPreferences::pause(int seconds, bool untilRestart) {
    if (untilRestart) {
        untilRestart_ = true;
        if (timer_) timer_->stop();
        pausedUntil_.reset();
        platform::Settings::selectionPausedUntil.remove(defaults_);
    } else {
        untilRestart_ = false;
        pausedUntil_ = QDateTime::currentDateTimeUtc().addSecs(seconds);
        platform::Settings::selectionPausedUntil.write(pausedUntil_->toMSecsSinceEpoch() / 1000.0, defaults_);
    }
    schedule();
    core::NotificationCenter::defaultCenter().post(core::Notifications::experienceStatusChanged());
}

void SelectionPreferences::resume() {
    if (timer_) timer_->stop();
    pausedUntil_.reset();
    untilRestart_ = false;
    platform::Settings::selectionPausedUntil.remove(defaults_);
    core::NotificationCenter::defaultCenter().post(core::Notifications::experienceStatusChanged());
}

void SelectionPreferences::setTrigger(Trigger trigger) {
    trigger_ = trigger;
    platform::Settings::selectionTrigger.write(
        trigger == Trigger::option ? QStringLiteral("option") : QStringLiteral("automatic"), defaults_);
}

void SelectionPreferences::exclude(const QString &bundleIdentifier, const QString &name) {
    if (bundleIdentifier.isEmpty()) return;
    excluded_[bundleIdentifier] = name;
    storeExcluded();
}

void SelectionPreferences::include(const QString &bundleIdentifier) {
    excluded_.erase(bundleIdentifier);
    storeExcluded();
}

void SelectionPreferences::storeExcluded() {
    QJsonObject object;
    for (const auto &[identifier, name] : excluded_) object.insert(identifier, name);
    platform::Settings::selectionExcluded.write(object, defaults_);
}

bool SelectionPreferences::allows(const std::optional<QString> &bundleIdentifier, quint64 modifiers) const {
    if (isPaused()) return false;
    if (bundleIdentifier && excluded_.count(*bundleIdentifier)) return false;
    if (trigger_ == Trigger::option) return (modifiers & platform::SelectionModifiers::option) != 0;
    return true;
}

void SelectionPreferences::schedule() {
    if (!pausedUntil_) return;
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { resume(); });
    }
    timer_->start(static_cast<int>(std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(*pausedUntil_))));
}

} // namespace tessaron
