#include "localization/localized_failure.h"

#include "localization/localized_text.h"

#include <QNetworkReply>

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
    case ENOENT:
        return "missing";
    case ENOSPC:
        return "diskFull";
    case EEXIST:
        return "exists";
    case ECANCELED:
        return "cancelled";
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

// The key for a domain and code; "failure" for other codes of a known domain;
// null for an unknown domain.
const char *keyFor(const QString &domain, qint64 code) {
    if (domain == ErrorDomain::posix) return posixKey(code) ? posixKey(code) : "failure";
    if (domain == ErrorDomain::file) {
        if (code == -4) return "missing"; // the file helpers' own "missing" reason
        return posixKey(code) ? posixKey(code) : "failure";
    }
    if (domain == ErrorDomain::network) return networkKey(code) ? networkKey(code) : "failure";
    if (domain == ErrorDomain::json) return "corrupt"; // a file whose content cannot be decoded
    if (domain == ErrorDomain::media || domain == ErrorDomain::screenCapture || domain == ErrorDomain::webView)
        return "failure";
    return nullptr;
}

QString withSuffix(const QString &text, const QString &domain, qint64 code) {
    return text + QStringLiteral(" (") + domain + QStringLiteral(": ") + QString::number(code) + QLatin1Char(')');
}

} // namespace

Error posixError(int errnoValue) {
    return Error(ErrorDomain::posix, errnoValue, QString::fromLocal8Bit(std::strerror(errnoValue)));
}

Error networkError(int qtNetworkError, const QString &message) {
    return Error(ErrorDomain::network, qtNetworkError, message);
}

QString LocalizedFailure::description(const std::exception &error, const LocalizedText &strings) {
    if (const auto *localized = dynamic_cast<const LocalizedError *>(&error)) {
        if (const std::optional<QString> own = localized->errorDescription()) return *own;
    }
    QString domain;
    qint64 code = 0;
    QString own;
    if (const auto *component = dynamic_cast<const Error *>(&error)) {
        domain = component->domain();
        code = component->code();
        own = component->message();
    } else if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
        const std::error_category &category = system->code().category();
        if (category == std::generic_category() || category == std::system_category()) domain = ErrorDomain::posix;
        code = system->code().value();
        own = QString::fromLocal8Bit(system->what());
    } else {
        return QString::fromLocal8Bit(error.what());
    }
    const char *key = keyFor(domain, code);
    if (!key) return own;
    return withSuffix(strings.text(feedbackKey(key), kTable), domain, code);
}

} // namespace tessaron
