#include "ai/ai_http.h"

#include "ai/ai_errors.h"
#include "core/leaf_pool.h"
#include "core/on_demand_libraries.h"
#include "core/on_demand_libraries_signals.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

namespace tessaron {

namespace {

struct Outcome {
    enum class Kind { complete, refusedStatus, tooLarge, cancelled, timedOut, transport };
    Kind kind = Kind::transport;
    int status = -1;
    QByteArray body;
    QByteArray retryAfter;
    int networkCode = 0;
    QString message;
};

// Runs on a thread of its own with its own event loop, so that callers on any
// thread (and tests serving on the same one) never re-enter theirs.
Outcome runExchange(const AIHTTPRequest &request, const std::atomic<bool> &cancelled, const AIActivity &activity) {
    Outcome outcome;
    QEventLoop loop;
    QNetworkAccessManager manager;
    manager.setCache(nullptr);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setAutoDeleteReplies(false);

    QNetworkRequest r(request.url);
    for (const auto &[name, value] : request.headers) r.setRawHeader(name, value);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!request.peerVerifyName.isEmpty()) r.setPeerVerifyName(request.peerVerifyName);

    std::unique_ptr<QNetworkReply> reply(request.body.isEmpty() && request.method == "GET"
                                             ? manager.get(r)
                                             : manager.sendCustomRequest(r, request.method, request.body));
    reply->setReadBufferSize(256 * 1024);
    bool decided = false, stopped = false, failing = false;
    // Bounds the wait for the reply and then each silence within it: a
    // slow local model that keeps sending is never cut off.
    QDeadlineTimer deadline(qint64(request.timeoutSeconds * 1000));

    auto stop = [&](Outcome::Kind kind) {
        if (stopped) return;
        stopped = true;
        outcome.kind = kind;
        reply->abort();
        loop.quit();
    };
    auto decide = [&] {
        if (decided || stopped) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        decided = true;
        outcome.status = status.toInt();
        // An error body is read (bounded) for what the provider says of it.
        if (outcome.status >= 400) {
            failing = true;
            outcome.retryAfter = reply->rawHeader("Retry-After");
            // Its status says enough: the body gets a few seconds of its own.
            if (deadline.remainingTime() > AIHTTPFailure::kBodySeconds * 1000)
                deadline = QDeadlineTimer(AIHTTPFailure::kBodySeconds * 1000);
            return;
        }
        if (outcome.status < 200 || outcome.status > 299) return stop(Outcome::Kind::refusedStatus);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kAIReplyLimit) stop(Outcome::Kind::tooLarge);
    };
    auto drain = [&] {
        decide();
        if (stopped || !decided) return;
        if (failing) {
            outcome.body += reply->read(AIHTTPFailure::kBodyLimit - outcome.body.size());
            if (outcome.body.size() >= AIHTTPFailure::kBodyLimit || cancelled.load())
                stop(Outcome::Kind::refusedStatus);
            return;
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kAIReplyLimit + 1 - outcome.body.size());
            if (outcome.body.size() + chunk.size() > kAIReplyLimit) return stop(Outcome::Kind::tooLarge);
            outcome.body += chunk;
            if (!chunk.isEmpty()) deadline = QDeadlineTimer(qint64(request.timeoutSeconds * 1000));
            if (activity && !chunk.isEmpty()) activity();
            if (cancelled.load()) return stop(Outcome::Kind::cancelled);
        }
    };
    connectSignalByName(reply.get(), SIGNAL(metaDataChanged()), &loop, decide);
    connectSignalByName(reply.get(), SIGNAL(readyRead()), &loop, drain);
    connectSignalByName(reply.get(), SIGNAL(finished()), &loop, [&] {
        if (stopped) return;
        drain();
        if (stopped) return;
        stopped = true;
        if (failing) {
            outcome.kind = Outcome::Kind::refusedStatus;
        } else if (decided) {
            outcome.kind = Outcome::Kind::complete;
        } else if (reply->error() != QNetworkReply::NoError) {
            outcome.kind = Outcome::Kind::transport;
            outcome.networkCode = reply->error();
            outcome.message = reply->errorString();
        } else {
            outcome.kind = Outcome::Kind::refusedStatus; // no HTTP status at all
            outcome.status = -1;
        }
        loop.quit();
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled.load())
            stop(Outcome::Kind::cancelled);
        else if (deadline.hasExpired())
            stop(failing ? Outcome::Kind::refusedStatus : Outcome::Kind::timedOut);
    });
    poll.start();
    if (!stopped) loop.exec();
    poll.stop();
    reply->disconnect();
    return outcome;
}

