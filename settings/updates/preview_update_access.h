#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessaron {

// Access to the password-protected preview update feed of test builds: which
// URLs belong to it, the Basic credentials header and the owner-only
// credentials file "Corvane/preview-update-access.json".
namespace PreviewUpdateAccess {

struct Credentials {
    QString username;
    QString password;
};

// The preview update host of this build; empty when the build names none.
QString previewHost();

// https on the preview host (port 443 or none), no user or password, a path
// under "/updates/", no query or fragment. An empty host matches nothing.
bool isPreviewFeed(const QUrl &url, const QString &host = previewHost());

// "Basic " + Base64 of "user:password"; none for a user name of 1...256 or
// password of 1...1024 UTF-8 bytes outside those bounds, a ":" in the user
// name, or a control or format character in either.
std::optional<QString> basicHeader(const Credentials &credentials);

// Reads the credentials file (the default one when `path` is empty): a
// regular file of the current user, not a link, no group or other rights,
// 1 to 4096 bytes. Any failure gives none.
std::optional<QString> authorization(const QString &path = {});

} // namespace PreviewUpdateAccess

} // namespace tessaron
