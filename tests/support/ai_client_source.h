#pragma once

// An AI source for tests: settings in a file of the test's own (provider off
// until a test sets one) and an empty in-memory key store, so nothing a test
// does reaches the user's settings or keyring.

#include "ai/ai_client.h"
#include "ai/ai_key_store.h"
#include "platform/user_defaults.h"

#include <QTemporaryDir>

#include <memory>

namespace tessaron::testing {

struct TestAISource {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("settings.json"))};
    std::shared_ptr<InMemoryAIKeyStore> keys = std::make_shared<InMemoryAIKeyStore>();

    AIClientSource source() { return AIClientSource(defaults, keys); }
};

// One per test program, for tests that do not look at the source. Destroyed
// at exit, after the tests, which removes its folder.
inline AIClientSource testAIClientSource() {
    static TestAISource shared;
    return shared.source();
}

} // namespace tessaron::testing
