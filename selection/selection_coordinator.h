#pragma once

// The text-selection assistant: it follows the user's selections in other
// applications, reads the selected passage off the interface thread and shows
// a floating toolbar beside it, whose actions hand the passage to the
// translation, the knowledge notes, the chat or the clipboard. Its pause
// preferences live here too. Main thread only.

#include "ai/ai_client.h"
#include "platform/selection_input.h"
#include "selection/selected_passage.h"
#include "selection/selection_gesture.h"
#include "selection/selection_studio_hooks.h"

#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace tessaron {

namespace platform {
class UserDefaults;
}

class CaptureCardController;
class ChatModel;
class SelectionPreferences;
class WorkspaceWindowController;
class SelectionPanel;
class TextTranslationModel;
class SelectionCaptureModel;
enum class SelectionToolbarAction;

// What the coordinator reads of the desktop; the platform's by default, replaced in tests.
struct SelectionSources {
    std::function<bool()> trusted; // the accessibility permission
    // Whether the input hands over each selection's text itself: then the
    // assistant follows selections without the permission, which only adds
    // where they stand (none: it does not).
    std::function<bool()> givesText;
    // Whether the desktop keeps other windows' input and selections from
    // this program whatever it is allowed (none: it does not): no
    // permission helps, so none is asked for.
    std::function<bool()> withheld;
    // Whether this program holds the primary selection now (none: it does not).
    std::function<bool()> ownsPrimary;
    std::function<std::optional<platform::ActiveApplication>()> frontmost;
    std::function<QPointF()> pointer; // logical pixels, top-left origin
    std::function<bool()> mouseButtonsDown;
    std::function<quint64()> modifiers;
    // Reads the passage off the main thread; `done` runs on the main thread.
    // `point` is in logical pixels; the passage's bounds come back in logical pixels too.
    std::function<void(qint64 pid, const QString &appName, QPointF point,
                       std::function<void(std::optional<SelectedPassage>)> done)>
        read;
    // Follows focus and selection changes of a process (none: stop).
    std::function<void(std::optional<qint64> pid)> watch;
    // The global input monitor; false when the platform refuses.
    std::function<bool(platform::SelectionInput::Handler handler, std::function<void()> activated)> installInput;
    std::function<void()> removeInput;
    // Where `changed` of the accessibility monitor goes.
    std::function<void(std::function<void()> changed)> setChanged;
    // Where no window manager names the front application (Wayland): the one
    // AT-SPI reports active, found off the main thread; `done` runs on the main thread.
    std::function<void(std::function<void(std::optional<platform::ActiveApplication>)> done)> findFront;

    // The desktop's, other applications read through `bridge`; `accessibilityTrusted`
    // is the permission model's accessibility permission.
    static SelectionSources platformSources(platform::AccessibilityBridge &bridge,
                                            std::function<bool()> accessibilityTrusted);
};

// What the coordinator asks of areas later in the build; app/ builds it.
struct SelectionHooks {
    // Refreshes the permission every second for as long as the token lives,
    // calling `changed` with its value now and at every change.
    std::function<std::shared_ptr<QObject>(std::function<void(bool granted)> changed)> monitorPermission;
    // Whether the capture overlay is open (presses in it leave the toolbar alone).
    std::function<bool()> overlayActive;
    // Switches the desktop's accessibility on, as the user could; whether it is on now.
    std::function<bool()> requestAccessibility;
    // Whether the screen is being captured (a scrolling capture too) or
    // recorded, or a target chosen for it: the accessibility notice waits,
    // so it is in no picture and over none of the capture's controls.
    std::function<bool()> screenBusy;
    // Opens the workspace window on its AI page.
    std::function<void()> openAISettings;
};

class SelectionEventMonitor {
  public:
    SelectionEventMonitor(std::function<bool()> install, std::function<void()> remove)
        : install_(std::move(install)), remove_(std::move(remove)) {}
    ~SelectionEventMonitor() {
        if (installed_) remove_();
    }
    void update(bool enabled) {
        if (enabled && !installed_) installed_ = install_();
        if (!enabled && installed_) {
            remove_();
            installed_ = false;
        }
    }
    bool installed() const { return installed_; }

  private:
    std::function<bool()> install_;
    std::function<void()> remove_;
    bool installed_ = false;
};

// Which process's focus and selection changes are followed; idle when none.
class SelectionAccessibilityMonitor {
  public:
    explicit SelectionAccessibilityMonitor(std::function<void(std::optional<qint64>)> watch)
        : watch_(std::move(watch)) {}
    void watch(const std::optional<platform::ActiveApplication> &application, bool enabled, bool trusted);
    void stop();
    std::optional<qint64> pid() const { return pid_; }

