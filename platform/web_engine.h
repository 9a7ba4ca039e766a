#pragma once

// Web pages (the studio's documents, diagrams, formulas) without the web
// engine in the program.
//
// Qt WebEngine starts when its library loads: made before the application
// object, it builds the OpenGL context its pages share, which loads the GL
// driver and its compiler before the first window. So the program does not
// link it. The pages live in a module of their own,
// lib/tessaron/libtessaron-web.so beside bin/, loaded with the first page
// anyone asks for; the module starts the engine then, through Qt's own
// initialisation for an engine that comes after the application object.
//
// Every page is locked: its scripts are off (ours run in a world of their
// own), its own load is the only navigation it makes (any other is refused
// and reported), it opens no windows and its console goes nowhere. Every
// profile is off the record: nothing is stored.
//
// Callbacks run on the GUI thread and never after their page is gone.

#include "core/on_demand_libraries.h"

#include <QByteArray>
#include <QColor>
#include <QPageLayout>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tessaron::platform {

// Studio documents are served under this scheme by a profile that serves it
// (WebProfile::serveDocuments); secure and local, so pages of the web cannot
// reach it and it reaches nothing. Registered when the module loads.
inline constexpr char webDocumentScheme[] = "tessaron-studio";

struct WebPageSettings {
    bool localFileAccess = true; // local content may read file: addresses
    bool scrollBars = true;
    bool webGL = true;
};

class WebPage {
  public:
    virtual ~WebPage() = default;

    // The view showing the page, made on the first call as a child of
    // `parent` (or a window of its own); it belongs to its parent, and goes
    // with the page when it has none.
    virtual QWidget *view(QWidget *parent = nullptr) = 0;
    virtual void setBackgroundColor(const QColor &color) = 0;
    // Loads `html` (or the address) as the page's own navigation.
    virtual void setHtml(const QString &html) = 0;
    virtual void load(const QUrl &url) = 0;
    virtual void stop() = 0;
    virtual QUrl url() const = 0;
    // Runs `script` in a world of its own; `done` gets its value.
    virtual void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) = 0;
    // The page as a PDF; empty when printing failed.
    virtual void printToPdf(const QPageLayout &layout, std::function<void(const QByteArray &)> done) = 0;

    virtual void onLoadFinished(std::function<void(bool ok)> call) = 0;
    virtual void onRenderProcessTerminated(std::function<void()> call) = 0;
    // A navigation the page refused: a link the user activated, or any other.
    virtual void onNavigationRefused(std::function<void(const QUrl &url, bool linkActivated)> call) = 0;
};

class WebProfile {
  public:
    virtual ~WebProfile() = default;
    // A page of this profile; the profile stays until its last page is gone.
    virtual std::unique_ptr<WebPage> page(const WebPageSettings &settings = {}) = 0;
    // Serves webDocumentScheme addresses: `document` answers a path with its
    // HTML, or nothing for an address not served.
    virtual void serveDocuments(std::function<std::optional<QByteArray>(const QString &path)> document) = 0;
};

class WebEngine {
  public:
    virtual ~WebEngine() = default;
    // A fresh off-the-record profile.
    virtual std::shared_ptr<WebProfile> profile() = 0;
};

// The web engine, loaded on the first call (GUI thread, with the application
// object made); nothing and `failure` set when the module or the engine's
// libraries cannot be loaded. Every later call answers the same.
WebEngine *webEngine(std::optional<LibraryLoadFailure> *failure = nullptr);

} // namespace tessaron::platform

// The module's entry point, looked up by webEngine().
extern "C" {
using TessaronWebEngineEntry = tessaron::platform::WebEngine *(*)();
}
