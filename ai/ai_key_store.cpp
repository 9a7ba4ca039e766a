#include "ai/ai_key_store.h"

#include "ai/ai_provider_kind.h"
#include "ai/local_cli_files.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <map>
#include <mutex>

// One secret as the Secret Service carries it: (oayays).
struct SecretServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(SecretServiceSecret)

QDBusArgument &operator<<(QDBusArgument &argument, const SecretServiceSecret &secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SecretServiceSecret &secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace tessaron {

namespace {

const QString kLegacyAccount = QStringLiteral("llm-key");
const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kNoPath = QStringLiteral("/");
// A store that answers at all answers within this; a locked one waits for its prompt instead.
constexpr int kCallTimeoutMs = 10000;

using Attributes = QMap<QString, QString>;

void registerTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<SecretServiceSecret>();
        qDBusRegisterMetaType<Attributes>();
    });
}

// The store could not be asked: no bus, no service, a locked keyring, no answer.
struct Unavailable {};
// The store answered with a refusal.
struct Refused {};
// The keyring stayed locked: its prompt was not allowed here, dismissed or not answered.
struct StillLocked {};

bool isUnavailableError(const QString &name) {
    static const char *const names[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.Timeout",
        "org.freedesktop.DBus.Error.TimedOut",       "org.freedesktop.DBus.Error.Disconnected",
        "org.freedesktop.DBus.Error.NoServer",       "org.freedesktop.DBus.Error.Spawn.ChildExited",
        "org.freedesktop.DBus.Error.Spawn.Failed",   "org.freedesktop.DBus.Error.UnknownObject",
        "org.freedesktop.Secret.Error.IsLocked",     "org.freedesktop.Secret.Error.NoSession",
        "org.freedesktop.Secret.Error.NoSuchObject"};
    for (const char *n : names)
        if (name == QLatin1String(n)) return true;
    return false;
}

// The session bus address of this moment: the environment's, else the
// per-user bus of the runtime folder.
QString sessionBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QDir(runtime).filePath(QStringLiteral("bus"))).exists())
        return QStringLiteral("unix:path=") + QDir(runtime).filePath(QStringLiteral("bus"));
    return {};
}

// Receives the end of a keyring prompt.
class PromptWaiter : public QObject {
    Q_OBJECT
  public:
    bool done = false;
    bool dismissed = false;
  signals:
    void finished();
  public slots:
    void completed(bool wasDismissed, const QDBusVariant &) {
        done = true;
        dismissed = wasDismissed;
        emit finished();
    }
};

