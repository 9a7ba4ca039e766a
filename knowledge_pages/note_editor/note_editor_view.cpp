#include "knowledge_pages/note_editor/note_editor_view.h"

#include "controls/escape_key.h"
#include "core/continuation.h"
#include "markdown/code_content.h"
#include "markdown/markdown_code_fence.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/markdown/note_markdown_formatting.h"
#include "capture/picker/handwritten_picker.h"
#include "localization/count_text.h"
#include "localization/failure_sentence.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "markdown_editor/studio_editor_history.h"
#include "markdown_editor/studio_text_view.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "markdown_editor/fence_highlighter.h"
#include "knowledge_pages/note_editor/note_find_bar.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/note_editor/note_formatting_queue.h"
#include "knowledge_pages/note_editor/note_images.h"
#include "knowledge_pages/note_editor/note_preview_blocks.h"
#include "markdown_editor/note_style_commands.h"
#include "appearance/reading_typography.h"
#include "knowledge_pages/blocks/diagram_composer.h"
#include "knowledge/markdown/reading_html.h"
#include "knowledge_pages/blocks/formula_composer.h"
#include "knowledge_pages/blocks/block_pictures.h"
#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/blocks/mermaid_renderer.h"
#include "knowledge_pages/review/knowledge_storage_notice.h"
#include "appearance/symbol_icon.h"
#include "core/text.h"

#include <QApplication>
#include <QBuffer>
#include <QPointer>
#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QScrollArea>
#include <QWheelEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent>

#include <memory>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;
QString kt(K key, const QStringList &arguments = {}) {
    return L10n::knowledge(key, arguments);
}

bool isDark(const QWidget *w) {
    return w->palette().color(QPalette::Base).lightness() < 128;
}

// One line of text that ends in an ellipsis when it does not fit; its size
// hint is the whole text.
class ElidedLabel : public QLabel {
  public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

// A menu item with a symbol that follows the appearance.
QAction *symbolAction(QMenu *menu, const QString &symbol, const QColor &ink, const QString &text, QObject *receiver,
                      std::function<void()> slot) {
    QAction *action = menu->addAction(symbolIcon(symbol, ink), text, receiver, std::move(slot));
    action->setProperty("symbol", symbol);
    return action;
}

} // namespace

// The Markdown source editor: the studio's text view, which shows every
// picture of the note inline where it is referenced. Pasted or dropped
// pictures become image files beside the note, and each command is one undo
// step.
class NoteTextEditor : public StudioNativeTextView {
  public:
    NoteTextEditor(NoteEditorModel *model, MaterialImagePreviewOpener preview, QWidget *parent)
        : StudioNativeTextView(std::move(preview), parent) {
        setObjectName(QStringLiteral("knowledge.noteEditor"));
        // Notes keep pasted prose as it is.
        formatsPastedText = false;
        draftID = model->id;
        importImage = [model](const QByteArray &data) { return model->addImage(data); };
        pasteFailure = [model](const QString &message) {
            model->report(LocalizedFailure::joined(kt(K::editor_pasteFailed), message));
        };
        highlighter_ = findChild<FenceHighlighter *>();
        wasDark_ = isDark(this);
    }

    // Applies a command's edit of the Markdown as one undo step, the
    // pictures in the new text shown again, and selects what it names.
    void applyEdit(const NoteStyleCommands::Outcome &outcome, const QString &actionName = {}) {
        if (isReadOnly() || !isEnabled() || composing()) return;
        if (outcome.refused) QApplication::beep();
        if (!outcome.edit) return;
        const auto &e = *outcome.edit;
        replace(documentPosition(e.start), documentPosition(e.end), e.text, actionName);
        QTextCursor selection(document());
        selection.setPosition(documentPosition(e.selectionStart));
        selection.setPosition(documentPosition(e.selectionEnd), QTextCursor::KeepAnchor);
        setTextCursor(selection);
        setFocus();
    }
    // The selection in Markdown offsets.
    std::pair<qsizetype, qsizetype> selection() const {
        const QTextCursor c = textCursor();
        return {markdownOffset(c.selectionStart()), markdownOffset(c.selectionEnd())};
    }
    void paragraphStyle(NoteParagraphStyle style) {
        const auto [s, e] = selection();
        applyEdit(NoteStyleCommands::applyParagraphStyle(currentMarkdown(), s, e, style));
    }
    void bold() {
        const auto [s, e] = selection();
        applyEdit(NoteStyleCommands::toggleBold(currentMarkdown(), s, e));
    }
    void codeBlock(const std::optional<QString> &language, const std::optional<QString> &code) {
        // A selection holding a picture is left alone.
        if (textCursor().selectedText().contains(QChar::ObjectReplacementCharacter)) return;
        const auto [s, e] = selection();
        applyEdit(NoteStyleCommands::insertCodeBlock(currentMarkdown(), s, e, language, code), kt(K::text_insertCode));
    }

  protected:
    void changeEvent(QEvent *event) override {
        StudioNativeTextView::changeEvent(event);
        if (event->type() != QEvent::PaletteChange || !highlighter_ || isDark(this) == wasDark_) return;
        wasDark_ = isDark(this);
        highlighter_->rehighlight();
    }

  private:
    FenceHighlighter *highlighter_ = nullptr;
    bool wasDark_ = false;
};

namespace {

// One of the note's pictures at full size in a sheet of its own: fitted to
// the sheet at first, Ctrl and the wheel (or Ctrl and +, - or 0) zoom.
class NotePictureSheet : public QDialog {
  public:
    NotePictureSheet(const QImage &image, const QString &title, QWidget *parent) : QDialog(parent), image_(image) {
        setWindowTitle(title);
        setObjectName(QStringLiteral("note.pictureSheet"));
        auto *column = new QVBoxLayout(this);
        scroll_ = new QScrollArea(this);
        scroll_->setAlignment(Qt::AlignCenter);
        scroll_->setFrameShape(QFrame::NoFrame);
        picture_ = new QLabel(scroll_);
        scroll_->setWidget(picture_);
        column->addWidget(scroll_, 1);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addWidget(buttons);
        const QSize room = QSize(960, 720).boundedTo(parent ? parent->window()->size() * 0.9 : QSize(960, 720));
        const QSize shown = image.size().scaled(room.expandedTo(QSize(200, 150)), Qt::KeepAspectRatio);
        scale_ = image.width() > 0 ? std::min(1.0, double(shown.width()) / image.width()) : 1.0;
        resize(std::max(320, int(image.width() * scale_) + 40), std::max(240, int(image.height() * scale_) + 90));
        showScaled();
    }

