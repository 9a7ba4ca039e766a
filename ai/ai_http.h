#pragma once

// Every AI request leaves through here: endpoints are HTTPS (plain HTTP only to
// the local machine) without credentials, query or fragment; each request runs
// on a network session of its own with no cookies, no cache and redirects
// returned instead of followed; reply bodies are read under an exact size cap
// with cancellation checked as the data arrives.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

namespace tessaron {

// Polled while a request runs; true cancels it with AICancelledError.
using AICancelCheck = std::function<bool()>;
// Called (on the exchange's own thread) whenever part of a reply arrives, so a
// caller's deadline can tell a slow answer from a stalled one.
using AIActivity = std::function<void()>;

inline constexpr qint64 kAIReplyLimit = 2'000'000;

struct AIHTTPRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    double timeoutSeconds = 60;
    // TLS name to verify when the URL names an address already resolved and checked.
    QString peerVerifyName;

    QByteArray header(const QByteArray &name) const;
    void setHeader(const QByteArray &name, const QByteArray &value);
};

// The parsed, trimmed URL, or AIError::invalidEndpoint.
QUrl validateAIEndpoint(const QString &base);

// The URL with path segments appended ("models", "chat/completions" ...).
QUrl appendingPath(const QUrl &url, const QString &path);

// The body of a 2xx reply of at most 2,000,000 bytes. The request's
// timeout bounds the wait for the reply and each silence within it, never a
// reply that keeps arriving. Status 400 or more throws AIHTTPFailure (its
// body read for a few seconds at most); 1xx, 3xx (a redirect is never
// followed) and non-HTTP
// replies throw AIError::modelUnavailable with the status text; a larger body
// (announced or sent) throws AIError::badResponse; transport failures throw a
// "network" Error; cancellation throws AICancelledError. Blocking: call it off
// the main thread.
QByteArray fetchAIResponse(const AIHTTPRequest &request, const AICancelCheck &cancel = {},
                           const AIActivity &activity = {});

// One bounded exchange without the status rules: the status (-1 when there is
// none) and, for a 2xx reply, the body. Throws for transport faults, size and
// cancellation as above. Used by the model lists.
struct AIHTTPReply {
    int status = -1;
    QByteArray body;
};
AIHTTPReply exchangeAIHTTP(const AIHTTPRequest &request, const AICancelCheck &cancel = {});

// A reply handed over while it arrives, on the exchange's own thread: `onHead`
// once the status and MIME type (lower-case, without parameters) are known,
// then `onData` for every chunk until the body ends or a callback returns
// false. A callback that throws ends the exchange and the exception is
// rethrown here. `idleSeconds` bounds each wait for a byte, `totalSeconds`
// the wait for the body to begin (both end it with a "network" time-out
// Error); a body that keeps arriving is never cut. A reply
// without an HTTP status reaches `onHead` with status -1. The body of a
// status of 400 or more ends after AIHTTPFailure::kBodySeconds, complete or
// not. Same session rules as above: no cookies, no cache, redirects never
// followed. Blocking.
struct AIHTTPStreamHead {
    int status = -1;
    QByteArray mimeType;
    qint64 contentLength = -1; // announced length, -1 when none
    QByteArray retryAfter;     // the Retry-After header, as sent
};
void streamAIHTTP(const AIHTTPRequest &request, const std::function<bool(const AIHTTPStreamHead &)> &onHead,
                  const std::function<bool(const QByteArray &)> &onData, const AICancelCheck &cancel,
                  double idleSeconds, double totalSeconds);

} // namespace tessaron
