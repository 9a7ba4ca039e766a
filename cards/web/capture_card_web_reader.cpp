#include "cards/web/capture_card_web_reader.h"

#include "cards/web/capture_card_web_browser.h"
#include "cards/web/capture_card_web_error.h"
#include "cards/web/capture_card_web_fixture.h"
#include "cards/web/proxy/public_address_policy.h"
#include "cards/web/proxy/public_web_proxy.h"
#include "core/on_demand_libraries.h"
#include "core/on_demand_libraries_signals.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace tessaron {

namespace CaptureCardWebFixture {
namespace {
std::atomic<bool> fixtureOn{false};
}
bool active() {
    return fixtureOn.load();
}
void enableForTests(bool on) {
    fixtureOn = on;
}
} // namespace CaptureCardWebFixture

namespace CaptureCardWebReader {

namespace {

[[noreturn]] void refuse(CaptureCardWebError::Kind kind, int status = 0) {
    throw CaptureCardWebError(kind, status);
}

struct ContentType {
    QString mime; // lower case
    QString charset;
};

ContentType parseContentType(const QString &header) {
    ContentType type;
    const QStringList parts = header.split(u';');
    type.mime = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        const qsizetype equals = part.indexOf(u'=');
        if (equals <= 0 || part.left(equals).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) value = value.mid(1, value.size() - 2);
        type.charset = value;
    }
    return type;
}

bool acceptedMime(const QString &mime) {
    return mime == QLatin1String("text/html") || mime == QLatin1String("application/xhtml+xml") ||
           mime == QLatin1String("text/plain");
}

bool isUnreadable(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureCardWebError &e) {
        return e.kind() == CaptureCardWebError::unreadable;
    } catch (...) {
        return false;
    }
}

// "#/route" and "#!/route" address a view that only the page's scripts build.
bool isScriptRoute(const QUrl &url) {
    const QString fragment = url.fragment(QUrl::FullyDecoded);
    return fragment.startsWith(u'/') || fragment.startsWith(QLatin1String("!/"));
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

Options Options::standard() {
    Options options;
    options.allowLoopback = CaptureCardWebFixture::active();
    return options;
}

QUrl validatedURL(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.toUtf8().size() > 8192) refuse(CaptureCardWebError::invalidURL);
    for (const QChar c : trimmed)
        if (c.isSpace()) refuse(CaptureCardWebError::invalidURL);
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid()) refuse(CaptureCardWebError::invalidURL);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) refuse(CaptureCardWebError::invalidURL);
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty()) refuse(CaptureCardWebError::invalidURL);
    if (!PublicAddressPolicy::allowsHost(host, CaptureCardWebFixture::active()))
        refuse(CaptureCardWebError::privateAddress);
    if (!url.userName().isEmpty() || !url.password().isEmpty()) refuse(CaptureCardWebError::invalidURL);
    return url;
}

WebArticle article(const QByteArray &body, const QString &contentType, const QUrl &url) {
    if (body.size() > kMaxBodyBytes) refuse(CaptureCardWebError::tooLarge);
    const ContentType type = parseContentType(contentType);
    QStringDecoder decoder = type.charset.isEmpty() ? QStringDecoder(QStringDecoder::Utf8)
                                                    : QStringDecoder(type.charset.toLatin1().constData());
    if (!decoder.isValid()) refuse(CaptureCardWebError::unreadable);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) refuse(CaptureCardWebError::unreadable);
    if (text.contains(QChar(0))) refuse(CaptureCardWebError::unreadable);
    const WebArticle result = type.mime == QLatin1String("text/plain")
                                  ? WebArticle::make(url.host(), text, url, std::nullopt, false, false)
                                  : WebArticleConversion::convert(text, url);
    if (result.requiresAuthentication) refuse(CaptureCardWebError::authentication);
    if (!result.isReadable()) refuse(CaptureCardWebError::unreadable);
    return result;
}