  protected:
    void wheelEvent(QWheelEvent *event) override {
        if (!(event->modifiers() & Qt::ControlModifier)) return QDialog::wheelEvent(event);
        zoom(event->angleDelta().y() > 0 ? 1.25 : 0.8);
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->modifiers() & Qt::ControlModifier) {
            if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal) return zoom(1.25);
            if (event->key() == Qt::Key_Minus) return zoom(0.8);
            if (event->key() == Qt::Key_0) {
                scale_ = 1.0;
                return showScaled();
            }
        }
        QDialog::keyPressEvent(event);
    }

  private:
    void zoom(double factor) {
        scale_ = std::clamp(scale_ * factor, 0.05, 8.0);
        showScaled();
    }
    void showScaled() {
        const qreal ratio = devicePixelRatioF();
        const QSize logical = (QSizeF(image_.size()) * scale_).toSize().expandedTo(QSize(1, 1));
        QPixmap pixmap =
            QPixmap::fromImage(image_.scaled(logical * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        picture_->setPixmap(pixmap);
        picture_->resize(logical);
    }

    QImage image_;
    QScrollArea *scroll_;
    QLabel *picture_;
    double scale_ = 1.0;
};

// A line with the symbol "photo" and a text: a picture being loaded or one
// that cannot be shown.
QImage pictureLabel(const QString &text, const QWidget *widget) {
    QFont font = widget->font();
    font.setPointSizeF(10);
    const QFontMetrics metrics(font);
    const qreal ratio = widget->devicePixelRatioF();
    const QSize size(std::min(metrics.horizontalAdvance(text) + 22, 2000), std::max(18, metrics.height() + 4));
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QColor ink = widget->palette().color(QPalette::PlaceholderText);
    painter.drawPixmap(QPointF(0, (size.height() - 14) / 2.0), symbolPixmap(QStringLiteral("photo"), 14, ink, ratio));
    painter.setPen(ink);
    painter.setFont(font);
    painter.drawText(QRectF(20, 0, size.width() - 20, size.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    return image;
}

} // namespace

// The preview: the note's Markdown with its images by the path as written,
// its diagrams and formulas as pictures rendered on demand, and each line
// that holds only a picture as that picture with its caption below; a click
// on one enlarges it, a click on a web or mail link opens it.
class NotePreview : public QTextBrowser {
  public:
    NotePreview(NoteEditorModel *model, const RichRenderers &renderers, QWidget *parent)
        : QTextBrowser(parent), model_(model), renderers_(renderers) {
        setOpenLinks(false);
        setFrameShape(QFrame::NoFrame);
        document()->setDocumentMargin(14);
        connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { activate(url); });
    }

    void activate(const QUrl &url) {
        if (const auto block = NotePreviewBlocks::reference(url)) {
            if (block->kind == NotePreviewBlocks::Kind::picture && block->index < blocks_.pictures.size())
                enlarge(blocks_.pictures[block->index]);
            return;
        }
        if (ReadingLinks::opens(url)) QDesktopServices::openUrl(url);
    }
    // The picture sheet last opened, for tests.
    QPointer<QDialog> pictureSheet;

    // Called once pictures that were missing have been rendered.
    std::function<void()> picturesArrived;

    void showMarkdown(const QString &text) {
        const bool dark = isDark(this);
        MathImageRenderer &formulas = renderers_.mathImages;
        blocks_ = NotePreviewBlocks::make(
            text, [dark, &formulas](const MathContent::Expression &e) { return formulas.failed(e.key(), dark); });
        formulasAsked_ = false;
        const int scroll = verticalScrollBar()->value();
        document()->clear();
        // The reading pane's renderer, so a note reads the same in both.
        document()->setDefaultStyleSheet(readingStyleSheet(dark));
        setHtml(readingHtml(blocks_.markdown));
        styleCaptions();
        verticalScrollBar()->setValue(scroll);
    }

    QVariant loadResource(int type, const QUrl &name) override {
        if (type != QTextDocument::ImageResource) return QTextBrowser::loadResource(type, name);
        const int width = std::max(120, viewport()->width() - 40);
        if (const auto block = NotePreviewBlocks::reference(name)) return blockImage(*block, width);
        const auto &images = model_->documentImages();
        for (const QString &key : {name.path(QUrl::FullyDecoded), name.toString()}) {
            auto it = images.find(key);
            if (it != images.end()) {
                QImage image = QImage::fromData(*it);
                if (image.width() > width) image = image.scaledToWidth(width, Qt::SmoothTransformation);
                return image;
            }
        }
        return {};
    }

  private:
    // The paragraph after a captioned picture is its caption: small and
    // secondary; inline formulas are set on the line's baseline (formulaInText).
    void styleCaptions() {
        QTextCharFormat caption;
        caption.setFontPointSize(10);
        caption.setForeground(palette().color(QPalette::PlaceholderText));
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat()) continue;
                const auto reference = NotePreviewBlocks::reference(QUrl(format.toImageFormat().name()));
                if (reference && reference->kind == NotePreviewBlocks::Kind::formula &&
                    reference->index < blocks_.formulas.size() && !blocks_.formulas[reference->index].display) {
                    QTextImageFormat middle = format.toImageFormat();
                    middle.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                    middle.setFont(document()->defaultFont());
                    QTextCursor cursor(document());
                    cursor.setPosition(it.fragment().position());
                    cursor.setPosition(it.fragment().position() + it.fragment().length(), QTextCursor::KeepAnchor);
                    cursor.setCharFormat(middle);
                    continue;
                }
                if (!reference || reference->kind != NotePreviewBlocks::Kind::picture ||
                    reference->index >= blocks_.pictures.size() || blocks_.pictures[reference->index].caption.isEmpty())
                    continue;
                const QTextBlock next = block.next();
                if (!next.isValid()) continue;
                QTextCursor cursor(next);
                cursor.select(QTextCursor::BlockUnderCursor);
                cursor.mergeCharFormat(caption);
            }
        }
    }

    // A picture no wider than its own width (or the width its reference asks
    // for) and, without a width, at most 420 high.
    QImage picture(const NoteImageReference &reference, int width) {
        const auto &images = model_->documentImages();
        const auto it = images.find(reference.path);
        QImage image = it == images.end() ? QImage() : QImage::fromData(*it);
        if (image.isNull()) return pictureLabel(kt(K::editor_imageUnavailablePrefix) + reference.path, this);
        const qreal ratio = devicePixelRatioF();
        const double widest = std::min<double>(width, reference.width ? *reference.width : image.width());
        const double tallest = reference.width ? 1e9 : 420;
        const double scale = std::min({1.0, widest / image.width(), tallest / image.height()});
        const QSize shown = (QSizeF(image.size()) * scale).toSize().expandedTo(QSize(1, 1));
        image = image.scaled(shown * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(ratio);
        return image;
    }

    // The picture file as stored, read and decoded off the GUI thread (the
    // thumbnail when the file can no longer be read).
    void enlarge(const NoteImageReference &reference) {
        const QString title = reference.caption.isEmpty() ? kt(K::shared_image_preview_imageTitle) : reference.caption;
        const QString root = model_->root, noteURL = model_->document().url, path = reference.path;
        const QByteArray thumbnail = model_->documentImages().value(path);
        QPointer<NotePreview> self(this);
        QtConcurrent::run([root, noteURL, path, thumbnail] {
            try {
                const QByteArray bytes = NoteFileStore(root).attachment(path, noteURL);
                DocumentImage::imagePixelCount(bytes);
                QImage image = QImage::fromData(bytes);
                if (!image.isNull()) return image;
            } catch (const std::exception &) {
            }
            return QImage::fromData(thumbnail);
        }) | core::then(this, [self, title](const QImage &image) {
            if (!self || image.isNull()) return;
            auto *sheet = new NotePictureSheet(image, title, self);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            self->pictureSheet = sheet;
            sheet->open();
        });
    }

    QImage blockImage(const NotePreviewBlocks::Reference &block, int width) {
        const bool dark = isDark(this);
        const qreal ratio = devicePixelRatioF();
        if (block.kind == NotePreviewBlocks::Kind::picture)
            return block.index < blocks_.pictures.size() ? picture(blocks_.pictures[block.index], width) : QImage();
        if (block.kind == NotePreviewBlocks::Kind::diagram) {
            if (block.index >= blocks_.diagrams.size()) return {};
            const QString source = blocks_.diagrams[block.index];
            // A diagram that failed is not rendered again for every refresh.
            if (auto failed = failedDiagrams_.constFind(source); failed != failedDiagrams_.constEnd())
                return blockPlaceholder(*failed, palette(), ratio);
            QFuture<MermaidImage> future = renderers_.diagrams.render(source, dark);
            if (!future.isFinished()) {
                QPointer<NotePreview> self(this);
                future | core::then(this, [self, source](QFuture<MermaidImage> done) {
                    if (!self) return;
                    try {
                        done.result();
                    } catch (const std::exception &e) {
                        self->failedDiagrams_.insert(source, L10n::describe(e));
                    }
                    if (self->picturesArrived) self->picturesArrived();
                });
                return blockPlaceholder(kt(K::diagram_rendering), palette(), ratio);
            }
            try {
                return fittedPicture(MermaidRenderer::image(future.result()), width);
            } catch (const std::exception &e) {
                failedDiagrams_.insert(source, L10n::describe(e));
                return blockPlaceholder(L10n::describe(e), palette(), ratio);
            }
        }
        if (block.index >= blocks_.formulas.size()) return {};
        auto &formulas = renderers_.mathImages;
        const MathContent::Expression &formula = blocks_.formulas[block.index];
        if (auto picture = formulas.image(formula.key(), dark))
            return formulaInText(*picture, formula.display, document()->defaultFont(), width);
        if (!formulasAsked_) {
            // All formulas of the note in one render.
            formulasAsked_ = true;
            QPointer<NotePreview> self(this);
            formulas.render(blocks_.formulas, dark) | core::then(this, [self] {
                if (self && self->picturesArrived) self->picturesArrived();
            });
        }
        return blockPlaceholder(kt(K::diagram_rendering), palette(), ratio);
    }

    NoteEditorModel *model_;
    RichRenderers renderers_;
    NotePreviewBlocks blocks_;
    QHash<QString, QString> failedDiagrams_; // source -> why
    bool formulasAsked_ = false;
};