  private:
    std::function<void(std::optional<qint64>)> watch_;
    std::optional<qint64> pid_;
};

class SelectionCoordinator : public QObject {
    Q_OBJECT
  public:
    // A passage is saved as a work through `studio`; its card opens in a
    // window of `cards`; a passage discussed goes to `chat`; the chat, the
    // settings and saved notes show in `workspace`; `preferences` says when
    // and where the toolbar may appear; translations take the settings and
    // key of `ai`.
    SelectionCoordinator(SelectionSources sources, SelectionHooks hooks, SelectionStudioHooks studio,
                         CaptureCardController &cards, WorkspaceWindowController &workspace, ChatModel &chat,
                         SelectionPreferences &preferences, AIClientSource ai, QObject *parent = nullptr);
    ~SelectionCoordinator() override;

    // Whether this session can run the assistant: an X11 session, or a
    // Wayland one whose compositor gives the primary selection.
    static bool available();
    // A Wayland session where it cannot (no such compositor, or under
    // XWayland): reported unavailable, as a missing permission is.
    static bool sessionWithholdsSelections();
    // Whether this session's input hands over the selections' text, so no permission is needed.
    static bool followsWithoutAccessibility();

    void start();
    void dismiss();
    void present(const SelectedPassage &passage, QPointF anchor);
    void perform(SelectionToolbarAction action);
    void refreshWatching(bool trusted, quint64 modifiers);
    // Whether selections are followed: the permission, or an input that hands over their text.
    bool following() const;
    bool givesText() const { return sources_.givesText && sources_.givesText(); }
    bool withheld() const { return sources_.withheld && sources_.withheld(); }
    void permissionChanged(bool granted);
    void settingsChanged();
    void applicationActivated();

    // One event of the desktop's input (other applications and ours).
    void handleInput(const platform::SelectionInputEvent &event);
    void handleGlobalEvent(const platform::SelectionInputEvent &event);
    // A press in one of this application's windows (`window` none: no window of ours under it).
    void handleLocalEvent(QWidget *window);
    void selectionChanged();
    // `anchor` is where the pointer was; `place`, where a toolbar without the
    // selection's bounds goes (the pointer, when not given).
    void schedule(QPointF anchor, quint64 modifiers, std::optional<SelectionAnchor> place = std::nullopt);
    // A Wayland session's new primary selection (empty: cleared): the
    // toolbar for it, at its bounds when the application tells them over
    // AT-SPI, else at the middle of the screen, since no client there learns
    // where the pointer is.
    // `settled`: looked at again once the focus had time to move.
    void primarySelectionChanged(const QString &text, bool settled = false);
    // The application in front as AT-SPI names it, then readPrimary;
    // `again`: the second search, after the first found none.
    void findFrontAndRead(const QUuid &generation, const QString &text, bool again = false);
    // `again`: the second reading, after the application's account did not match.
    void readPrimary(const QUuid &generation, const QString &text,
                     const std::optional<platform::ActiveApplication> &front, bool again = false);
    // The application whose own selection the toolbar shows, where no window
    // manager names the one in front (a Wayland session): its changes are
    // followed while the toolbar shows.
    std::optional<qint64> shownFrom() const { return shownFrom_; }

    bool started() const { return started_; }
    bool trackingMenu() const { return trackingMenu_; }
    // Notes the time of input that reached one of our menus.
    bool eventFilter(QObject *watched, QEvent *event) override;
    const std::optional<SelectedPassage> &passage() const { return passage_; }
    SelectionPanel *panel() const { return panel_; }
    // The word that the desktop's accessibility is off, while it is shown.
    SelectionPanel *accessibilityNotice() const { return notice_; }
    TextTranslationModel *inlineTranslation() const { return inlineTranslation_.get(); }
    SelectionCaptureModel *capture() const { return capture_.get(); }
    bool monitoring() const { return events_ && events_->installed(); }
    // A request waits for its reading (none since the last dismissal).
    bool requestPending() const { return pending_ != nullptr; }
    std::optional<qint64> watchedPid() const { return accessibility_.pid(); }
    const std::optional<QString> &sourceBundleID() const { return sourceBundleID_; }
    const std::optional<QString> &sourceAppName() const { return sourceAppName_; }

    // Makes a capture card from a passage (replaced in tests).
    std::function<void(const SelectedPassage &)> makeCard;
    // The translation maker (replaced in tests).
    std::function<std::unique_ptr<TextTranslationModel>(const SelectedPassage &)> makeTranslation;
    // Runs the translation model's first request (replaced in tests).
    std::function<void(TextTranslationModel &)> startTranslation;