// The direct fetch of one read. Lives on the thread that started the read;
// the network manager does its I/O on its own thread, decoding runs on the
// pool.
struct Read::State {
    Read *owner = nullptr;
    Options options;
    std::function<void(Phase)> progress;
    Completion completion;
    std::unique_ptr<PublicWebProxy> proxy;
    std::shared_ptr<const std::atomic<bool>> overLimit; // the proxy's, also once it is gone
    std::unique_ptr<CaptureCardWebBrowser> browser;
    QUrl start;             // the validated address; the browser never gets a redirect target
    bool rendering = false; // the read has turned to the browser
    QNetworkAccessManager *manager = nullptr;
    QPointer<QNetworkReply> reply;
    QTimer idle, total;
    QUrl current;
    int redirects = 0;
    bool headDone = false;
    bool timedOut = false;
    bool ended = false;
    QString contentType;
    QByteArray body;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    void begin(const QString &address) {
        QUrl url;
        try {
            url = validatedURL(address);
            start = url;
            report(Phase::reading);
            if (isScriptRoute(url)) return render();
            // Qt Network loads with the first direct read.
            if (const auto failure = OnDemand::network()) throw OnDemandLibraryUnavailable(*failure);
            PublicWebProxy::Options proxyOptions;
            proxyOptions.allowLoopback = options.allowLoopback;
            proxyOptions.channelByteLimit = kMaxReceivedBytes;
            proxy = PublicWebProxy::start(proxyOptions);
        } catch (...) {
            return fail(std::current_exception());
        }
        overLimit = proxy->overLimit();
        manager = new QNetworkAccessManager(owner);
        manager->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxy->port(),
                                        QString::fromStdString(proxy->user()),
                                        QString::fromStdString(proxy->password())));
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager->setStrictTransportSecurityEnabled(false);
        // No credentials are ever supplied: a challenge ends as a 401 answer.
        idle.setSingleShot(true);
        total.setSingleShot(true);
        QObject::connect(&idle, &QTimer::timeout, owner, [this] { timeOut(); });
        QObject::connect(&total, &QTimer::timeout, owner, [this] { timeOut(); });
        current = url;
        request();
    }

    void report(Phase phase) {
        if (progress) progress(phase);
    }

    void request() {
        QNetworkRequest request(current);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Accept", "text/html,application/xhtml+xml,text/plain");
        headDone = false;
        contentType.clear();
        body.clear();
        reply = manager->get(request);
        QNetworkReply *r = reply;
        connectSignalByName(r, SIGNAL(metaDataChanged()), owner, [this, r] {
            if (r == reply) head();
        });
        connectSignalByName(r, SIGNAL(readyRead()), owner, [this, r] {
            if (r == reply) readBody();
        });
        connectSignalByName(r, SIGNAL(finished()), owner, [this, r] {
            if (r == reply) done();
        });
        idle.start(options.requestTimeout);
        total.start(options.resourceTimeout);
    }

    void dropReply() {
        if (!reply) return;
        QNetworkReply *r = reply;
        reply = nullptr; // what it still signals is no longer the read's
        r->abort();
        r->deleteLater();
    }

    void timeOut() {
        if (ended) return;
        timedOut = true;
        fail(std::make_exception_ptr(CaptureCardWebError(CaptureCardWebError::timeout)));
    }

    // The response head: redirect, status, type and declared length.
    // Returns false when the fetch ended or moved on to a redirect.
    bool head() {
        if (headDone) return true;
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid()) return true; // no head yet
        headDone = true;
        idle.start(options.requestTimeout);
        const int status = statusValue.toInt();
        try {
            if (isRedirect(status)) {
                followRedirect();
                return false;
            }
            if (status == 401) refuse(CaptureCardWebError::authentication);
            if (status < 200 || status > 299) refuse(CaptureCardWebError::http, status);
            contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            if (!acceptedMime(parseContentType(contentType).mime)) refuse(CaptureCardWebError::unsupported);
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > kMaxBodyBytes) refuse(CaptureCardWebError::tooLarge);
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
        return true;
    }

    void followRedirect() {
        if (redirects >= kMaxRedirects) refuse(CaptureCardWebError::redirects);
        const QByteArray location = reply->rawHeader("Location");
        if (location.isEmpty()) refuse(CaptureCardWebError::redirects);
        const QUrl relative = QUrl::fromEncoded(location);
        if (!relative.isValid()) refuse(CaptureCardWebError::redirects);
        QUrl next = current.resolved(relative);
        if (!next.isValid()) refuse(CaptureCardWebError::redirects);
        if (!next.hasFragment() && current.hasFragment())
            next.setFragment(current.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
        const QUrl validated = validatedURL(next.toString(QUrl::FullyEncoded));
        dropReply();
        ++redirects;
        current = validated;
        request();
    }

    void readBody() {
        if (!headDone && !head()) return;
        idle.start(options.requestTimeout);
        while (reply && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), 65'536));
            if (body.size() + chunk.size() > kMaxBodyBytes)
                return fail(std::make_exception_ptr(CaptureCardWebError(CaptureCardWebError::tooLarge)));
            body.append(chunk);
        }
    }

    void done() {
        if (!headDone && !head()) return;
        if (!reply) return;
        const QNetworkReply::NetworkError error = reply->error();
        // The proxy ended the page at its size limit, as the bytes came.
        if (error != QNetworkReply::NoError && overLimit && overLimit->load())
            return fail(std::make_exception_ptr(CaptureCardWebError(CaptureCardWebError::tooLarge)));
        if (error == QNetworkReply::HostNotFoundError && !timedOut) return explainUnreachable();
        if (error != QNetworkReply::NoError) {
            const auto kind = timedOut || error == QNetworkReply::TimeoutError ? CaptureCardWebError::timeout
                                                                               : CaptureCardWebError::network;
            return fail(std::make_exception_ptr(CaptureCardWebError(kind)));
        }
        readBody();
        if (ended) return;
        idle.stop();
        total.stop();
        dropReply();
        proxy.reset();
        const QByteArray bytes = std::move(body);
        const QString type = contentType;
        const QUrl url = current;
        // The pool would wrap a thrown error; it comes back as an exception_ptr instead.
        using Decoded = std::pair<std::optional<WebArticle>, std::exception_ptr>;
        auto *watcher = new QFutureWatcher<Decoded>(owner);
        QObject::connect(watcher, &QFutureWatcher<Decoded>::finished, owner, [this, watcher] {
            watcher->deleteLater();
            if (ended) return;
            const Decoded decoded = watcher->result();
            if (!decoded.first) return fail(decoded.second);
            report(Phase::extracting);
            succeed(*decoded.first);
        });
        watcher->setFuture(QtConcurrent::run([bytes, type, url]() -> Decoded {
            try {
                return {article(bytes, type, url), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        }));
    }

    // The proxy answers alike for a name it refused and one it could not
    // reach; asked again, the name says which, so that a private address is
    // called one rather than a fault of the network.
    void explainUnreachable() {
        idle.stop();
        total.stop();
        dropReply();
        proxy.reset();
        const QString host = current.host(QUrl::FullyEncoded);
        const bool fixture = options.allowLoopback;
        auto *watcher = new QFutureWatcher<CaptureCardWebError::Kind>(owner);
        QObject::connect(watcher, &QFutureWatcher<CaptureCardWebError::Kind>::finished, owner, [this, watcher] {
            watcher->deleteLater();
            if (ended) return;
            fail(std::make_exception_ptr(CaptureCardWebError(watcher->result())));
        });
        watcher->setFuture(QtConcurrent::run([host, fixture] {
            try {
                PublicAddressPolicy::resolve(host, fixture);
                return CaptureCardWebError::network;
            } catch (const CaptureCardWebError &error) {
                return error.kind() == CaptureCardWebError::privateAddress ? CaptureCardWebError::privateAddress
                                                                           : CaptureCardWebError::network;
            } catch (const std::exception &) {
                return CaptureCardWebError::network;
            }
        }));
    }

    // The direct fetch found nothing readable: the page is rendered with its scripts.
    void render() {
        idle.stop();
        total.stop();
        dropReply();
        proxy.reset();
        rendering = true;
        if (*cancelled) return;
        report(Phase::rendering);
        if (*cancelled || ended) return;
        // Loopback only in the fixture mode of the tests.
        browser = std::make_unique<CaptureCardWebBrowser>(options.allowLoopback, nullptr);
        browser->load(start, options.browserTimeout, [this](const WebArticle *article, std::exception_ptr error) {
            if (!article) return fail(error);
            report(Phase::extracting);
            succeed(*article);
        });
    }

    void teardown() {
        ended = true;
        *cancelled = true;
        idle.stop();
        total.stop();
        dropReply();
        proxy.reset();
        if (browser) browser->cancel();
    }

    // The outcome reaches the caller from the event loop, never from inside a
    // signal of the reply, so the caller may release the read at once.
    void fail(std::exception_ptr error) {
        if (ended) return;
        if (!rendering && isUnreadable(error)) return render();
        teardown();
        QTimer::singleShot(0, owner, [this, error] {
            if (auto callback = std::exchange(completion, {})) callback(nullptr, error);
        });
    }

    void succeed(const WebArticle &result) {
        if (ended) return;
        teardown();
        QTimer::singleShot(0, owner, [this, result] {
            if (auto callback = std::exchange(completion, {})) callback(&result, nullptr);
        });
    }
};

Read::Read() : state_(std::make_unique<State>()) {
    state_->owner = this;
}

Read::~Read() {
    cancel();
}

void Read::cancel() {
    state_->completion = {};
    state_->progress = {};
    if (!state_->ended) state_->teardown();
}

bool Read::finished() const {
    return state_->ended;
}

std::shared_ptr<Read> read(const QString &address, std::function<void(Phase)> progress, Completion completion,
                           const Options &options) {
    std::shared_ptr<Read> handle(new Read());
    Read::State &state = *handle->state_;
    state.options = options;
    state.progress = std::move(progress);
    state.completion = std::move(completion);
    // Started from the event loop, so the caller holds the handle before any callback runs.
    QTimer::singleShot(0, handle.get(), [raw = handle.get(), address] { raw->state_->begin(address); });
    return handle;
}

} // namespace CaptureCardWebReader

} // namespace tessaron
