#pragma once

// What the review of yesterday keeps across launches: the accepted answer for
// one reviewed day under one AI configuration, with the bookkeeping of its
// automatic attempts. One small JSON file, bounded at 32,000 bytes.

#include "workspace/home/yesterday_review.h"

#include <optional>

namespace tessaron {

namespace platform {
class UserDefaults;
}

struct YesterdayReviewCache {
    static constexpr qint64 kMaximumBytes = 32000;
    // Earlier than every real date: no wait before an automatic attempt.
    static constexpr double kDistantPast = -63113904000.0;

    qint64 version = 1;
    ReferenceDate day = 0;
    QString configuration;
    QString fingerprint;
    std::optional<YesterdayReviewAnswer> answer;
    qint64 attempts = 0;
    ReferenceDate retryAfter = kDistantPast;
    bool stopped = false;
    bool failed = false;

    static YesterdayReviewCache fresh(const YesterdayReview &review, const QString &configuration);
    // None for a missing, unreadable, too large, malformed or foreign file.
    static std::optional<YesterdayReviewCache> load(const std::optional<QString> &path);
    // Throws the file error; a record over the bound is not written.
    void save(const std::optional<QString> &path) const;
    QByteArray encoded() const;
    // "Corvane/yesterday-review/current.json" in the application-support folder.
    static QString defaultPath();
    friend bool operator==(const YesterdayReviewCache &, const YesterdayReviewCache &) = default;
};

// The answer's own JSON form ("overview", "highlights" of "source" and "text").
QByteArray encodeYesterdayReviewAnswer(const YesterdayReviewAnswer &answer);

// SHA-256 hex of the AI settings a cached answer depends on: provider, base
// URL, model and the interface-language instruction.
QString recapConfiguration(const platform::UserDefaults &defaults);
QString recapConfiguration();

class AIKeyStore;

// The client of an automatic analysis. Its key read never shows a prompt:
// throws AIError(notConfigured) for a cloud provider without a key, and
// AIKeyStoreError(unavailable) while the keyring stays locked (the run waits).
AIClientSnapshot recapBackgroundClient(const platform::UserDefaults &defaults, AIKeyStore &keys);

// Whether material sent through this provider leaves the machine, so that an
// unattended run needs the user's consent to background AI: cloud providers,
// local agents (they talk to their own services) and an Ollama server whose
// address is not a loopback one.
bool recapSendsAway(AIProviderKind provider, const QString &endpoint);
// The endpoint `recapSendsAway` judges for the saved provider.
QString recapEndpoint(AIProviderKind provider, const platform::UserDefaults &defaults);

} // namespace tessaron
