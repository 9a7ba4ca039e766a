#pragma once

// A still of every output through the desktop portal's Screenshot interface,
// the way a Wayland session gives a program the screen's pixels: the portal
// answers on a request object of its own, with the address of a file it
// wrote; the file is read and removed.

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

namespace tessaron::platform {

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
    // came by then (the portal is stuck); 0 waits for as long as it takes.
    void request(bool interactive = false, int timeoutMs = 0);
    // Drops the pending ask: no finished() follows.
    void cancel();
    bool pending() const { return pending_; }
    Failure failure() const { return failure_; }
    // The file the portal's last answer named (read and removed by now).
    QString lastFile() const { return lastFile_; }

  signals:
    void finished(const QImage &image, tessaron::platform::PortalStill::Failure failure);

  private slots:
    void handleResponse(uint response, const QVariantMap &results);

  private:
    void watch(const QString &path);
    void unwatch();
    void finish(const QImage &image, Failure failure);

    QDBusConnection bus_;
    QString requestPath_;
    bool pending_ = false;
    QTimer deadline_;
    Failure failure_ = Failure::none;
    QString lastFile_;
};

} // namespace tessaron::platform
