#pragma once

// What the analytics client hands its upload bodies to, and the one HTTPS
// implementation of it.

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tessaron {

enum class AnalyticsDelivery { accepted, retry, discard };

enum class AnalyticsDeliveryIssue {
    network,
    timeout,
    authentication,
    rateLimited,
    server,
    invalidPayload,
    unexpectedResponse
};
QString rawValue(AnalyticsDeliveryIssue issue);

struct HTTPRequestDiagnostic {
    QDateTime date;
    std::optional<int> status;
    qint64 durationMS = 0;
    std::optional<QString> requestID;
    std::optional<QString> cloudflareRay;

    // `header` looks a response header up by name (case-insensitively); absent
    // without a response.
    static HTTPRequestDiagnostic make(std::optional<int> status,
                                      const std::function<std::optional<QByteArray>(const QByteArray &)> &header,
                                      double elapsedSeconds, const QDateTime &date);

    QJsonObject toJson() const;
    static HTTPRequestDiagnostic fromJson(const QJsonObject &object); // throws core::JsonError
    bool operator==(const HTTPRequestDiagnostic &other) const;
};

struct AnalyticsAttempt {
    AnalyticsDelivery delivery = AnalyticsDelivery::retry;
    std::optional<AnalyticsDeliveryIssue> issue;
    std::optional<double> retryAfter;
    std::optional<HTTPRequestDiagnostic> diagnostic;
};

// Neither call fails: every problem is a verdict. Futures finish on the
// thread that owns the transport's network objects (the main thread).
class AnalyticsTransport {
  public:
    virtual ~AnalyticsTransport() = default;
    virtual QFuture<AnalyticsDelivery> send(const QByteArray &body) = 0;
    // Default: the delivery of send() without issue, delay or diagnostic.
    virtual QFuture<AnalyticsAttempt> sendDetailed(const QByteArray &body);
};

// Verdict for an HTTP status (the table of the ingestion contract) and the
// server's Retry-After for the rows that honour it.
AnalyticsAttempt classifyAnalyticsHTTPStatus(int status, const std::optional<QByteArray> &retryAfter,
                                             const QDateTime &now);
std::optional<double> parseAnalyticsRetryAfter(const QByteArray &value, const QDateTime &now);

struct AnalyticsHTTPTimeouts {
    int idleMilliseconds = 15000;  // no byte moved for this long
    int totalMilliseconds = 20000; // whole request
};

class AnalyticsHTTPTransport : public AnalyticsTransport {
  public:
    using Timeouts = AnalyticsHTTPTimeouts;

    // Nothing when the endpoint or token is unacceptable.
    static std::shared_ptr<AnalyticsHTTPTransport> make(const QUrl &endpoint, const QString &token, bool allowLocalHTTP,
                                                        Timeouts timeouts = {});
    ~AnalyticsHTTPTransport() override;

    QFuture<AnalyticsDelivery> send(const QByteArray &body) override;
    QFuture<AnalyticsAttempt> sendDetailed(const QByteArray &body) override;

    const QUrl &endpoint() const { return endpoint_; }

  private:
    AnalyticsHTTPTransport(QUrl endpoint, QString token, Timeouts timeouts);

    QUrl endpoint_;
    QString token_; // held in memory only
    Timeouts timeouts_;
    std::unique_ptr<QObject> exchanges_; // parent of the requests under way
};

} // namespace tessaron
