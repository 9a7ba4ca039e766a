#include "cards/web/browser/web_reader_browser.h"

#include <QAuthenticator>
#include <QJsonDocument>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include <exception>

namespace tessaron {

namespace {

CaptureCardWebRules::Resource resourceOf(QWebEngineUrlRequestInfo::ResourceType type) {
    using Info = QWebEngineUrlRequestInfo;
    switch (type) {
    case Info::ResourceTypeMainFrame:
    case Info::ResourceTypeSubFrame:
        return CaptureCardWebRules::Resource::document;
    case Info::ResourceTypeImage:
    case Info::ResourceTypeFavicon:
        return CaptureCardWebRules::Resource::image;
    case Info::ResourceTypeMedia:
        return CaptureCardWebRules::Resource::media;
    case Info::ResourceTypeFontResource:
        return CaptureCardWebRules::Resource::font;
    default:
        return CaptureCardWebRules::Resource::other;
    }
}

} // namespace

void WebReaderInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info) {
    const QUrl url = info.requestUrl();
    // Pages may build data: and blob: images and scripts of their own; they never reach the network.
    const QString scheme = url.scheme().toLower();
    const bool local = scheme == QLatin1String("data") || scheme == QLatin1String("blob");
    const auto resource = resourceOf(info.resourceType());
    if (local) {
        if (resource == CaptureCardWebRules::Resource::image || resource == CaptureCardWebRules::Resource::media ||
            resource == CaptureCardWebRules::Resource::font)
            info.block(true);
        return;
    }
    if (!CaptureCardWebRules::isAllowed(url, allowLoopback_) || rules_.blocks(url, resource)) info.block(true);
}

// The view's page: sub-frames, windows, dialogs and most navigations refused.
class WebReaderPage : public QWebEnginePage {
  public:
    WebReaderPage(QWebEngineProfile *profile, WebReaderBrowser *browser)
        : QWebEnginePage(profile, browser), browser_(browser) {}

  protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override {
        return browser_ && browser_->allowNavigation(url, int(type), isMainFrame);
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *result) override {
        if (result) result->clear();
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

  private:
    QPointer<WebReaderBrowser> browser_;
};

WebReaderBrowser::WebReaderBrowser(QWebEngineProfile *profile, bool allowLoopback, QObject *parent)
    : QObject(parent), profile_(profile), allowLoopback_(allowLoopback) {
    clock_.start();
    stableSince_ = clock_.elapsed();
    poll_.setTimerType(Qt::PreciseTimer);
    poll_.setInterval(int(kPollInterval.count()));
    connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
}

WebReaderBrowser::~WebReaderBrowser() {
    finished_ = {};
    delete web_; // before its page, which is our child
}

const QString &WebReaderBrowser::extractionScript() {
    // Runs in an isolated world: the page's own scripts cannot see or change it.
    static const QString script = QStringLiteral(R"JS((function () {
  var doc = document;
  if (!doc.body) return {};
  var root = doc.documentElement;
  if (root.outerHTML.length > 4000000) return { tooLarge: true };
  var nav = (performance.getEntriesByType && performance.getEntriesByType('navigation')[0]) || null;
  if (nav && nav.encodedBodySize > 4000000) return { tooLarge: true };
  if (root.getElementsByTagName('*').length + 1 > 50000) return { tooLarge: true };
  var clone = root.cloneNode(true);
  var live = [root].concat(Array.prototype.slice.call(root.getElementsByTagName('*')));
  var copies = [clone].concat(Array.prototype.slice.call(clone.getElementsByTagName('*')));
  var head = doc.head;
  var removed = { SCRIPT: 1, STYLE: 1, IFRAME: 1, OBJECT: 1, EMBED: 1, CANVAS: 1, SVG: 1 };
  var kept = { href: 1, src: 1, alt: 1, type: 1, id: 1, 'class': 1, role: 1, colspan: 1, rowspan: 1,
               start: 1, checked: 1, itemprop: 1 };
  var busy = false;
  for (var i = 0; i < live.length && i < copies.length; i++) {
    var element = live[i], copy = copies[i];
    if (copy !== clone && !clone.contains(copy)) continue;
    if (head && head.contains(element)) continue;
    var style = window.getComputedStyle(element);
    var hidden = element.hidden === true || element.getAttribute('aria-hidden') === 'true' ||
                 (style && (style.display === 'none' || style.visibility === 'hidden'));
    if (hidden || removed[String(element.tagName).toUpperCase()]) {
      if (copy.parentNode) copy.parentNode.removeChild(copy);
      continue;
    }
    if (element.getAttribute('aria-busy') === 'true') busy = true;
    if (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA') {
      copy.removeAttribute('value');
      if (element.tagName === 'TEXTAREA') copy.textContent = '';
    }
    for (var a = copy.attributes.length - 1; a >= 0; a--) {
      var name = copy.attributes[a].name;
      if (!kept[name]) copy.removeAttribute(name);
    }
  }
  var extra = clone.querySelectorAll('head script,head style,head link,head meta');
  for (var e = 0; e < extra.length; e++) if (extra[e].parentNode) extra[e].parentNode.removeChild(extra[e]);
  return { html: clone.outerHTML, url: String(location.href), busy: busy, contentType: String(doc.contentType) };
})())JS");
    return script;
}