  signals:
    void presented();
    void dismissed();

  private:
    void pauseChanged();
    void placePanel(QWidget *content, bool layout);
    void showTranslation();
    void showCapture(const SelectedPassage &passage, bool picking);
    void openSavedCapture();
    void clearCapture();
    void readAndPresent(const QUuid &generation, qint64 pid, const QString &label, SelectionAnchor anchor,
                        const QPointF &point, bool fromDrag = false);
    SelectionAnchor anchorFor(const SelectedPassage &passage, SelectionAnchor fallback) const;
    void presentAt(const SelectedPassage &passage, SelectionAnchor anchor);
    // Reads that application's selection again: the toolbar goes once it is
    // gone (typed over, deselected) or another.
    void confirmShownSelection();
    // The assistant is on but reads nothing: says so once, at the top right
    // of the screen under the pointer, until accessibility is seen on.
    void tellAccessibilityNeeded();
    void closeAccessibilityNotice();
    void placeAccessibilityNotice();

    SelectionSources sources_;
    SelectionHooks hooks_;
    SelectionStudioHooks studio_;
    AIClientSource ai_;
    WorkspaceWindowController &workspace_;
    ChatModel &chat_;
    SelectionPreferences &preferences_;
    bool started_ = false;
    bool trackingMenu_ = false;
    // The server's time of the last input a menu of ours took: the desktop's
    // account of a click arrives on its own connection, at times after the
    // menu it picked from has closed.
    std::optional<quint32> menuInputTime_;
    std::optional<QString> sourceBundleID_;
    // The application a Wayland selection came from, while it is presented.
    std::optional<platform::ActiveApplication> primaryFront_;
    std::optional<qint64> shownFrom_;
    QTimer *confirming_ = nullptr; // gathers a burst of its changes into one reading
    std::optional<QString> sourceAppName_;
    std::unique_ptr<SelectionEventMonitor> events_;
    std::unique_ptr<platform::SelectionInput> input_;
    SelectionAccessibilityMonitor accessibility_;
    std::optional<qint64> frontmostPid_;
    SelectionPanel *panel_ = nullptr;  // owned, kept for reuse once made
    SelectionPanel *notice_ = nullptr; // owned, while shown
    std::optional<QPoint> noticeSpot_;
    std::unique_ptr<TextTranslationModel> inlineTranslation_;
    std::unique_ptr<SelectionCaptureModel> capture_;
    QPointF anchor_;
    double anchorSpan_ = 0; // the height of the selection's lines above the anchor
    std::optional<SelectedPassage> passage_;
    QUuid generation_;
    quint64 primarySerial_ = 0; // counts the primary selections seen
    SelectionGestureState gesture_;
    // The place of the last drag's selection, for the application's word of
    // that same selection that comes after the release.
    std::optional<SelectionAnchor> dragPlace_;
    QElapsedTimer dragEnded_;
    QTimer *pending_ = nullptr;
    bool reading_ = false;
    std::shared_ptr<QObject> permissionTimer_;
    QTimer *settingsTimer_ = nullptr;
    bool toolbarEnabled_ = true;
    quint64 pauseToken_ = 0;
};

class SelectionPreferences {
  public:
    // When the toolbar may appear: after every selection, or only with Option held.
    enum class Trigger { automatic, option };

    // Reads and keeps the choices in `defaults`, which outlives it.
    explicit SelectionPreferences(platform::UserDefaults &defaults);
    ~SelectionPreferences();
    SelectionPreferences(const SelectionPreferences &) = delete;
    SelectionPreferences &operator=(const SelectionPreferences &) = delete;

    bool isPaused() const;
    // Until restart (memory only, any stored end removed) or until now plus the seconds (stored).
    void pause(int seconds, bool untilRestart);
    void resume();

    Trigger trigger() const { return trigger_; }
    void setTrigger(Trigger trigger);
    // Bundle identifier -> display name at the time it was excluded.
    const std::map<QString, QString> &excluded() const { return excluded_; }
    void exclude(const QString &bundleIdentifier, const QString &name);
    void include(const QString &bundleIdentifier);
    // May the toolbar be offered for this application with these modifier flags?
    bool allows(const std::optional<QString> &bundleIdentifier, quint64 modifiers) const;

  private:
    void schedule();
    void storeExcluded();

    platform::UserDefaults &defaults_;
    Trigger trigger_ = Trigger::automatic;
    std::map<QString, QString> excluded_;
    bool untilRestart_ = false;
    std::optional<QDateTime> pausedUntil_;
    std::unique_ptr<QTimer> timer_;
};

} // namespace tessaron
