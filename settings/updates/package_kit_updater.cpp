#include "settings/updates/package_kit_updater.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>

namespace tessaron {

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString kTransaction = QStringLiteral("org.freedesktop.PackageKit.Transaction");
constexpr uint kExitSuccess = 1;
constexpr uint kExitCancelled = 3;
// Bit fields of PackageKit's enumerations: filter "none", flag "only-trusted".
constexpr qulonglong kFilterNone = 1ULL << 1;
constexpr qulonglong kOnlyTrusted = 1ULL << 1;
} // namespace

PackageKitUpdater::PackageKitUpdater(const QDBusConnection &bus, const QString &packageName, QObject *parent)
    : QObject(parent), bus_(bus), packageName_(packageName) {}

QString PackageKitUpdater::versionOf(const QString &packageId, const QString &packageName) {
    const QStringList parts = packageId.split(QLatin1Char(';'));
    if (parts.size() != 4 || parts.at(0) != packageName || parts.at(1).isEmpty()) return {};
    return parts.at(1);
}

void PackageKitUpdater::probe(std::function<void(bool)> done) {
    if (!bus_.isConnected()) {
        done(false);
        return;
    }
    // Running now, or started by the bus on the first call.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    QPointer<PackageKitUpdater> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, done](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> activatable = *w;
        if (!self) return;
        if (activatable.isValid() && activatable.value().contains(QLatin1String(kService))) {
            done(true);
            return;
        }
        const QDBusMessage owner = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        auto *second = new QDBusPendingCallWatcher(
            self->bus_.asyncCall(QDBusMessage(owner) << QString::fromLatin1(kService)), self);
        connect(second, &QDBusPendingCallWatcher::finished, self, [done](QDBusPendingCallWatcher *w2) {
            w2->deleteLater();
            const QDBusPendingReply<bool> has = *w2;
            done(has.isValid() && has.value());
        });
    });
}

void PackageKitUpdater::check(std::function<void(Result)> done) {
    if (busy()) return;
    checkDone_ = std::move(done);
    found_ = {};
    cancelled_ = false;
    begin(Step::refreshing);
}

void PackageKitUpdater::install(const QString &packageId, std::function<void(bool)> done) {
    if (busy()) return;
    installDone_ = std::move(done);
    installId_ = packageId;
    cancelled_ = false;
    begin(Step::installing);
}

void PackageKitUpdater::cancel() {
    if (step_ == Step::idle || step_ == Step::installing) return;
    cancelled_ = true;
    if (!transaction_.isEmpty())
        bus_.asyncCall(QDBusMessage::createMethodCall(QLatin1String(kService), transaction_, kTransaction,
                                                      QStringLiteral("Cancel")));
    disconnectTransaction();
    finishCheck({Outcome::cancelled, {}, {}});
}

void PackageKitUpdater::begin(Step step) {
    step_ = step;
    failed_ = false;
    const QDBusMessage create =
        QDBusMessage::createMethodCall(QLatin1String(kService), kPath, kInterface, QStringLiteral("CreateTransaction"));
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(create), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (step_ != step || cancelled_) return;
        if (!reply.isValid()) {
            if (step == Step::installing)
                finishInstall(false);
            else
                finishCheck({});
            return;
        }
        transactionCreated(reply.value());
    });
}

void PackageKitUpdater::transactionCreated(const QDBusObjectPath &path) {
    transaction_ = path.path();
    const QString service = QLatin1String(kService);
    bus_.connect(service, transaction_, kTransaction, QStringLiteral("Package"), this,
                 SLOT(onPackage(uint, QString, QString)));
    bus_.connect(service, transaction_, kTransaction, QStringLiteral("ErrorCode"), this,
                 SLOT(onErrorCode(uint, QString)));
    bus_.connect(service, transaction_, kTransaction, QStringLiteral("Finished"), this, SLOT(onFinished(uint, uint)));
    // PackageKit may ask the user for authorisation for this transaction.
    call(QStringLiteral("SetHints"), {QStringList{QStringLiteral("interactive=true")}});
    switch (step_) {
    case Step::refreshing:
        call(QStringLiteral("RefreshCache"), {false});
        break;
    case Step::listing:
        call(QStringLiteral("GetUpdates"), {QVariant::fromValue<qulonglong>(kFilterNone)});
        break;
    case Step::installing:
        call(QStringLiteral("UpdatePackages"),
             {QVariant::fromValue<qulonglong>(kOnlyTrusted), QStringList{installId_}});
        break;
    case Step::idle:
        break;
    }
}

void PackageKitUpdater::call(const QString &method, const QList<QVariant> &arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kService), transaction_, kTransaction, method);
    message.setArguments(arguments);
    const QString transaction = transaction_;
    const bool required = method != QLatin1String("SetHints");
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, transaction, required](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                // A refused call ends the transaction without a Finished signal.
                if (!w->isError() || !required || transaction != transaction_) return;
                failed_ = true;
                onFinished(0, 0);
            });
}

void PackageKitUpdater::disconnectTransaction() {
    if (transaction_.isEmpty()) return;
    const QString service = QLatin1String(kService);
    bus_.disconnect(service, transaction_, kTransaction, QStringLiteral("Package"), this,
                    SLOT(onPackage(uint, QString, QString)));
    bus_.disconnect(service, transaction_, kTransaction, QStringLiteral("ErrorCode"), this,
                    SLOT(onErrorCode(uint, QString)));
    bus_.disconnect(service, transaction_, kTransaction, QStringLiteral("Finished"), this,
                    SLOT(onFinished(uint, uint)));
    transaction_.clear();
}

void PackageKitUpdater::onPackage(uint, const QString &packageId, const QString &) {
    if (step_ != Step::listing) return;
    const QString version = versionOf(packageId, packageName_);
    if (!version.isEmpty()) found_ = {Outcome::found, version, packageId};
}

void PackageKitUpdater::onErrorCode(uint, const QString &) {
    // Refreshing may be refused (no network, no authorisation): the lists
    // already there still answer.
    if (step_ != Step::refreshing) failed_ = true;
}

void PackageKitUpdater::onFinished(uint exit, uint) {
    const Step step = step_;
    disconnectTransaction();
    switch (step) {
    case Step::refreshing:
        if (exit == kExitCancelled) {
            finishCheck({Outcome::cancelled, {}, {}});
            return;
        }
        begin(Step::listing);
        return;
    case Step::listing:
        if (failed_ || exit != kExitSuccess) {
            finishCheck({exit == kExitCancelled ? Outcome::cancelled : Outcome::failed, {}, {}});
            return;
        }
        finishCheck(found_.outcome == Outcome::found ? found_ : Result{Outcome::current, {}, {}});
        return;
    case Step::installing:
        finishInstall(!failed_ && exit == kExitSuccess);
        return;
    case Step::idle:
        return;
    }
}

void PackageKitUpdater::finishCheck(Result result) {
    step_ = Step::idle;
    if (auto done = std::exchange(checkDone_, nullptr)) done(result);
}

void PackageKitUpdater::finishInstall(bool installed) {
    step_ = Step::idle;
    disconnectTransaction();
    if (auto done = std::exchange(installDone_, nullptr)) done(installed);
}

} // namespace tessaron
