#include "analytics/analytics_transport.h"

#include "core/json_coding.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>
#include <QTimeZone>

#include <array>
#include <cmath>

namespace tessaron {
namespace {

constexpr double kLongestRetryAfter = 3600;
constexpr qint64 kLongestDurationMS = 86400000;

// Keeps no cookie at all: nothing is sent and nothing stored.
class NoCookies : public QNetworkCookieJar {
  public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

double clampRetryAfter(double seconds) {
    return std::clamp(seconds, 0.0, kLongestRetryAfter);
}

std::optional<QDateTime> parseHTTPDate(const QByteArray &value) {
    // "EEE, dd MMM yyyy HH:mm:ss z" in en_US_POSIX at GMT.
    static const QRegularExpression pattern(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{1,2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
        "(\\d{2}):(\\d{2}):(\\d{2}) (GMT|UTC|UT|Z|GMT[+-]\\d{1,2}(?::?\\d{2})?)$"));
    const auto match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch()) return std::nullopt;
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QDate date(match.captured(4).toInt(), static_cast<int>(months.indexOf(match.captured(3))) + 1,
                     match.captured(2).toInt());
    const QTime time(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(7).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone.startsWith(QLatin1String("GMT")) && zone.size() > 3) {
        QString rest = zone.mid(4).remove(QLatin1Char(':'));
        int hours = 0, minutes = 0;
        if (rest.size() <= 2) {
            hours = rest.toInt();
        } else {
            hours = rest.left(rest.size() - 2).toInt();
            minutes = rest.right(2).toInt();
        }
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.at(3) == QLatin1Char('-') ? -1 : 1);
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

QByteArray kRegionConsent = QByteArrayLiteral("X-Tessaron-Region-Consent");
QByteArray kNetworkConsent = QByteArrayLiteral("X-Tessaron-Network-Consent");

} // namespace

QString rawValue(AnalyticsDeliveryIssue issue) {
    static constexpr std::array<const char *, 7> names{
        {"network", "timeout", "authentication", "rateLimited", "server", "invalidPayload", "unexpectedResponse"}};
    return QLatin1String(names[static_cast<size_t>(issue)]);
}

// ---- diagnostic

HTTPRequestDiagnostic
HTTPRequestDiagnostic::make(std::optional<int> status,
                            const std::function<std::optional<QByteArray>(const QByteArray &)> &header,
                            double elapsedSeconds, const QDateTime &date) {
    static const QRegularExpression requestPattern(QStringLiteral("^[a-fA-F0-9]{32}$"));
    static const QRegularExpression rayPattern(QStringLiteral("^[a-fA-F0-9]{16}(?:-[A-Z]{3})?$"));
    HTTPRequestDiagnostic d;
    d.date = date;
    d.status = status;
    d.durationMS = std::isfinite(elapsedSeconds)
                       ? static_cast<qint64>(std::trunc(
                             std::clamp(elapsedSeconds * 1000.0, 0.0, static_cast<double>(kLongestDurationMS))))
                       : 0;
    auto validated = [&](const QByteArray &name, const QRegularExpression &pattern) -> std::optional<QString> {
        if (!status || !header) return std::nullopt;
        const auto value = header(name);
        if (!value || value->size() > 64) return std::nullopt;
        const QString text = QString::fromUtf8(*value);
        // A trailing line feed must not slip through "$".
        if (text.contains(QLatin1Char('\n')) || !pattern.match(text).hasMatch()) return std::nullopt;
        return text;
    };
    d.requestID = validated(QByteArrayLiteral("X-Request-ID"), requestPattern);
    d.cloudflareRay = validated(QByteArrayLiteral("CF-Ray"), rayPattern);
    return d;
}

QJsonObject HTTPRequestDiagnostic::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("date"), core::toReferenceSeconds(date));
    if (status) o.insert(QStringLiteral("status"), *status);
    o.insert(QStringLiteral("durationMS"), static_cast<double>(durationMS));
    if (requestID) o.insert(QStringLiteral("requestID"), *requestID);
    if (cloudflareRay) o.insert(QStringLiteral("cloudflareRay"), *cloudflareRay);
    return o;
}

