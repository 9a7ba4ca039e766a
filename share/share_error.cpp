#include "share/share_error.h"

#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {
namespace {

SharingUIKey keyOf(ShareError::Case which) {
    switch (which) {
    case ShareError::invalidFile:
        return SharingUIKey::error_invalidFile;
    case ShareError::changedFile:
        return SharingUIKey::error_changedFile;
    case ShareError::tooLarge:
        return SharingUIKey::error_tooLarge;
    case ShareError::unavailable:
        return SharingUIKey::error_unavailable;
    case ShareError::invalidRequest:
        return SharingUIKey::error_request;
    case ShareError::noNetwork:
        return SharingUIKey::error_noNetwork;
    case ShareError::cancelled:
        return SharingUIKey::stop_stopped;
    }
    return SharingUIKey::error_unavailable;
}

const char *nameOf(ShareError::Case which) {
    switch (which) {
    case ShareError::invalidFile:
        return "invalidFile";
    case ShareError::changedFile:
        return "changedFile";
    case ShareError::tooLarge:
        return "tooLarge";
    case ShareError::unavailable:
        return "unavailable";
    case ShareError::invalidRequest:
        return "invalidRequest";
    case ShareError::noNetwork:
        return "noNetwork";
    case ShareError::cancelled:
        return "cancelled";
    }
    return "unknown";
}

} // namespace

ShareError::ShareError(Case which)
    : Error(QStringLiteral("share"), static_cast<int>(which), QString::fromLatin1(nameOf(which))), which_(which) {}

std::optional<QString> ShareError::errorDescription() const {
    return L10n::sharing(keyOf(which_));
}

} // namespace tessaron