NoteEditorView::NoteEditorView(std::shared_ptr<NoteEditorModel> model, NoteFormattingQueue *formatting, bool embedded,
                               ShareSheet shareSheet, CardMaker cardMaker, MaterialImagePreviewOpener imagePreview,
                               const RichRenderers &renderers, QWidget *parent)
    : QWidget(parent), model_(std::move(model)), formatting_(formatting), shareSheet_(std::move(shareSheet)),
      cardMaker_(std::move(cardMaker)), imagePreview_(std::move(imagePreview)), renderers_(renderers),
      preview_(model_->opensInPreview) {
    setObjectName(QStringLiteral("note.editor"));
    if (embedded) {
        setMinimumSize(320, 300);
    } else {
        setMinimumSize(720, 540);
        resize(860, 680);
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    header_ = new QWidget(this);
    QWidget *header = header_;
    headerGrid_ = new QGridLayout(header);
    headerGrid_->setContentsMargins(12, 12, 12, 12);
    headerGrid_->setHorizontalSpacing(12);
    headerGrid_->setVerticalSpacing(8);
    titleBlock_ = new QWidget(header);
    auto *titleBlock = new QVBoxLayout(titleBlock_);
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->setSpacing(3);
    title_ = new ElidedLabel(header);
    title_->setObjectName(QStringLiteral("note.title"));
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(12.5);
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    title_->setMinimumWidth(90);
    saveMode_ = new QLabel(header);
    QFont small = saveMode_->font();
    small.setPointSizeF(10);
    saveMode_->setFont(small);
    saveMode_->setForegroundRole(QPalette::PlaceholderText);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(saveMode_);
    titleBlock_->setMinimumWidth(90);
    saveMode_->setMinimumWidth(1);
    previewButton_ = new QToolButton(header);
    previewButton_->setObjectName(QStringLiteral("note.previewSwitch"));
    previewButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(previewButton_, &QToolButton::clicked, this, [this] { setPreview(!preview_); });
    more_ = new QToolButton(header);
    more_->setIcon(symbolIcon(QStringLiteral("ellipsis"), palette().color(QPalette::WindowText)));
    more_->setProperty("symbol", QStringLiteral("ellipsis"));
    more_->setObjectName(QStringLiteral("note.more"));
    more_->setToolTip(L10n::shell(ShellUIKey::reading_more));
    more_->setAccessibleName(L10n::shell(ShellUIKey::reading_more));
    // The menu opens under the button, which draws no menu arrow.
    auto *moreMenu = new QMenu(more_);
    moreMenu->setObjectName(QStringLiteral("note.moreMenu"));
    connect(more_, &QToolButton::clicked, this,
            [this, moreMenu] { moreMenu->popup(more_->mapToGlobal(QPoint(0, more_->height()))); });
    connect(moreMenu, &QMenu::aboutToShow, this, [this, moreMenu] {
        moreMenu->clear();
        NoteEditorModel *m = model_.get();
        QAction *noteCard =
            moreMenu->addAction(L10n::capture(CaptureUIKey::card_makeNote), this, [this] { makeCard(false); });
        noteCard->setObjectName(QStringLiteral("note.card"));
        noteCard->setEnabled(bool(cardMaker_) && !m->recoveryBlocked());
        QAction *selectionCard =
            moreMenu->addAction(L10n::capture(CaptureUIKey::card_makeSelection), this, [this] { makeCard(true); });
        selectionCard->setObjectName(QStringLiteral("note.selectionCard"));
        selectionCard->setEnabled(bool(cardMaker_) && !preview_ && editor_->textCursor().hasSelection() &&
                                  !m->recoveryBlocked());
        QAction *preview = moreMenu->addAction(kt(K::preview_export), this, [this] { share(std::nullopt); });
        preview->setIcon(symbolIcon(QStringLiteral("doc.text.magnifyingglass"), palette().color(QPalette::WindowText)));
        preview->setObjectName(QStringLiteral("note.preview.export"));
        preview->setEnabled(bool(shareSheet_));
        moreMenu->addSeparator();
        QAction *format = moreMenu->addAction(kt(K::md_format), this, [this] {
            if (formatting_) formatting_->enqueue(model_);
        });
        format->setEnabled(formatting_ && !preview_ && !m->hasUnpublishedDraft() && !m->recoveryBlocked() &&
                           !m->formattingMarkdown() && !m->formattingQueued());
        moreMenu->addAction(kt(K::md_copy), this, [m] { m->copyMarkdown(); });
        QAction *exportAction = moreMenu->addAction(kt(K::md_export), this, [m] { m->exportMarkdown(); });
        exportAction->setEnabled(!m->formattingMarkdown() && !m->formattingQueued());
        moreMenu->addSeparator();
        QAction *original = moreMenu->addAction(kt(K::import_original), this, [m] { m->revealSource(); });
        original->setEnabled(!m->hasUnpublishedDraft());
    });
    done_ = new QPushButton(kt(K::action_done), header);
    connect(done_, &QPushButton::clicked, this, &NoteEditorView::requestClose);
    onEscape(this, [this] {
        if (findBar_->isVisible())
            findBar_->dismiss();
        else if (done_->isEnabled())
            requestClose();
    });
    save_ = new QPushButton(kt(K::shared_capture_action_save), header);
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, &NoteEditorView::startSave);
    auto *findShortcut = new QShortcut(QKeySequence::Find, this);
    connect(findShortcut, &QShortcut::activated, this, [this] { showFind(false); });
    auto *replaceShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(replaceShortcut, &QShortcut::activated, this, [this] { showFind(true); });
    for (const QKeySequence &keys : {QKeySequence(QKeySequence::FindNext), QKeySequence(Qt::CTRL | Qt::Key_G)}) {
        auto *next = new QShortcut(keys, this);
        connect(next, &QShortcut::activated, this, [this] {
            if (!preview_ && !findBar_->query().isEmpty()) findBar_->findNext();
        });
    }
    for (const QKeySequence &keys :
         {QKeySequence(QKeySequence::FindPrevious), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)}) {
        auto *previous = new QShortcut(keys, this);
        connect(previous, &QShortcut::activated, this, [this] {
            if (!preview_ && !findBar_->query().isEmpty()) findBar_->findPrevious();
        });
    }
    auto *saveShortcut = new QShortcut(QKeySequence::Save, this);
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        if (save_->isEnabled()) startSave();
    });
    // The reading typography is shared with the note reader.
    typography_ =
        new DocumentTypographyButton(KnowledgeTypography().value(), kt(K::editor_typographyScope), true, header);
    typography_->setObjectName(QStringLiteral("note.typography"));
    connect(typography_, &DocumentTypographyButton::valueChanged, this,
            [this](const KnowledgeTypography::Value &value) {
                KnowledgeTypography().setValue(value);
                applyTypography();
            });
    headerButtons_ = new QWidget(header);
    auto *buttonsRow = new QHBoxLayout(headerButtons_);
    buttonsRow->setContentsMargins(0, 0, 0, 0);
    buttonsRow->setSpacing(8);
    for (QWidget *w : std::initializer_list<QWidget *>{previewButton_, typography_, more_, done_, save_}) {
        w->setParent(headerButtons_);
        buttonsRow->addWidget(w);
    }
    headerButtons_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->installEventFilter(this);
    column->addWidget(header);
    auto divider = [this, column] {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        column->addWidget(line);
        return line;
    };
    divider();

    // Notices.
    issues_ = new KnowledgeStorageNotice(this);
    column->addWidget(issues_);
    useSaved_ = new QPushButton(kt(K::editor_useSavedKeepingRecovery), this);
    connect(useSaved_, &QPushButton::clicked, this, [this] { model_->setAsideUnreadableRecovery(); });
    column->addWidget(useSaved_);
    banner_ = new QFrame(this);
    banner_->setAutoFillBackground(true);
    QPalette bannerPalette = banner_->palette();
    bannerPalette.setColor(QPalette::Window, QColor(255, 149, 0, 20));
    banner_->setPalette(bannerPalette);
    auto *bannerColumn = new QVBoxLayout(banner_);
    bannerColumn->setContentsMargins(14, 14, 14, 14);
    bannerColumn->setSpacing(8);
    auto *changedLabel = new QLabel(kt(K::editor_fileChanged), banner_);
    changedLabel->setFont(titleFont);
    externalText_ = new QPlainTextEdit(banner_);
    externalText_->setReadOnly(true);
    externalText_->setMaximumHeight(140);
    externalText_->setFont(small);
    auto *bannerButtons = new QHBoxLayout;
    auto *merge = new QPushButton(kt(K::editor_merge), banner_);
    connect(merge, &QPushButton::clicked, this, [this] {
        model_->mergeWithLatest();
        setPreview(false);
    });
    auto *useLatest = new QPushButton(kt(K::editor_useLatestPrompt), banner_);
    connect(useLatest, &QPushButton::clicked, this, [this] {
        QMessageBox box(QMessageBox::Warning, kt(K::editor_discardTitle), kt(K::editor_discardTitle),
                        QMessageBox::NoButton, this);
        box.setInformativeText(kt(K::editor_discardHint));
        box.addButton(kt(K::shared_ai_action_cancel), QMessageBox::RejectRole);
        QAbstractButton *discard = box.addButton(kt(K::editor_useLatest), QMessageBox::DestructiveRole);
        box.exec();
        if (box.clickedButton() == discard) model_->useLatest();
    });
    bannerButtons->addWidget(merge);
    bannerButtons->addWidget(useLatest);
    bannerButtons->addStretch();
    bannerColumn->addWidget(changedLabel);
    bannerColumn->addWidget(externalText_);
    bannerColumn->addLayout(bannerButtons);
    column->addWidget(banner_);

    toolbar_ = makeToolbar();
    column->addWidget(toolbar_);
    backgroundHint_ = new QLabel(kt(K::md_backgroundHint), this);
    backgroundHint_->setFont(small);
    backgroundHint_->setContentsMargins(14, 6, 14, 6);
    column->addWidget(backgroundHint_);
    candidateRow_ = new QWidget(this);
    auto *candidate = new QHBoxLayout(candidateRow_);
    candidate->setContentsMargins(10, 10, 10, 10);
    auto *kept = new QLabel(kt(K::md_resultKept), candidateRow_);
    kept->setFont(small);
    auto *copyResult = new QPushButton(kt(K::md_copyResult), candidateRow_);
    connect(copyResult, &QPushButton::clicked, this, [this] {
        if (!model_->formattingCandidate()) return;
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(*model_->formattingCandidate());
    });
    candidate->addWidget(kept);
    candidate->addStretch();
    candidate->addWidget(copyResult);
    column->addWidget(candidateRow_);

    // Editing area.
    auto *area = new QWidget(this);
    auto *areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    areaColumn->setSpacing(0);
    stack_ = new QStackedLayout;
    editor_ = new NoteTextEditor(model_.get(), imagePreview_, area);
    editor_->documentImages = model_->documentImages();
    // The note's typeface before its text: a long note is laid out once, in it.
    const KnowledgeTypography::Value typography = KnowledgeTypography().value();
    editor_->setFont(NoteTypefaces::font(typography.typeface, typography.size));
    editor_->renderAll(model_->text());
    editor_->makeCard = [this](const QString &) {
        if (cardMaker_) makeCard(true);
    };
    previewView_ = new NotePreview(model_.get(), renderers_, area);
    previewView_->setObjectName(QStringLiteral("note.preview"));
    findBar_ = new NoteFindBar(editor_, area);
    areaColumn->addWidget(findBar_);
    areaColumn->addLayout(stack_, 1);
    // The undo and redo buttons follow the editor's history: named steps, and
    // nothing to undo while a composition is in progress or the text is read-only.
    history_ = new StudioEditorHistory(this);
    history_->attach(editor_);
    connect(history_, &StudioEditorHistory::changed, this, [this] {
        auto *undo = toolbar_->findChild<QToolButton *>(QStringLiteral("note.undo"));
        auto *redo = toolbar_->findChild<QToolButton *>(QStringLiteral("note.redo"));
        undo->setEnabled(history_->canUndo());
        redo->setEnabled(history_->canRedo());
        undo->setToolTip(history_->undoTitle() + QStringLiteral(" · Ctrl+Z"));
        redo->setToolTip(history_->redoTitle() + QStringLiteral(" · Shift+Ctrl+Z"));
    });
    auto *pictures = new QTimer(this);
    pictures->setSingleShot(true);
    pictures->setInterval(60);
    connect(pictures, &QTimer::timeout, this, [this] {
        if (preview_) refreshPreview();
    });
    previewView_->picturesArrived = [pictures] { pictures->start(); };
    stack_->addWidget(editor_);
    stack_->addWidget(previewView_);
    column->addWidget(area, 1);
    divider();

    // Status bar.
    auto *bar = new QWidget(this);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 12, 12, 12);
    progress_ = new QProgressBar(bar);
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(60);
    progress_->setMaximumHeight(8);
    progress_->setTextVisible(false);
    stop_ = new QPushButton(kt(K::import_stop), bar);
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (formatting_) formatting_->cancel(model_->document().url);
    });
    retry_ = new QPushButton(kt(K::md_retryAction), bar);
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (formatting_) formatting_->enqueue(model_);
    });
    restore_ = new QPushButton(kt(K::md_restore), bar);
    connect(restore_, &QPushButton::clicked, this, [this] {
        QPointer<NoteEditorView> self(this);
        model_->restoreFormatting() | core::then(this, [self](bool restored) {
            if (!self || !restored) return;
            if (self->saved) self->saved();
            self->setPreview(true);
        });
    });
    status_ = new QLabel(bar);
    status_->setWordWrap(true);
    status_->setObjectName(QStringLiteral("knowledge.status"));
    saveState_ = new QLabel(bar);
    saveState_->setObjectName(QStringLiteral("knowledge.saveState"));
    count_ = new QLabel(bar);
    for (QLabel *label : {status_, saveState_, count_}) label->setFont(small);
    // The save state has its own colour (orange while unsaved).
    for (QLabel *label : {status_, count_}) label->setForegroundRole(QPalette::PlaceholderText);
    for (QWidget *w : std::initializer_list<QWidget *>{progress_, stop_, retry_, restore_, status_, saveState_})
        barRow->addWidget(w);
    barRow->addStretch();
    barRow->addWidget(count_);
    column->addWidget(bar);

    picturesTimer_ = new QTimer(this);
    picturesTimer_->setSingleShot(true);
    picturesTimer_->setInterval(600);
    connect(picturesTimer_, &QTimer::timeout, this, [this] { model_->refreshDocumentImages(); });
    countTimer_ = new QTimer(this);
    countTimer_->setSingleShot(true);
    countTimer_->setInterval(200);
    connect(countTimer_, &QTimer::timeout, this, &NoteEditorView::updateCount);

    // The editor keeps its Markdown in step with each edit, so a keystroke in
    // a long note costs no serialisation of the whole document.
    connect(editor_, &StudioNativeTextView::markdownEdited, this, [this](const QString &markdown) {
        if (syncing_) return;
        syncing_ = true;
        model_->setText(markdown);
        syncing_ = false;
        countTimer_->start();
        // A reference typed or pasted to a picture not loaded yet: load the note's pictures again.
        const QTextBlock changedBlock = editor_->textCursor().block();
        if (changedBlock.isValid() && changedBlock.text().contains(QLatin1String("!["))) {
            for (const NoteImageReference &reference : NoteImageReference::matches(changedBlock.text())) {
                if (model_->documentImages().contains(reference.path) || reference.assetID() ||
                    triedPictures_.contains(reference.path))
                    continue;
                triedPictures_.insert(reference.path);
                picturesTimer_->start();
            }
        }
        // The save state and the Save button follow the first and the last unsaved change.
        if (model_->hasUnsavedChanges() != shownUnsaved_) refresh();
    });
    connect(model_.get(), &NoteEditorModel::changed, this, &NoteEditorView::refresh);
    connect(model_.get(), &NoteEditorModel::textChanged, this, &NoteEditorView::refreshText);
    connect(model_.get(), &NoteEditorModel::insertionRequested, this, &NoteEditorView::applyInsertion);
    connect(model_.get(), &NoteEditorModel::formattingSucceededChanged, this, [this](bool succeeded) {
        if (!succeeded) return;
        setPreview(true);
        if (saved) saved();
    });
    if (formatting_) connect(formatting_, &NoteFormattingQueue::changed, this, &NoteEditorView::refresh);
    updateCount();
    applyTypography();
    shownImages_ = model_->documentImages();
    setPreview(preview_);
    refresh();
}

