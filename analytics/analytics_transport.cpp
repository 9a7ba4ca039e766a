#include "analytics/analytics_transport.h"

#include "core/json_coding.h"
#include "core/on_demand_libraries.h"
#include "core/on_demand_libraries_signals.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QTimeZone>

#include <array>
#include <cmath>

namespace tessaron {
namespace {

constexpr double kLongestRetryAfter = 3600;
constexpr qint64 kLongestDurationMS = 86400000;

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

const QByteArray kRegionConsent = QByteArrayLiteral("X-Tessaron-Region-Consent");
const QByteArray kNetworkConsent = QByteArrayLiteral("X-Tessaron-Network-Consent");

} // namespace

// One POST on a connection of its own, as a private session would make it: no
// cookies, no cache, no redirect followed, no proxy credentials asked for. It
// reads the status line and header fields of the answer and then closes the
// connection, so a server streaming a body costs nothing.
class AnalyticsHTTPExchange : public QObject {
  public:
    static constexpr qsizetype kLongestHeader = 64 * 1024;
    // Servers send one or two interim answers; an endless stream of them is no answer.
    static constexpr int kMostInterimAnswers = 8;

    AnalyticsHTTPExchange(const QUrl &endpoint, QByteArray request, AnalyticsHTTPTimeouts timeouts,
                          QElapsedTimer elapsed, QObject *parent);
    ~AnalyticsHTTPExchange() override;
    QFuture<AnalyticsAttempt> future() { return promise_.future(); }

  private:
    void writeRequest();
    void readAnswer();
    void fail(AnalyticsDeliveryIssue issue);
    void finishWith(std::optional<int> status, const QMap<QByteArray, QByteArray> &headers,
                    std::optional<AnalyticsDeliveryIssue> issue);

    QPromise<AnalyticsAttempt> promise_;
    QByteArray request_;
    QByteArray buffer_;
    QElapsedTimer elapsed_;
    QTcpSocket *socket_ = nullptr;
    QTimer *idle_ = nullptr;
    QTimer *total_ = nullptr;
    bool done_ = false;
    int interimAnswers_ = 0;
};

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
    : endpoint_(std::move(endpoint)), token_(std::move(token)), timeouts_(timeouts),
      exchanges_(std::make_unique<QObject>()) {}

// Requests still running end with the transport; their futures are cancelled.
AnalyticsHTTPTransport::~AnalyticsHTTPTransport() = default;

QFuture<AnalyticsDelivery> AnalyticsHTTPTransport::send(const QByteArray &body) {
    return sendDetailed(body).then([](const AnalyticsAttempt &attempt) { return attempt.delivery; });
}

QFuture<AnalyticsAttempt> AnalyticsHTTPTransport::sendDetailed(const QByteArray &body) {
    QElapsedTimer elapsed;
    elapsed.start();

    // The request carries exactly the fields the ingestion contract names,
    // besides Host and Content-Length, which HTTP/1.1 needs.
    QByteArray path = endpoint_.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) path = "/";
    QByteArray request = "POST " + path + " HTTP/1.1\r\n";
    request += "Host: " + endpoint_.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    request += kRegionConsent + ": 1\r\n";
    request += kNetworkConsent + ": 1\r\n";
    request += "Content-Type: application/json\r\n";
    request += "Authorization: Bearer " + token_.toUtf8() + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    request += body;

    auto *exchange = new AnalyticsHTTPExchange(endpoint_, std::move(request), timeouts_, elapsed, exchanges_.get());
    return exchange->future();
}

// ---- one exchange

