#pragma once

// API keys of cloud providers live in the Secret Service (service
// "local.tools.corvane", one account per provider endpoint), never in a file.
// Tests install an in-memory store.

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QString>

#include <memory>
#include <optional>

namespace tessaron {

// A key could not be written or deleted; carries the store's own message.
class AIKeyStoreError : public Error, public LocalizedError {
  public:
    AIKeyStoreError(int code, QString message);
    std::optional<QString> errorDescription() const override;
};

class AIKeyStore {
  public:
    virtual ~AIKeyStore() = default;
    // Any failure reads as no key.
    virtual std::optional<QString> read(const QString &account, bool allowInteraction) = 0;
    // An empty value deletes the item; throws AIKeyStoreError on failure.
    virtual void write(const QString &value, const QString &account) = 0;

    static AIKeyStore &shared();
    // Replaces the shared store (tests, the composition root); null restores the Secret Service.
    static void setShared(std::shared_ptr<AIKeyStore> store);
};

// The store's service name.
QString aiKeyStoreService();

std::unique_ptr<AIKeyStore> makeSecretServiceKeyStore();

class InMemoryAIKeyStore : public AIKeyStore {
  public:
    InMemoryAIKeyStore();
    ~InMemoryAIKeyStore() override;
    std::optional<QString> read(const QString &account, bool allowInteraction) override;
    void write(const QString &value, const QString &account) override;
    int count() const;

  private:
    struct Items;
    std::unique_ptr<Items> items_;
};

// At launch: sweeps stale agent run folders, then moves the single key of
// earlier versions ("llm-key") to the OpenAI endpoint's account.
void migrateLegacyAPIKey();

} // namespace tessaron
