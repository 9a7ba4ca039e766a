#include "ai/ai_key_store.h"

#include "ai/ai_provider_kind.h"
#include "ai/local_cli_files.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringDecoder>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace tessaron {

namespace {

const QString kLegacyAccount = QStringLiteral("llm-key");
constexpr int kJobTimeoutMs = 30000;

struct JobResult {
    QKeychain::Error error = QKeychain::OtherError;
    QString message;
    QByteArray data;
};

// qtkeychain's Secret Service backend answers through the main thread's
// event loop (libsecret's default main context). On the main thread a job
// runs in a local loop; other threads hand it over and wait, and give up on a
// store that never answers (a prompt nobody can see).
JobResult runJob(const std::function<QKeychain::Job *()> &make) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        JobResult result;
    };
    auto state = std::make_shared<State>();
    auto start = [state, make](QEventLoop *loop) {
        QKeychain::Job *job = make();
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [state, job, loop] {
            JobResult r;
            r.error = job->error();
            r.message = job->errorString();
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job)) r.data = read->binaryData();
            job->deleteLater();
            {
                std::lock_guard lock(state->mutex);
                state->result = r;
                state->finished = true;
            }
            state->done.notify_all();
            if (loop) loop->quit();
        });
        job->start();
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        start(&loop);
        std::unique_lock lock(state->mutex);
        if (!state->finished) {
            lock.unlock();
            loop.exec();
            lock.lock();
        }
        return state->result;
    }
    QMetaObject::invokeMethod(
        app, [start] { start(nullptr); }, Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_for(lock, std::chrono::milliseconds(kJobTimeoutMs), [&] { return state->finished; }))
        return {};
    return state->result;
}

class SecretServiceKeyStore : public AIKeyStore {
  public:
    std::optional<QString> read(const QString &account, bool) override {
        const JobResult r = runJob([=] {
            auto *job = new QKeychain::ReadPasswordJob(aiKeyStoreService());
            job->setKey(account);
            return job;
        });
        if (r.error != QKeychain::NoError) return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(r.data);
        if (decoder.hasError()) return std::nullopt;
        return text;
    }

    void write(const QString &value, const QString &account) override {
        JobResult r;
        if (value.isEmpty()) {
            r = runJob([=] {
                auto *job = new QKeychain::DeletePasswordJob(aiKeyStoreService());
                job->setKey(account);
                return job;
            });
            if (r.error == QKeychain::EntryNotFound) return;
        } else {
            r = runJob([=] {
                auto *job = new QKeychain::WritePasswordJob(aiKeyStoreService());
                job->setKey(account);
                job->setBinaryData(value.toUtf8());
                return job;
            });
        }
        if (r.error != QKeychain::NoError) throw AIKeyStoreError(int(r.error), r.message);
    }
};

std::mutex sharedMutex;
std::shared_ptr<AIKeyStore> sharedStore;

} // namespace

AIKeyStoreError::AIKeyStoreError(int code, QString message)
    : Error(QStringLiteral("keychain"), code, std::move(message)) {}

std::optional<QString> AIKeyStoreError::errorDescription() const {
    if (!message().isEmpty()) return message();
    return L10n::capture(CaptureUIKey::keychain_writeFailed);
}

QString aiKeyStoreService() {
    return QStringLiteral("local.tools.corvane");
}

std::unique_ptr<AIKeyStore> makeSecretServiceKeyStore() {
    return std::make_unique<SecretServiceKeyStore>();
}

AIKeyStore &AIKeyStore::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedStore) sharedStore = makeSecretServiceKeyStore();
    return *sharedStore;
}

void AIKeyStore::setShared(std::shared_ptr<AIKeyStore> store) {
    std::lock_guard lock(sharedMutex);
    sharedStore = std::move(store);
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

void migrateLegacyAPIKey() {
    // Launch housekeeping of the AI area: run folders (and the credential
    // copies in them) left by an earlier launch that ended mid-run go first.
    sweepStaleAgentRunFolders();
    AIKeyStore &keys = AIKeyStore::shared();
    const std::optional<QString> legacy = keys.read(kLegacyAccount, false);
    if (!legacy || legacy->isEmpty()) return;
    const QString base = AIProvider::baseURL(AIProviderKind::openai, platform::UserDefaults::standard());
    const QString account = AIProvider::keychainAccount(AIProviderKind::openai, base);
    const std::optional<QString> existing = keys.read(account, false);
    if (!existing || existing->isEmpty()) {
        try {
            keys.write(*legacy, account);
        } catch (...) {
            return;
        }
    }
    try {
        keys.write(QString(), kLegacyAccount);
    } catch (...) {
    }
}

} // namespace tessaron
