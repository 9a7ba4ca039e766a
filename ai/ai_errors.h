#pragma once

// The errors every AI request can end with: configuration and reply faults,
// an HTTP status of 400 or more, an unusable reply, and cancellation.

#include "analytics/analytics_failure.h"
#include "core/error.h"
#include "localization/localized_failure.h"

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

// A reply with status 400 or more, read for what the provider said of it:
// its own message and code (OpenAI-compatible, Anthropic, Gemini and Ollama
// error bodies) and how long it asks to wait.
class AIHTTPFailure : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum class Cause { keyRefused, rateLimited, quotaExhausted, requestTooLong, serviceFailed, requestRefused };
    // The most of an error body that is read.
    static constexpr qsizetype kBodyLimit = 64 * 1024;

    explicit AIHTTPFailure(int status, const QByteArray &body = {}, const QByteArray &retryAfter = {});
    int status() const { return code(); }
    Cause cause() const { return cause_; }
    // The provider's own message: one line, trimmed, at most 300 characters.
    const QString &providerMessage() const { return message_; }
    // The wait the provider asked for (Retry-After, or Gemini's retry delay).
    std::optional<int> retryAfterSeconds() const { return retryAfter_; }
    // Whether the same request, sent again unchanged, can succeed.
    bool retryable() const { return cause_ == Cause::rateLimited || cause_ == Cause::serviceFailed; }
    // The service the key belongs to, named in the key's sentence.
    void setServiceName(const QString &name) { service_ = name; }
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("AIHTTPFailure"); }
    QString analyticsCaseName() const override { return QStringLiteral("status"); }
    int analyticsHTTPStatus() const override { return status(); }

  private:
    Cause cause_ = Cause::requestRefused;
    QString message_;
    QString service_;
    std::optional<int> retryAfter_;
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
