#include "localization/localized_failure.h"

#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "localization/localized_text.h"

#include "core/on_demand_libraries.h"

#include <QNetworkReply>
#include <QUnhandledException>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tessaron {

namespace {

const QString kTable = QStringLiteral("FeedbackUI");

QString feedbackKey(const char *name) {
    return QStringLiteral("feedback.system.") + QLatin1String(name);
}

// errno values, shared by the bare POSIX domain and the file helpers.
const char *posixKey(qint64 code) {
    switch (code) {
    case EPERM:
    case EACCES:
        return "permission";
    case EROFS:
        return "readOnly";
    case ENOENT:
    case ENOTDIR:
        return "missing";
    case ENOSPC:
    case EDQUOT:
        return "diskFull";
    case EEXIST:
    case ENOTEMPTY:
        return "exists";
    case ENAMETOOLONG:
        return "nameTooLong";
    case EFBIG:
        return "tooLarge";
    case ECANCELED:
        return "cancelled";
    default:
        return nullptr;
    }
}

// The file helpers' own reasons (negative codes).
const char *fileReasonKey(qint64 code) {
    switch (code) {
    case -1: // a symbolic link, never followed
    case -3: // not a regular file
        return "notRegular";
    case -2:
        return "tooLarge";
    case -4:
        return "missing";
    default:
        return nullptr;
    }
}

const char *networkKey(qint64 code) {
    switch (code) {
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::RemoteHostClosedError:
        return "offline";
    case QNetworkReply::TimeoutError:
        return "timeout";
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
        return "connection";
    case QNetworkReply::SslHandshakeFailedError:
        return "secureConnection";
    case QNetworkReply::OperationCanceledError:
        return "cancelled";
    default:
        return nullptr;
    }
}

// The key for a domain and code; "failure" for anything else.
const char *keyFor(const QString &domain, qint64 code) {
    if (domain == ErrorDomain::posix) return posixKey(code) ? posixKey(code) : "failure";
    if (domain == ErrorDomain::file) {
        if (const char *own = fileReasonKey(code)) return own;
        return posixKey(code) ? posixKey(code) : "failure";
    }
    if (domain == ErrorDomain::network) return networkKey(code) ? networkKey(code) : "failure";
    if (domain == ErrorDomain::json) return "corrupt"; // a file whose content cannot be decoded
    // The media libraries report a failed write by the system's own code, negated.
    if (domain == ErrorDomain::media && code < 0 && posixKey(-code)) return posixKey(-code);
    if (domain == QLatin1String("cancelled") || domain == QLatin1String("cancellation")) return "cancelled";
    if (domain == QLatin1String("TextRecognition.CRImageReaderError")) return "corrupt";
    if (domain == QLatin1String("TextRecognition")) return code == 2 || code == 3 ? "recognitionData" : "failure";
    return "failure";
}

bool endsSentence(QChar c) {
    return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
}

bool isWide(QChar c) {
    return c.unicode() >= 0x2E80;
}

} // namespace

Error posixError(int errnoValue) {
    return Error(ErrorDomain::posix, errnoValue, QString::fromLocal8Bit(std::strerror(errnoValue)));
}

Error networkError(int qtNetworkError, const QString &message) {
    return Error(ErrorDomain::network, qtNetworkError, message);
}

QString LocalizedFailure::description(const std::exception &error, const LocalizedText &strings) {
    // Work run by QtConcurrent hands its failures on wrapped: the sentence is the original's.
    if (const auto *wrapped = dynamic_cast<const QUnhandledException *>(&error); wrapped && wrapped->exception()) {
        try {
            std::rethrow_exception(wrapped->exception());
        } catch (const std::exception &original) {
            return description(original, strings);
        } catch (...) {
            return strings.text(feedbackKey("failure"), kTable); // not an exception of ours
        }
    }
    if (const auto *localized = dynamic_cast<const LocalizedError *>(&error)) {
        if (const std::optional<QString> own = localized->errorDescription()) return *own;
    }
    if (const auto *library = dynamic_cast<const OnDemandLibraryUnavailable *>(&error))
        return libraryFailure(library->failure(), strings);
    QString domain;
    qint64 code = 0;
    if (const auto *component = dynamic_cast<const Error *>(&error)) {
        domain = component->domain();
        code = component->code();
    } else if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
        const std::error_category &category = system->code().category();
        if (category == std::generic_category() || category == std::system_category()) domain = ErrorDomain::posix;
        code = system->code().value();
    } else {
        // A library's own message is English and technical: the user reads
        // the general sentence instead.
        return strings.text(feedbackKey("failure"), kTable);
    }
    return strings.text(feedbackKey(keyFor(domain, code)), kTable);
}

QString LocalizedFailure::libraryFailure(const LibraryLoadFailure &failure, const LocalizedText &strings) {
    const char *key = "library.damaged";
    switch (failure.reason) {
    case LibraryLoadFailure::Reason::missing:
        key = "library.missing";
        break;
    case LibraryLoadFailure::Reason::damaged:
        break;
    case LibraryLoadFailure::Reason::mismatched:
        key = "library.mismatched";
        break;
    case LibraryLoadFailure::Reason::unreadable:
        key = "library.unreadable";
        break;
    }
    return formatLocalized(strings.text(QStringLiteral("feedback.") + QLatin1String(key), kTable),
                           {QString::fromStdString(failure.library)});
}

QString LocalizedFailure::technicalDetail(const std::exception &error) {
    if (const auto *component = dynamic_cast<const Error *>(&error))
        return component->domain() + QStringLiteral(": ") + QString::number(component->code());
    if (const auto *system = dynamic_cast<const std::system_error *>(&error))
        return QStringLiteral("posix: ") + QString::number(system->code().value());
    return {};
}

QString LocalizedFailure::joined(const QString &lead, const QString &sentence) {
    if (lead.isEmpty()) return sentence;
    if (sentence.isEmpty()) return lead;
    const QChar last = lead.back();
    // A lead that already ends with a separator ("...: ", "：", "。") runs on;
    // one that ends a Latin sentence gets a space; a bare title a colon.
    if (last.isSpace() || last == QChar(0xFF1A) || last == QChar(0x3002) || last == QChar(0xFF01) ||
        last == QChar(0xFF1F))
        return lead + sentence;
    if (endsSentence(last)) return lead + QLatin1Char(' ') + sentence;
    if (last == QLatin1Char(':')) return lead + QLatin1Char(' ') + sentence;
    if (isWide(last)) return lead + QChar(0xFF1A) + sentence;
    return lead + QStringLiteral(": ") + sentence;
}

QString L10n::describe(const QString &lead, const std::exception &error) {
    return LocalizedFailure::joined(lead, L10n::describe(error));
}

QString L10n::libraryFailure(const LibraryLoadFailure &failure) {
    return LocalizedFailure::libraryFailure(failure, L10n::strings());
}

} // namespace tessaron
