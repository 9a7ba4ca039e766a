#include "studio/render/studio_rendered_pages.h"

#include "core/continuation.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "platform/pdf_document.h"
#include "studio/render/studio_pdf.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QLabel>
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
    // Centred by stretches, not by the layout's alignment: an aligned label
    // gets one line's height, and a sentence of two is cut off.
    auto *row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(message_, 1);
    row->addStretch();
    v->addLayout(row);
    v->addStretch();
    stack_->addWidget(placeholder);
    std::optional<LibraryLoadFailure> unavailable;
    document_ = platform::newPdfDocument(&unavailable);
    if (document_) {
        pages_ = document_->pagesView(this);
    } else {
        unavailable_ = LocalizedFailure::joined(L10n::knowledge(K::preview_loadFailed),
                                                L10n::libraryFailure(unavailable.value_or(LibraryLoadFailure{})));
        pages_ = new QWidget(this);
    }
    pages_->setObjectName(QStringLiteral("studio.renderedPages"));
    stack_->addWidget(pages_);
}

StudioRenderedPages::~StudioRenderedPages() {
    ++generation_;
    if (document_) document_->close();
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
    stack_->setCurrentIndex(0);
    if (!document_) return message_->setText(unavailable_);
    message_->setText(L10n::knowledge(K::preview_typesetting));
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
            self->document_->read(pdf, [self, generation](platform::PdfDocument::Status status) {
                if (self) self->settle(generation, status);
            });
        });
}

void StudioRenderedPages::settle(quint64 generation, platform::PdfDocument::Status status) {
    if (generation != generation_) return;
    if (status == platform::PdfDocument::Status::ready && document_->pageCount() > 0) {
        ready_ = true;
        stack_->setCurrentWidget(pages_);
        return;
    }
    message_->setText(L10n::knowledge(K::preview_loadFailed));
}

int StudioRenderedPages::pageCount() const {
    return ready_ ? document_->pageCount() : 0;
}

} // namespace tessaron
