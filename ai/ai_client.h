#pragma once

// What every AI feature uses: a snapshot of the user's AI settings taken when
// the work begins, its label, and one completion through it. The snapshot
// fixes provider, endpoint, model, key and local agent; later changes of the
// settings reach only later snapshots.
//
// Every call that talks to a model blocks: run it off the main thread and pass
// a cancellation check (polled while the request runs). Failures are AIError,
// AIHTTPFailure, AIResponseError, LocalCLIError, a "network" Error or
// AICancelledError; show them with L10n::describe.

#include "ai/ai_errors.h"
#include "ai/ai_http.h"
#include "ai/ai_provider_kind.h"
#include "ai/local_cli_configuration.h"
#include "ai/remote_ai_configuration.h"

#include <QString>

#include <memory>
#include <optional>

namespace tessaron {

class AIKeyStore;

struct AIClientSnapshot {
    AIProviderKind provider = AIProviderKind::off;
    std::optional<RemoteAIConfiguration> remote; // exactly for cloud providers
    QString model;                               // Ollama: its model; local agent: its tool name
    std::optional<LocalCLIConfiguration> cli;    // exactly for localCLI
    // Where `withStoredKey` reads the key; held, as the snapshot may travel to a worker.
    std::shared_ptr<AIKeyStore> keys;
    // Where the local Ollama server listens (a test's stand-in elsewhere).
    int ollamaPort = kOllamaPort;

    // From the saved settings and the key store.
    static AIClientSnapshot current(const platform::UserDefaults &defaults, AIKeyStore &keys);
    static AIClientSnapshot current(const platform::UserDefaults &defaults, std::shared_ptr<AIKeyStore> keys);
    // From the saved settings alone, without the key: what labels and
    // capability checks on the GUI thread need. `withStoredKey` completes it
    // from `keys`.
    static AIClientSnapshot settings(const platform::UserDefaults &defaults, std::shared_ptr<AIKeyStore> keys = {});
    // A cloud snapshot without a key gets the stored one (off the GUI thread:
    // the keyring may prompt). Throws AIKeyStoreError when the store could not
    // be asked; without a store the key stays empty.
    void withStoredKey();

    QString displayName() const;

    // One request with an optional output-token limit (cloud providers only).
    // `activity` is called, off the caller's thread, whenever part of the
    // answer arrives (reply bytes, an agent's output).
    QString complete(const QString &system, const QString &user, std::optional<int> maxTokens = std::nullopt,
                     const AICancelCheck &cancel = {}, const AIActivity &activity = {}) const;
};

// Where a feature takes its snapshots from: the saved settings and the key
// store the application made once. Copies share the store; it has no empty
// state, so a feature that is not handed one does not build.
class AIClientSource {
  public:
    // A null store reads as an empty one.
    AIClientSource(platform::UserDefaults &defaults, std::shared_ptr<AIKeyStore> keys);

    // With the key (may prompt: off the GUI thread).
    AIClientSnapshot current() const;
    // Without the key, for labels and checks on the GUI thread.
    AIClientSnapshot settings() const;

    platform::UserDefaults &defaults() const { return *defaults_; }
    // Never null.
    const std::shared_ptr<AIKeyStore> &keys() const { return keys_; }

  private:
    platform::UserDefaults *defaults_;
    std::shared_ptr<AIKeyStore> keys_;
};

// One request to a provider (the current one when absent), without token limit;
// a cloud provider's key comes from `keys`.
QString sendAIRequest(AIKeyStore &keys, const QString &system, const QString &user,
                      std::optional<AIProviderKind> provider, double timeoutSeconds, const AICancelCheck &cancel = {});

} // namespace tessaron
