#include "share/local_share_model.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_failure.h"
#include "analytics/analytics_operation.h"
#include "core/notification_center.h"
#include "core/on_demand_libraries.h"
#include "localization/count_text.h"
#include "localization/failure_sentence.h"
#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "platform/session_events.h"
#include "share/share_error.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPointer>

#include <mutex>
#include <qrencode.h>
#include <unistd.h>

namespace tessaron {
LocalShareModel::LocalShareModel(std::optional<QString> root, bool observesSystem, AddressReader readAddresses,
                                 AnalyticsClient *analytics, QObject *parent)
    : LocalShareModel(std::move(root), observesSystem, Services{std::move(readAddresses), &ShareAddress::unusable, {}},
                      analytics, parent) {}

LocalShareModel::LocalShareModel(std::optional<QString> root, bool observesSystem, Services services,
                                 AnalyticsClient *analytics, QObject *parent)
    : QObject(parent), readAddresses_(std::move(services.offered)), readUnusable_(std::move(services.unusable)),
      analytics_(analytics), root_(root ? *root : ShareBundle::defaultRoot()),
      server_(std::make_unique<LocalShareServer>(std::move(services.server))) {
    stagingPool_.setMaxThreadCount(1);
    try {
        ShareBundle::cleanAbandoned(root_);
    } catch (...) {
        // Leftovers of an earlier run only take space; the next start cleans them again.
    }
    refreshAddresses();
    if (observesSystem) observeSystem();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app->clipboard(), &QClipboard::dataChanged, this, [this] { ++clipboardChanges_; });
    }
}

LocalShareModel::~LocalShareModel() {
    if (staging_) *staging_ = true;
    stagingPool_.waitForDone();
    server_.reset(); // stops the server and its thread; no report follows
}

// Ends the share when the user steps away from the computer or quits.
void LocalShareModel::observeSystem() {
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { stop(L10n::sharing(SharingUIKey::stop_quit), true); });
    auto *session = new SessionEvents(this);
    connect(session, &SessionEvents::sleepStarting, this,
            [this] { stop(L10n::sharing(SharingUIKey::stop_sleep), true); });
    connect(session, &SessionEvents::sessionLocked, this,
            [this] { stop(L10n::sharing(SharingUIKey::stop_lock), true); });
    connect(session, &SessionEvents::sessionDeactivated, this,
            [this] { stop(L10n::sharing(SharingUIKey::stop_sleep), true); });
}

void LocalShareModel::postChanged() {
    core::NotificationCenter::defaultCenter().post(changedNotification);
}

std::shared_ptr<AnalyticsOperation> LocalShareModel::beginMetric(bool create) {
    AnalyticsClient *client = analytics_;
    if (!client) return nullptr;
    return client->begin(create ? AnalyticsAction::sharingCreate : AnalyticsAction::sharingReceive,
                         AnalyticsEntryPoint::unspecified);
}

void LocalShareModel::setAddressID(const QString &id) {
    if (isActive() || id == addressID_) return;
    addressID_ = id;
    emit changed();
}

void LocalShareModel::setMinutes(int minutes) {
    if (isActive() || minutes == minutes_) return;
    minutes_ = minutes;
    emit changed();
}

std::optional<QString> LocalShareModel::menuStatusText() const {
    if (!session_) return std::nullopt;
    return L10n::count(SharingUIKey::status_active, completed_);
}

bool LocalShareModel::setSources(const QList<ShareSource> &sources, bool append) {
    if (isActive()) {
        status_ = L10n::sharing(SharingUIKey::error_busy);
        emit changed();
        return false;
    }
    const QList<ShareSource> list = append ? sources_ + sources : sources;
    if (list.isEmpty() || list.size() > ShareBundle::maxSources) {
        status_ = L10n::sharing(SharingUIKey::error_count);
        emit changed();
        return false;
    }
    sources_ = list;
    status_.clear();
    completed_ = 0;
    refreshAddresses();
    emit changed();
    return true;
}

void LocalShareModel::removeSource(const QUuid &id) {
    if (isActive()) return;
    sources_.removeIf([&](const ShareSource &source) { return source.id == id; });
    emit changed();
}

QString LocalShareModel::noAddressReason() const {
    if (unusable_.isEmpty()) return L10n::sharing(SharingUIKey::network_required);
    QStringList seen;
    for (const ShareAddress &address : unusable_)
        seen.append(L10n::sharing(SharingUIKey::network_onInterface, {address.ip, address.interface}));
    return L10n::count(SharingUIKey::network_publicOnly, seen.size(),
                       {QLocale(L10n::languageID()).createSeparatedList(seen)});
}

