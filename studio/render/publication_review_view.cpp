#include "studio/render/publication_review_view.h"

#include "core/continuation.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_html_export.h"
#include "appearance/theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;

QWidget *pane(const QString &title, QWidget *content, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setMinimumWidth(300);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(makeLabel(title, AppFonts::body(), box));
    v->addWidget(content, 1);
    return box;
}
} // namespace

PublicationReviewView::PublicationReviewView(const PublicationReview &review, std::function<void()> cancel,
                                             std::function<void()> confirm, NoteAssetLoader assets,
                                             const RichRenderers &renderers, MaterialImagePreviewOpener preview,
                                             QWidget *parent)
    : QDialog(parent), review_(review), cancel_(std::move(cancel)) {
    setObjectName(QStringLiteral("studio.publicationReview"));
    setWindowTitle(L10n::knowledge(K::publication_review));
    setFixedSize(820, 620);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(14);
    v->addWidget(makeLabel(L10n::knowledge(K::publication_review), AppFonts::emphasis(), this));
    v->addWidget(makeLabel(L10n::knowledge(K::publication_conflictHint), AppFonts::caption(), this,
                           {.tone = TextTone::secondary, .wraps = true}));

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    auto *scroll = new QScrollArea(split);
    scroll->setWidgetResizable(true);
    auto *holder = new QWidget(scroll);
    auto *inner = new QVBoxLayout(holder);
    inner->setContentsMargins(12, 12, 12, 12);
    original_ = new NoteMarkdownView(std::move(assets), holder);
    original_->setObjectName(QStringLiteral("studio.publicationReview.original"));
    // Pictures the note names beside it are found in the knowledge folder.
    original_->setNote(review_.original.markdown, review_.original.url, review_.root);
    inner->addWidget(original_);
    inner->addStretch(1);
    scroll->setWidget(holder);
    split->addWidget(pane(L10n::knowledge(K::publication_currentFile), scroll, split));
    draft_ = new StudioDocumentView(std::move(preview), split);
    draft_->setObjectName(QStringLiteral("studio.publicationReview.draft"));
    split->addWidget(pane(L10n::knowledge(K::publication_newDraft), draft_, split));
    v->addWidget(split, 1);

    auto *row = new QHBoxLayout;
    back_ = new QPushButton(L10n::knowledge(K::publication_back), this);
    back_->setAutoDefault(false);
    connect(back_, &QPushButton::clicked, this, [this] {
        if (cancel_) cancel_();
    });
    row->addWidget(back_);
    row->addStretch(1);
    apply_ = new QPushButton(L10n::knowledge(K::publication_apply), this);
    apply_->setDefault(true);
    connect(apply_, &QPushButton::clicked, this, [confirm = std::move(confirm)] {
        if (confirm) confirm();
    });
    row->addWidget(apply_);
    v->addLayout(row);

    QPointer<PublicationReviewView> self(this);
    StudioHTMLExport::render(renderers, review_.draft, true) |
        core::then(this, [self](const StudioHTMLExport::Page &page) {
            if (self) self->draft_->setDocument(page.html, {}, page.typeset);
        });
}

void PublicationReviewView::reject() {
    if (cancel_) cancel_();
}

} // namespace tessaron
