#pragma once

// Before a draft is published over a note that changed in the knowledge
// folder: the note as it is stored now beside the draft as it would be
// published, with Back and Apply. The sheet never closes itself: the
// studio ends it by dropping its review.

#include "imaging/material_image_source.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/store/content_draft.h"
#include "knowledge_pages/blocks/rich_renderers.h"
#include "knowledge_pages/browser/note_markdown_view.h"

#include <QDialog>
#include <QUuid>

#include <functional>

class QPushButton;

namespace tessaron {

class StudioDocumentView;

struct PublicationReview {
    QUuid id;
    ContentDraft draft;
    NoteDocument original;
    QString root;
};

class PublicationReviewView : public QDialog {
    Q_OBJECT
  public:
    // `assets`: the studio's pictures the note refers to; `renderers`: the
    // draft's diagrams and formulas; `preview`: the large preview of the
    // draft's pictures.
    PublicationReviewView(const PublicationReview &review, std::function<void()> cancel, std::function<void()> confirm,
                          NoteAssetLoader assets, const RichRenderers &renderers, MaterialImagePreviewOpener preview,
                          QWidget *parent = nullptr);

    const PublicationReview &review() const { return review_; }
    QPushButton *backButton() const { return back_; }
    QPushButton *applyButton() const { return apply_; }
    NoteMarkdownView *originalView() const { return original_; }
    StudioDocumentView *draftView() const { return draft_; }

  protected:
    void reject() override; // Escape: the same as Back, never a close of its own

  private:
    PublicationReview review_;
    std::function<void()> cancel_;
    NoteMarkdownView *original_ = nullptr;
    StudioDocumentView *draft_ = nullptr;
    QPushButton *back_ = nullptr;
    QPushButton *apply_ = nullptr;
};

} // namespace tessaron
