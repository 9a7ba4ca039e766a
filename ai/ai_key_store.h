#pragma once

// API keys of cloud providers live in the Secret Service (service
// "local.tools.corvane", one account per provider endpoint), never in a file.
// Tests hand features an in-memory store.
//
// The Secret Service is spoken to over a D-Bus connection of the store's own,
// opened for each operation at the session bus address of that moment, with
// time-outs on every call: a keyring that is locked, gone or never answers
// ends an operation as "unavailable" instead of holding its caller.

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QString>

#include <memory>
#include <optional>

namespace tessaron {

// A key could not be written, deleted or (for a request) read. `unavailable`:
// no Secret Service, no session bus, or a keyring that stayed locked.
class AIKeyStoreError : public Error, public LocalizedError {
  public:
    enum Case { failed = 1, unavailable, locked };
    AIKeyStoreError(Case c, QString detail = {});
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

// The outcome of a lookup: the key, no key, a store that could not be
// asked, or a keyring that stayed locked (which hides whether a key is there).
struct AIKeyLookup {
    enum class Status { found, absent, unavailable, locked };
    Status status = Status::absent;
    QString value;
};

class AIKeyStore {
  public:
    virtual ~AIKeyStore() = default;
    // Any failure reads as no key.
    virtual std::optional<QString> read(const QString &account, bool allowInteraction) = 0;
    // An empty value deletes the item; throws AIKeyStoreError on failure.
    virtual void write(const QString &value, const QString &account) = 0;
    // Like read, but tells a missing key from a store that could not be asked.
    virtual AIKeyLookup lookup(const QString &account, bool allowInteraction);
};

// The store's service name.
QString aiKeyStoreService();

// `promptTimeoutMs`: how long an unlock prompt of the keyring may stay open
// (prompts are shown only off the GUI thread and only with interaction allowed).
std::unique_ptr<AIKeyStore> makeSecretServiceKeyStore(int promptTimeoutMs = 60000);

// The key a request to `provider` at `base` sends: read off the GUI thread, with
// interaction; empty when none is stored; throws AIKeyStoreError(unavailable)
// when the store could not be asked.
QString readRequestKey(AIKeyStore &keys, const QString &account);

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
// earlier versions ("llm-key") to the OpenAI endpoint's account in `keys`.
void migrateLegacyAPIKey(AIKeyStore &keys);

} // namespace tessaron
