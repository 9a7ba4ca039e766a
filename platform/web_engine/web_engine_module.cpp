// The web engine module (libtessaron-web.so): the only code that links Qt
// WebEngine, loaded by platform::webEngine() on first use.
#include "platform/web_engine.h"
#include "platform/web_engine_process.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

namespace tessaron::platform {

namespace {

// The page: its own load is the only navigation it makes.
class LockedPage : public QWebEnginePage {
  public:
    explicit LockedPage(QWebEngineProfile *profile) : QWebEnginePage(profile) {}
    bool htmlPending = false; // the next navigation is our own setHtml
    QUrl allowed;             // our own load
    std::function<void(const QUrl &, bool)> refused;

  protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override {
        if (isMainFrame && type != NavigationTypeLinkClicked) {
            if (htmlPending) {
                htmlPending = false;
                return true;
            }
            if (!allowed.isEmpty() && url == allowed) return true;
        }
        if (refused) refused(url, type == NavigationTypeLinkClicked);
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}
};

class DocumentHandler : public QWebEngineUrlSchemeHandler {
  public:
    DocumentHandler(std::function<std::optional<QByteArray>(const QString &)> document, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent), document_(std::move(document)) {}
    void requestStarted(QWebEngineUrlRequestJob *job) override {
        const std::optional<QByteArray> html =
            job->requestMethod() == "GET" ? document_(job->requestUrl().path()) : std::nullopt;
        if (!html) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(*html);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }

  private:
    std::function<std::optional<QByteArray>(const QString &)> document_;
};

class Profile : public WebProfile, public std::enable_shared_from_this<Profile> {
  public:
    // No storage name: off the record. A profile kept to the end goes with
    // the application object, before the engine does.
    Profile() : profile_(new QWebEngineProfile(QCoreApplication::instance())) {
        profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile_->setSpellCheckEnabled(false);
    }
    ~Profile() override { delete profile_.data(); }
    std::unique_ptr<WebPage> page(const WebPageSettings &settings) override;
    void serveDocuments(std::function<std::optional<QByteArray>(const QString &)> document) override {
        profile_->removeUrlScheme(webDocumentScheme);
        profile_->installUrlSchemeHandler(webDocumentScheme, new DocumentHandler(std::move(document), profile_));
    }
    QWebEngineProfile *profile() const { return profile_; }

  private:
    QPointer<QWebEngineProfile> profile_;
};

class Page : public WebPage {
  public:
    Page(std::shared_ptr<Profile> profile, const WebPageSettings &settings)
        : profile_(std::move(profile)), page_(new LockedPage(profile_->profile())), context_(new QObject) {
        QWebEngineSettings *s = page_->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false); // ours run in a world of their own
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, settings.localFileAccess);
        s->setAttribute(QWebEngineSettings::ShowScrollBars, settings.scrollBars);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, settings.webGL);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
        const std::shared_ptr<bool> alive = alive_;
        QObject::connect(page_, &QWebEnginePage::loadFinished, context_.get(), [this](bool ok) {
            if (auto call = loadFinished_) call(ok); // a copy: the call may end this page
        });
        QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, context_.get(),
                         [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                             if (auto call = terminated_) call();
                         });
        page_->refused = [this, alive](const QUrl &url, bool linkActivated) {
            if (!*alive) return;
            if (auto call = refused_) call(url, linkActivated);
        };
    }

    // The page and its view go once the events under way are done (this
    // may be called from one of them); the profile stays until then.
    ~Page() override {
        *alive_ = false;
        context_.reset();
        page_->refused = nullptr;
        stop();
        QObject::connect(page_, &QObject::destroyed, [keep = profile_] {});
        if (view_) {
            view_->hide();
            view_->deleteLater();
        }
        page_->deleteLater();
    }

    QWidget *view(QWidget *parent) override {
        if (!view_) {
            view_ = new QWebEngineView(parent);
            view_->setPage(page_);
            view_->setContextMenuPolicy(Qt::NoContextMenu);
        }
        return view_;
    }
    void setBackgroundColor(const QColor &color) override { page_->setBackgroundColor(color); }
    void setHtml(const QString &html) override {
        started_ = true;
        page_->htmlPending = true;
        page_->setHtml(html, QUrl());
    }
    void load(const QUrl &url) override {
        started_ = true;
        page_->allowed = url;
        page_->load(url);
    }
    // Any action starts a page that has not loaded yet (its content and the
    // view's render widget): one never loaded is left as it is. Stopped as it
    // goes, it would start inside a window being destroyed, whose focus chain
    // is already gone.
    void stop() override {
        if (started_) page_->triggerAction(QWebEnginePage::Stop);
    }
    QUrl url() const override { return page_->url(); }
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) override {
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                             [alive = alive_, done = std::move(done)](const QVariant &value) {
                                 if (*alive && done) done(value);
                             });
    }
    void printToPdf(const QPageLayout &layout, std::function<void(const QByteArray &)> done) override {
        page_->printToPdf(
            [alive = alive_, done = std::move(done)](const QByteArray &pdf) {
                if (*alive && done) done(pdf);
            },
            layout);
    }
    void onLoadFinished(std::function<void(bool)> call) override { loadFinished_ = std::move(call); }
    void onRenderProcessTerminated(std::function<void()> call) override { terminated_ = std::move(call); }
    void onNavigationRefused(std::function<void(const QUrl &, bool)> call) override { refused_ = std::move(call); }

  private:
    std::shared_ptr<Profile> profile_;
    LockedPage *page_;
    QPointer<QWebEngineView> view_;
    std::unique_ptr<QObject> context_; // the connections of this handle
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool started_ = false; // setHtml or load called
    std::function<void(bool)> loadFinished_;
    std::function<void()> terminated_;
    std::function<void(const QUrl &, bool)> refused_;
};

std::unique_ptr<WebPage> Profile::page(const WebPageSettings &settings) {
    return std::make_unique<Page>(shared_from_this(), settings);
}

class Engine : public WebEngine {
  public:
    std::shared_ptr<WebProfile> profile() override { return std::make_shared<Profile>(); }
};

// The engine reads these when its first profile is made.
void prepare() {
    decideWebEngineSandbox(); // for a program that did not decide before
    QWebEngineUrlScheme s(webDocumentScheme);
    s.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    s.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(s);
    // Qt's initialisation for an engine started after the application object:
    // the OpenGL context its pages share (what it says of coming late is
    // kept out of the log by webEngine()).
    QtWebEngineQuick::initialize();
}

} // namespace

} // namespace tessaron::platform

extern "C" __attribute__((visibility("default"))) tessaron::platform::WebEngine *tessaron_web_engine() {
    static tessaron::platform::Engine *engine = [] {
        tessaron::platform::prepare();
        return new tessaron::platform::Engine;
    }();
    return engine;
}
