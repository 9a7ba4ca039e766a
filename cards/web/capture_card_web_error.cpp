#include "cards/web/capture_card_web_error.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <array>

namespace tessaron {

namespace {

constexpr std::array kNames = {"http",           "invalidURL", "unsupported", "tooLarge",  "unreadable",
                               "authentication", "timeout",    "network",     "redirects", "privateAddress"};

CaptureUIKey httpKey(int status) {
    switch (status) {
    case 403:
        return CaptureUIKey::card_webRestricted;
    case 404:
    case 410:
        return CaptureUIKey::card_webMissing;
    case 408:
    case 504:
        return CaptureUIKey::card_webTimeout;
    default:
        return CaptureUIKey::card_webUnavailable;
    }
}

} // namespace

CaptureCardWebError::CaptureCardWebError(Kind kind, int status)
    : Error(QStringLiteral("capture-card-web"), int(kind), QString::fromLatin1(kNames[std::size_t(kind) - 1])),
      status_(kind == http ? status : 0) {}

std::optional<QString> CaptureCardWebError::errorDescription() const {
    switch (kind()) {
    case http:
        return L10n::capture(httpKey(status_));
    case invalidURL:
        return L10n::capture(CaptureUIKey::card_webInvalidURL);
    case unsupported:
        return L10n::capture(CaptureUIKey::card_webUnsupported);
    case tooLarge:
        return L10n::capture(CaptureUIKey::card_webTooLarge);
    case unreadable:
        return L10n::capture(CaptureUIKey::card_webUnreadable);
    case authentication:
        return L10n::capture(CaptureUIKey::card_webAuthentication);
    case timeout:
        return L10n::capture(CaptureUIKey::card_webTimeout);
    case network:
        return L10n::capture(CaptureUIKey::card_webNetwork);
    case redirects:
        return L10n::capture(CaptureUIKey::card_webRedirects);
    case privateAddress:
        return L10n::capture(CaptureUIKey::card_webPrivateAddress);
    }
    return L10n::capture(CaptureUIKey::card_webUnavailable);
}

} // namespace tessaron