NoteEditorView::~NoteEditorView() = default;

StudioNativeTextView *NoteEditorView::textEditor() const {
    return editor_;
}

QWidget *NoteEditorView::makeToolbar() {
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    const QColor ink = palette().color(QPalette::WindowText);
    auto button = [bar, row, ink](const QString &text, const QString &symbol = {}) {
        auto *b = new QToolButton(bar);
        b->setText(text);
        b->setAutoRaise(true);
        if (!symbol.isEmpty()) {
            b->setIcon(symbolIcon(symbol, ink));
            b->setProperty("symbol", symbol);
        }
        b->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        row->addWidget(b);
        return b;
    };
    QToolButton *undo = button(QString(), QStringLiteral("arrow.uturn.backward"));
    undo->setObjectName(QStringLiteral("note.undo"));
    undo->setToolTip(kt(K::shared_capture_edit_undo) + QStringLiteral(" · Ctrl+Z"));
    undo->setAccessibleName(kt(K::history_undo));
    undo->setEnabled(false);
    connect(undo, &QToolButton::clicked, this, [this] { history_->step(false); });
    QToolButton *redo = button(QString(), QStringLiteral("arrow.uturn.forward"));
    redo->setObjectName(QStringLiteral("note.redo"));
    redo->setToolTip(kt(K::shared_capture_edit_redo) + QStringLiteral(" · Shift+Ctrl+Z"));
    redo->setAccessibleName(kt(K::history_redo));
    redo->setEnabled(false);
    connect(redo, &QToolButton::clicked, this, [this] { history_->step(true); });
    QToolButton *find = button(QString(), QStringLiteral("magnifyingglass"));
    find->setObjectName(QStringLiteral("note.find"));
    find->setToolTip(kt(K::editor_find) + QStringLiteral(" · Ctrl+F"));
    find->setAccessibleName(kt(K::editor_find));
    connect(find, &QToolButton::clicked, this, [this] { showFind(false); });
    auto *historyDivider = new QFrame(bar);
    historyDivider->setFrameShape(QFrame::VLine);
    historyDivider->setFrameShadow(QFrame::Plain);
    historyDivider->setForegroundRole(QPalette::Mid);
    historyDivider->setFixedHeight(16);
    row->addWidget(historyDivider);

    QToolButton *insert = button(kt(K::style_insert), QStringLiteral("plus.circle"));
    insert->setObjectName(QStringLiteral("note.insert"));
    insert->setPopupMode(QToolButton::InstantPopup);
    auto *insertMenu = new QMenu(insert);
    symbolAction(insertMenu, QStringLiteral("photo"), ink, kt(K::shared_image_shared_video_image_title), this,
                 [this] { model_->insertImageFromFile(); });
    symbolAction(insertMenu, QStringLiteral("paintbrush.pointed"), ink, kt(K::editor_handwritten), this,
                 [this, insert] { showHandwriting(insert); });
    // The catalogues read "Preview" for the diagram item's own key, beside the Preview switch.
    symbolAction(insertMenu, QStringLiteral("chart.xyaxis.line"), ink, kt(K::shared_knowledge_diagram_insert), this,
                 [this] { composeDiagram(); });
    insertMenu->addAction(kt(K::math_title), this, &NoteEditorView::composeFormula);
    insert->setMenu(insertMenu);

    QToolButton *paragraph = button(kt(K::style_paragraph), QStringLiteral("textformat"));
    paragraph->setObjectName(QStringLiteral("note.paragraphMenu"));
    paragraph->setToolTip(kt(K::style_paragraphHint));
    paragraph->setPopupMode(QToolButton::InstantPopup);
    auto *paragraphMenu = new QMenu(paragraph);
    QAction *boldAction = paragraphMenu->addAction(kt(K::format_bold), this, [this] { editor_->bold(); });
    connect(paragraphMenu, &QMenu::aboutToShow, this,
            [this, boldAction] { boldAction->setEnabled(editor_->textCursor().hasSelection()); });
    paragraphMenu->addSeparator();
    for (NoteParagraphStyle style : NoteStyleCommands::allStyles())
        paragraphMenu->addAction(NoteStyleCommands::label(style), this,
                                 [this, style] { editor_->paragraphStyle(style); });
    paragraph->setMenu(paragraphMenu);

    QToolButton *code = button(kt(K::shared_ai_chat_code), QStringLiteral("chevron.left.forwardslash.chevron.right"));
    code->setObjectName(QStringLiteral("note.codeMenu"));
    code->setToolTip(kt(K::code_hint));
    code->setPopupMode(QToolButton::InstantPopup);
    auto *codeMenu = new QMenu(code);
    codeMenu->addAction(kt(K::code_selection), this, [this] { editor_->codeBlock(std::nullopt, std::nullopt); });
    codeMenu->addAction(kt(K::code_paste), this, [this] {
        const QString text = QApplication::clipboard()->text();
        if (!text.isEmpty()) editor_->codeBlock(std::nullopt, text);
    });
    codeMenu->addSeparator();
    for (const QString &language : markdown::CodeContent::languages()) {
        codeMenu->addAction(language == QStringLiteral("text") ? kt(K::code_plain) : language, this,
                            [this, language] { editor_->codeBlock(language, std::nullopt); });
    }
    code->setMenu(codeMenu);

    QToolButton *beautify = button(kt(K::style_beautify), QStringLiteral("wand.and.stars"));
    beautify->setObjectName(QStringLiteral("note.beautify"));
    beautify->setToolTip(kt(K::style_beautifyHint));
    // Its menu opens the share sheet with an article style chosen.
    beautify->setPopupMode(QToolButton::MenuButtonPopup);
    auto *styles = new QMenu(beautify);
    styles->addSection(kt(K::preview_style));
    const K styleTitles[] = {K::shareStyle_mint,      K::shareStyle_handwritten, K::shareStyle_technology,
                             K::shareStyle_editorial, K::shareStyle_clean,       K::shareStyle_paper,
                             K::shareStyle_midnight};
    for (int index = 0; index < int(std::size(styleTitles)); ++index)
        styles->addAction(kt(styleTitles[index]), this, [this, index] { share(index); });
    connect(styles, &QMenu::aboutToShow, this, [this, styles] {
        for (QAction *action : styles->actions())
            if (!action->isSeparator()) action->setEnabled(bool(shareSheet_));
    });
    beautify->setMenu(styles);
    connect(beautify, &QToolButton::clicked, this, [this] {
        const QString source = editor_->currentMarkdown();
        const QString result = NoteMarkdownFormatting::beautify(source);
        if (result == source) {
            model_->report(kt(K::md_unchanged));
            return;
        }
        editor_->applyEdit({NoteStyleCommands::Edit{0, source.size(), result, 0, 0}, false}, kt(K::style_beautify));
        model_->report(kt(K::style_beautified));
    });
    row->addStretch();
    labelledTools_ = {insert, paragraph, code, beautify};
    bar->installEventFilter(this);
    return bar;
}

