#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace tessaron {

// Where updates come from and the key that verifies their signatures, as the
// build writes them into the information dictionary.
struct UpdateConfiguration {
    static constexpr const char *feedURLKey = "TessaronUpdateFeedURL";
    static constexpr const char *publicKeyKey = "TessaronUpdatePublicKey";

    QUrl feed;
    QString publicKey; // Base64 as written, of a 32-byte key

    // None unless the feed is an https URL with a host and no user or
    // password, and the key decodes as standard Base64 to exactly 32 bytes.
    static std::optional<UpdateConfiguration> fromInfoDictionary(const QVariantMap &info);
};

} // namespace tessaron
