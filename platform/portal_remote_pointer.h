#pragma once

// Wheel turns sent as if by the user through the desktop portal's
// RemoteDesktop interface (GNOME and KDE offer it), for a compositor without
// wlroots' virtual pointer: a session with the pointer and the screens
// (CreateSession, SelectDevices, SelectSources, Start, where the desktop may
// ask the user), then the pointer moved onto a screen's stream and its axis
// turned. Every call is asynchronous; main thread.

#include <QDBusConnection>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron::platform {

class PortalRemotePointer : public QObject {
    Q_OBJECT
  public:
    // A step that asks nobody answers in well under a second.
    static constexpr int kQuietTimeoutMs = 5000;
    // Start may show the desktop's question.
    static constexpr int kDialogTimeoutMs = 120000;

    explicit PortalRemotePointer(QDBusConnection bus, QObject *parent = nullptr);
    ~PortalRemotePointer() override;

    // Asks the portal's version property, then opens the session; finished()
    // follows exactly once, never inside this call. A second call while one
    // runs or after it worked does nothing.
    void start();
    bool ready() const { return ready_; }
    // Started and not answered yet: the desktop may be asking its user.
    bool asking() const { return step_ != Step::none; }
    // The user shared the screens but left the desktop's "Allow remote
    // interaction" switch off: the session stays open for its screens
    // (shares()), and the pointer is not ours to move.
    bool declined() const { return declined_; }
    // The user closed the desktop's question without an answer (Esc, or its
    // Cancel): nothing was allowed, and nothing was meant to go on.
    bool cancelled() const { return cancelled_; }
    // The session's screens are shared (streams(), openPipeWireRemote()),
    // with the pointer (ready()) or without it (declined()).
    bool shares() const { return shares_; }
    // The desktop ended the session once it was open (its own stop, or a
    // session it no longer knows): a new one has to be asked for.
    bool ended() const { return ended_; }

    // Moves the pointer to `point` (logical coordinates of the output layout)
    // and turns the wheel `notches` down there (up where below 0); false for
    // no notches, before ready() or where no shared screen holds the point.
    // Then on to `restAt` where a shared screen holds it. Sent without waiting.
    bool scrollDown(QPointF point, int notches, std::optional<QPointF> restAt = std::nullopt);

    // A screen the ready session shares: its stream's PipeWire node and its
    // place in the output layout (logical; empty where the portal gave none).
    struct Stream {
        quint32 node = 0;
        QRect place;
    };
    const std::vector<Stream> &streams() const { return streams_; }
    // The stream of the screen at `screen` (logical), where the session shares it.
    std::optional<Stream> streamOf(const QRect &screen) const;
    // A PipeWire connection to the session's screens (the screen cast's
    // OpenPipeWireRemote on this session), so that their frames need no
    // question of their own: `done` gets a descriptor the caller then owns,
    // or -1, later, on `context`'s thread; never inside this call.
    void openPipeWireRemote(QObject *context, std::function<void(int)> done);

    // Ends the session (also on destruction).
    void close();

  signals:
    void finished(bool ready);

  private slots:
    void handleResponse(uint response, const QVariantMap &results);
    void handleClosed();

  private:
    enum class Step { none, create, devices, sources, start };
    void call(Step step, const QString &interface, const QString &method, const QList<QVariant> &arguments,
              const QString &token);
    void watch(const QString &path);
    void unwatch();
    void fail();
    void notify(const QString &method, const QList<QVariant> &arguments);

    QDBusConnection bus_;
    Step step_ = Step::none;
    QString requestPath_;
    QString sessionPath_;
    std::vector<Stream> streams_;
    QTimer deadline_;
    bool ready_ = false;
    bool shares_ = false;
    bool started_ = false;
    bool declined_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
};

} // namespace tessaron::platform
