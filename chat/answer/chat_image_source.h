#pragma once

// Images inside answers. Only two kinds of source load: an embedded `data:`
// image, at once, and an https address, after the user asked for it. Local
// paths, `file:` and plain http addresses are refused. Every size limit holds
// before the bytes are decoded. A remote host must be public: an address
// written as such is checked before any name lookup, a name is resolved and
// every address it has checked, and the request goes to the checked address.

#include "ai/ai_http.h"

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QString>
#include <QUrl>

#include <exception>

namespace tessaron {

struct ChatImageSource {
    enum class Kind { remote, embedded, unsupported };
    Kind kind = Kind::unsupported;
    QUrl url; // remote only

    static ChatImageSource classify(const QString &source);
};

// Why an image did not load; `blocked`: a remote host on a local or private network.
// `redirected`: the address sends elsewhere, which images never follow, so
// it never loads.
enum class ChatImageError { unsupported, invalid, tooLarge, requestFailed, timeout, blocked, redirected };

class ChatImageFailure : public std::exception {
  public:
    explicit ChatImageFailure(ChatImageError error) : error_(error) {}
    ChatImageError error() const { return error_; }
    const char *what() const noexcept override { return "chat image failure"; }

  private:
    ChatImageError error_;
};

struct ChatImageAsset {
    QByteArray png;   // the full, upright image
    QImage thumbnail; // at most 1200 pixels on its longest side
    int width = 0;    // of the full, upright image
    int height = 0;
    bool firstFrameOnly = false;

    // Throws ChatImageFailure; checks byte count, type and pixel counts before decoding.
    static ChatImageAsset fromData(const QByteArray &data);
};

inline constexpr qint64 kAnswerImageByteLimit = 8'000'000;
inline constexpr qint64 kAnswerImagePixelLimit = 16'000'000;
inline constexpr int kAnswerImageSideLimit = 16'384;

class ChatImageLoader {
  public:
    struct Options {
        double requestTimeoutSeconds = 15;  // each wait for the server
        double resourceTimeoutSeconds = 20; // the whole transfer
        bool allowLocalAddresses = false;   // tests talk to a loopback server
    };
    ChatImageLoader() = default;
    explicit ChatImageLoader(Options options) : options_(options) {}

    // Blocking: run it off the GUI thread. Throws ChatImageFailure or AICancelledError.
    ChatImageAsset load(const QString &source, const AICancelCheck &cancel = {}) const;
    QByteArray fetch(const QUrl &url, const AICancelCheck &cancel = {}) const;
    static QByteArray decodeDataURL(const QString &source);

  private:
    Options options_;
};

bool isPublicAddress(const QHostAddress &address);

// Links in answers open only for http and https.
bool isOpenableChatLink(const QUrl &url);

} // namespace tessaron
