#pragma once

// Streaming writer and strict readers shared by the stored records. Writing
// goes straight into one buffer (a workspace holds thousands of items); the
// string and number forms are those of core/exact_json.

#include "core/exact_json.h"
#include "core/json_coding.h"
#include "knowledge/store/knowledge_draft.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tessaron::recordjson {

class ObjectWriter {
  public:
    explicit ObjectWriter(QByteArray &out) : out_(out) { out_.append('{'); }
    void finish() { out_.append('}'); }

    void key(const char *name) {
        if (!first_) out_.append(',');
        first_ = false;
        out_.append('"');
        out_.append(name);
        out_.append("\":");
    }
    void string(const char *name, const QString &value) {
        key(name);
        core::appendExactJsonString(out_, value);
    }
    void number(const char *name, double value) {
        key(name);
        out_.append(core::exactJsonNumber(value));
    }
    void integer(const char *name, qint64 value) {
        key(name);
        out_.append(QByteArray::number(value));
    }
    void boolean(const char *name, bool value) {
        key(name);
        out_.append(value ? "true" : "false");
    }
    void uuid(const char *name, const QUuid &value) { string(name, canonicalString(value)); }
    QByteArray &raw() { return out_; }

  private:
    QByteArray &out_;
    bool first_ = true;
};

inline QUuid requireUuidValue(const QJsonObject &o, const QString &key) {
    const QString text = core::requireString(o, key);
    const auto id = parseCanonicalUuid(text);
    if (!id) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("key \"%1\" is not a UUID").arg(key));
    return *id;
}

inline std::optional<QUuid> optionalUuidValue(const QJsonObject &o, const QString &key) {
    const auto text = core::optionalString(o, key);
    if (!text) return std::nullopt;
    const auto id = parseCanonicalUuid(*text);
    if (!id) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("key \"%1\" is not a UUID").arg(key));
    return id;
}

inline std::optional<QJsonArray> optionalArray(const QJsonObject &o, const QString &key) {
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull()) return std::nullopt;
    if (!it->isArray())
        throw core::JsonError(core::JsonError::WrongType, QStringLiteral("key \"%1\" is not an array").arg(key));
    return it->toArray();
}

inline QJsonObject elementObject(const QJsonValue &value) {
    if (!value.isObject())
        throw core::JsonError(core::JsonError::WrongType, QStringLiteral("element is not an object"));
    return value.toObject();
}

[[noreturn]] inline void badValue(const QString &key) {
    throw core::JsonError(core::JsonError::BadValue, QStringLiteral("key \"%1\" has an unknown value").arg(key));
}

} // namespace tessaron::recordjson
