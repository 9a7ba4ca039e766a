#pragma once

// A ScreenCast session of the desktop portal, the way a Wayland session lets
// a program read a screen (or a window) over and over: the portal asks the
// user what to share (once, when a kept restore token lets it answer again
// by itself), then hands over a PipeWire remote and the stream's node. Each
// request answers on a request object of its own; main thread.

#include "platform/user_defaults.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace tessaron::platform {

class PortalScreenCast : public QObject {
    Q_OBJECT
  public:
    enum class Failure {
        none,
        noPortal,   // no portal on the bus offers screen casts
        refused,    // the user (or the desktop's policy) said no
        cancelled,  // the user closed the desktop's chooser with its Cancel
        failed,     // the portal could not start it
        timedOut,   // no answer in time
        noPipeWire, // PipeWire, which carries the frames, does not run
    };
    // A step that asks nobody answers in well under a second; one that has
    // not answered by then is stuck.
    static constexpr int kQuietTimeoutMs = 5000;
    // The step that may show the desktop's chooser waits for the user.
    static constexpr int kChooserTimeoutMs = 120000;
    // The portal's source types, as its bit mask.
    enum SourceType : uint { monitor = 1, window = 2, virtualOutput = 4 };
    enum CursorMode : uint { cursorHidden = 1, cursorEmbedded = 2, cursorMetadata = 4 };

    struct Capabilities {
        uint sourceTypes = 0;
        uint cursorModes = 0;
        uint version = 0;
    };
    struct Stream {
        quint32 node = 0;
        uint sourceType = 0;
        std::optional<QPoint> position; // logical, where the portal says
        std::optional<QSize> size;      // logical
    };

    // What the portal on `bus` offers; none where it offers no screen casts.
    static std::optional<Capabilities> capabilities(QDBusConnection bus = QDBusConnection::sessionBus(),
                                                    int timeoutMs = 3000);

    explicit PortalScreenCast(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~PortalScreenCast() override;

    // Starts a session sharing one source of `types` (the portal's own
    // choice when it asks nobody); `restoreToken` answers for the user when
    // the portal still knows it. started() or failed() follows exactly once,
    // never inside this call; each step waits only as long as above.
    void start(uint types, bool embedCursor, const QString &restoreToken = {});
    // start() with the token kept in `defaults`, keeping the one the portal
    // gives back for next time and dropping one it no longer honours, so
    // that the user is asked once.
    void startWithStoredToken(uint types, bool embedCursor, UserDefaults &defaults = UserDefaults::standard());
    // After started(): a file descriptor of the PipeWire remote the streams
    // are on (fetched before started()), owned by the caller; -1 before.
    int openPipeWireRemote();
    // Ends the session (also on destruction).
    void close();

    const std::vector<Stream> &streams() const { return streams_; }
    // The token the portal gave for the next session (each is good once);
    // empty where it gives none.
    const QString &restoreToken() const { return restoreToken_; }
    Failure failure() const { return failure_; }
    bool running() const { return !sessionPath_.isEmpty() && started_; }

  signals:
    void started();
    void failed(tessaron::platform::PortalScreenCast::Failure failure);
    // The desktop ended a started session.
    void closed();
    // The step that may show the desktop's chooser has had no answer for a
    // while: the user may be choosing, or the portal is stuck.
    void waitingLong();

  private slots:
    void handleResponse(uint response, const QVariantMap &results);
    void handleClosed();

  private:
    enum class Step { none, create, properties, select, start, remote };
    QString newToken();
    void watch(const QString &path);
    void unwatch();
    void call(Step step, const QString &method, const QList<QVariant> &arguments, const QString &token);
    void fail(Failure failure);
    void selectSources(const QVariantMap &properties);
    void openRemote();
    // The quiet deadline passed: a request the portal still holds waits on.
    void checkHeld();

    QDBusConnection bus_;
    QString requestPath_;
    QString sessionPath_;
    Step step_ = Step::none;
    uint types_ = 0;
    bool embedCursor_ = false;
    QString offeredToken_;
    bool started_ = false;
    Failure failure_ = Failure::none;
    std::vector<Stream> streams_;
    QString restoreToken_;
    UserDefaults *defaults_ = nullptr; // where the token is kept, when it is
    QDBusUnixFileDescriptor remote_;
    QTimer deadline_;      // the step's answer
    QTimer patience_;      // waitingLong()
    int attempt_ = 0;      // answers to an earlier start are dropped
    bool replied_ = false; // the step's call returned its request
    bool held_ = false;    // the step's request is held past the quiet deadline
};

// The portal's restore token kept in the settings, so that the user is asked
// once; an empty token removes it. A cast of a window (`types` holding only
// window) keeps its own, apart from the one of screens.
QString storedScreenCastToken(uint types, const UserDefaults &defaults = UserDefaults::standard());
void storeScreenCastToken(uint types, const QString &token, UserDefaults &defaults = UserDefaults::standard());

} // namespace tessaron::platform
