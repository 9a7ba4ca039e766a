#include "platform/user_defaults.h"

#include "core/files.h"
#include "core/json_coding.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>

namespace tessaron::platform {
namespace {
constexpr qint64 kMaxDefaultsBytes = 32 * 1024 * 1024;
const QString kDataMarker = QStringLiteral("$data");
} // namespace

UserDefaults &UserDefaults::standard() {
    static UserDefaults defaults(defaultPath());
    return defaults;
}

UserDefaults::UserDefaults(QString path) : path_(std::move(path)) {}

QString UserDefaults::defaultPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Tessaron/defaults.json");
}

void UserDefaults::loadLocked() const {
    if (loaded_) return;
    loaded_ = true;
    values_ = {};
    try {
        values_ = core::parseObject(core::readFileLimited(path_, kMaxDefaultsBytes));
    } catch (const Error &) {
        // Missing or unreadable defaults are empty defaults.
    }
}

void UserDefaults::saveLocked() {
    try {
        core::ensurePrivateDirectory(QFileInfo(path_).absolutePath());
        core::writeFileAtomically(path_, QJsonDocument(values_).toJson(QJsonDocument::Indented));
    } catch (const Error &) {
        // The value stays in memory for this run; nothing else can be done.
    }
}

void UserDefaults::reload() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    loadLocked();
}

std::optional<QJsonValue> UserDefaults::jsonValue(const QString &key) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

bool UserDefaults::contains(const QString &key) const {
    return jsonValue(key).has_value();
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isBool()) return std::nullopt;
    return v->toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isDouble()) return std::nullopt;
    const double d = v->toDouble();
    if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isDouble()) return std::nullopt;
    return v->toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->toString();
}

std::optional<QStringList> UserDefaults::stringListValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isArray()) return std::nullopt;
    QStringList out;
    for (const auto &item : v->toArray()) {
        if (!item.isString()) return std::nullopt;
        out << item.toString();
    }
    return out;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString &key) const {
    auto v = jsonValue(key);
    if (!v || !v->isObject()) return std::nullopt;
    const QJsonValue encoded = v->toObject().value(kDataMarker);
    if (!encoded.isString()) return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(encoded.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

void UserDefaults::set(const QString &key, const QJsonValue &value) {
    std::lock_guard lock(mutex_);
    loadLocked();
    values_.insert(key, value);
    saveLocked();
}

void UserDefaults::setBool(const QString &key, bool value) {
    set(key, value);
}
void UserDefaults::setInteger(const QString &key, qint64 value) {
    set(key, static_cast<double>(value));
}
void UserDefaults::setDouble(const QString &key, double value) {
    set(key, value);
}
void UserDefaults::setString(const QString &key, const QString &value) {
    set(key, value);
}
void UserDefaults::setStringList(const QString &key, const QStringList &value) {
    set(key, QJsonArray::fromStringList(value));
}
void UserDefaults::setData(const QString &key, const QByteArray &value) {
    set(key, QJsonObject{{kDataMarker, QString::fromLatin1(value.toBase64())}});
}
void UserDefaults::setJson(const QString &key, const QJsonValue &value) {
    set(key, value);
}

void UserDefaults::remove(const QString &key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    if (!values_.contains(key)) return;
    values_.remove(key);
    saveLocked();
}

} // namespace tessaron::platform
