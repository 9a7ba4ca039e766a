#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QColor>
#include <QSize>
#include <QTemporaryDir>

namespace tessaron::testing {

// A session bus of its own for one test; it stops with the object.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when no dbus-daemon could start.
    bool start();
    QString address() const { return address_; }
    // A new connection of its own (its own unique name) to this bus.
    QDBusConnection connect(const QString &name) const;

  private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    mutable QStringList connections_;
};

// The desktop portal's GlobalShortcuts interface as a desktop of 1.17 and
// later offers it, registered as org.freedesktop.portal.Desktop: sessions,
// bindings (the desktop binds every preferred trigger it is offered, or the
// triggers a test sets), listings, and presses a test makes. With version 0 the
// portal is one without the interface, as 1.16 is. Requests are answered
// after the call returned, as the real portal does.
class StandInShortcutsPortal : public QDBusVirtualObject {
  public:
    struct Shortcut {
        QString id;
        QString description;
        QString preferredTrigger;
    };

    StandInShortcutsPortal(QDBusConnection bus, uint version = 1);
    ~StandInShortcutsPortal() override;
    // Registers the object and takes the portal's name.
    bool publish();

    // What clients asked.
    int sessionsCreated() const { return sessionsCreated_; }
    int binds() const { return binds_; }
    QList<Shortcut> lastBind() const { return lastBind_; }
    QString session() const { return session_; }
    bool closed() const { return closed_; }

    // The answer to CreateSession (0 success, 1 refused, 2 failed).
    void setCreateResponse(uint response) { createResponse_ = response; }
    // The trigger the desktop reports for an id instead of the preferred one
    // ("" when it bound none for that id).
    void setBoundTrigger(const QString &id, const QString &description) { boundTriggers_.insert(id, description); }
    // The user pressed the trigger of `id` (in `session`, or the last one).
    void press(const QString &id, const QString &session = QString());
    // The user changed a trigger in the desktop's settings.
    void changeTrigger(const QString &id, const QString &description);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

  private:
    void process(const QDBusMessage &message);
    QVariant boundList() const;
    void respond(const QString &request, uint response, const QVariantMap &results);

    QDBusConnection bus_;
    uint version_;
    uint createResponse_ = 0;
    int sessionsCreated_ = 0;
    int binds_ = 0;
    QList<Shortcut> lastBind_;
    QString session_;
    bool closed_ = false;
    QMap<QString, QString> boundTriggers_;
};

// xdg-desktop-portal's permission store, holding its users' answers to its
// questions: Lookup of a table and an id gives each program's answers; an
// entry nobody answered yet is not found.
class StandInPermissionStore : public QDBusVirtualObject {
  public:
    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    // "table/id" -> application id ("" for a program outside a sandbox) -> its answers
    QMap<QString, QMap<QString, QStringList>> entries;
};

// The desktop portal's Screenshot and ScreenCast interfaces as a desktop may
// offer them, registered as org.freedesktop.portal.Desktop, answering as a
// test sets and as xdg-desktop-portal 1.16 does: a still of one colour, the
// user's Cancel in the portal's own dialog (1), a failure (2), Deny at the
// desktop's question (2, with the no kept in its permission store), or
// nothing at all: a request it keeps without answering (its question's
// dialog timed out, or a chooser is open), a request it dropped, a call
// that never returns. Kept requests can be closed, as the real ones. A cast
// that is to start answers its chooser's step with the set answer; none
// carries frames. Either interface can be left out, as some portals do.
class StandInCapturePortal : public QDBusVirtualObject {
  public:
    enum Answer : uint { given = 0, refused = 1, failed = 2, silent = 100, stuck = 101, dropped = 102, denied = 103 };
    struct Offer {
        bool screenshot = true;
        bool screenCast = true;
        bool remoteDesktop = false; // GNOME's and KDE's RemoteDesktop, with a pointer
    };

    explicit StandInCapturePortal(QDBusConnection bus) : StandInCapturePortal(std::move(bus), Offer{true, true}) {}
    StandInCapturePortal(QDBusConnection bus, Offer offer);
    ~StandInCapturePortal() override;
    bool publish();

    // The answers to stills, one per ask, the last one kept for all after.
    void setStillAnswers(QList<uint> answers) { stillAnswers_ = std::move(answers); }
    // The still given: `size` pixels of `colour`.
    void setStill(QSize size, QColor colour) {
        stillSize_ = size;
        stillColour_ = colour;
    }
    // The answers of a cast's three steps (CreateSession, SelectSources, Start).
    void setCastAnswers(uint create, uint select, uint start) { castAnswers_ = {create, select, start}; }

    // The answer this program's stills hold in the permission store ("yes",
    // "no"; empty: nobody was asked yet), as an earlier question left it.
    void setStoredStills(const QString &answer);
    StandInPermissionStore &store() { return store_; }
    // Requests kept without an answer, and how many of them clients closed.
    int keptRequests() const {
        const QMutexLocker lock(&keptLock_);
        return int(kept_.size());
    }
    int requestsClosed() const { return requestsClosed_; }

    // What clients asked: whether each still was interactive, how many
    // casts reached the chooser's step, whether a cast's session was closed.
    QList<bool> stillsAsked() const { return stillsAsked_; }
    int castStarts() const { return castStarts_; }
    int sessionsClosed() const { return sessionsClosed_; }
    // The remote desktop's calls in order, each as its name and arguments
    // ("NotifyPointerAxisDiscrete 0 3"; options as key=value).
    QStringList remoteCalls() const { return remoteCalls_; }
    // The answer to the remote desktop's Start, and the screens it shares (logical).
    void setRemoteAnswer(uint answer) { remoteAnswer_ = answer; }
    // How long the user takes over the remote desktop's question before that answer.
    void setRemoteAnswerDelay(int ms) { remoteDelayMs_ = ms; }
    // The devices a started remote desktop grants (0: the user left its pointer switch off).
    void setRemoteDevices(uint devices) { remoteDevices_ = devices; }
    void setRemoteScreens(QList<QRect> screens) { remoteScreens_ = std::move(screens); }
    // The desktop ends the remote desktop sessions it opened (its own stop),
    // with or without the Closed signal: calls on them fail from then on.
    void endRemoteSessions(bool signalled);
    int remoteSessionsCreated() const { return int(remoteSessions_.size()) + int(endedRemote_.size()); }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

  private:
    void process(const QDBusMessage &message);
    void answer(const QDBusMessage &message, const QString &request, uint response, const QVariantMap &results,
                int delayMs = 0);

    QDBusConnection bus_;
    Offer offer_;
    QTemporaryDir files_;
    QList<uint> stillAnswers_ = {given};
    QSize stillSize_ = QSize(800, 600);
    QColor stillColour_ = QColor(0x33, 0x66, 0xcc);
    QList<uint> castAnswers_ = {given, given, refused};
    QList<bool> stillsAsked_;
    int castStarts_ = 0;
    int sessionsClosed_ = 0;
    QStringList remoteCalls_;
    uint remoteAnswer_ = given;
    int remoteDelayMs_ = 0;
    uint remoteDevices_ = 2;
    QList<QRect> remoteScreens_ = {QRect(0, 0, 800, 600)};
    QStringList remoteSessions_; // open
    QStringList endedRemote_;
    QList<QDBusMessage> unanswered_; // calls that never return
    QStringList kept_;               // request objects kept without an answer
    mutable QMutex keptLock_;        // introspect() runs on the bus's thread
    int requestsClosed_ = 0;
    StandInPermissionStore store_;
    bool storePublished_ = false;
};

} // namespace tessaron::testing
