#pragma once

#include "share/local_share_server.h"
#include "core/notification_names.h"
#include "share/share_address.h"
#include "share/share_bundle.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaron {

class AnalyticsClient;
class AnalyticsOperation;
struct LibraryEntry;

// What sharing a rendered page did.
struct HTMLShareResult {
    enum Kind { added, conflict, failed };
    Kind kind = added;
    QString message; // for failed
};

// The one main-thread model of the local share: the items to share, the
// addresses, the running share and its transfers. It stages items off the
// main thread, drives the server, and ends a share by itself on sleep,
// session lock or switch, the screen saver and quit.
class LocalShareModel : public QObject {
    Q_OBJECT

  public:
    using AddressReader = std::function<QList<ShareAddress>()>;

    // The application's share, reporting to the application's analytics.

    // `analytics` gets the share's operations; null reports none. The
    // addresses passed over are this machine's (ShareAddress::unusable).
    LocalShareModel(std::optional<QString> root, bool observesSystem, AddressReader readAddresses,
                    AnalyticsClient *analytics, QObject *parent = nullptr);
    // What the model reads the machine and runs its shares with.
    struct Services {
        AddressReader offered = &ShareAddress::available;
        // The addresses that are up but cannot carry a share, to say why none is offered.
        AddressReader unusable = &ShareAddress::unusable;
        LocalShareServer::Options server;
    };
    LocalShareModel(std::optional<QString> root, bool observesSystem, Services services, AnalyticsClient *analytics,
                    QObject *parent = nullptr);
    ~LocalShareModel() override;

    const QList<ShareSource> &sources() const { return sources_; }
    const QList<ShareAddress> &addresses() const { return addresses_; }
    const QString &addressID() const { return addressID_; }
    // Addresses of this machine that are up but outside the private ranges,
    // as read with the offered ones.
    const QList<ShareAddress> &unusableAddresses() const { return unusable_; }
    // Why no address is offered: none was found at all, or only ones
    // outside the private ranges, named.
    QString noAddressReason() const;
    void setAddressID(const QString &id);
    int minutes() const { return minutes_; }
    void setMinutes(int minutes);
    bool preparing() const { return preparing_; }
    const std::optional<LocalShareServer::Session> &session() const { return session_; }
    const QString &status() const { return status_; }
    int completed() const { return completed_; }
    int transferring() const { return transferring_; }
    // Too many wrong codes were tried: the running share lets no one new in.
    bool codesSpent() const { return codesSpent_; }
    const QImage &qrCode() const { return qrCode_; }
    // Why a running share has no QR code (its library could not be loaded);
    // empty otherwise.
    const QString &qrCodeFailure() const { return qrCodeFailure_; }
    const QString &root() const { return root_; }

    bool isActive() const { return preparing_ || session_.has_value(); }
    std::optional<QString> menuStatusText() const;

    bool setSources(const QList<ShareSource> &sources, bool append);
    void removeSource(const QUuid &id);
    void refreshAddresses();
    void start();
    void stop(const QString &reason, bool clearSources = false);
    // Ends the running share and starts the same items again under a new
    // link and code (after the wrong codes were spent).
    void restart();
    void stopIfSharing(const QUrl &file);
    void copyLink(bool includingCode);

    // Null where the QR code's library cannot be loaded (see qrCodeFailure).
    static QImage makeQRCode(const QString &text);

    // Entry points of other features: each replaces the items and leaves the
    // start to the user on the sharing page.
    // Encodes the capture off the main thread; `done` gets whether it is now
    // the only item (a refusal shows in the feedback panel).
    void shareCapture(const QImage &image, std::function<void(bool)> done);
    // False when an entry cannot be shared (the feedback panel says why); the
    // sharing page then has nothing new to show.
    bool share(const QList<LibraryEntry> &entries);
    HTMLShareResult shareHTML(const QString &html, const QString &title, bool replacingActive);
    static inline const QString readingStyle =
        QStringLiteral("<style id=\"tessaron-share-reading\">\n@media screen and (min-width:700px)"
                       "{body[data-template] article{max-width:1360px}}\n</style>");
    static inline const QString changedNotification = core::Notifications::localShareChanged();

  signals:
    // Any field the page shows has changed.
    void changed();

  private:
    // Server events waiting for this thread.
    struct EventMailbox {
        std::mutex mutex;
        std::optional<LocalShareServer::Event> transfers;
        std::optional<LocalShareServer::Event> stopped;
        bool posted = false;
    };

    void start(const ShareAddress &address, double lifetime);
    void staged(QUuid generation, std::shared_ptr<ShareBundle> bundle, std::exception_ptr error, ShareAddress address,
                double lifetime);
    void started(QUuid generation, std::optional<LocalShareServer::Session> session, std::exception_ptr error);
    void failed(std::exception_ptr error);
    void handle(const LocalShareServer::Event &event, QUuid generation);
    void clearCopiedLink();
    void observeSystem();
    void postChanged();
    std::shared_ptr<AnalyticsOperation> beginMetric(bool create);

    QList<ShareSource> sources_;
    QList<ShareAddress> addresses_;
    QString addressID_;
    int minutes_ = 10;
    bool preparing_ = false;
    std::optional<LocalShareServer::Session> session_;
    QString status_;
    int completed_ = 0;
    int transferring_ = 0;
    bool codesSpent_ = false;
    QImage qrCode_;
    QString qrCodeFailure_;
    AddressReader readAddresses_;
    AddressReader readUnusable_;
    QList<ShareAddress> unusable_;
    QPointer<AnalyticsClient> analytics_;
    QString root_;
    std::unique_ptr<LocalShareServer> server_;
    std::shared_ptr<std::atomic_bool> staging_;
    QThreadPool stagingPool_;
    std::shared_ptr<AnalyticsOperation> createMetric_;
    std::shared_ptr<AnalyticsOperation> receiveMetric_;
    QUuid generation_ = QUuid::createUuid();
    std::optional<QString> copiedValue_;
    std::optional<quint64> copiedCount_;
    quint64 clipboardChanges_ = 0;
};

} // namespace tessaron