// One operation's private connection to the Secret Service.
class SecretServiceSession {
  public:
    SecretServiceSession(int promptTimeoutMs, bool allowInteraction)
        : name_(QStringLiteral("tessaron-keys-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          connection_(open(name_)), promptTimeoutMs_(promptTimeoutMs), allowInteraction_(allowInteraction) {}
    ~SecretServiceSession() { QDBusConnection::disconnectFromBus(name_); }

    QList<QDBusObjectPath> search(const QString &account, QList<QDBusObjectPath> *locked) {
        const QDBusMessage reply = call(kServicePath, kServiceInterface, QStringLiteral("SearchItems"),
                                        {QVariant::fromValue(attributes(account))});
        if (reply.arguments().size() < 2) throw Refused{};
        if (locked) *locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
        return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    }

    // Makes the objects usable, through the keyring's prompt when that is allowed here.
    void unlock(const QList<QDBusObjectPath> &objects) {
        if (objects.isEmpty()) return;
        const QDBusMessage reply =
            call(kServicePath, kServiceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)});
        if (reply.arguments().size() < 2) throw Refused{};
        const auto done = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
        const QDBusObjectPath prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1));
        if (done.size() == objects.size() && prompt.path() == kNoPath) return;
        if (prompt.path() == kNoPath) throw Unavailable{};
        try {
            runPrompt(prompt);
        } catch (const Unavailable &) {
            throw StillLocked{};
        }
    }

    // The collection keys are stored in: the default alias's, else the alias itself.
    QString defaultCollection() {
        const QDBusMessage alias =
            call(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        if (!alias.arguments().isEmpty()) {
            const QString path = qdbus_cast<QDBusObjectPath>(alias.arguments().at(0)).path();
            if (!path.isEmpty() && path != kNoPath) return path;
        }
        return QStringLiteral("/org/freedesktop/secrets/aliases/default");
    }

    bool isLocked(const QString &collection) {
        const QDBusMessage reply = call(collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {kCollectionInterface, QStringLiteral("Locked")});
        if (reply.arguments().isEmpty()) return false;
        return qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant().toBool();
    }

    QByteArray secret(const QDBusObjectPath &item) {
        const QDBusMessage reply =
            call(item.path(), kItemInterface, QStringLiteral("GetSecret"), {QVariant::fromValue(openSession())});
        if (reply.arguments().isEmpty()) throw Refused{};
        return qdbus_cast<SecretServiceSecret>(reply.arguments().at(0)).value;
    }

    void remove(const QDBusObjectPath &item) {
        const QDBusMessage reply = call(item.path(), kItemInterface, QStringLiteral("Delete"), {});
        if (!reply.arguments().isEmpty()) {
            const QDBusObjectPath prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(0));
            if (prompt.path() != kNoPath) runPrompt(prompt);
        }
    }

    void store(const QString &account, const QByteArray &value) {
        const QString collection = defaultCollection();
        unlock({QDBusObjectPath(collection)});
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"),
                          QStringLiteral("%1 (%2)").arg(aiKeyStoreService(), account));
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                          QVariant::fromValue(attributes(account)));
        SecretServiceSecret secret{openSession(), {}, value, QStringLiteral("text/plain")};
        const QDBusMessage reply =
            call(collection, kCollectionInterface, QStringLiteral("CreateItem"),
                 {QVariant::fromValue(properties), QVariant::fromValue(secret), QVariant::fromValue(true)});
        if (reply.arguments().size() < 2) throw Refused{};
        const QDBusObjectPath prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1));
        if (prompt.path() != kNoPath) runPrompt(prompt);
    }

  private:
    static QDBusConnection open(const QString &name) {
        registerTypes();
        const QString address = sessionBusAddress();
        if (address.isEmpty()) return QDBusConnection(name);
        return QDBusConnection::connectToBus(address, name);
    }

    static Attributes attributes(const QString &account) {
        return {{QStringLiteral("service"), aiKeyStoreService()},
                {QStringLiteral("account"), account},
                {QStringLiteral("xdg:schema"), QStringLiteral("local.tools.corvane.api-key")}};
    }

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments) {
        if (!connection_.isConnected()) throw Unavailable{};
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        message.setInteractiveAuthorizationAllowed(false);
        const QDBusMessage reply = connection_.call(message, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (isUnavailableError(reply.errorName())) throw Unavailable{};
            throw Refused{};
        }
        if (reply.type() != QDBusMessage::ReplyMessage) throw Unavailable{};
        return reply;
    }

    QDBusObjectPath openSession() {
        if (!session_.path().isEmpty()) return session_;
        const QDBusMessage reply =
            call(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QVariant(QString())))});
        if (reply.arguments().size() < 2) throw Refused{};
        session_ = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1));
        return session_;
    }

    // The keyring's own prompt, waited for in a local loop of this worker
    // thread and for a bounded time. The GUI thread never waits for one.
    void runPrompt(const QDBusObjectPath &prompt) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!allowInteraction_ || !app || QThread::currentThread() == app->thread()) throw Unavailable{};
        QEventLoop loop;
        PromptWaiter waiter;
        QObject::connect(&waiter, &PromptWaiter::finished, &loop, &QEventLoop::quit);
        if (!connection_.connect(kService, prompt.path(), kPromptInterface, QStringLiteral("Completed"), &waiter,
                                 SLOT(completed(bool, QDBusVariant))))
            throw Unavailable{};
        call(prompt.path(), kPromptInterface, QStringLiteral("Prompt"), {QString()});
        QTimer::singleShot(promptTimeoutMs_, &loop, &QEventLoop::quit);
        if (!waiter.done) loop.exec();
        connection_.disconnect(kService, prompt.path(), kPromptInterface, QStringLiteral("Completed"), &waiter,
                               SLOT(completed(bool, QDBusVariant)));
        if (!waiter.done) {
            // Nobody answered: the prompt goes away with the wait.
            QDBusMessage dismiss =
                QDBusMessage::createMethodCall(kService, prompt.path(), kPromptInterface, QStringLiteral("Dismiss"));
            connection_.call(dismiss, QDBus::NoBlock);
            throw Unavailable{};
        }
        if (waiter.dismissed) throw Unavailable{};
    }

    QString name_;
    QDBusConnection connection_;
    int promptTimeoutMs_;
    bool allowInteraction_;
    QDBusObjectPath session_;
};

class SecretServiceKeyStore : public AIKeyStore {
  public:
    explicit SecretServiceKeyStore(int promptTimeoutMs) : promptTimeoutMs_(promptTimeoutMs) {}

    std::optional<QString> read(const QString &account, bool allowInteraction) override {
        const AIKeyLookup found = lookup(account, allowInteraction);
        if (found.status != AIKeyLookup::Status::found) return std::nullopt;
        return found.value;
    }