void LocalShareModel::refreshAddresses() {
    addresses_ = readAddresses_ ? readAddresses_() : QList<ShareAddress>();
    unusable_ = readUnusable_ ? readUnusable_() : QList<ShareAddress>();
    const bool kept =
        std::any_of(addresses_.begin(), addresses_.end(), [&](const ShareAddress &a) { return a.id() == addressID_; });
    if (!kept) addressID_ = addresses_.isEmpty() ? QString() : addresses_.front().id();
    emit changed();
}

void LocalShareModel::start() {
    if (isActive() || sources_.isEmpty()) return;
    refreshAddresses();
    for (const ShareAddress &address : addresses_) {
        if (address.id() == addressID_) {
            start(address, static_cast<double>(minutes_) * 60.0);
            return;
        }
    }
    if (auto metric = beginMetric(true)) metric->finish(AnalyticsResult::failure, AnalyticsError::network);
    status_ = addresses_.isEmpty() && !unusable_.isEmpty() ? noAddressReason()
                                                           : *ShareError(ShareError::noNetwork).errorDescription();
    emit changed();
}

void LocalShareModel::start(const ShareAddress &address, double lifetime) {
    if (isActive() || sources_.isEmpty()) return;
    createMetric_ = beginMetric(true);
    const QList<ShareSource> copy = sources_;
    const QUuid generation = QUuid::createUuid();
    generation_ = generation;
    preparing_ = true;
    status_ = L10n::sharing(SharingUIKey::status_preparing);
    completed_ = 0;
    transferring_ = 0;
    codesSpent_ = false;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    staging_ = cancel;
    const QString root = root_;
    stagingPool_.start([this, copy, root, cancel, generation, address, lifetime] {
        std::shared_ptr<ShareBundle> bundle;
        std::exception_ptr error;
        try {
            bundle = ShareBundle::prepare(copy, root, cancel.get());
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, bundle, error, address, lifetime] {
                staged(generation, bundle, error, address, lifetime);
            },
            Qt::QueuedConnection);
    });
    emit changed();
}

void LocalShareModel::staged(QUuid generation, std::shared_ptr<ShareBundle> bundle, std::exception_ptr error,
                             ShareAddress address, double lifetime) {
    if (generation != generation_) {
        if (bundle) bundle->remove();
        return;
    }
    if (error) return failed(error);
    status_ = L10n::sharing(SharingUIKey::status_creating);
    emit changed();
    // The server reports after every connection, thousands a second under a
    // flood; events carry totals, so only the latest of each kind is kept
    // and at most one hand-over waits on this thread at a time.
    auto mailbox = std::make_shared<EventMailbox>();
    server_->start(
        std::move(bundle), address, lifetime, L10n::languageID(),
        [this, generation, mailbox](const LocalShareServer::Event &event) {
            {
                std::lock_guard lock(mailbox->mutex);
                (event.kind == LocalShareServer::Event::stopped ? mailbox->stopped : mailbox->transfers) = event;
                if (mailbox->posted) return;
                mailbox->posted = true;
            }
            QMetaObject::invokeMethod(
                this,
                [this, generation, mailbox] {
                    std::optional<LocalShareServer::Event> transfers, stopped;
                    {
                        std::lock_guard lock(mailbox->mutex);
                        transfers = std::exchange(mailbox->transfers, std::nullopt);
                        stopped = std::exchange(mailbox->stopped, std::nullopt);
                        mailbox->posted = false;
                    }
                    if (transfers) handle(*transfers, generation);
                    if (stopped) handle(*stopped, generation);
                },
                Qt::QueuedConnection);
        },
        [this, generation](std::optional<LocalShareServer::Session> session, std::exception_ptr startError) {
            QMetaObject::invokeMethod(
                this, [this, generation, session, startError] { started(generation, session, startError); },
                Qt::QueuedConnection);
        });
}

void LocalShareModel::started(QUuid generation, std::optional<LocalShareServer::Session> session,
                              std::exception_ptr error) {
    if (generation != generation_) return;
    if (!session) return failed(error);
    staging_.reset();
    preparing_ = false;
    session_ = session;
    if (createMetric_) createMetric_->finish(AnalyticsResult::success, AnalyticsError::none);
    createMetric_.reset();
    receiveMetric_ = beginMetric(false);
    // The link and the code work without the picture: the share goes on.
    if (const std::optional<LibraryLoadFailure> failure = OnDemand::qrcode()) {
        qrCode_ = QImage();
        qrCodeFailure_ =
            LocalizedFailure::joined(L10n::sharing(SharingUIKey::qr_unavailable), L10n::libraryFailure(*failure));
    } else {
        qrCode_ = makeQRCode(session->url.toString(QUrl::FullyEncoded));
        qrCodeFailure_.clear();
    }
    status_ = L10n::sharing(SharingUIKey::status_readyHint);
    emit changed();
    postChanged();
}

