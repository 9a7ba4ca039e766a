#pragma once

// The studio text view with its find bar, kept in step with a Markdown body
// that lives elsewhere: every edit goes up as Markdown at once, and the view
// renders again only when something that changes its rendering changed. It
// applies each insertion and paragraph-cleaning request at most once.

#include "core/content_attachment.h"
#include "markdown_editor/studio_text_insertion.h"
#include "markdown_editor/studio_text_view.h"
#include "appearance/note_typography_cases.h"

#include <QMap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLineEdit;

namespace tessaron {

class StudioEditorHistory;

class StudioTextEditor : public QWidget {
    Q_OBJECT
  public:
    struct Config {
        QString text;
        QUuid draftID;
        NoteTypeface typeface = NoteTypeface::song;
        std::optional<StudioTextInsertion> insertion;
        QList<ContentAttachment> media;
        std::optional<QUuid> formattingRequest;
        QMap<QString, QByteArray> documentImages;
        StudioNativeTextView::ImportImage importImage;
        std::function<void(const QString &message)> pasteFailure;
        bool formatsParagraphs = true;
        // The most characters the body may hold (0: no limit); a cleaning that
        // would pass it is left out, so the draft stays savable.
        qsizetype maxCharacters = 0;
        bool readOnly = false;
        double fontSize = 12;
        NoteInk textInk = NoteInk::automatic;
        QPointer<StudioEditorHistory> history;
        bool enabled = true;
    };

    // `preview`: the large preview a picture of the text opens.
    explicit StudioTextEditor(MaterialImagePreviewOpener preview, QWidget *parent = nullptr);
    ~StudioTextEditor() override;

    StudioNativeTextView *textView() const { return view_; }
    QWidget *findBar() const { return findBar_; }
    void update(const Config &config);
    void showFind();

  signals:
    // The body after an edit of the user's.
    void textEdited(const QString &markdown);

  private:
    void insert(const StudioTextInsertion &request);
    void cleanParagraphs();
    void find(bool backward);

    StudioNativeTextView *view_ = nullptr;
    QWidget *findBar_ = nullptr;
    QLineEdit *findField_ = nullptr;
    Config parent_;
    std::optional<QUuid> lastInsertion_;
    std::optional<QUuid> lastFormattingRequest_;
    bool prepared_ = false;
    QList<ContentAttachment> renderedMedia_;
    QMap<QString, QByteArray> renderedImages_;
    std::optional<QFont> renderedFont_;
    std::optional<NoteInk> renderedInk_;
    double renderedWidth_ = 0;
};

} // namespace tessaron