// The toolbar shows its labels while they fit the width, otherwise icons
// only; the header keeps one row while it fits, otherwise the buttons move
// to a second row at the trailing edge.
// Symbols are drawn in the text colour, so they follow a change of appearance.
void NoteEditorView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !toolbar_) return;
    applyTypography();
    const QColor ink = palette().color(QPalette::WindowText);
    for (QToolButton *tool : findChildren<QToolButton *>()) {
        const QString symbol = tool->property("symbol").toString();
        if (!symbol.isEmpty()) tool->setIcon(symbolIcon(symbol, ink));
    }
    for (QAction *action : findChildren<QAction *>()) {
        const QString symbol = action->property("symbol").toString();
        if (!symbol.isEmpty()) action->setIcon(symbolIcon(symbol, ink));
    }
    refresh();
}

bool NoteEditorView::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        if (watched == header_) fitHeader();
        if (watched == toolbar_) fitToolbar();
    }
    return QWidget::eventFilter(watched, event);
}

void NoteEditorView::fitToolbar() {
    if (!toolbar_) return;
    if (labelledToolbarWidth_ < 0) {
        for (QToolButton *tool : labelledTools_) tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        labelledToolbarWidth_ = toolbar_->layout()->sizeHint().width();
    }
    const bool iconsOnly = toolbar_->width() < labelledToolbarWidth_;
    for (QToolButton *tool : labelledTools_) {
        tool->setToolButtonStyle(iconsOnly ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        tool->setToolTip(iconsOnly ? tool->text() : QString());
    }
}

void NoteEditorView::fitHeader() {
    const QMargins margins = headerGrid_->contentsMargins();
    const int oneRow = margins.left() + std::max(90, titleBlock_->sizeHint().width()) + 12 + 8 + 12 +
                       headerButtons_->sizeHint().width() + margins.right();
    const bool twoRows = header_->width() < oneRow;
    if (headerGrid_->count() == 2 && twoRows == twoRows_) return;
    twoRows_ = twoRows;
    headerGrid_->removeWidget(titleBlock_);
    headerGrid_->removeWidget(headerButtons_);
    if (twoRows) {
        headerGrid_->addWidget(titleBlock_, 0, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
        headerGrid_->addWidget(headerButtons_, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
        headerGrid_->setColumnStretch(0, 1);
        headerGrid_->setColumnStretch(1, 0);
    } else {
        headerGrid_->addWidget(titleBlock_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
        headerGrid_->addWidget(headerButtons_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
        headerGrid_->setColumnStretch(0, 1);
        headerGrid_->setColumnStretch(1, 0);
    }
}

QList<QRectF> NoteEditorView::pictureRects() const {
    return editor_->visiblePictureRects();
}

void NoteEditorView::makeCard(bool fromSelection) {
    if (!cardMaker_ || model_->saving || model_->recoveryBlocked()) return;
    NoteCardRequest request;
    request.source = model_->document().title();
    if (fromSelection) {
        if (preview_) return;
        request.text = editor_->selectionMarkdown();
        if (request.text.isEmpty()) return;
        request.selection = true;
    } else {
        request.text = model_->text();
        request.title = request.source;
    }
    cardMaker_(request, this);
}

void NoteEditorView::share(std::optional<int> style) {
    if (!shareSheet_) return;
    NoteShareRequest request;
    request.title = model_->document().title();
    request.markdown = model_->text();
    request.noteURL = model_->document().url;
    request.root = model_->root;
    request.style = style;
    shareSheet_(request, this);
}

// The handwriting and sticker picker in a popup under the insert menu:
// pictures are stored beside the note and referenced at the caret, emoji
// are typed in.
void NoteEditorView::showHandwriting(QWidget *anchor) {
    if (model_->saving || model_->recoveryBlocked()) return;
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("note.handwriting"));
    popup->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QFrame> guard(popup);
    auto *picker =
        new HandwrittenPicker([this](const StickerAttachment &attachment) { insertHandwriting(attachment.png); },
                              [this](const QString &emoji) { model_->insert(emoji); },
                              [guard] {
                                  if (guard) guard->close();
                              },
                              popup);
    layout->addWidget(picker);
    popup->adjustSize();
    popup->move(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(40, 80)));
    popup->show();
}

void NoteEditorView::insertHandwriting(const QByteArray &png) {
    // A picture that cannot be stored throws; the picker shows why and stays open.
    const auto [markdown, stored] = model_->addImage(png);
    model_->insert(markdown);
}

void NoteEditorView::applyTypography() {
    const KnowledgeTypography::Value value = KnowledgeTypography().value();
    const QFont font = NoteTypefaces::font(value.typeface, value.size);
    editor_->setFont(font);
    editor_->setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')) * 4);
    // Only the text colour is set; every other colour follows the appearance.
    QPalette inked;
    if (value.ink != NoteInk::automatic) inked.setColor(QPalette::Text, NoteInks::color(value.ink, isDark(this)));
    editor_->setPalette(inked);
    previewView_->document()->setDefaultFont(font);
    previewView_->setPalette(inked);
    if (typography_->value() != value) typography_->setValue(value);
}

NoteFindBar *NoteEditorView::findBar() const {
    return findBar_;
}

// Find works on the source; in the preview it does nothing, as the editor is
// hidden there.
void NoteEditorView::showFind(bool withReplace) {
    if (preview_ || model_->recoveryBlocked()) return;
    findBar_->open(withReplace);
}

void NoteEditorView::setPreview(bool on) {
    preview_ = on;
    if (on && findBar_->isVisible()) findBar_->dismiss();
    if (on) refreshPreview();
    stack_->setCurrentWidget(on ? static_cast<QWidget *>(previewView_) : editor_);
    refresh();
}

void NoteEditorView::refreshPreview() {
    previewView_->showMarkdown(model_->text());
}

void NoteEditorView::refreshText() {
    if (syncing_) return;
    if (editor_->currentMarkdown() != model_->text()) {
        syncing_ = true;
        editor_->renderAll(model_->text());
        syncing_ = false;
        countTimer_->start();
    }
    if (preview_) refreshPreview();
}

// The selection seeds the sheet; it is replaced only when the sheet refines
// the block it holds, otherwise the result goes in after it.
void NoteEditorView::composeDiagram() {
    const QString seed = editor_->selectionMarkdown();
    const bool replacing = !seed.isEmpty();
    auto sheet = std::make_shared<QPointer<DiagramComposer>>();
    auto dismiss = [sheet] {
        if (!*sheet) return;
        (*sheet)->hide();
        (*sheet)->deleteLater();
    };
    *sheet = new DiagramComposer(
        seed,
        [this, replacing, dismiss](const QString &markdown) {
            insertBlock(markdown, replacing);
            dismiss();
        },
        dismiss, model_->ai, renderers_.diagrams, this);
    (*sheet)->open();
}

void NoteEditorView::composeFormula() {
    const QString seed = editor_->selectionMarkdown();
    auto *sheet = new FormulaComposer(seed, renderers_.mathImages, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const bool replacing = !sheet->tex().isEmpty();
    sheet->insert = [this, replacing](const QString &markdown) { insertBlock(markdown, replacing); };
    sheet->open();
}

void NoteEditorView::insertBlock(const QString &markdown, bool replacingSelection) {
    if (!replacingSelection) {
        QTextCursor cursor = editor_->textCursor();
        cursor.setPosition(cursor.selectionEnd());
        editor_->setTextCursor(cursor);
    }
    model_->insert(markdown);
}

void NoteEditorView::applyInsertion() {
    const auto &insertion = model_->insertion();
    if (!insertion || insertion->id == lastInsertion_ || insertion->draftID != model_->id) return;
    lastInsertion_ = insertion->id;
    editor_->insertMarkdown(insertion->text, kt(K::text_insert));
}

void NoteEditorView::updateCount() {
    // Counting the characters of a long note is left to a worker thread.
    const QString text = model_->text();
    const quint64 generation = ++countGeneration_;
    QPointer<NoteEditorView> self(this);
    // In the interface language's own unit (字 counts a Latin word once).
    const QString language = L10n::languageID();
    QtConcurrent::run([text, language] { return CountText::textLength(language, text); }) |
        core::then(this, [self, generation](qint64 graphemes) {
            if (!self || generation != self->countGeneration_) return;
            self->count_->setText(L10n::count(K::editor_characterCount, graphemes));
        });
}

void NoteEditorView::refresh() {
    NoteEditorModel *m = model_.get();
    const bool formattingRuns = m->formattingMarkdown() || m->formattingQueued();
    const bool plainSave = m->saving && !formattingRuns;
    const bool unsaved = m->hasUnsavedChanges();
    shownUnsaved_ = unsaved;
    const bool external = m->external().has_value();
    // The title is the saved note's: read again only when that changes.
    const NoteDocument &saved = m->document();
    if (!titledNote_ || !titledNote_->second.isSharedWith(saved.markdown) || titledNote_->first != saved.url) {
        titledNote_.emplace(saved.url, saved.markdown);
        title_->setText(saved.title());
    }
    saveMode_->setText(m->recoveryFailed ? kt(K::editor_recoveryFailedLabel)
                       : unsaved         ? kt(K::editor_recoveryLabel)
                                         : kt(K::editor_directLabel));
    previewButton_->setText(preview_ ? kt(K::shared_shell_navigation_returnToEditor) : kt(K::md_preview));
    previewButton_->setIcon(
        symbolIcon(preview_ ? QStringLiteral("pencil") : QStringLiteral("eye"), palette().color(QPalette::WindowText)));
    previewButton_->setEnabled(!formattingRuns);
    more_->setEnabled(!m->saving);
    done_->setEnabled(!m->saving);
    save_->setEnabled(unsaved && !m->saving && !external && !formattingRuns);

    const auto sameIssues = [](const QList<KnowledgeStorageIssue> &a, const QList<KnowledgeStorageIssue> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const auto &x, const auto &y) { return x.url == y.url && x.reason == y.reason; });
    };
    if (!sameIssues(issues_->issues(), m->recoveryIssues())) issues_->setIssues(m->recoveryIssues());
    if (!shownImages_.isSharedWith(m->documentImages())) {
        shownImages_ = m->documentImages();
        // References to pictures that arrived become inline pictures.
        editor_->documentImages = shownImages_;
        editor_->renderAll(editor_->currentMarkdown());
        // Pictures that arrive after the preview was laid out (a restore, a re-read).
        if (preview_) refreshPreview();
    }
    useSaved_->setVisible(m->recoveryBlocked());
    banner_->setVisible(external);
    if (external && externalText_->toPlainText() != m->external()->markdown)
        externalText_->setPlainText(m->external()->markdown);
    toolbar_->setVisible(!preview_);
    toolbar_->setEnabled(!m->saving && !m->recoveryBlocked() && !formattingRuns);
    toolbar_->findChild<QToolButton *>(QStringLiteral("note.beautify"))
        ->setEnabled(!m->hasUnpublishedDraft() && !m->text().isEmpty());
    backgroundHint_->setVisible(formattingRuns);
    candidateRow_->setVisible(m->formattingCandidate().has_value());
    editor_->setReadOnly(formattingRuns);
    // The editor is off while a save runs; the keyboard comes back to it
    // afterwards, so typing goes on after Ctrl+S.
    const bool editable = !plainSave && !preview_ && !m->recoveryBlocked();
    if (!editable && editor_->isEnabled() && editor_->hasFocus()) focusAfterSave_ = true;
    editor_->setEnabled(editable);
    if (editable && focusAfterSave_) {
        focusAfterSave_ = false;
        editor_->setFocus();
    }

    progress_->setVisible(formattingRuns);
    stop_->setVisible(formattingRuns);
    stop_->setEnabled(!m->saving);
    const NoteFormattingQueue::Entry *entry = formatting_ ? formatting_->entry(m->document().url) : nullptr;
    retry_->setVisible(!formattingRuns && entry && entry->phase == NoteFormattingQueue::Phase::failed && !external);
    restore_->setVisible(m->canRestoreFormatting() && !formattingRuns);
    restore_->setEnabled(!unsaved && !m->saving && !external);
    const bool quiet = m->status.isEmpty() || m->status == kt(K::editor_saved);
    status_->setText(quiet ? kt(K::editor_shortcuts) : m->status);
    saveState_->setVisible(!formattingRuns);
    saveState_->setText(m->recoveryFailed ? kt(K::editor_saveFailed)
                        : m->saving       ? kt(K::shared_ai_chat_saving)
                        : unsaved         ? kt(K::editor_unsaved)
                                          : kt(K::editor_savedState));
    fitHeader();
    QPalette statePalette = saveState_->palette();
    statePalette.setColor(QPalette::WindowText,
                          unsaved ? QColor(255, 149, 0) : palette().color(QPalette::PlaceholderText));
    saveState_->setPalette(statePalette);
}

void NoteEditorView::startSave() {
    QPointer<NoteEditorView> self(this);
    model_->save() | core::then(this, [self](bool written) {
        if (self && written && self->saved) self->saved();
    });
}

void NoteEditorView::requestClose() {
    if (model_->saving) return;
    if (model_->recoveryFailed) {
        QMessageBox box(QMessageBox::Warning, kt(K::editor_recoveryFailedLabel), kt(K::editor_recoveryFailedLabel),
                        QMessageBox::NoButton, this);
        box.setInformativeText(model_->status);
        QAbstractButton *keep = box.addButton(kt(K::editor_useSavedKeepingRecovery), QMessageBox::AcceptRole);
        QAbstractButton *discard = box.addButton(kt(K::textAI_discard), QMessageBox::DestructiveRole);
        box.addButton(kt(K::shared_ai_action_cancel), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == keep)
            model_->abandonRecovery(true);
        else if (box.clickedButton() == discard)
            model_->abandonRecovery(false);
        else
            return;
    }
    if (close) close();
}

} // namespace tessaron
