// The script engine module (libtessaron-script.so): the only code that links
// Qt's script library, loaded by platform::newScriptEngine() on first use.
#include "platform/script_engine.h"

#include <QJSEngine>

namespace tessaron::platform {

namespace {

class Engine : public ScriptEngine {
  public:
    bool evaluate(const QString &program, const QString &fileName) override {
        const QJSValue value = engine_.evaluate(program, fileName);
        if (value.isError() || engine_.hasError()) {
            engine_.catchError();
            return false;
        }
        return true;
    }

    bool isFunction(const QString &name) override { return engine_.globalObject().property(name).isCallable(); }

    std::optional<QString> callForString(const QString &name, const QVariantList &arguments) override {
        QJSValue function = engine_.globalObject().property(name);
        if (!function.isCallable()) return std::nullopt;
        QJSValueList values;
        values.reserve(arguments.size());
        for (const QVariant &argument : arguments) values.append(value(argument));
        const QJSValue result = function.call(values);
        if (result.isError() || engine_.hasError()) {
            engine_.catchError();
            return std::nullopt;
        }
        if (!result.isString()) return std::nullopt;
        return result.toString();
    }

  private:
    static QJSValue value(const QVariant &argument) {
        switch (argument.typeId()) {
        case QMetaType::Bool:
            return QJSValue(argument.toBool());
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Double:
            return QJSValue(argument.toDouble());
        default:
            return QJSValue(argument.toString());
        }
    }

    QJSEngine engine_;
};

} // namespace

} // namespace tessaron::platform

extern "C" __attribute__((visibility("default"))) tessaron::platform::ScriptEngine *tessaron_script_engine() {
    return new tessaron::platform::Engine;
}
