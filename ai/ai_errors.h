#pragma once

// The errors every AI request can end with: configuration and reply faults,
// an HTTP status of 400 or more, an unusable reply, and cancellation.

#include "analytics/analytics_failure.h"
#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tessaron {

class AIError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum Case { modelUnavailable = 1, notConfigured, badResponse, invalidEndpoint };
    explicit AIError(Case c, QString text = {});
    Case kind() const { return Case(code()); }
    // The already-localized message of `modelUnavailable`.
    const QString &text() const { return text_; }
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("AIError"); }
    QString analyticsCaseName() const override;

  private:
    QString text_;
};

// Retry-After as servers send it: a number of seconds, or an HTTP date in
// any of its three forms ("Fri, 01 Jan 2027 16:30:08 GMT", "Friday,
// 01-Jan-27 16:30:08 GMT", "Fri Jan  1 16:30:08 2027"), as the seconds
// from `now` (0 for a date gone by, at most a day).
std::optional<int> parseRetryAfter(const QByteArray &value, const QDateTime &now);
// An HTTP date in UTC; a two-digit year is read as the nearest such year
// not more than 50 years after `now`.
std::optional<QDateTime> parseHTTPDate(const QByteArray &value, const QDateTime &now);

// A reply with status 400 or more, read for what the provider said of it:
// its own message and code (OpenAI-compatible, Anthropic, Gemini and Ollama
// error bodies) and how long it asks to wait.
class AIHTTPFailure : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum class Cause {
        keyRefused,
        rateLimited,
        quotaExhausted,
        requestTooLong,
        serviceFailed,
        requestRefused,
        modelMissing,      // the service has no model of the name sent
        modelNotPermitted, // the key may not use the model
    };
    // The most of an error body that is read.
    static constexpr qsizetype kBodyLimit = 64 * 1024;
    // How long the body of a refusal may take once its status is in.
    static constexpr int kBodySeconds = 3;

    explicit AIHTTPFailure(int status, const QByteArray &body = {}, const QByteArray &retryAfter = {});
    int status() const { return code(); }
    Cause cause() const { return cause_; }
    // The provider's own message: one line, trimmed, at most 300 characters.
    const QString &providerMessage() const { return message_; }
    // The wait the provider asked for (Retry-After, or Gemini's retry delay).
    std::optional<int> retryAfterSeconds() const { return retryAfter_; }
    // Whether the same request, sent again unchanged, can succeed.
    bool retryable() const { return cause_ == Cause::rateLimited || cause_ == Cause::serviceFailed; }
    // The service and model the request went to, named in the sentence; a
    // keyless service (the local Ollama server) is never told of a key.
    void setServiceName(const QString &name) { service_ = name; }
    void setModelName(const QString &model) { model_ = model.trimmed(); }
    void setKeyless(bool keyless) { keyless_ = keyless; }
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("AIHTTPFailure"); }
    QString analyticsCaseName() const override { return QStringLiteral("status"); }
    int analyticsHTTPStatus() const override { return status(); }

  private:
    Cause cause_ = Cause::requestRefused;
    QString message_;
    QString service_;
    QString model_;
    bool keyless_ = false;
    std::optional<int> retryAfter_;
};

// An error event inside a streamed answer (Anthropic's "error" event, an
// OpenAI-style or Gemini "error" member, Ollama's "error" line): told with the
// provider's words, as a refusal of the same kind would be.
class AIStreamError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    explicit AIStreamError(const QJsonObject &event);
    // The kind the event's code or words give; requestRefused when they name none.
    AIHTTPFailure::Cause cause() const { return cause_; }
    const QString &providerMessage() const { return message_; }
    void setServiceName(const QString &name) { service_ = name; }
    void setModelName(const QString &model) { model_ = model.trimmed(); }
    void setKeyless(bool keyless) { keyless_ = keyless; }
    std::optional<QString> errorDescription() const override;
    // Counted as before it carried the provider's words: the model became unavailable.
    QString analyticsTypeName() const override { return QStringLiteral("AIError"); }
    QString analyticsCaseName() const override { return QStringLiteral("modelUnavailable"); }

  private:
    AIHTTPFailure::Cause cause_ = AIHTTPFailure::Cause::requestRefused;
    QString message_;
    QString service_;
    QString model_;
    bool keyless_ = false;
};

// A reply that arrived but is no complete answer.
class AIResponseError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum class Reason { incomplete = 1, refused, interrupted };
    AIResponseError(Reason reason, QString partialText);
    // An answer that Tessaron itself ended at the size it keeps: the same
    // incomplete reply, told as ours rather than the model's limit.
    static AIResponseError cutAtOwnLimit(QString partialText);
    // A streamed answer whose connection ended before the model finished it.
    static AIResponseError cutInTransit(QString partialText);
    Reason reason() const { return Reason(code()); }
    const QString &partialText() const { return partial_; }
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("AIResponseError"); }
    QString analyticsCaseName() const override;

  private:
    QString partial_;
    bool ownLimit_ = false;
    bool cutInTransit_ = false;
};

// The transport of a request failed (domain "network", Qt's network error
// code): told as a sentence of its own, without the code.
class AINetworkError : public Error, public LocalizedError {
  public:
    AINetworkError(int code, QString message);
    std::optional<QString> errorDescription() const override;
};

// The caller cancelled the request (domain "cancelled", as every task cancellation).
class AICancelledError : public Error {
  public:
    AICancelledError() : Error(QStringLiteral("cancelled"), 0, QStringLiteral("cancelled")) {}
};

} // namespace tessaron