// Why an address is not read: a private host, or an address no page has.
QString WebReaderBrowser::refusal(const QUrl &url) const {
    return CaptureCardWebRules::isPrivateHost(url, allowLoopback_) ? QStringLiteral("privateAddress")
                                                                   : QStringLiteral("invalidURL");
}

void WebReaderBrowser::begin(const QUrl &url, std::chrono::milliseconds timeout, Finished finished) {
    finished_ = std::move(finished);
    if (!CaptureCardWebRules::isAllowed(url, allowLoopback_)) return fail(refusal(url));
    page_ = new WebReaderPage(profile_, this);
    QWebEngineSettings *settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

    connect(page_, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo &info) { loadingChanged(info); });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) { fail(QStringLiteral("network")); });
    connect(page_, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                if (page_) page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(page_, &QWebEnginePage::authenticationRequired, this,
            [this](const QUrl &, QAuthenticator *) { fail(QStringLiteral("authentication")); });
    // Chromium asks once it meets the proxy's challenge and keeps the answer
    // for the load; asked again and again, the answer was refused.
    connect(page_, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl &, QAuthenticator *authenticator, const QString &proxyHost) {
                if (proxyUser_.isEmpty() || proxyHost != QLatin1String("127.0.0.1") ||
                    ++proxyAuthentications_ > kMaxProxyAuthentications)
                    return fail(QStringLiteral("network"));
                authenticator->setUser(proxyUser_);
                authenticator->setPassword(proxyPassword_);
            });

    web_ = new QWebEngineView();
    web_->setAttribute(Qt::WA_DontShowOnScreen);
    web_->setPage(page_);
    web_->setGeometry(0, 0, kWidth, kHeight);
    web_->show();

    deadline_ = clock_.elapsed() + timeout.count();
    poll_.start();
    page_->load(url);
}

bool WebReaderBrowser::allowNavigation(const QUrl &url, int type, bool isMainFrame) {
    if (!finished_ || navigations_ > kMaxNavigations) return false;
    if (!isMainFrame || url.isEmpty()) return false;
    if (!CaptureCardWebRules::isAllowed(url, allowLoopback_)) {
        // Before any page has loaded, a refused address (a redirect to a
        // private host) leaves nothing to read; later the page just stays.
        if (!loadedOnce_) QTimer::singleShot(0, this, [this, url] { fail(refusal(url)); });
        return false;
    }
    // Chromium reports every navigation a script starts as a link click;
    // forms and history moves are cancelled.
    switch (QWebEnginePage::NavigationType(type)) {
    case QWebEnginePage::NavigationTypeTyped:
    case QWebEnginePage::NavigationTypeLinkClicked:
    case QWebEnginePage::NavigationTypeOther:
    case QWebEnginePage::NavigationTypeRedirect:
    case QWebEnginePage::NavigationTypeReload:
        break;
    default:
        return false;
    }
    if (++navigations_ > kMaxNavigations) {
        // Reported once the navigation call has returned.
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("redirects")); });
        return false;
    }
    return true;
}

void WebReaderBrowser::loadingChanged(const QWebEngineLoadingInfo &info) {
    if (!finished_) return;
    using Info = QWebEngineLoadingInfo;
    if (info.status() == Info::LoadStartedStatus) return resetProgress();
    if (info.status() == Info::LoadStoppedStatus) {
        // A navigation we cancelled: the page shown so far stays.
        finishedNavigation_ = loadedOnce_;
        return;
    }
    if (info.errorDomain() == Info::HttpStatusCodeDomain) {
        const int status = info.errorCode();
        if (status == 401) return fail(QStringLiteral("authentication"));
        if (status < 200 || status > 299) return fail(QStringLiteral("http"), status);
    }
    if (info.status() == Info::LoadSucceededStatus) {
        finishedNavigation_ = true;
        loadedOnce_ = true;
        return;
    }
    // An aborted navigation after a page was shown (cancelled by us) is no failure.
    if (info.errorDomain() == Info::ConnectionErrorDomain && info.errorCode() == -3 && loadedOnce_) {
        finishedNavigation_ = true;
        return;
    }
    fail(QStringLiteral("network"));
}