// Qt Network loads with the first exchange.
void needNetwork() {
    if (const auto failure = OnDemand::network()) throw OnDemandLibraryUnavailable(*failure);
}

Outcome perform(const AIHTTPRequest &request, const AICancelCheck &cancel, const AIActivity &activity = {}) {
    if (cancel && cancel()) throw AICancelledError();
    needNetwork();
    std::atomic<bool> cancelled{false};
    Outcome outcome;
    std::unique_ptr<QThread> thread(QThread::create([&] { outcome = runExchange(request, cancelled, activity); }));
    thread->start();
    const core::PoolWait lent; // a server may take minutes to answer
    while (!thread->wait(QDeadlineTimer(20)))
        if (cancel && !cancelled.load() && cancel()) cancelled.store(true);
    switch (outcome.kind) {
    case Outcome::Kind::cancelled:
        throw AICancelledError();
    case Outcome::Kind::tooLarge:
        throw AIError(AIError::badResponse);
    case Outcome::Kind::timedOut:
        throw AINetworkError(QNetworkReply::TimeoutError, QStringLiteral("timed out"));
    case Outcome::Kind::transport:
        throw AINetworkError(outcome.networkCode, outcome.message);
    default:
        break;
    }
    if (cancel && cancel()) throw AICancelledError();
    return outcome;
}

bool isLoopbackName(const QString &host) {
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("[::1]") ||
           host == QLatin1String("::1");
}

// The streamed exchange: same session as runExchange, the body handed to the
// callbacks as it arrives instead of collected.
struct StreamRun {
    const AIHTTPRequest &request;
    const std::function<bool(const AIHTTPStreamHead &)> &onHead;
    const std::function<bool(const QByteArray &)> &onData;
    double idleSeconds, totalSeconds;
    std::exception_ptr failure;
    Outcome::Kind kind = Outcome::Kind::transport;
    int networkCode = 0;
    QString message;
};

void runStream(StreamRun &run, const std::atomic<bool> &cancelled) {
    QEventLoop loop;
    QNetworkAccessManager manager;
    manager.setCache(nullptr);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setAutoDeleteReplies(false);
    QNetworkRequest r(run.request.url);
    for (const auto &[name, value] : run.request.headers) r.setRawHeader(name, value);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(run.request.body.isEmpty() && run.request.method == "GET"
                                             ? manager.get(r)
                                             : manager.sendCustomRequest(r, run.request.method, run.request.body));
    reply->setReadBufferSize(64 * 1024);
    bool headed = false, stopped = false, flowing = false;
    // A refusal's body is read for its words only a few seconds: its status
    // is in, and the answer must not wait on a body that never ends.
    std::optional<QDeadlineTimer> refusalBody;
    // The total bounds the wait for the reply to begin; once it flows only
    // a silence longer than the idle bound ends it.
    const QDeadlineTimer total(qint64(run.totalSeconds * 1000));
    QDeadlineTimer idle(qint64(run.idleSeconds * 1000));
    auto stop = [&](Outcome::Kind kind) {
        if (stopped) return;
        stopped = true;
        run.kind = kind;
        reply->abort();
        loop.quit();
    };
    auto guarded = [&](auto &&call) {
        try {
            if (!call()) stop(Outcome::Kind::complete);
        } catch (...) {
            run.failure = std::current_exception();
            stop(Outcome::Kind::complete);
        }
    };
    auto head = [&](bool final) {
        if (headed || stopped) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() && !final) return;
        headed = true;
        AIHTTPStreamHead h;
        h.status = status.isValid() ? status.toInt() : -1;
        h.mimeType =
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().split(';').value(0).trimmed().toLower();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) h.contentLength = length.toLongLong();
        h.retryAfter = reply->rawHeader("Retry-After");
        if (h.status >= 400) refusalBody = QDeadlineTimer(AIHTTPFailure::kBodySeconds * 1000);
        guarded([&] { return run.onHead(h); });
    };
    auto drain = [&] {
        head(false);
        idle = QDeadlineTimer(qint64(run.idleSeconds * 1000));
        while (headed && !stopped && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(64 * 1024);
            flowing = flowing || !chunk.isEmpty();
            if (cancelled.load()) return stop(Outcome::Kind::cancelled);
            guarded([&] { return run.onData(chunk); });
        }
    };
    connectSignalByName(reply.get(), SIGNAL(metaDataChanged()), &loop, [&] { head(false); });
    connectSignalByName(reply.get(), SIGNAL(readyRead()), &loop, drain);
    connectSignalByName(reply.get(), SIGNAL(finished()), &loop, [&] {
        if (stopped) return;
        const bool hadStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (!hadStatus && reply->error() != QNetworkReply::NoError) {
            stopped = true;
            run.kind = Outcome::Kind::transport;
            run.networkCode = reply->error();
            run.message = reply->errorString();
            loop.quit();
            return;
        }
        drain();
        head(true);
        if (stopped) return;
        stopped = true;
        run.kind = Outcome::Kind::complete;
        loop.quit();
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled.load())
            stop(Outcome::Kind::cancelled);
        else if (refusalBody && refusalBody->hasExpired())
            stop(Outcome::Kind::complete);
        else if ((!flowing && total.hasExpired()) || idle.hasExpired())
            stop(Outcome::Kind::timedOut);
    });
    poll.start();
    if (!stopped) loop.exec();
    poll.stop();
    reply->disconnect();
}

} // namespace

