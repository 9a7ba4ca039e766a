#include "studio/render/studio_document_view.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "platform/web_engine.h"
#include "studio/documents/content_export.h"
#include "studio/render/studio_document_scheme.h"
#include "appearance/theme.h"

#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;

// Read in the application's world (the page's own scripts are off): true
// once the fonts are loaded and every image is complete, a message when an
// image cannot be shown, null while loading goes on. Promises of image
// decoding never settle in that world, so the host polls this instead.
const QString readinessScript =
    QStringLiteral("(() => { const images = Array.from(document.images);"
                   " const broken = images.find(i => i.complete && i.naturalWidth === 0);"
                   " if (broken) return 'image ' + (broken.getAttribute('data-image-id') || images.indexOf(broken));"
                   " return document.fonts.status === 'loaded' && images.every(i => i.complete) ? true : null; })()");
} // namespace

StudioDocumentView::StudioDocumentView(MaterialImagePreviewOpener preview, QWidget *parent)
    : QWidget(parent), preview_(std::move(preview)) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    auto *placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("document.loading"));
    auto *v = new QVBoxLayout(placeholder);
    v->addStretch();
    message_ = makeLabel(QString(), AppFonts::caption(), placeholder, {.tone = TextTone::secondary, .wraps = true});
    message_->setAlignment(Qt::AlignCenter);
    // The whole width: a wrapped label placed by alignment gets the height of
    // a guess at its width, and a failure's second line was cut off.
    v->addWidget(message_);
    v->addStretch();
    stack_->addWidget(placeholder);
    // The document's own load is the only navigation; links to our image
    // previews are answered here and go nowhere.
    std::optional<LibraryLoadFailure> failure;
    if (const std::shared_ptr<platform::WebProfile> profile = StudioDocumentScheme::profile(&failure)) {
        page_ = profile->page({.localFileAccess = false, .webGL = false});
        page_->setBackgroundColor(palette().color(QPalette::Window));
        web_ = page_->view(this);
    } else {
        unavailable_ = LocalizedFailure::joined(L10n::knowledge(K::preview_loadFailed), L10n::libraryFailure(*failure));
        web_ = new QWidget(this);
    }
    web_->setAccessibleName(L10n::knowledge(K::preview_webLabel));
    stack_->addWidget(web_);
    timeout_ = new QTimer(this);
    timeout_->setSingleShot(true);
    timeout_->setInterval(timeoutMilliseconds);
    connect(timeout_, &QTimer::timeout, this, [this] { fail(L10n::knowledge(K::preview_timeout)); });
    if (page_) {
        page_->onLoadFinished([this](bool ok) {
            if (!timeout_->isActive()) return; // no render under way
            if (!ok) return fail(L10n::knowledge(K::preview_loadFailed));
            poll(generation_);
        });
        page_->onRenderProcessTerminated([this] { fail(L10n::knowledge(K::preview_processStopped)); });
        page_->onNavigationRefused([this](const QUrl &url, bool activated) { refused(url, activated); });
    }
    message_->setText(L10n::knowledge(K::preview_typesetting));
}

StudioDocumentView::~StudioDocumentView() {
    ++generation_;
    if (!url_.isEmpty()) StudioDocumentScheme::withdraw(url_);
    page_.reset(); // with its view
}

QString StudioDocumentView::message() const {
    return stack_->currentWidget() == web_ ? QString() : message_->text();
}

QString StudioDocumentView::linkedImages(const QString &html, const std::vector<MaterialImageSource> &images) {
    QString out = html;
    for (const MaterialImageSource &image : images) {
        const QString id = image.id.toString(QUuid::WithoutBraces).toUpper();
        const QRegularExpression tag(QStringLiteral("(<img data-image-id=\"") + QRegularExpression::escape(id) +
                                     QStringLiteral("\"[^>]*>)"));
        if (!tag.isValid()) continue;
        // The localized text is only an attribute value here, escaped: no
        // text of ours or the user's is ever spliced in as markup.
        const QString title = ContentExport::escapeHTML(L10n::knowledge(K::preview_imageLink, {id}));
        out.replace(tag, QStringLiteral("<a href=\"tovik-preview:") + id + QStringLiteral("\" title=\"") + title +
                             QStringLiteral("\">\\1</a>"));
    }
    return out;
}

void StudioDocumentView::setDocument(const QString &html, const std::vector<MaterialImageSource> &images,
                                     bool typeset) {
    images_ = images;
    if (html == html_ && !url_.isEmpty()) return;
    html_ = html;
    beginRender(typeset);
    if (!page_) return fail(unavailable_);
    if (!url_.isEmpty()) StudioDocumentScheme::withdraw(url_);
    url_ = StudioDocumentScheme::publish(linkedImages(html, images).toUtf8());
    page_->load(url_);
}

void StudioDocumentView::beginRender(bool typeset) {
    ++generation_;
    ready_ = false;
    message_->setText(L10n::knowledge(typeset ? K::preview_typesetting : K::preview_preparing));
    stack_->setCurrentIndex(0);
    timeout_->start();
}

void StudioDocumentView::fail(const QString &message) {
    timeout_->stop();
    ++generation_;
    ready_ = false;
    message_->setText(message);
    stack_->setCurrentIndex(0);
    emit failed(message);
}

void StudioDocumentView::poll(quint64 generation) {
    QPointer<StudioDocumentView> self(this);
    page_->runJavaScript(readinessScript, [self, generation](const QVariant &value) {
        if (!self || self->generation_ != generation || !self->timeout_->isActive()) return;
        if (value.typeId() == QMetaType::Bool && value.toBool()) {
            self->timeout_->stop();
            self->ready_ = true;
            self->stack_->setCurrentWidget(self->web_);
            emit self->ready();
            return;
        }
        if (value.typeId() == QMetaType::QString)
            return self->fail(L10n::knowledge(K::preview_incomplete) + value.toString());
        QTimer::singleShot(pollMilliseconds, self, [self, generation] {
            if (self && self->generation_ == generation) self->poll(generation);
        });
    });
}

void StudioDocumentView::refused(const QUrl &url, bool activated) {
    lastRefused_ = url;
    if (!activated || url.scheme() != QLatin1String("tovik-preview")) return;
    const QUuid id = QUuid::fromString(url.toString().mid(14));
    if (id.isNull()) return;
    for (std::size_t i = 0; i < images_.size(); ++i) {
        if (images_[i].id != id) continue;
        if (preview_) preview_(images_, int(i), window());
        return;
    }
}

} // namespace tessaron
