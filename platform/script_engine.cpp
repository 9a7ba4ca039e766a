#include "platform/script_engine.h"

#include "platform/modules.h"

namespace tessaron::platform {

namespace {

struct Loaded {
    TessaronScriptEngineEntry entry = nullptr;
    std::optional<LibraryLoadFailure> failure;
};

Loaded load() {
    Loaded result;
    if (void *entry = loadModuleEntry("libtessaron-script.so", "tessaron_script_engine", result.failure))
        result.entry = reinterpret_cast<TessaronScriptEngineEntry>(entry);
    return result;
}

} // namespace

std::unique_ptr<ScriptEngine> newScriptEngine(std::optional<LibraryLoadFailure> *failure) {
    static const Loaded loaded = load();
    if (failure) *failure = loaded.failure;
    if (!loaded.entry) return nullptr;
    return std::unique_ptr<ScriptEngine>(loaded.entry());
}

} // namespace tessaron::platform