    AIKeyLookup lookup(const QString &account, bool allowInteraction) override {
        try {
            SecretServiceSession session(promptTimeoutMs_, allowInteraction);
            QList<QDBusObjectPath> locked;
            QList<QDBusObjectPath> items = session.search(account, &locked);
            if (items.isEmpty() && !locked.isEmpty()) {
                session.unlock({locked.first()});
                items = {locked.first()};
            }
            if (items.isEmpty()) {
                // A keyring read locked from its file does not show what its
                // items are, so the search finds nothing in it: unlock it
                // (through its prompt) and search again.
                const QString collection = session.defaultCollection();
                if (!session.isLocked(collection)) return {AIKeyLookup::Status::absent, {}};
                session.unlock({QDBusObjectPath(collection)});
                items = session.search(account, nullptr);
                if (items.isEmpty()) return {AIKeyLookup::Status::absent, {}};
            }
            const QByteArray bytes = session.secret(items.first());
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder(bytes);
            if (decoder.hasError()) return {AIKeyLookup::Status::absent, {}};
            return {AIKeyLookup::Status::found, text};
        } catch (const Unavailable &) {
            return {AIKeyLookup::Status::unavailable, {}};
        } catch (const StillLocked &) {
            return {AIKeyLookup::Status::locked, {}};
        } catch (const Refused &) {
            return {AIKeyLookup::Status::absent, {}};
        }
    }

    void write(const QString &value, const QString &account) override {
        try {
            SecretServiceSession session(promptTimeoutMs_, true);
            QList<QDBusObjectPath> locked;
            const QList<QDBusObjectPath> items = session.search(account, &locked);
            if (value.isEmpty()) {
                session.unlock(locked);
                for (const QDBusObjectPath &item : items + locked) session.remove(item);
                return;
            }
            session.store(account, value.toUtf8());
        } catch (const Unavailable &) {
            throw AIKeyStoreError(AIKeyStoreError::unavailable);
        } catch (const StillLocked &) {
            throw AIKeyStoreError(AIKeyStoreError::locked);
        } catch (const Refused &) {
            throw AIKeyStoreError(AIKeyStoreError::failed);
        }
    }

  private:
    int promptTimeoutMs_;
};

} // namespace

AIKeyStoreError::AIKeyStoreError(Case c, QString detail)
    : Error(QStringLiteral("keychain"), c, detail.isEmpty() ? QStringLiteral("keychain") : std::move(detail)) {}

std::optional<QString> AIKeyStoreError::errorDescription() const {
    if (kind() == unavailable) return L10n::ai(AIUIKey::error_keyStoreUnavailable);
    if (kind() == locked) return L10n::ai(AIUIKey::error_keyringLocked);
    return L10n::capture(CaptureUIKey::keychain_writeFailed);
}

AIKeyLookup AIKeyStore::lookup(const QString &account, bool allowInteraction) {
    if (auto value = read(account, allowInteraction)) return {AIKeyLookup::Status::found, *value};
    return {AIKeyLookup::Status::absent, {}};
}

QString aiKeyStoreService() {
    return QStringLiteral("local.tools.corvane");
}

std::unique_ptr<AIKeyStore> makeSecretServiceKeyStore(int promptTimeoutMs) {
    return std::make_unique<SecretServiceKeyStore>(promptTimeoutMs);
}

QString readRequestKey(AIKeyStore &keys, const QString &account) {
    const AIKeyLookup found = keys.lookup(account, true);
    if (found.status == AIKeyLookup::Status::unavailable) throw AIKeyStoreError(AIKeyStoreError::unavailable);
    if (found.status == AIKeyLookup::Status::locked) throw AIKeyStoreError(AIKeyStoreError::locked);
    return found.value;
}

struct InMemoryAIKeyStore::Items {
    std::mutex mutex;
    std::map<QString, QString> values;
};

InMemoryAIKeyStore::InMemoryAIKeyStore() : items_(std::make_unique<Items>()) {}
InMemoryAIKeyStore::~InMemoryAIKeyStore() = default;

std::optional<QString> InMemoryAIKeyStore::read(const QString &account, bool) {
    std::lock_guard lock(items_->mutex);
    const auto it = items_->values.find(account);
    if (it == items_->values.end()) return std::nullopt;
    return it->second;
}

void InMemoryAIKeyStore::write(const QString &value, const QString &account) {
    std::lock_guard lock(items_->mutex);
    if (value.isEmpty())
        items_->values.erase(account);
    else
        items_->values[account] = value;
}

int InMemoryAIKeyStore::count() const {
    std::lock_guard lock(items_->mutex);
    return int(items_->values.size());
}

void migrateLegacyAPIKey(AIKeyStore &keys) {
    // Launch housekeeping of the AI area: run folders (and the credential
    // copies in them) left by an earlier launch that ended mid-run go first.
    sweepStaleAgentRunFolders();
    const std::optional<QString> legacy = keys.read(kLegacyAccount, false);
    if (!legacy || legacy->isEmpty()) return;
    const QString base = AIProvider::baseURL(AIProviderKind::openai, platform::UserDefaults::standard());
    const QString account = AIProvider::keychainAccount(AIProviderKind::openai, base);
    const std::optional<QString> existing = keys.read(account, false);
    if (!existing || existing->isEmpty()) {
        try {
            keys.write(*legacy, account);
        } catch (...) {
            // The legacy entry stays, so no key is lost; the copy is tried again at the next launch.
            return;
        }
    }
    try {
        keys.write(QString(), kLegacyAccount);
    } catch (...) {
        // The key is copied already; the old entry is cleared again at the next launch.
    }
}

} // namespace tessaron

#include "ai_key_store.moc"
