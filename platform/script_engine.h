#pragma once

// A script engine (the formulas' KaTeX) without Qt's script library in the
// program: the engine lives in lib/tessaron/libtessaron-script.so
// (modules.h), loaded with the first engine anyone asks for.

#include "core/on_demand_libraries.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

namespace tessaron::platform {

class ScriptEngine {
  public:
    virtual ~ScriptEngine() = default;
    // Runs `program` in the global scope (`fileName` names it in its
    // errors); false when it does not parse or throws.
    virtual bool evaluate(const QString &program, const QString &fileName = {}) = 0;
    virtual bool isFunction(const QString &name) = 0;
    // Calls the global function `name` with `arguments` (strings, numbers,
    // booleans): its value when it returns a string; nothing when it throws
    // (the error is cleared for the next call) or returns anything else.
    virtual std::optional<QString> callForString(const QString &name, const QVariantList &arguments) = 0;
};

// A fresh engine, used on the calling thread only; nothing and `failure` set
// when the module or the libraries it needs cannot be loaded. Any thread;
// the module loads once and every later call answers the same.
std::unique_ptr<ScriptEngine> newScriptEngine(std::optional<LibraryLoadFailure> *failure = nullptr);

} // namespace tessaron::platform

// The module's entry point, looked up by newScriptEngine().
extern "C" {
using TessaronScriptEngineEntry = tessaron::platform::ScriptEngine *(*)();
}
