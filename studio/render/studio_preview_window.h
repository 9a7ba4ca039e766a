#pragma once

// The rendered draft in a window of its own, with its export: a share style
// or the draft's own look, the sources on or off, the format (PNG, HTML,
// PDF), saving, copying the image, sharing through a file, offering the page
// on the local share, and importing into knowledge when the opener can.

#include "imaging/material_image_source.h"
#include "import/article_share_style.h"
#include "knowledge/markdown/document_presentation.h"
#include "knowledge/store/content_draft.h"
#include "knowledge_pages/blocks/rich_renderers.h"

#include <QDialog>
#include <QFuture>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace tessaron {

class LocalShareModel;
class StudioDocumentView;
class StudioPreviewModel;

class StudioPreviewWindow : public QDialog {
    Q_OBJECT
  public:
    struct Options {
        DocumentPresentation presentation = DocumentPresentation::article;
        std::optional<ArticleShareStyle> style;
        // When given, the header offers the import; a failure stays in the footer.
        std::function<QFuture<void>()> importToKnowledge;
        // The local share a page is offered to; without one none is offered.
        LocalShareModel *localShare = nullptr;
        // After a share was offered (or to look at the running one): the sharing page.
        std::function<void()> showSharing;
        // The opener's part of closing (Done, Escape, an import or a share that went through).
        std::function<void()> close;
        // Inside a sheet of the opener, which sizes it, rather than a window of its own.
        bool embedded = false;
    };

    // `renderers`: the draft's diagrams and formulas; `preview`: the large
    // preview a clicked picture opens.
    StudioPreviewWindow(const ContentDraft &draft, bool includeSources, const RichRenderers &renderers,
                        MaterialImagePreviewOpener preview, QWidget *parent = nullptr);
    StudioPreviewWindow(const ContentDraft &draft, bool includeSources, const RichRenderers &renderers,
                        MaterialImagePreviewOpener preview, Options options, QWidget *parent = nullptr);
    ~StudioPreviewWindow() override;

    StudioPreviewModel *model() const { return model_; }
    StudioDocumentView *documentView() const { return document_; }
    QPushButton *exportButton() const { return export_; }
    QToolButton *shareButton() const { return share_; }
    QPushButton *localShareButton() const { return localShare_; }
    QPushButton *importButton() const { return import_; }
    QToolButton *styleButton() const { return styleButton_; }
    QCheckBox *sourcesBox() const { return sources_; }
    QLabel *statusLabel() const { return status_; }
    const std::optional<ArticleShareStyle> &style() const { return style_; }
    bool showingSources() const { return showingSources_; }

    // The style popover's choices: a share style, or the draft's own look.
    void chooseStyle(std::optional<ArticleShareStyle> style);
    // Offers the rendered page on the local share; `replace` ends a running share first.
    void shareLocally(bool replace);
    void startImport();

  protected:
    void reject() override;

  private:
    void render();
    void refresh();
    void fillStyleMenu();
    QString styleName() const;
    QString statusText() const;

    ContentDraft draft_;
    Options options_;
    StudioPreviewModel *model_ = nullptr;
    StudioDocumentView *document_ = nullptr;
    std::optional<ArticleShareStyle> style_;
    bool showingSources_ = false;
    RichRenderers renderers_;
    MaterialImagePreviewOpener preview_;
    bool importing_ = false;
    bool closed_ = false;
    quint64 generation_ = 0;
    QString pendingHtml_;
    QToolButton *styleButton_ = nullptr;
    QCheckBox *sources_ = nullptr;
    QComboBox *format_ = nullptr;
    QPushButton *export_ = nullptr;
    QPushButton *copy_ = nullptr;
    QToolButton *share_ = nullptr;
    QPushButton *localShare_ = nullptr;
    QPushButton *import_ = nullptr;
    QPushButton *done_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *warning_ = nullptr;
};

} // namespace tessaron