void WebReaderBrowser::resetProgress() {
    finishedNavigation_ = false;
    lastHTML_.clear();
    lastURL_.clear();
    lastArticle_.reset();
    lastPageHTML_.clear();
    stableSince_ = clock_.elapsed();
}

void WebReaderBrowser::poll() {
    if (!finished_) return;
    if (clock_.elapsed() >= deadline_) return fail(deadlineError());
    extract();
}

QString WebReaderBrowser::deadlineError() const {
    if (!lastArticle_) return finishedNavigation_ ? QStringLiteral("unreadable") : QStringLiteral("timeout");
    if (lastArticle_->requiresAuthentication) return QStringLiteral("authentication");
    if (!finishedNavigation_) return QStringLiteral("timeout");
    const bool readable = lastArticle_->textCharacterCount > 39 && !lastArticle_->markdown.isEmpty();
    return readable ? QStringLiteral("timeout") : QStringLiteral("unreadable");
}

void WebReaderBrowser::extract() {
    if (pending_ || !web_ || !page_ || !finishedNavigation_) return;
    pending_ = true;
    QPointer<WebReaderBrowser> self(this);
    page_->runJavaScript(extractionScript(), QWebEngineScript::ApplicationWorld, [self](const QVariant &result) {
        if (self) self->receive(result);
    });
}

void WebReaderBrowser::receive(const QVariant &result) {
    if (!finished_) return;
    pending_ = false;
    if (navigations_ > kMaxNavigations) return;
    if (result.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap map = result.toMap();
    const QVariant tooLarge = map.value(QStringLiteral("tooLarge"));
    if (tooLarge.typeId() == QMetaType::Bool && tooLarge.toBool()) return fail(QStringLiteral("tooLarge"));
    const QVariant htmlValue = map.value(QStringLiteral("html"));
    const QVariant urlValue = map.value(QStringLiteral("url"));
    if (htmlValue.typeId() != QMetaType::QString || urlValue.typeId() != QMetaType::QString) return;
    const QString html = htmlValue.toString();
    if (html.size() > kMaxDocument || html.toUtf8().size() > kMaxDocument) return;
    const QUrl url(urlValue.toString(), QUrl::StrictMode);
    if (!url.isValid() || !CaptureCardWebRules::isAllowed(url, allowLoopback_)) return;
    // Only the three text types are read; an image or other document the view shows is not.
    const QString type = map.value(QStringLiteral("contentType")).toString();
    if (type != QLatin1String("text/html") && type != QLatin1String("application/xhtml+xml") &&
        type != QLatin1String("text/plain"))
        return fail(QStringLiteral("unsupported"));

    WebArticle article;
    try {
        article = WebArticleConversion::convert(html, url);
    } catch (...) {
        // The application converts the same text and reports the conversion's own failure.
        QJsonObject outcome{{QStringLiteral("html"), html}, {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}};
        return finish(outcome);
    }
    lastArticle_ = article;
    lastPageHTML_ = html;
    const QString signature = article.title + u'\n' + article.markdown;
    const QString urlText = urlValue.toString();
    if (signature != lastHTML_ || urlText != lastURL_) {
        lastHTML_ = signature;
        lastURL_ = urlText;
        stableSince_ = clock_.elapsed();
    }
    if (article.textCharacterCount > 39 && !article.markdown.isEmpty() && !article.requiresAuthentication) {
        const QVariant busy = map.value(QStringLiteral("busy"));
        if (busy.typeId() == QMetaType::Bool && busy.toBool()) return;
        if (clock_.elapsed() - stableSince_ >= kSettlingTime.count())
            finish(QJsonObject{{QStringLiteral("html"), html},
                               {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
                               {QStringLiteral("title"), article.title}});
    }
}

void WebReaderBrowser::fail(const QString &kind, int status) {
    QJsonObject outcome{{QStringLiteral("error"), kind}};
    if (status != 0) outcome.insert(QStringLiteral("status"), status);
    finish(outcome);
}

void WebReaderBrowser::finish(const QJsonObject &outcome) {
    Finished finished = std::exchange(finished_, {});
    if (!finished) return; // the first result wins
    poll_.stop();
    if (page_) {
        page_->triggerAction(QWebEnginePage::Stop);
        page_->disconnect(this);
    }
    finished(outcome);
}

} // namespace tessaron
