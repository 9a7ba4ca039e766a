#pragma once

// Reads the article of a web page for a card: the address is checked, then
// the page is fetched directly through a proxy of its own that reaches public
// addresses only, without cookies, cache or credentials, following redirects
// one by one under the same checks, and converted to Markdown off the GUI
// thread. When that gives nothing readable, or at once for an address that
// routes inside a script-built page, the page is rendered off screen by the
// web article browser through a second proxy.

#include "knowledge/html/web_article_conversion.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <cstdint>
#include <memory>

class QByteArray;

namespace tessaron {

namespace CaptureCardWebReader {

enum class Phase { reading, rendering, extracting };

inline constexpr qsizetype kMaxBodyBytes = 4'000'000;
// What the proxy lets arrive for one page, counted as the bytes come: on
// one connection, the largest body with room for the response heads and
// the framing of TLS; for a rendered page, everything it loads (its
// scripts and style sheets: images, media and fonts are never loaded).
inline constexpr std::uint64_t kMaxReceivedBytes = std::uint64_t(kMaxBodyBytes) + 65'536;
inline constexpr std::uint64_t kMaxRenderedPageBytes = 16'000'000;
inline constexpr int kMaxRedirects = 5;

// The one check of a typed or stored web address: http or https, a public
// host, no credentials, no white space inside, at most 8,192 bytes after
// trimming. Returns the URL as parsed; throws CaptureCardWebError::invalidURL.
QUrl validatedURL(const QString &text);

struct Options {
    bool allowLoopback = false;
    std::chrono::milliseconds requestTimeout{15'000};  // silence while waiting for the server
    std::chrono::milliseconds resourceTimeout{25'000}; // one request as a whole
    std::chrono::milliseconds browserTimeout{18'000};  // the off-screen page load
    // The standard options; loopback only in the fixture mode of the tests.
    static Options standard();
};

// The outcome of a read: an article, or the error (CaptureCardWebError, or
// one passed through from the proxy start or the conversion).
using Completion = std::function<void(const WebArticle *article, std::exception_ptr error)>;

// One running read. Callbacks run on the thread that started it; after
// cancel() none runs.
class Read : public QObject {
  public:
    ~Read() override;
    void cancel();
    bool finished() const;

    struct State;

  private:
    friend std::shared_ptr<Read> read(const QString &, std::function<void(Phase)>, Completion, const Options &);
    Read();
    std::unique_ptr<State> state_;
};

// Starts reading `address`; `progress` hears the phases. Keep the handle: a
// released handle cancels its read.
std::shared_ptr<Read> read(const QString &address, std::function<void(Phase)> progress, Completion completion,
                           const Options &options = Options::standard());

// Decodes a body (charset of the Content-Type, UTF-8 by default) and builds
// the article; throws CaptureCardWebError (tooLarge, unreadable,
// authentication) or the conversion's error.
WebArticle article(const QByteArray &body, const QString &contentType, const QUrl &url);

} // namespace CaptureCardWebReader

} // namespace tessaron