QByteArray AIHTTPRequest::header(const QByteArray &name) const {
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

void AIHTTPRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    for (auto &entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    headers.append({name, value});
}

QUrl validateAIEndpoint(const QString &base) {
    const QString trimmed = base.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid()) throw AIError(AIError::invalidEndpoint);
    if (url.host().isEmpty()) throw AIError(AIError::invalidEndpoint);
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment() ||
        trimmed.contains(QLatin1Char('@')))
        throw AIError(AIError::invalidEndpoint);
    // QUrl lower-cases the scheme; the rule compares it as written.
    const QString scheme = trimmed.section(QLatin1Char(':'), 0, 0);
    if (scheme == QLatin1String("https")) return url;
    if (scheme == QLatin1String("http") && isLoopbackName(url.host(QUrl::FullyEncoded))) return url;
    if (scheme == QLatin1String("http") && url.host() == QLatin1String("::1")) return url;
    throw AIError(AIError::invalidEndpoint);
}

QUrl appendingPath(const QUrl &url, const QString &path) {
    QUrl result = url;
    QString p = url.path();
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    result.setPath(p + path);
    return result;
}

AIHTTPReply exchangeAIHTTP(const AIHTTPRequest &request, const AICancelCheck &cancel) {
    const Outcome outcome = perform(request, cancel);
    return {outcome.status, outcome.kind == Outcome::Kind::complete ? outcome.body : QByteArray()};
}

QByteArray fetchAIResponse(const AIHTTPRequest &request, const AICancelCheck &cancel, const AIActivity &activity) {
    const Outcome outcome = perform(request, cancel, activity);
    if (outcome.kind == Outcome::Kind::refusedStatus) {
        if (outcome.status >= 400) throw AIHTTPFailure(outcome.status, outcome.body, outcome.retryAfter);
        throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::error_http, {QString::number(outcome.status)}));
    }
    return outcome.body;
}

void streamAIHTTP(const AIHTTPRequest &request, const std::function<bool(const AIHTTPStreamHead &)> &onHead,
                  const std::function<bool(const QByteArray &)> &onData, const AICancelCheck &cancel,
                  double idleSeconds, double totalSeconds) {
    if (cancel && cancel()) throw AICancelledError();
    needNetwork();
    std::atomic<bool> cancelled{false};
    StreamRun run{request, onHead, onData, idleSeconds, totalSeconds, {}, Outcome::Kind::transport, 0, {}};
    std::unique_ptr<QThread> thread(QThread::create([&] { runStream(run, cancelled); }));
    thread->start();
    const core::PoolWait lent;
    while (!thread->wait(QDeadlineTimer(20)))
        if (cancel && !cancelled.load() && cancel()) cancelled.store(true);
    if (run.failure) std::rethrow_exception(run.failure);
    switch (run.kind) {
    case Outcome::Kind::cancelled:
        throw AICancelledError();
    case Outcome::Kind::timedOut:
        throw AINetworkError(QNetworkReply::TimeoutError, QStringLiteral("timed out"));
    case Outcome::Kind::transport:
        throw AINetworkError(run.networkCode, run.message);
    default:
        break;
    }
}

} // namespace tessaron
