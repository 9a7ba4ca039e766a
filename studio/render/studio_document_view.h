#pragma once

// One studio HTML document in a web view: page scripts off, nothing stored,
// no navigation but the document's own load, and a render cycle that ends
// ready (fonts loaded and every image decoded) or failed with a message,
// with a 30-second limit. Activating an image of the document opens it in
// the image preview.

#include "imaging/material_image_source.h"

#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QStackedLayout;
class QTimer;

namespace tessaron {

namespace platform {
class WebPage;
}

class StudioDocumentView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int timeoutMilliseconds = 30'000;
    static constexpr int pollMilliseconds = 40;

    // `preview`: the large preview a clicked picture opens.
    explicit StudioDocumentView(MaterialImagePreviewOpener preview, QWidget *parent = nullptr);
    ~StudioDocumentView() override;

    // Loads the document unless it is the one shown. `typeset`: it holds
    // formulas or diagrams, and the wait says it is typesetting; otherwise it
    // says the preview is being prepared.
    void setDocument(const QString &html, const std::vector<MaterialImageSource> &images = {}, bool typeset = true);
    const QString &html() const { return html_; }
    // The web view; a blank widget when the web engine could not be loaded.
    QWidget *webView() const { return web_; }
    platform::WebPage *page() const { return page_.get(); }
    bool isReady() const { return ready_; }
    QString message() const;
    // The last navigation the page refused (for tests of the policy).
    const QUrl &lastRefused() const { return lastRefused_; }
    // The tag of each image gets a preview link; the text of its link.
    static QString linkedImages(const QString &html, const std::vector<MaterialImageSource> &images);

  signals:
    void ready();
    void failed(const QString &message);

  private:
    void beginRender(bool typeset);
    void fail(const QString &message);
    void poll(quint64 generation);
    void refused(const QUrl &url, bool activated);

    std::unique_ptr<platform::WebPage> page_; // none without the web engine
    QWidget *web_ = nullptr;
    QString unavailable_; // why there is no page
    QLabel *message_ = nullptr;
    QStackedLayout *stack_ = nullptr;
    QTimer *timeout_ = nullptr;
    QString html_;
    QUrl url_;
    std::vector<MaterialImageSource> images_;
    MaterialImagePreviewOpener preview_;
    quint64 generation_ = 0;
    bool ready_ = false;
    QUrl lastRefused_;
};

} // namespace tessaron
