#include "chat/answer/chat_image_source.h"

#include "imaging/image_encoding.h"
#include "ai/ai_errors.h"
#include "chat/attachments/chat_image_input.h"
#include "core/on_demand_libraries.h"

#include <QBuffer>
#include <QHostInfo>
#include <QNetworkReply>

namespace tessaron {

namespace {

constexpr qint64 kSourceLimit = 8'192;
constexpr qint64 kDataURLLimit = 10'666'796;
constexpr qint64 kPNGLimit = 24'000'000;
constexpr int kThumbnailSide = 1'200;

bool inSubnet(const QHostAddress &address, const char *subnet) {
    return address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(subnet)));
}

void checkCancel(const AICancelCheck &cancel) {
    if (cancel && cancel()) throw AICancelledError();
}

// The one address a request goes to: a written address as it stands, a name
// through one lookup whose every answer is public.
QHostAddress checkedAddress(const QString &host, bool allowLocal) {
    QHostAddress literal;
    if (literal.setAddress(host)) {
        if (!allowLocal && !isPublicAddress(literal)) throw ChatImageFailure(ChatImageError::blocked);
        return literal;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw ChatImageFailure(ChatImageError::requestFailed);
    if (!allowLocal)
        for (const QHostAddress &a : info.addresses())
            if (!isPublicAddress(a)) throw ChatImageFailure(ChatImageError::blocked);
    return info.addresses().first();
}

} // namespace

ChatImageSource ChatImageSource::classify(const QString &source) {
    ChatImageSource result;
    if (source.left(5).compare(QLatin1String("data:"), Qt::CaseInsensitive) == 0) {
        result.kind = Kind::embedded;
        return result;
    }
    if (source.toUtf8().size() > kSourceLimit || source.contains(QLatin1Char('\n')) ||
        source.contains(QLatin1Char('\r')))
        return result;
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userName().isEmpty() || !url.password().isEmpty())
        return result;
    result.kind = Kind::remote;
    result.url = url;
    return result;
}

ChatImageAsset ChatImageAsset::fromData(const QByteArray &data) {
    if (data.isEmpty() || data.size() > kAnswerImageByteLimit) throw ChatImageFailure(ChatImageError::tooLarge);
    const QString container = chatImageContainer(data);
    if (container.isEmpty()) throw ChatImageFailure(ChatImageError::invalid);
    if (container == QLatin1String("tiff") || container == QLatin1String("bmp"))
        throw ChatImageFailure(ChatImageError::unsupported);
    // Pixel counts come from the header; nothing is decoded past a limit.
    const QSize size = chatImagePixelSize(data);
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) throw ChatImageFailure(ChatImageError::invalid);
    if (size.width() > kAnswerImageSideLimit || size.height() > kAnswerImageSideLimit ||
        qint64(size.width()) * size.height() > kAnswerImagePixelLimit)
        throw ChatImageFailure(ChatImageError::tooLarge);
    ChatImageAsset asset;
    const QImage full = decodeChatImage(data, &asset.firstFrameOnly);
    if (full.isNull()) throw ChatImageFailure(ChatImageError::invalid);
    asset.png = encodePNG(full);
    if (asset.png.isEmpty()) throw ChatImageFailure(ChatImageError::invalid);
    if (asset.png.size() > kPNGLimit) throw ChatImageFailure(ChatImageError::tooLarge);
    asset.width = full.width();
    asset.height = full.height();
    asset.thumbnail = std::max(full.width(), full.height()) > kThumbnailSide
                          ? full.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                          : full;
    return asset;
}

QByteArray ChatImageLoader::decodeDataURL(const QString &source) {
    if (source.toUtf8().size() > kDataURLLimit) throw ChatImageFailure(ChatImageError::tooLarge);
    const qsizetype comma = source.indexOf(QLatin1Char(','));
    if (comma < 0) throw ChatImageFailure(ChatImageError::invalid);
    const QString header = source.left(comma).toLower();
    static const char *const types[] = {"png", "jpeg", "jpg", "gif", "webp", "heic", "heif"};
    bool known = false;
    for (const char *type : types)
        known = known || header == QStringLiteral("data:image/") + QLatin1String(type) + QStringLiteral(";base64");
    if (!known) throw ChatImageFailure(ChatImageError::unsupported);
    const auto decoded =
        QByteArray::fromBase64Encoding(source.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) throw ChatImageFailure(ChatImageError::invalid);
    if (decoded.decoded.size() > kAnswerImageByteLimit) throw ChatImageFailure(ChatImageError::tooLarge);
    return decoded.decoded;
}

QByteArray ChatImageLoader::fetch(const QUrl &url, const AICancelCheck &cancel) const {
    checkCancel(cancel);
    // Qt Network loads with the first remote picture.
    if (const auto failure = OnDemand::network()) throw OnDemandLibraryUnavailable(*failure);
    const QHostAddress address = checkedAddress(url.host(), options_.allowLocalAddresses);
    checkCancel(cancel);
    QUrl direct = url;
    direct.setHost(address.toString());
    AIHTTPRequest request;
    request.url = direct;
    request.setHeader("Host", url.port() > 0 ? (url.host() + QLatin1Char(':') + QString::number(url.port())).toUtf8()
                                             : url.host().toUtf8());
    request.setHeader("Accept", "image/png,image/jpeg,image/webp,image/gif,image/heic,image/heif");
    request.peerVerifyName = url.host();
    QByteArray body;
    try {
        streamAIHTTP(
            request,
            [&](const AIHTTPStreamHead &head) {
                // A refused redirect arrives here as its 3xx status.
                if (head.status >= 300 && head.status <= 399) throw ChatImageFailure(ChatImageError::redirected);
                if (head.status != 200) throw ChatImageFailure(ChatImageError::requestFailed);
                if (head.contentLength > kAnswerImageByteLimit) throw ChatImageFailure(ChatImageError::tooLarge);
                if (head.contentLength > 0) body.reserve(head.contentLength);
                return true;
            },
            [&](const QByteArray &chunk) {
                if (body.size() + chunk.size() > kAnswerImageByteLimit)
                    throw ChatImageFailure(ChatImageError::tooLarge);
                body += chunk;
                return true;
            },
            cancel, options_.requestTimeoutSeconds, options_.resourceTimeoutSeconds);
    } catch (const AINetworkError &e) {
        throw ChatImageFailure(e.code() == QNetworkReply::TimeoutError ? ChatImageError::timeout
                                                                       : ChatImageError::requestFailed);
    }
    return body;
}

ChatImageAsset ChatImageLoader::load(const QString &source, const AICancelCheck &cancel) const {
    checkCancel(cancel);
    const ChatImageSource kind = ChatImageSource::classify(source);
    QByteArray bytes;
    switch (kind.kind) {
    case ChatImageSource::Kind::remote:
        bytes = fetch(kind.url, cancel);
        break;
    case ChatImageSource::Kind::embedded:
        bytes = decodeDataURL(source);
        break;
    case ChatImageSource::Kind::unsupported:
        throw ChatImageFailure(ChatImageError::unsupported);
    }
    checkCancel(cancel);
    ChatImageAsset asset = ChatImageAsset::fromData(bytes);
    checkCancel(cancel);
    return asset;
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

bool isOpenableChatLink(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace tessaron
