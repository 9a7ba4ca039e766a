#include "chat/answer/chat_image_source.h"

#include "ai/ai_errors.h"
#include "ai/ai_http.h"
#include "chat/attachments/chat_image_input.h"
#include "core/files.h"

#include <QHostInfo>

namespace tessaron {

namespace {

constexpr qint64 kImageLimit = 20'000'000;

bool inSubnet(const QHostAddress &address, const char *subnet) {
    return address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(subnet)));
}

} // namespace

ChatImageSourceKind chatImageSourceKind(const QString &source) {
    if (source.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return ChatImageSourceKind::inlineData;
    const QUrl url(source);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return ChatImageSourceKind::remote;
    if (scheme == QLatin1String("file") || (scheme.isEmpty() && source.startsWith(QLatin1Char('/'))))
        return ChatImageSourceKind::localFile;
    return ChatImageSourceKind::unsupported;
}

bool isPublicAddress(const QHostAddress &input) {
    bool mapped = false;
    const quint32 v4 = input.toIPv4Address(&mapped);
    const QHostAddress address = mapped ? QHostAddress(v4) : input;
    if (address.isNull() || address.isLoopback() || address.isMulticast() || address.isBroadcast() ||
        address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
        address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return false;
    static const char *const refused[] = {
        "0.0.0.0/8",     "10.0.0.0/8",   "100.64.0.0/10",  "127.0.0.0/8",   "169.254.0.0/16",   "172.16.0.0/12",
        "192.0.0.0/24",  "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24",  "203.0.113.0/24",
        "224.0.0.0/4",   "240.0.0.0/4",  "::/128",         "::1/128",       "64:ff9b::/96",     "100::/64",
        "2001:db8::/32", "fc00::/7",     "fe80::/10",      "ff00::/8",      "fd00:ec2::254/128"};
    for (const char *subnet : refused)
        if (inSubnet(address, subnet)) return false;
    return true;
}

QImage loadImmediateChatImage(const QString &source) {
    QByteArray bytes;
    if (chatImageSourceKind(source) == ChatImageSourceKind::inlineData) {
        const qsizetype comma = source.indexOf(QLatin1Char(','));
        if (comma < 0 || source.size() > kImageLimit * 2) return {};
        const QString header = source.left(comma);
        const QByteArray payload = source.mid(comma + 1).toLatin1();
        bytes = header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)
                    ? QByteArray::fromBase64(payload)
                    : QByteArray::fromPercentEncoding(payload);
    } else if (chatImageSourceKind(source) == ChatImageSourceKind::localFile) {
        const QString path = source.startsWith(QLatin1Char('/')) ? source : QUrl(source).toLocalFile();
        try {
            bytes = core::readFileLimited(path, kImageLimit);
        } catch (...) {
            return {};
        }
    } else {
        return {};
    }
    return decodeChatImage(bytes);
}

QImage fetchRemoteChatImage(const QUrl &url, const std::function<bool()> &cancel) {
    if (!isOpenableChatLink(url) || url.host().isEmpty()) throw AIError(AIError::invalidEndpoint);
    const QHostInfo info = QHostInfo::fromName(url.host());
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) throw AIError(AIError::invalidEndpoint);
    // Every address the name has must be public, so a second lookup cannot move it inside.
    for (const QHostAddress &a : info.addresses())
        if (!isPublicAddress(a)) throw AIError(AIError::invalidEndpoint);
    const QHostAddress address = info.addresses().first();
    QUrl direct = url;
    direct.setHost(address.toString());
    AIHTTPRequest request;
    request.url = direct;
    request.timeoutSeconds = 30;
    request.setHeader("Host", url.port() > 0 ? (url.host() + QLatin1Char(':') + QString::number(url.port())).toUtf8()
                                             : url.host().toUtf8());
    request.peerVerifyName = url.host();
    const QByteArray body = fetchAIResponse(request, cancel);
    const QImage image = decodeChatImage(body);
    if (image.isNull()) throw AIError(AIError::badResponse);
    return image;
}

bool isOpenableChatLink(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace tessaron
