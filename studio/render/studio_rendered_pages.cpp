#include "studio/render/studio_rendered_pages.h"

#include "core/continuation.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/render/studio_pdf.h"
#include "appearance/theme.h"

#include <QBuffer>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;
} // namespace

StudioRenderedPages::StudioRenderedPages(QWidget *parent) : QWidget(parent) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    auto *placeholder = new QWidget(this);
    auto *v = new QVBoxLayout(placeholder);
    v->addStretch();
    message_ = makeLabel(L10n::knowledge(K::preview_typesetting), AppFonts::caption(), placeholder,
                         {.tone = TextTone::secondary, .wraps = true});
    message_->setAlignment(Qt::AlignCenter);
    message_->setMaximumWidth(360);
    v->addWidget(message_, 0, Qt::AlignCenter);
    v->addStretch();
    stack_->addWidget(placeholder);
    document_ = new QPdfDocument(this);
    pages_ = new QPdfView(this);
    pages_->setObjectName(QStringLiteral("studio.renderedPages"));
    pages_->setDocument(document_);
    pages_->setPageMode(QPdfView::PageMode::MultiPage);
    pages_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    pages_->setPageSpacing(0);
    pages_->setDocumentMargins({});
    stack_->addWidget(pages_);
}

StudioRenderedPages::~StudioRenderedPages() {
    ++generation_;
    document_->close();
}

QString StudioRenderedPages::message() const {
    return stack_->currentWidget() == pages_ ? QString() : message_->text();
}

void StudioRenderedPages::setDocument(const QString &html) {
    if (html == html_ && (ready_ || generation_ > 0)) return;
    html_ = html;
    render();
}

void StudioRenderedPages::render() {
    const quint64 generation = ++generation_;
    ready_ = false;
    message_->setText(L10n::knowledge(K::preview_typesetting));
    stack_->setCurrentIndex(0);
    // Laid out at the width it is read at, as the editor's column is.
    const int laidOut = std::clamp(width() > 0 ? width() : 800, 320, StudioPdf::maximumWidth);
    QPointer<StudioRenderedPages> self(this);
    StudioPdf::pdf(html_, laidOut, std::max(height(), 300)) |
        core::then(this, [self, generation](QFuture<QByteArray> done) {
            if (!self || self->generation_ != generation) return;
            QByteArray pdf;
            try {
                pdf = done.result();
            } catch (const std::exception &error) {
                self->message_->setText(L10n::describe(error));
                return;
            }
            self->document_->close();
            delete self->buffer_;
            self->buffer_ = new QBuffer(self);
            self->buffer_->setData(pdf);
            self->buffer_->open(QIODevice::ReadOnly);
            self->document_->load(self->buffer_);
            self->settle(generation);
        });
}

void StudioRenderedPages::settle(quint64 generation) {
    if (generation != generation_) return;
    switch (document_->status()) {
    case QPdfDocument::Status::Ready:
        if (document_->pageCount() > 0) {
            ready_ = true;
            stack_->setCurrentWidget(pages_);
            return;
        }
        break;
    case QPdfDocument::Status::Loading:
    case QPdfDocument::Status::Null:
    case QPdfDocument::Status::Unloading: {
        // Read on: the document says when it is.
        auto *once = new QObject(this);
        connect(document_, &QPdfDocument::statusChanged, once, [this, once, generation] {
            once->deleteLater();
            settle(generation);
        });
        return;
    }
    case QPdfDocument::Status::Error:
        break;
    }
    message_->setText(L10n::knowledge(K::preview_loadFailed));
}

} // namespace tessaron