HTTPRequestDiagnostic HTTPRequestDiagnostic::fromJson(const QJsonObject &o) {
    HTTPRequestDiagnostic d;
    d.date = core::requireReferenceDate(o, QStringLiteral("date"));
    if (auto status = core::optionalInteger(o, QStringLiteral("status"))) d.status = static_cast<int>(*status);
    d.durationMS = core::requireInteger(o, QStringLiteral("durationMS"));
    d.requestID = core::optionalString(o, QStringLiteral("requestID"));
    d.cloudflareRay = core::optionalString(o, QStringLiteral("cloudflareRay"));
    return d;
}

bool HTTPRequestDiagnostic::operator==(const HTTPRequestDiagnostic &other) const {
    return date == other.date && status == other.status && durationMS == other.durationMS &&
           requestID == other.requestID && cloudflareRay == other.cloudflareRay;
}

// ---- classification

std::optional<double> parseAnalyticsRetryAfter(const QByteArray &value, const QDateTime &now) {
    if (value.size() > 128) return std::nullopt;
    if (!value.isEmpty() && !QChar::isSpace(static_cast<uchar>(value.front())) &&
        !QChar::isSpace(static_cast<uchar>(value.back()))) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (ok) {
            if (!std::isfinite(number)) return std::nullopt;
            return clampRetryAfter(number);
        }
    }
    if (auto date = parseHTTPDate(value)) return clampRetryAfter(static_cast<double>(now.msecsTo(*date)) / 1000.0);
    return std::nullopt;
}

AnalyticsAttempt classifyAnalyticsHTTPStatus(int status, const std::optional<QByteArray> &retryAfter,
                                             const QDateTime &now) {
    AnalyticsAttempt attempt;
    bool honoursRetryAfter = true;
    if (status == 200) {
        attempt.delivery = AnalyticsDelivery::accepted;
        honoursRetryAfter = false;
    } else if (status == 400 || status == 413 || status == 422) {
        attempt.delivery = AnalyticsDelivery::discard;
        attempt.issue = AnalyticsDeliveryIssue::invalidPayload;
        honoursRetryAfter = false;
    } else if (status == 401 || status == 403) {
        attempt.issue = AnalyticsDeliveryIssue::authentication;
    } else if (status == 429) {
        attempt.issue = AnalyticsDeliveryIssue::rateLimited;
    } else if (status < 500) {
        attempt.issue = AnalyticsDeliveryIssue::unexpectedResponse;
    } else {
        attempt.issue = AnalyticsDeliveryIssue::server;
    }
    if (honoursRetryAfter && retryAfter) attempt.retryAfter = parseAnalyticsRetryAfter(*retryAfter, now);
    return attempt;
}

// ---- transport

QFuture<AnalyticsAttempt> AnalyticsTransport::sendDetailed(const QByteArray &body) {
    return send(body).then([](AnalyticsDelivery delivery) {
        AnalyticsAttempt attempt;
        attempt.delivery = delivery;
        return attempt;
    });
}

std::shared_ptr<AnalyticsHTTPTransport> AnalyticsHTTPTransport::make(const QUrl &endpoint, const QString &token,
                                                                     bool allowLocalHTTP, Timeouts timeouts) {
    const bool local = allowLocalHTTP && endpoint.scheme() == QLatin1String("http") &&
                       (endpoint.host() == QLatin1String("127.0.0.1") || endpoint.host() == QLatin1String("localhost"));
    if (endpoint.scheme() != QLatin1String("https") && !local) return nullptr;
    if (endpoint.host().isEmpty()) return nullptr;
    if (!endpoint.userName().isEmpty() || !endpoint.password().isEmpty() || endpoint.hasQuery() ||
        endpoint.hasFragment())
        return nullptr;
    if (token.size() < 32 || token.contains(QLatin1Char('\n')) || token.contains(QLatin1Char('\r'))) return nullptr;
    return std::shared_ptr<AnalyticsHTTPTransport>(new AnalyticsHTTPTransport(endpoint, token, timeouts));
}