void LocalShareModel::failed(std::exception_ptr error) {
    if (createMetric_) {
        const auto [result, code] = classifyAnalyticsFailure(error);
        createMetric_->finish(result, code);
        createMetric_.reset();
    }
    staging_.reset();
    preparing_ = false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        status_ = L10n::describe(e);
    } catch (...) {
        status_ = L10n::sharing(SharingUIKey::error_unavailable);
    }
    emit changed();
}

void LocalShareModel::handle(const LocalShareServer::Event &event, QUuid generation) {
    if (generation != generation_) return;
    if (event.kind == LocalShareServer::Event::stopped) {
        if (receiveMetric_) receiveMetric_->finish(AnalyticsResult::interrupted, AnalyticsError::none);
        receiveMetric_.reset();
        session_.reset();
        preparing_ = false;
        qrCode_ = QImage();
        qrCodeFailure_.clear();
        codesSpent_ = false;
        status_ = event.reason;
        clearCopiedLink();
    } else {
        // Most connections change neither count (pages, refusals): nothing to show.
        if (transferring_ == event.active && completed_ == event.completed && codesSpent_ == event.codesSpent) return;
        // "Open the link… to download" no longer holds for anyone new; the card says why.
        if (event.codesSpent && !codesSpent_ && status_ == L10n::sharing(SharingUIKey::status_readyHint))
            status_.clear();
        transferring_ = event.active;
        completed_ = event.completed;
        codesSpent_ = event.codesSpent;
        if (completed_ > 0 && receiveMetric_) {
            receiveMetric_->finish(AnalyticsResult::success, AnalyticsError::none);
            receiveMetric_.reset();
        }
    }
    emit changed();
    postChanged();
}

void LocalShareModel::stop(const QString &reason, bool clearSources) {
    if (createMetric_) createMetric_->finish(AnalyticsResult::cancelled, AnalyticsError::none);
    createMetric_.reset();
    if (receiveMetric_) receiveMetric_->finish(AnalyticsResult::cancelled, AnalyticsError::none);
    receiveMetric_.reset();
    generation_ = QUuid::createUuid();
    if (staging_) *staging_ = true;
    staging_.reset();
    server_->stop(reason);
    preparing_ = false;
    session_.reset();
    qrCode_ = QImage();
    qrCodeFailure_.clear();
    transferring_ = 0;
    codesSpent_ = false;
    clearCopiedLink();
    status_ = reason;
    if (clearSources) sources_.clear();
    emit changed();
    postChanged();
}

void LocalShareModel::restart() {
    if (!session_) return;
    stop(L10n::sharing(SharingUIKey::stop_finished), false);
    start();
}

void LocalShareModel::stopIfSharing(const QUrl &file) {
    const QString wanted = QDir::cleanPath(file.toLocalFile());
    for (const ShareSource &source : sources_) {
        if (source.isFile() && QDir::cleanPath(source.file.toLocalFile()) == wanted) {
            stop(L10n::sharing(SharingUIKey::stop_vault), true);
            return;
        }
    }
}

void LocalShareModel::copyLink(bool includingCode) {
    if (!session_) return;
    QString text = session_->url.toString(QUrl::FullyEncoded);
    // A spent code opens nothing: it is not handed on.
    if (codesSpent_) includingCode = false;
    if (includingCode) {
        const QString expiry =
            L10n::interfaceFormatted(session_->expires.toLocalTime(), DateStyle::shortStyle, DateStyle::shortStyle);
        text += L10n::sharing(SharingUIKey::clipboard_instructions, {session_->code, expiry});
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        app->clipboard()->clear();
        app->clipboard()->setText(text);
    }
    copiedValue_ = text;
    copiedCount_ = clipboardChanges_;
    status_ = L10n::sharing(includingCode ? SharingUIKey::copied_withCode : SharingUIKey::copied_link);
    emit changed();
}

void LocalShareModel::clearCopiedLink() {
    if (copiedValue_ && copiedCount_) {
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            if (clipboardChanges_ == *copiedCount_ && app->clipboard()->text() == *copiedValue_)
                app->clipboard()->clear();
        }
    }
    copiedValue_.reset();
    copiedCount_.reset();
}

QImage LocalShareModel::makeQRCode(const QString &text) {
    if (OnDemand::qrcode()) return {};
    const QByteArray data = text.toUtf8();
    QRcode *code = QRcode_encodeData(static_cast<int>(data.size()),
                                     reinterpret_cast<const unsigned char *>(data.constData()), 0, QR_ECLEVEL_M);
    if (!code) return {};
    constexpr int scale = 7;
    QImage image(code->width * scale, code->width * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int dy = 0; dy < scale; ++dy) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y * scale + dy));
                for (int dx = 0; dx < scale; ++dx) line[x * scale + dx] = qRgb(0, 0, 0);
            }
        }
    }
    QRcode_free(code);
    return image;
}

} // namespace tessaron