AnalyticsHTTPExchange::AnalyticsHTTPExchange(const QUrl &endpoint, QByteArray request, AnalyticsHTTPTimeouts timeouts,
                                             QElapsedTimer elapsed, QObject *parent)
    : QObject(parent), request_(std::move(request)), elapsed_(elapsed) {
    promise_.start();
    const bool secure = endpoint.scheme() == QLatin1String("https");
    const QString host = endpoint.host(QUrl::FullyEncoded);
    const quint16 port = static_cast<quint16>(endpoint.port(secure ? 443 : 80));

    idle_ = new QTimer(this);
    idle_->setSingleShot(true);
    idle_->setInterval(timeouts.idleMilliseconds);
    total_ = new QTimer(this);
    total_->setSingleShot(true);
    total_->setInterval(timeouts.totalMilliseconds);
    connect(idle_, &QTimer::timeout, this, [this] { fail(AnalyticsDeliveryIssue::timeout); });
    connect(total_, &QTimer::timeout, this, [this] { fail(AnalyticsDeliveryIssue::timeout); });
    idle_->start();
    total_->start();

    // Qt Network loads with the first delivery; where it cannot be loaded
    // (the loader has said why), the delivery waits for a later try.
    if (OnDemand::network()) {
        QTimer::singleShot(0, this, [this] { fail(AnalyticsDeliveryIssue::network); });
        return;
    }
    if (secure) {
        auto *tls = new QSslSocket(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        tls->setSslConfiguration(configuration);
        connectSignalByName(tls, SIGNAL(encrypted()), this, [this] { writeRequest(); });
        socket_ = tls;
    } else {
        socket_ = new QTcpSocket(this);
        connectSignalByName(socket_, SIGNAL(connected()), this, [this] { writeRequest(); });
    }
    connectSignalByName(socket_, SIGNAL(readyRead()), this, [this] { readAnswer(); });
    connectSignalByName(socket_, SIGNAL(bytesWritten(qint64)), idle_, [this] { idle_->start(); });
    connectSignalByName(socket_, SIGNAL(errorOccurred(QAbstractSocket::SocketError)), this, [this] {
        // Whatever is still buffered may hold a complete answer.
        readAnswer();
        fail(socket_->error() == QAbstractSocket::SocketTimeoutError ? AnalyticsDeliveryIssue::timeout
                                                                     : AnalyticsDeliveryIssue::network);
    });
    connectSignalByName(socket_, SIGNAL(disconnected()), this, [this] {
        readAnswer();
        fail(AnalyticsDeliveryIssue::network);
    });
    if (secure)
        static_cast<QSslSocket *>(socket_)->connectToHostEncrypted(host, port);
    else
        socket_->connectToHost(host, port);
}

AnalyticsHTTPExchange::~AnalyticsHTTPExchange() {
    if (!done_) {
        promise_.future().cancel();
        promise_.finish();
    }
}

void AnalyticsHTTPExchange::writeRequest() {
    if (done_) return;
    idle_->start();
    socket_->write(request_);
    request_.clear();
}

void AnalyticsHTTPExchange::readAnswer() {
    if (done_) return;
    // Only the status and the header fields matter: the body is never read,
    // and a header block beyond the limit is no answer this client takes.
    while (socket_->bytesAvailable() > 0) {
        idle_->start();
        buffer_ += socket_->read(kLongestHeader + 4 - buffer_.size());
        for (;;) {
            if (buffer_.size() >= 5 && !buffer_.startsWith("HTTP/")) {
                finishWith(std::nullopt, {}, AnalyticsDeliveryIssue::unexpectedResponse);
                return;
            }
            qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer_.size() >= kLongestHeader) {
                    finishWith(std::nullopt, {}, AnalyticsDeliveryIssue::unexpectedResponse);
                    return;
                }
                break;
            }
            const QList<QByteArray> lines = buffer_.left(end).split('\n');
            buffer_.remove(0, end + 4);
            static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] ([0-9]{3})(?: [^\\r]*)?\\r?$"));
            const auto match = statusLine.match(QString::fromLatin1(lines.value(0)));
            if (!match.hasMatch()) {
                finishWith(std::nullopt, {}, AnalyticsDeliveryIssue::unexpectedResponse);
                return;
            }
            const int status = match.captured(1).toInt();
            // Interim answers (100 Continue, 103 Early Hints) precede the real one.
            if (status >= 100 && status < 200 && status != 101) {
                if (++interimAnswers_ > kMostInterimAnswers) {
                    finishWith(std::nullopt, {}, AnalyticsDeliveryIssue::unexpectedResponse);
                    return;
                }
                continue;
            }
            QMap<QByteArray, QByteArray> headers;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon <= 0) continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                auto it = headers.find(name);
                if (it == headers.end())
                    headers.insert(name, value);
                else
                    *it += ", " + value;
            }
            finishWith(status, headers, std::nullopt);
            return;
        }
    }
}

void AnalyticsHTTPExchange::fail(AnalyticsDeliveryIssue issue) {
    finishWith(std::nullopt, {}, issue);
}

void AnalyticsHTTPExchange::finishWith(std::optional<int> status, const QMap<QByteArray, QByteArray> &headers,
                                       std::optional<AnalyticsDeliveryIssue> issue) {
    if (done_) return;
    done_ = true;
    idle_->stop();
    total_->stop();
    const double seconds = static_cast<double>(elapsed_.nsecsElapsed()) / 1e9;
    AnalyticsAttempt attempt;
    if (!status) {
        attempt.delivery = AnalyticsDelivery::retry;
        attempt.issue = issue;
        attempt.diagnostic = HTTPRequestDiagnostic::make(std::nullopt, {}, seconds, QDateTime::currentDateTimeUtc());
    } else {
        auto header = [&headers](const QByteArray &name) -> std::optional<QByteArray> {
            const auto it = headers.constFind(name.toLower());
            if (it == headers.constEnd()) return std::nullopt;
            return *it;
        };
        attempt = classifyAnalyticsHTTPStatus(*status, header(QByteArrayLiteral("Retry-After")),
                                              QDateTime::currentDateTimeUtc());
        attempt.diagnostic = HTTPRequestDiagnostic::make(*status, header, seconds, QDateTime::currentDateTimeUtc());
    }
    // The rest of the answer is not wanted: the connection goes now.
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
    }
    promise_.addResult(attempt);
    promise_.finish();
    deleteLater();
}

} // namespace tessaron
