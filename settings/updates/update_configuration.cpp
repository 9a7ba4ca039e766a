#include "settings/updates/update_configuration.h"

#include <QByteArray>

namespace tessaron {

std::optional<UpdateConfiguration> UpdateConfiguration::fromInfoDictionary(const QVariantMap &info) {
    if (info.isEmpty()) return std::nullopt;
    const QVariant feedValue = info.value(QString::fromLatin1(feedURLKey));
    const QVariant keyValue = info.value(QString::fromLatin1(publicKeyKey));
    if (feedValue.typeId() != QMetaType::QString || keyValue.typeId() != QMetaType::QString) return std::nullopt;

    const QUrl feed(feedValue.toString(), QUrl::StrictMode);
    if (!feed.isValid() || feed.scheme() != QLatin1String("https") || feed.host().isEmpty()) return std::nullopt;
    if (!feed.userName().isEmpty() || !feed.password().isEmpty()) return std::nullopt;

    const QString key = keyValue.toString();
    const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32 || key.toLatin1() != decoded.decoded.toBase64()) return std::nullopt;
    return UpdateConfiguration{feed, key};
}

} // namespace tessaron
