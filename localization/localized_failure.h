#pragma once

#include "core/error.h"

#include <QString>

#include <exception>
#include <optional>

namespace tessaron {

struct LibraryLoadFailure;

class LocalizedText;

// Mixed into an error that carries its own user-facing sentence. A present
// description (even an empty one) is shown as it is.
class LocalizedError {
  public:
    virtual ~LocalizedError() = default;
    virtual std::optional<QString> errorDescription() const = 0;
};

// Domains of platform failures that describe() maps to short texts.
namespace ErrorDomain {
inline const QString file = QStringLiteral("file");       // core file helpers: errno or their own reasons
inline const QString posix = QStringLiteral("posix");     // a bare errno value
inline const QString json = QStringLiteral("json");       // core JSON decoding: malformed or unexpected content
inline const QString network = QStringLiteral("network"); // QNetworkReply::NetworkError
inline const QString media = QStringLiteral("media");     // audio/video libraries
inline const QString screenCapture = QStringLiteral("screen-capture");
inline const QString webView = QStringLiteral("web-view");
} // namespace ErrorDomain

// Platform failures as component errors of the domains above.
Error posixError(int errnoValue);
Error networkError(int qtNetworkError, const QString &message = {});

namespace LocalizedFailure {
// The sentence for a failure: its own description when it has one; else the
// feedback text of its domain and code; for any other failure the general
// one. No code or library message is shown (see failure_sentence.h).
QString description(const std::exception &error, const LocalizedText &strings);
// The sentence for a library that could not be loaded on first use: which
// one, and why ("The library libavformat.so.59 is damaged.").
QString libraryFailure(const LibraryLoadFailure &failure, const LocalizedText &strings);
} // namespace LocalizedFailure

} // namespace tessaron
