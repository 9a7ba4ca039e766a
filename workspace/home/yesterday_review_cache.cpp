#include "workspace/home/yesterday_review_cache.h"

#include "ai/ai_key_store.h"
#include "ai/ai_provider_kind.h"
#include "ai/knowledge_review_request.h"
#include "core/exact_json.h"
#include "core/files.h"
#include "platform/app_paths.h"
#include "platform/user_defaults.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QUrl>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace tessaron {

namespace {

// A written IPv4 or IPv6 address of this machine (127.0.0.0/8, ::1, or
// 127.x mapped into IPv6); a name is no address.
bool isLoopbackAddress(const QString &host) {
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}
QByteArray number(double value) {
    if (value == std::floor(value) && std::abs(value) < 1e15) return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', 17);
}

bool isInteger(const QJsonValue &v) {
    return v.isDouble() && v.toDouble() == std::floor(v.toDouble());
}
} // namespace

QByteArray encodeYesterdayReviewAnswer(const YesterdayReviewAnswer &answer) {
    QByteArray out = "{\"overview\":";
    core::appendExactJsonString(out, answer.overview);
    out += ",\"highlights\":[";
    for (qsizetype i = 0; i < answer.highlights.size(); ++i) {
        if (i) out += ',';
        out += "{\"source\":";
        core::appendExactJsonString(out, answer.highlights[i].source);
        out += ",\"text\":";
        core::appendExactJsonString(out, answer.highlights[i].text);
        out += '}';
    }
    out += "]}";
    return out;
}

YesterdayReviewCache YesterdayReviewCache::fresh(const YesterdayReview &review, const QString &configuration) {
    YesterdayReviewCache record;
    record.day = review.day;
    record.configuration = configuration;
    record.fingerprint = review.fingerprint();
    return record;
}

QByteArray YesterdayReviewCache::encoded() const {
    QByteArray out = "{\"version\":" + QByteArray::number(version) + ",\"day\":" + number(day) + ",\"configuration\":";
    core::appendExactJsonString(out, configuration);
    out += ",\"fingerprint\":";
    core::appendExactJsonString(out, fingerprint);
    if (answer) out += ",\"answer\":" + encodeYesterdayReviewAnswer(*answer);
    out += ",\"attempts\":" + QByteArray::number(attempts) + ",\"retryAfter\":" + number(retryAfter);
    out += QByteArray(",\"stopped\":") + (stopped ? "true" : "false");
    out += QByteArray(",\"failed\":") + (failed ? "true" : "false") + '}';
    return out;
}

std::optional<YesterdayReviewCache> YesterdayReviewCache::load(const std::optional<QString> &path) {
    if (!path) return std::nullopt;
    const QFileInfo info(*path);
    if (!info.exists() || !info.isFile() || info.size() > kMaximumBytes) return std::nullopt;
    QByteArray bytes;
    try {
        bytes = core::readFileLimited(*path, kMaximumBytes);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject o = document.object();
    const auto v = [&o](const char *key) { return o.value(QLatin1String(key)); };
    if (!isInteger(v("version")) || !v("day").isDouble() || !v("configuration").isString() ||
        !v("fingerprint").isString() || !isInteger(v("attempts")) || !v("retryAfter").isDouble() ||
        !v("stopped").isBool() || !v("failed").isBool())
        return std::nullopt;
    YesterdayReviewCache record;
    record.version = qint64(v("version").toDouble());
    record.day = v("day").toDouble();
    record.configuration = v("configuration").toString();
    record.fingerprint = v("fingerprint").toString();
    record.attempts = qint64(v("attempts").toDouble());
    record.retryAfter = v("retryAfter").toDouble();
    record.stopped = v("stopped").toBool();
    record.failed = v("failed").toBool();
    if (o.contains(QStringLiteral("answer"))) {
        const QJsonObject a = v("answer").toObject();
        if (!v("answer").isObject() || !a.value(QStringLiteral("overview")).isString() ||
            !a.value(QStringLiteral("highlights")).isArray())
            return std::nullopt;
        YesterdayReviewAnswer answer;
        answer.overview = a.value(QStringLiteral("overview")).toString();
        for (const QJsonValue &h : a.value(QStringLiteral("highlights")).toArray()) {
            const QJsonObject ho = h.toObject();
            if (!h.isObject() || !ho.value(QStringLiteral("source")).isString() ||
                !ho.value(QStringLiteral("text")).isString())
                return std::nullopt;
            answer.highlights.append(
                {ho.value(QStringLiteral("source")).toString(), ho.value(QStringLiteral("text")).toString()});
        }
        record.answer = std::move(answer);
    }
    if (record.version != 1 || record.attempts < 0) return std::nullopt;
    return record;
}

void YesterdayReviewCache::save(const std::optional<QString> &path) const {
    if (!path) return;
    core::ensurePrivateDirectory(QFileInfo(*path).absolutePath());
    const QByteArray data = encoded();
    if (data.size() > kMaximumBytes)
        throw core::FileError(ENOSPC, *path); // the record would not fit its bound: nothing is written
    core::writeFileAtomically(*path, data);
}

QString YesterdayReviewCache::defaultPath() {
    return platform::applicationSupportPath(QStringLiteral("Corvane/yesterday-review/current.json"));
}

QString recapConfiguration(const platform::UserDefaults &defaults) {
    const AIProviderKind provider = AIProvider::current(defaults);
    const QString model =
        provider == AIProviderKind::ollama ? AIProvider::ollamaModel(defaults) : AIProvider::model(provider, defaults);
    const QString base = provider == AIProviderKind::localCLI ? QString() : AIProvider::baseURL(provider, defaults);
    const QStringList lines = {QStringLiteral("daily-review-v3"), rawValue(provider), base, model,
                               interfaceLanguageSentence()};
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString recapConfiguration() {
    return recapConfiguration(platform::UserDefaults::standard());
}

AIClientSnapshot recapBackgroundClient(const platform::UserDefaults &defaults, AIKeyStore &keys) {
    AIClientSnapshot snapshot = AIClientSnapshot::settings(defaults);
    if (!snapshot.remote) return snapshot;
    const AIKeyLookup key = keys.lookup(AIProvider::keychainAccount(snapshot.provider, snapshot.remote->base), false);
    if (key.status == AIKeyLookup::Status::unavailable) throw AIKeyStoreError(AIKeyStoreError::unavailable);
    if (key.status == AIKeyLookup::Status::locked) throw AIKeyStoreError(AIKeyStoreError::locked);
    if (key.status != AIKeyLookup::Status::found || key.value.isEmpty()) throw AIError(AIError::notConfigured);
    snapshot.remote->key = key.value;
    return snapshot;
}

bool recapSendsAway(AIProviderKind provider, const QString &endpoint) {
    if (isCloud(provider) || provider == AIProviderKind::localCLI) return true;
    if (provider != AIProviderKind::ollama) return false;
    const QString host = QUrl(endpoint.trimmed()).host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return false;
    // An address that does not read as loopback (or not at all) may be anywhere.
    return !isLoopbackAddress(host);
}

QString recapEndpoint(AIProviderKind provider, const platform::UserDefaults &defaults) {
    return provider == AIProviderKind::localCLI ? QString() : AIProvider::baseURL(provider, defaults);
}

} // namespace tessaron
