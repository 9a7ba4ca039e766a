#pragma once

// A still of every output through the desktop portal's Screenshot interface,
// the way a Wayland session gives a program the screen's pixels: the portal
// answers on a request object of its own, with the address of a file it
// wrote; the file is read and removed.

#include <QDBusConnection>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace tessaron::platform {

class StillPngMemory;

// What the desktop's permission store holds for this program's stills (the
// answer its user gave to the desktop's question): not asked yet, allowed,
// denied, or unknown where the store cannot say.
enum class StillPermission { unknown, notAsked, allowed, denied };
// Reads it without waiting; `done` runs on the main thread once read, unless
// `context` went first.
void readStillPermission(const QDBusConnection &bus, QObject *context, std::function<void(StillPermission)> done);
// Whether the desktop is asking its user now about a still of this program.
bool stillQuestionOpenNow();

class PortalStill : public QObject {
    Q_OBJECT
  public:
    enum class Failure {
        none,
        noPortal,   // no portal on the bus offers stills
        refused,    // the user (or the desktop's policy) said no
        failed,     // the portal could not take it
        unreadable, // the file it named cannot be read as an image
        timedOut,   // no answer in time
    };

    explicit PortalStill(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~PortalStill() override;

    // Asks for a still; finished() follows exactly once, on the main thread,
    // never inside this call. `interactive` lets the portal show its own
    // dialog first; without it the portal takes the still at once where its
    // policy allows. With `timeoutMs` the ask ends as timedOut when no answer
    // came by then and the portal no longer holds the request (it is stuck);
    // while it holds it the desktop is asking its user (GNOME asks before an
    // application's first still): questionOpened() follows and the wait
    // lasts as long as the question. 0 waits for as long as it takes.
    // A no to that question is a refusal however soon it comes: the portal
    // answers it as a failure (2), and its permission store tells the two apart.
    void request(bool interactive = false, int timeoutMs = 0);
    // How long the portal waits for its user's answer before it stops
    // listening for it while it keeps the request (xdg-desktop-portal 1.16:
    // its call of the question's dialog times out after 25 s, and an answer
    // after that is lost): an open question is then asked again, a few times.
    void setQuestionLifetimeMs(int ms) { questionLifetimeMs_ = ms; }
    static constexpr int kQuestionLifetimeMs = 24000;
    static constexpr int kQuestionAsks = 5;
    // Drops the pending ask: no finished() follows, the desktop's question
    // (if any) is closed, and a file an answer names later is removed.
    void cancel();
    bool pending() const { return pending_; }
    // The quiet deadline passed while the desktop held the request open.
    bool questionOpen() const { return questionOpen_; }
    Failure failure() const { return failure_; }
    // The file the portal's last answer named (read and removed by now).
    QString lastFile() const { return lastFile_; }

  signals:
    void finished(const QImage &image, tessaron::platform::PortalStill::Failure failure);
    void questionOpened();

  private slots:
    void handleResponse(uint response, const QVariantMap &results);

  private:
    enum class Stored { unknown, no, other };
    // The Screenshot call of the current ask.
    void send();
    // What the desktop's permission store holds for this program's stills.
    void lookUpPermission(std::function<void(Stored)> done);
    // The portal stopped listening for its user's answer: asked again.
    void askAgain();
    void watch(const QString &path);
    void unwatch();
    void finish(const QImage &image, Failure failure);
    // The deadline passed: still held by the portal, or given up.
    void checkHeld();
    // A request given up on: closed, and any answer's file removed.
    void abandon();

    // Memory for the still's file, readied on a worker while the desktop takes it.
    void readyMemory();
    std::shared_ptr<StillPngMemory> takeMemory();

    // Watches a request given up on for the rest of its life.
    static void sweep(const QDBusConnection &bus, const QString &path);

    QDBusConnection bus_;
    QString requestPath_;
    bool replied_ = false;  // the call returned the request's path
    bool sweeping_ = false; // only removes what a late answer wrote
    QString abandoned_;     // the request given up on, watched by a sweeper
    bool pending_ = false;
    QTimer deadline_;
    int timeoutMs_ = 0;
    bool questionOpen_ = false;
    bool interactive_ = false;
    Stored storedBefore_ = Stored::unknown; // the permission store as the ask began
    QTimer lifetime_;                       // the portal's patience with the open question
    int questionLifetimeMs_ = kQuestionLifetimeMs;
    int asks_ = 0;    // requests sent for this still
    quint64 ask_ = 0; // which ask a check of the request belongs to
    Failure failure_ = Failure::none;
    QString lastFile_;
    std::optional<QFuture<std::shared_ptr<StillPngMemory>>> memory_;
};

} // namespace tessaron::platform