AnalyticsHTTPTransport::AnalyticsHTTPTransport(QUrl endpoint, QString token, Timeouts timeouts)
    : endpoint_(std::move(endpoint)), token_(std::move(token)), timeouts_(timeouts) {}

AnalyticsHTTPTransport::~AnalyticsHTTPTransport() = default;

QNetworkAccessManager *AnalyticsHTTPTransport::session() {
    if (!session_) {
        // A private session: no cookies, no cache, redirects answered by hand.
        session_ = std::make_unique<QNetworkAccessManager>();
        session_->setCookieJar(new NoCookies);
        session_->setCache(nullptr);
        session_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        session_->setAutoDeleteReplies(true);
    }
    return session_.get();
}

QFuture<AnalyticsDelivery> AnalyticsHTTPTransport::send(const QByteArray &body) {
    return sendDetailed(body).then([](const AnalyticsAttempt &attempt) { return attempt.delivery; });
}

QFuture<AnalyticsAttempt> AnalyticsHTTPTransport::sendDetailed(const QByteArray &body) {
    auto promise = std::make_shared<QPromise<AnalyticsAttempt>>();
    QFuture<AnalyticsAttempt> future = promise->future();
    promise->start();

    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();

    QNetworkRequest request(endpoint_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader(kRegionConsent, QByteArrayLiteral("1"));
    request.setRawHeader(kNetworkConsent, QByteArrayLiteral("1"));
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token_.toUtf8());

    QNetworkReply *reply = session()->post(request, body);
    auto timedOut = std::make_shared<bool>(false);

    auto *idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(timeouts_.idleMilliseconds);
    auto *total = new QTimer(reply);
    total->setSingleShot(true);
    total->setInterval(timeouts_.totalMilliseconds);
    auto expire = [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    };
    QObject::connect(idle, &QTimer::timeout, reply, expire);
    QObject::connect(total, &QTimer::timeout, reply, expire);
    auto activity = [idle] { idle->start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, activity);
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle, activity);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, activity);
    idle->start();
    total->start();

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, elapsed, timedOut] {
        const double seconds = static_cast<double>(elapsed->nsecsElapsed()) / 1e9;
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        // Connection-level and proxy errors (codes below 200) mean no usable response arrived.
        const bool transportFailure = *timedOut || !statusValue.isValid() ||
                                      (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied);
        AnalyticsAttempt attempt;
        if (transportFailure) {
            attempt.delivery = AnalyticsDelivery::retry;
            attempt.issue = (*timedOut || error == QNetworkReply::TimeoutError) ? AnalyticsDeliveryIssue::timeout
                                                                                : AnalyticsDeliveryIssue::network;
            attempt.diagnostic =
                HTTPRequestDiagnostic::make(std::nullopt, {}, seconds, QDateTime::currentDateTimeUtc());
        } else {
            const int status = statusValue.toInt();
            auto header = [reply](const QByteArray &name) -> std::optional<QByteArray> {
                if (!reply->hasRawHeader(name)) return std::nullopt;
                return reply->rawHeader(name);
            };
            attempt = classifyAnalyticsHTTPStatus(status, header(QByteArrayLiteral("Retry-After")),
                                                  QDateTime::currentDateTimeUtc());
            attempt.diagnostic = HTTPRequestDiagnostic::make(status, header, seconds, QDateTime::currentDateTimeUtc());
        }
        promise->addResult(attempt);
        promise->finish();
    });
    return future;
}

} // namespace tessaron
