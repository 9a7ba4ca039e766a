#include "markdown_editor/studio_text_view.h"

#include "imaging/image_encoding.h"
#include "markdown_editor/fence_highlighter.h"
#include "ai/vision_question.h"
#include "core/json_coding.h"
#include "core/text.h"
#include "knowledge/markdown/clipboard_table.h"
#include "knowledge/markdown/note_image_reference.h"
#include "markdown_editor/note_style_commands.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"
#include "markdown/emoji_advances.h"
#include "markdown/code_content.h"
#include "markdown/layout_cost.h"
#include "markdown/markdown_code_fence.h"
#include "markdown_editor/content_paragraphs.h"
#include "markdown_editor/studio_editor_history.h"
#include "imaging/material_image_source.h"
#include "appearance/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QLineF>
#include <QLocale>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;
namespace Code = markdown::CodeContent;

constexpr double inset = 18;
constexpr double hitSlop = 7;
constexpr qint64 pastedImageLimit = 64'000'000;

std::optional<NoteImageReference> referenceOf(const QString &token) {
    const QList<NoteImageReference> refs = NoteImageReference::matches(token);
    if (refs.isEmpty()) return std::nullopt;
    return refs.front();
}

QString shownCaption(const QString &token) {
    const std::optional<NoteImageReference> ref = referenceOf(token);
    // The fixed alternative text of studio assets is no caption of the user's.
    if (!ref || NoteImageReference::isDefaultCaption(ref->caption)) return {};
    return ref->caption;
}

QImage missingImagePlaceholder(qreal ratio) {
    QImage image(QSize(220, 36) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = QApplication::palette().color(QPalette::PlaceholderText);
    p.setPen(QPen(secondary, 1));
    p.drawRoundedRect(QRectF(1, 1, 218, 34), 5, 5);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    p.setFont(font);
    p.drawText(QRectF(12, 0, 200, 36), Qt::AlignVCenter | Qt::AlignLeft, L10n::knowledge(K::text_imageMissing));
    return image;
}

// A picture with its caption on one line in a 24-point strip beneath it.
QImage captionedPicture(const QImage &picture, const QString &caption, qreal ratio) {
    if (caption.isEmpty()) return picture;
    const QSizeF size = picture.deviceIndependentSize();
    QImage image((QSizeF(size.width(), size.height() + 24) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.drawImage(QRectF(QPointF(0, 0), size), picture);
    p.fillRect(QRectF(0, size.height(), size.width(), 24), QApplication::palette().color(QPalette::Base));
    QFont font = QApplication::font();
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(QApplication::palette().color(QPalette::PlaceholderText));
    const QRectF strip(0, size.height() + 6, size.width(), 18);
    p.drawText(strip, Qt::AlignLeft | Qt::AlignTop,
               QFontMetrics(font).elidedText(caption, Qt::ElideRight, int(size.width())));
    return image;
}

std::optional<QByteArray> pastedImage(const QMimeData *source) {
    if (source->hasFormat(QStringLiteral("image/png"))) return source->data(QStringLiteral("image/png"));
    if (source->hasFormat(QStringLiteral("image/tiff"))) return source->data(QStringLiteral("image/tiff"));
    if (source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        QByteArray png = encodePNG(image);
        if (png.isEmpty()) throw StudioMediaError(StudioMediaError::invalid);
        return png;
    }
    for (const QUrl &url : source->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        QImageReader probe(path);
        if (!probe.canRead()) continue;
        QFile file(path);
        const QFileInfo info(path);
        if (!info.isFile() || info.size() > pastedImageLimit || !file.open(QIODevice::ReadOnly))
            throw StudioMediaError(StudioMediaError::invalid);
        // Read no more than the limit, whatever the file claimed.
        QByteArray data = file.read(pastedImageLimit + 1);
        if (data.size() > pastedImageLimit) throw StudioMediaError(StudioMediaError::invalid);
        return data;
    }
    return std::nullopt;
}

} // namespace

// Sizes and draws the studio's inline characters: pictures from the view's
// cache, kept characters as nothing.
class StudioImageObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
  public:
    explicit StudioImageObject(StudioNativeTextView *view) : QObject(view), view_(view) {}
    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override {
        return view_->pictureSize(format.stringProperty(StudioText::tokenProperty),
                                  format.boolProperty(StudioText::pictureProperty));
    }
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override {
        if (!format.boolProperty(StudioText::pictureProperty)) return;
        const QImage image = view_->displayedPicture(format.stringProperty(StudioText::tokenProperty), true);
        painter->drawImage(QRectF(rect.topLeft(), image.deviceIndependentSize()), image);
    }

  private:
    StudioNativeTextView *view_;
};

const QString StudioNativeTextView::studioSelectionType =
    QStringLiteral("application/x-local.tools.corvane.studio-selection");

StudioNativeTextView::StudioNativeTextView(MaterialImagePreviewOpener preview, QWidget *parent)
    : QPlainTextEdit(parent), preview_(std::move(preview)) {
    setFont(markdown::withColourEmoji(font()));
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(L10n::knowledge(K::text_bodyLabel));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    document()->setDocumentMargin(inset);
    objects_ = new StudioImageObject(this);
    document()->documentLayout()->registerHandler(StudioText::objectType, objects_);
    new FenceHighlighter(document(), this);
    // A line of emoji is not shaped again at every blink of the caret.
    markdown::keepShapedGlyphs(*document());
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDefaultTextOption(option);
    connect(document(), &QTextDocument::contentsChange, this, &StudioNativeTextView::trackChange);
    connect(document(), &QTextDocument::contentsChanged, this, &StudioNativeTextView::documentChanged);
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] {
        // A new step drops the steps that could be redone.
        undoNames_.append(pendingName_);
        redoNames_.clear();
        undoState_ = document()->availableUndoSteps();
    });
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] {
        viewport()->update();
        updateImageToolbar();
        if (historyControls) historyControls->scheduleRefresh();
    });
    // Scrolling and layout move the selected picture; its toolbar follows.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &, int dy) {
        if (dy != 0 || (imageToolbar_ && imageToolbar_->isVisible())) updateImageToolbar();
    });
    connect(document(), &QTextDocument::undoAvailable, this, &StudioNativeTextView::historyChanged);
    connect(document(), &QTextDocument::redoAvailable, this, &StudioNativeTextView::historyChanged);
    connect(this, &StudioNativeTextView::historyChanged, this, [this] {
        if (historyControls) historyControls->scheduleRefresh();
    });
    clearHistory();
}

StudioNativeTextView::~StudioNativeTextView() = default;

void StudioNativeTextView::setBaseFormat(const QFont &font, const QColor &ink) {
    // Typeface and ink are the document's and the palette's, not formats of
    // the characters: changing them is no edit and no undo step.
    if (document()->defaultFont() == font && palette().color(QPalette::Text) == ink) return;
    document()->setDefaultFont(font);
    markdown::keepEmojiAdvances(*document());
    QPalette p = palette();
    p.setColor(QPalette::Text, ink);
    setPalette(p);
    refreshPictures();
}

double StudioNativeTextView::textWidth() const {
    const int width = viewport()->width();
    if (width <= 0) return 480;
    return std::max(80.0, double(width) - 46);
}

QString StudioNativeTextView::markdown() const {
    return StudioText::markdown(*document());
}

QString StudioNativeTextView::markdown(int from, int to) const {
    return StudioText::markdown(*document(), from, to);
}

QString StudioNativeTextView::selectionMarkdown() const {
    const QTextCursor c = textCursor();
    if (composing_ || !c.hasSelection()) return {};
    return markdown(c.selectionStart(), c.selectionEnd());
}

qsizetype StudioNativeTextView::markdownOffset(int position) const {
    qsizetype offset = position;
    for (const auto &[at, length] : marks_) {
        if (at >= position) break;
        offset += length - 1;
    }
    return offset;
}

int StudioNativeTextView::documentPosition(qsizetype offset) const {
    // A position inside a token maps to the picture's start.
    qsizetype md = 0;
    int pos = 0;
    for (const auto &[at, length] : marks_) {
        const qsizetype gap = at - pos;
        if (offset <= md + gap) return pos + int(offset - md);
        md += gap;
        pos = at;
        if (offset < md + length) return pos;
        md += length;
        pos += 1;
    }
    return int(std::min<qsizetype>(pos + std::max<qsizetype>(offset - md, 0), documentLength_));
}

void StudioNativeTextView::rebuildMarkdown() {
    marks_.clear();
    lastMarkdown_ = StudioText::markdown(*document(), 0, -1, &marks_);
    documentLength_ = document()->characterCount() - 1;
    marksExtra_ = lastMarkdown_.size() - documentLength_;
}

void StudioNativeTextView::trackChange(int position, int removed, int added) {
    if (rendering_) return;
    const int oldLength = documentLength_;
    const int newLength = document()->characterCount() - 1;
    // The document reports its last block break as part of a change at the end.
    const int gone = std::min(removed, oldLength - position);
    const int come = std::min(added, newLength - position);
    if (position < 0 || gone < 0 || come < 0 || oldLength - gone + come != newLength) {
        const QString before = lastMarkdown_;
        rebuildMarkdown();
        if (before != lastMarkdown_) textChanged_ = true;
        return;
    }
    const qsizetype from = markdownOffset(position);
    const qsizetype to = markdownOffset(position + gone);
    QList<std::pair<int, qsizetype>> fresh;
    const QString text = StudioText::markdown(*document(), position, position + come, &fresh);
    if (QStringView(lastMarkdown_).mid(from, to - from) != text) {
        lastMarkdown_.replace(from, to - from, text);
        textChanged_ = true;
    }
    // Inline characters of the old range go, later ones move, the new range's come in.
    qsizetype i = 0;
    while (i < marks_.size() && marks_[i].first < position) ++i;
    qsizetype j = i;
    while (j < marks_.size() && marks_[j].first < position + gone) marksExtra_ -= marks_[j++].second - 1;
    marks_.remove(i, j - i);
    for (qsizetype k = i; k < marks_.size(); ++k) marks_[k].first += come - gone;
    for (const auto &mark : fresh) marksExtra_ += mark.second - 1;
    marks_.insert(i, fresh.size(), {});
    std::copy(fresh.begin(), fresh.end(), marks_.begin() + i);
    documentLength_ = newLength;
    if (lastMarkdown_.size() != documentLength_ + marksExtra_) rebuildMarkdown();
}

void StudioNativeTextView::insertRendered(QTextCursor &cursor, const QString &markdown) {
    StudioText::insert(cursor, markdown, pictures(), base_);
}

void StudioNativeTextView::renderAll(const QString &markdown) {
    closeCaptionPopover(); // another draft, or the text replaced under it
    const QList<StudioText::Segment> wanted = StudioText::segments(markdown, pictures());
    if (wanted == StudioText::segments(*document())) {
        refreshPictures();
        return;
    }
    // The selection is kept in Markdown terms: references that become
    // pictures (or pictures that become text) shift the positions after them.
    const QTextCursor old = textCursor();
    const qsizetype anchor = markdownOffset(old.anchor()), position = markdownOffset(old.position());
    rendering_ = true;
    // The characters change: undo steps recorded against the old ones could
    // only corrupt the text, so the history goes with them.
    document()->setUndoRedoEnabled(false);
    QTextCursor all(document());
    // One change for the document's layout and colouring: each part laid
    // out as it came in would cost the whole text's layout many times over.
    all.beginEditBlock();
    all.select(QTextCursor::Document);
    all.removeSelectedText();
    // The document now holds exactly the segments: its Markdown is the text
    // given, and the insertion says where its inline characters went (reading
    // a long text back out of the document costs as much as putting it in).
    QList<std::pair<int, qsizetype>> marks;
    StudioText::insert(all, wanted, base_, &marks);
    all.endEditBlock();
    document()->setUndoRedoEnabled(true);
    undoNames_.clear();
    redoNames_.clear();
    undoState_ = 0;
    pictures_.clear();
    picturesWidth_ = textWidth();
    marks_ = std::move(marks);
    lastMarkdown_ = markdown;
    documentLength_ = document()->characterCount() - 1;
    marksExtra_ = lastMarkdown_.size() - documentLength_;
    textChanged_ = false;
    QTextCursor restored(document());
    restored.setPosition(documentPosition(anchor));
    restored.setPosition(documentPosition(position), QTextCursor::KeepAnchor);
    setTextCursor(restored);
    rendering_ = false;
    emit historyChanged();
}

void StudioNativeTextView::refreshPictures() {
    pictures_.clear();
    picturesWidth_ = textWidth();
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

void StudioNativeTextView::documentChanged() {
    // The document counts undo commands, not steps: a fall with no new step
    // was one undo, a rise one redo.
    const int state = document()->availableUndoSteps();
    if (state < undoState_ && !undoNames_.isEmpty()) redoNames_.append(undoNames_.takeLast());
    if (state > undoState_ && !redoNames_.isEmpty()) undoNames_.append(redoNames_.takeLast());
    undoState_ = state;
    if (rendering_ || !textChanged_) return;
    textChanged_ = false;
    emit markdownEdited(lastMarkdown_);
    if (historyControls) historyControls->scheduleRefresh();
}

void StudioNativeTextView::replace(int from, int to, const QString &md, const QString &actionName) {
    QTextCursor c(document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    pendingName_ = actionName;
    c.beginEditBlock();
    c.removeSelectedText();
    insertRendered(c, md);
    c.endEditBlock();
    pendingName_.clear();
    setTextCursor(c);
    if (historyControls) historyControls->scheduleRefresh();
}

void StudioNativeTextView::insertMarkdown(const QString &md, const QString &actionName) {
    const QTextCursor c = textCursor();
    replace(c.selectionStart(), c.selectionEnd(), md, actionName);
    ensureCursorVisible();
}

bool StudioNativeTextView::canStep(bool redo) const {
    if (isReadOnly() || composing_) return false;
    return redo ? document()->isRedoAvailable() : document()->isUndoAvailable();
}

void StudioNativeTextView::stepHistory(bool redo) {
    if (isReadOnly() || composing_) return;
    setFocus();
    if (redo && document()->isRedoAvailable()) document()->redo();
    if (!redo && document()->isUndoAvailable()) document()->undo();
    QTextCursor c = textCursor();
    setTextCursor(c);
    if (historyControls) historyControls->scheduleRefresh();
    emit historyChanged();
}

QString StudioNativeTextView::undoActionName() const {
    return document()->isUndoAvailable() && !undoNames_.isEmpty() ? undoNames_.back() : QString();
}

QString StudioNativeTextView::redoActionName() const {
    return document()->isRedoAvailable() && !redoNames_.isEmpty() ? redoNames_.back() : QString();
}

void StudioNativeTextView::clearHistory() {
    document()->clearUndoRedoStacks();
    undoNames_.clear();
    redoNames_.clear();
    undoState_ = 0;
    emit historyChanged();
}

// Clipboard.

QMimeData *StudioNativeTextView::selectionMimeData() const {
    const QTextCursor c = textCursor();
    if (!c.hasSelection()) return nullptr;
    const QString md = markdown(c.selectionStart(), c.selectionEnd());
    const StudioText::Pictures known = pictures();
    auto resolves = [&](const NoteImageReference &ref) { return !StudioText::pictureData(ref.token, known).isEmpty(); };
    const QString plain =
        NoteImageReference::replacing(md, [&](const NoteImageReference &ref) -> std::optional<QString> {
            if (!resolves(ref)) return std::nullopt;
            if (ref.caption.isEmpty() || NoteImageReference::isDefaultCaption(ref.caption))
                return L10n::knowledge(K::shared_knowledge_export_imagePlaceholder);
            return L10n::knowledge(K::shared_knowledge_export_imageCaption, {ref.caption});
        });
    auto *mime = new QMimeData;
    mime->setText(plain);
    QJsonObject payload;
    payload.insert(QStringLiteral("draftID"), core::uuidString(draftID));
    payload.insert(QStringLiteral("markdown"), md);
    mime->setData(studioSelectionType, QJsonDocument(payload).toJson(QJsonDocument::Compact));
    mime->setData(QStringLiteral("text/markdown"), md.toUtf8());
    if (renderHtml) mime->setHtml(renderHtml(md, media));
    // One picture alone also goes as an image, for other applications.
    if (c.selectionEnd() - c.selectionStart() == 1) {
        const QTextCharFormat format = [&] {
            QTextCursor probe(document());
            probe.setPosition(c.selectionEnd());
            return probe.charFormat();
        }();
        if (format.objectType() == StudioText::objectType && format.boolProperty(StudioText::pictureProperty)) {
            const QByteArray png = StudioText::pictureData(format.stringProperty(StudioText::tokenProperty), known);
            if (!png.isEmpty()) mime->setData(QStringLiteral("image/png"), png);
        }
    }
    return mime;
}

QMimeData *StudioNativeTextView::createMimeDataFromSelection() const {
    QMimeData *mime = selectionMimeData();
    return mime ? mime : new QMimeData;
}

void StudioNativeTextView::copySelection() {
    if (QMimeData *mime = selectionMimeData()) QApplication::clipboard()->setMimeData(mime);
}

bool StudioNativeTextView::canInsertFromMimeData(const QMimeData *source) const {
    return source->hasText() || source->hasImage() || source->hasUrls() || source->hasFormat(studioSelectionType) ||
           source->hasFormat(QStringLiteral("text/markdown")) || source->hasHtml();
}

void StudioNativeTextView::insertFromMimeData(const QMimeData *source) {
    paste(source, true);
}

bool StudioNativeTextView::admits(const QString &md) {
    if (maxCharacters <= 0) return true;
    const QTextCursor c = textCursor();
    const qsizetype from = markdownOffset(c.selectionStart()), to = markdownOffset(c.selectionEnd());
    // Characters as the user sees them are never more than the code units.
    if (lastMarkdown_.size() - (to - from) + md.size() <= maxCharacters) return true;
    const qsizetype after = core::graphemeCount(lastMarkdown_.left(from) + md + lastMarkdown_.mid(to));
    if (after <= maxCharacters) return true;
    const QLocale locale;
    if (pasteFailure)
        pasteFailure(L10n::count(K::studio_pasteTooLong, after,
                                 {locale.toString(qlonglong(maxCharacters)), locale.toString(qlonglong(after))}));
    return false;
}

void StudioNativeTextView::paste(const QMimeData *source, bool rich) {
    if (isReadOnly() || !source || composing_) return;
    auto put = [this](const QString &md) {
        if (admits(md)) insertMarkdown(md, QString());
    };
    if (!rich) {
        if (source->hasText()) put(source->text());
        return;
    }
    // 1. Our own selection, from this draft.
    if (source->hasFormat(studioSelectionType)) {
        const QJsonDocument doc = QJsonDocument::fromJson(source->data(studioSelectionType));
        const QJsonObject object = doc.object();
        const QJsonValue id = object.value(QStringLiteral("draftID"));
        const QJsonValue md = object.value(QStringLiteral("markdown"));
        if (id.isString() && md.isString() && QUuid::fromString(id.toString()) == draftID) return put(md.toString());
    }
    // 2. Inside a code block the text goes in as it is.
    const qsizetype caret = markdownOffset(textCursor().selectionStart());
    for (const Code::Block &block : Code::blocks(markdown())) {
        const qsizetype start = block.range.first, end = block.range.first + block.range.second;
        if (caret >= start && caret <= end) {
            if (source->hasText()) return put(source->text());
            break;
        }
    }
    // 3. Markdown.
    if (source->hasFormat(QStringLiteral("text/markdown"))) {
        const QByteArray bytes = source->data(QStringLiteral("text/markdown"));
        if (bytes.size() <= markdownPasteLimit) return put(QString::fromUtf8(bytes));
    }
    // 4. and 5. Tables.
    if (source->hasHtml())
        if (const std::optional<QString> table = ClipboardTable::html(source->html()))
            return put(QStringLiteral("\n\n") + *table + QStringLiteral("\n\n"));
    {
        const QString tsvType = QStringLiteral("text/tab-separated-values");
        const QString tsv = source->hasFormat(tsvType) ? QString::fromUtf8(source->data(tsvType)) : source->text();
        if (!tsv.isEmpty())
            if (const std::optional<QString> table = ClipboardTable::tsv(tsv))
                return put(QStringLiteral("\n\n") + *table + QStringLiteral("\n\n"));
    }
    // 6. An image becomes a picture of the draft.
    if (importImage) {
        try {
            if (const std::optional<QByteArray> data = pastedImage(source)) {
                const auto [token, png] = importImage(*data);
                documentImages.insert(token, png);
                insertMarkdown(QStringLiteral("\n\n") + token + QStringLiteral("\n\n"),
                               L10n::knowledge(K::shared_image_shared_video_sticker_paste));
                return;
            }
        } catch (const std::exception &error) {
            if (pasteFailure) pasteFailure(L10n::describe(error));
            return;
        }
    }
    // 7. Plain text: code is fenced, prose tidied into paragraphs.
    if (!source->hasText()) return;
    const QString text = source->text();
    // A text the draft cannot hold is refused before any tidying of it.
    if (!admits(text)) return;
    for (const QString &line : text.split(u'\n'))
        if (MarkdownCodeFence::parse(line.trimmed())) return put(text);
    if (Code::isLikelyCode(text)) return put(QStringLiteral("\n\n") + Code::fenced(text) + QStringLiteral("\n\n"));
    put(formatsPastedText ? ContentParagraphs::format(text) : text);
}

void StudioNativeTextView::inputMethodEvent(QInputMethodEvent *event) {
    QPlainTextEdit::inputMethodEvent(event);
    const bool was = composing_;
    composing_ = !event->preeditString().isEmpty();
    if (was != composing_ && historyControls) historyControls->scheduleRefresh();
}

// Code blocks.

void StudioNativeTextView::insertCodeBlock(const std::optional<QString> &language, const std::optional<QString> &code) {
    if (isReadOnly() || composing_) return;
    const QTextCursor c = textCursor();
    // A selection holding a picture is left alone.
    {
        QTextCursor probe(document());
        for (int p = c.selectionStart(); p < c.selectionEnd(); ++p) {
            probe.setPosition(p + 1);
            if (probe.charFormat().objectType() == StudioText::objectType) return;
        }
    }
    const QString md = markdown();
    const qsizetype s = markdownOffset(c.selectionStart()), e = markdownOffset(c.selectionEnd());
    const QList<Code::Block> blocks = Code::blocks(md);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const Code::Block &b = blocks[i];
        const qsizetype fs = b.fullRange.first, fe = fs + b.fullRange.second;
        if (s < fs || e > fe) continue;
        if (code) {
            const qsizetype cs = b.range.first, ce = cs + b.range.second;
            if (s >= cs && e <= ce)
                insertMarkdown(*code, QString());
            else
                QApplication::beep();
            return;
        }
        setCodeLanguage(language.value_or(QString()), int(i));
        return;
    }
    for (const Code::Block &b : blocks) {
        const qsizetype fs = b.fullRange.first, fe = fs + b.fullRange.second;
        if (std::min(e, fe) - std::max(s, fs) > 0) {
            QApplication::beep();
            return;
        }
    }
    const QString text = code.value_or(md.mid(s, e - s));
    const QString fenced = Code::fenced(text, language);
    setFocus();
    const int start = c.selectionStart();
    replace(start, c.selectionEnd(), QStringLiteral("\n\n") + fenced + QStringLiteral("\n\n"),
            L10n::knowledge(K::text_insertCode));
    if (text.isEmpty()) {
        QTextCursor caret(document());
        caret.setPosition(start + 2 + int(fenced.section(u'\n', 0, 0).size()) + 1);
        setTextCursor(caret);
    }
    ensureCursorVisible();
}

void StudioNativeTextView::applyParagraphStyle(NoteParagraphStyle style) {
    if (isReadOnly() || composing_) return;
    const QTextCursor c = textCursor();
    applyCommand(NoteStyleCommands::applyParagraphStyle(currentMarkdown(), markdownOffset(c.selectionStart()),
                                                        markdownOffset(c.selectionEnd()), style),
                 NoteStyleCommands::label(style));
}

void StudioNativeTextView::toggleBold() {
    if (isReadOnly() || composing_) return;
    const QTextCursor c = textCursor();
    applyCommand(NoteStyleCommands::toggleBold(currentMarkdown(), markdownOffset(c.selectionStart()),
                                               markdownOffset(c.selectionEnd())),
                 L10n::knowledge(K::format_bold));
}

void StudioNativeTextView::applyCommand(const NoteStyleCommands::Outcome &outcome, const QString &actionName) {
    if (outcome.refused) QApplication::beep();
    if (!outcome.edit) return;
    const NoteStyleCommands::Edit &edit = *outcome.edit;
    setFocus();
    replace(documentPosition(edit.start), documentPosition(edit.end), edit.text, actionName);
    QTextCursor selection(document());
    selection.setPosition(documentPosition(edit.selectionStart));
    selection.setPosition(documentPosition(edit.selectionEnd), QTextCursor::KeepAnchor);
    setTextCursor(selection);
    ensureCursorVisible();
}

void StudioNativeTextView::setCodeLanguage(const QString &given, int blockIndex) {
    const QString md = markdown();
    const QList<Code::Block> blocks = Code::blocks(md);
    if (blockIndex < 0 || blockIndex >= blocks.size()) return;
    const Code::Block &b = blocks[blockIndex];
    const QString language = given.isEmpty() ? Code::detect(md.mid(b.range.first, b.range.second)) : given;
    static const QRegularExpression fence(QStringLiteral("^([ \\t]*(?:`{3,}|~{3,})[ \\t]*)([^ \\t]*)"));
    const QRegularExpressionMatch m = fence.match(md.mid(b.openingLine.first, b.openingLine.second));
    if (!m.hasMatch() || m.captured(2) == language) return;
    const qsizetype w = b.openingLine.first + m.capturedStart(2), old = m.capturedLength(2);
    const qsizetype fresh = language.size();
    const QTextCursor c = textCursor();
    const qsizetype ss = markdownOffset(c.selectionStart()), se = markdownOffset(c.selectionEnd());
    auto map = [&](qsizetype p) {
        if (p <= w) return p;
        if (p < w + old) return w + std::min(p - w, fresh);
        return p + fresh - old;
    };
    replace(documentPosition(w), documentPosition(w + old), language, L10n::knowledge(K::style_codeLanguage));
    QTextCursor moved(document());
    moved.setPosition(documentPosition(map(ss)));
    moved.setPosition(documentPosition(map(se)), QTextCursor::KeepAnchor);
    setTextCursor(moved);
}

// Pictures.

const StudioNativeTextView::Picture &StudioNativeTextView::picture(const QString &token, bool isPicture) {
    static const Picture none;
    if (!isPicture) return none;
    if (const auto found = pictures_.constFind(token); found != pictures_.constEnd()) return *found;
    const qreal ratio = devicePixelRatioF();
    bool sticker = false;
    const QByteArray data = StudioText::pictureData(token, pictures(), &sticker);
    const std::optional<NoteImageReference> ref = referenceOf(token);
    const double W = std::max(textWidth(), 48.0);
    QImage shown;
    QImage decoded;
    if (!data.isEmpty()) decoded = QImage::fromData(data);
    if (!decoded.isNull()) {
        const double iw = decoded.width(), ih = decoded.height();
        double scale;
        if (ref && ref->width) {
            scale = std::min(*ref->width, W) / std::max(iw, 1.0);
        } else {
            const double limit = sticker ? std::min(64.0, W) : std::min(480.0, W);
            scale = std::min(1.0, limit / std::max(iw, 1.0));
            if (ih >= 1) scale = std::min(scale, 360.0 / ih);
        }
        const QSizeF size(iw * scale, ih * scale);
        shown = decoded.scaled((size * ratio).toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
        shown.setDevicePixelRatio(ratio);
    } else {
        shown = missingImagePlaceholder(ratio);
    }
    Picture p;
    p.size = shown.deviceIndependentSize();
    p.image = captionedPicture(shown, shownCaption(token), ratio);
    return *pictures_.insert(token, p);
}

QImage StudioNativeTextView::displayedPicture(const QString &token, bool isPicture) {
    return picture(token, isPicture).image;
}

QSizeF StudioNativeTextView::pictureSize(const QString &token, bool isPicture) {
    if (!isPicture) return QSizeF(0, 0);
    return picture(token, isPicture).image.deviceIndependentSize();
}

std::optional<int> StudioNativeTextView::selectedPicture() const {
    const QTextCursor c = textCursor();
    if (c.selectionEnd() - c.selectionStart() != 1) return std::nullopt;
    QTextCursor probe(document());
    probe.setPosition(c.selectionEnd());
    const QTextCharFormat f = probe.charFormat();
    if (f.objectType() != StudioText::objectType || !f.boolProperty(StudioText::pictureProperty)) return std::nullopt;
    return c.selectionStart();
}

// The Markdown token of the inline picture at `position`, if one stands there.
std::optional<QString> StudioNativeTextView::pictureToken(int position) const {
    if (position < 0 || position + 1 >= document()->characterCount()) return std::nullopt;
    QTextCursor probe(document());
    probe.setPosition(position + 1);
    const QTextCharFormat f = probe.charFormat();
    if (f.objectType() != StudioText::objectType || !f.boolProperty(StudioText::pictureProperty)) return std::nullopt;
    return f.stringProperty(StudioText::tokenProperty);
}

QRectF StudioNativeTextView::pictureRect(int position) const {
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid() || !block.layout()) return {};
    const std::optional<QString> token = pictureToken(position);
    if (!token) return {};
    const QTextLayout *layout = block.layout();
    const int inBlock = position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid()) return {};
    const auto self = const_cast<StudioNativeTextView *>(this);
    const QSizeF whole = self->pictureSize(*token, true);
    const QSizeF own = self->picture(*token, true).size;
    const QPointF origin = blockBoundingGeometry(block).translated(contentOffset()).topLeft() + layout->position();
    const double x = origin.x() + line.cursorToX(inBlock);
    const double top = origin.y() + line.y() + line.ascent() - whole.height();
    return QRectF(QPointF(x, top), own);
}

QList<QRectF> StudioNativeTextView::visiblePictureRects() const {
    QList<QRectF> out;
    const QRectF shown(viewport()->rect());
    for (const auto &mark : marks_) {
        const QRectF rect = pictureRect(mark.first);
        if (rect.isValid() && rect.intersects(shown)) out.append(rect);
    }
    return out;
}

std::optional<int> StudioNativeTextView::pictureAt(const QPoint &point) const {
    const int hit = cursorForPosition(point).position();
    for (int candidate : {hit, hit - 1}) {
        if (candidate < 0) continue;
        const QRectF rect = pictureRect(candidate);
        if (rect.isValid() && rect.adjusted(-hitSlop, -hitSlop, hitSlop, hitSlop).contains(point)) return candidate;
    }
    return std::nullopt;
}

void StudioNativeTextView::selectPicture(int position) {
    QTextCursor c(document());
    c.setPosition(position);
    c.setPosition(position + 1, QTextCursor::KeepAnchor);
    setTextCursor(c);
    viewport()->update();
}

void StudioNativeTextView::applyImageMarkdown(int position, const std::optional<QString> &caption,
                                              const std::optional<std::optional<double>> &width,
                                              const QString &actionName) {
    if (isReadOnly() || composing_) return;
    const std::optional<QString> found = pictureToken(position);
    if (!found) return;
    const QString &token = *found;
    const std::optional<NoteImageReference> ref = referenceOf(token);
    if (!ref) return;
    const QString rewritten =
        token.left(ref->location) + ref->updating(caption, width) + token.mid(ref->location + ref->length);
    if (rewritten == token) return;
    replace(position, position + 1, rewritten, actionName);
    selectPicture(position);
}

void StudioNativeTextView::showPicture(int position) {
    const std::optional<QString> found = pictureToken(position);
    if (!found) return;
    const QString &token = *found;
    const QByteArray data = StudioText::pictureData(token, pictures());
    if (data.isEmpty()) return;
    MaterialImageSource source;
    const QString caption = shownCaption(token);
    source.title = caption.isEmpty() ? L10n::knowledge(K::shared_image_preview_imageTitle) : caption;
    source.data = data;
    if (preview_) preview_({source}, 0, this);
}

void StudioNativeTextView::editCaption(int position) {
    if (isReadOnly() || composing_) return;
    const std::optional<QString> found = pictureToken(position);
    if (!found) return;
    const QString token = *found;
    const std::optional<NoteImageReference> ref = referenceOf(token);
    const QRectF rect = pictureRect(position);
    if (!ref || !rect.isValid()) return;
    closeCaptionPopover();
    selectPicture(position);

    // A transient popover: an outside click or Escape closes it without writing.
    auto *popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("studio.captionPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setFixedSize(310, 106);
    auto *label = new QLabel(L10n::knowledge(K::image_nameLimit), popover);
    QFont small = label->font();
    small.setPixelSize(12);
    label->setFont(small);
    label->setGeometry(14, 12, 280, 18);
    auto *field = new QLineEdit(NoteImageReference::isDefaultCaption(ref->caption) ? QString() : ref->caption, popover);
    field->setObjectName(QStringLiteral("studio.captionField"));
    field->setPlaceholderText(L10n::knowledge(K::image_nameHint));
    field->setAccessibleName(L10n::knowledge(K::image_nameOptional));
    field->setGeometry(14, 38, 282, 26);
    auto *done = new QPushButton(L10n::knowledge(K::action_done), popover);
    done->setObjectName(QStringLiteral("studio.captionDone"));
    done->setGeometry(232, 73, 68, 28);
    done->setDefault(true);
    const QUuid draft = draftID;
    const auto commit = [this, position, token, draft, field] { commitCaption(position, token, draft, field->text()); };
    connect(field, &QLineEdit::returnPressed, this, commit);
    connect(done, &QPushButton::clicked, this, commit);
    captionPopover_ = popover;

    // Below the picture, kept on its screen.
    QPoint at = viewport()->mapToGlobal(QPointF(rect.left(), rect.bottom() + 4).toPoint());
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover->width())));
        if (at.y() + popover->height() > area.bottom())
            at.setY(
                std::max(area.top(), viewport()->mapToGlobal(rect.topLeft().toPoint()).y() - popover->height() - 4));
    }
    popover->move(at);
    popover->show();
    field->setFocus();
}

void StudioNativeTextView::commitCaption(int position, const QString &token, const QUuid &draft,
                                         const QString &caption) {
    // Another draft is shown, or the picture's Markdown changed under the
    // popover: it closes without writing.
    const bool same = draft == draftID && pictureToken(position) == token;
    closeCaptionPopover();
    if (same) applyImageMarkdown(position, caption, std::nullopt, L10n::knowledge(K::image_rename));
    setFocus();
}

void StudioNativeTextView::closeCaptionPopover() {
    if (!captionPopover_) return;
    QFrame *popover = captionPopover_;
    captionPopover_ = nullptr;
    popover->close();
}

void StudioNativeTextView::addSizeEntries(QMenu *sizes, int position) {
    const std::optional<NoteImageReference> ref = referenceOf(pictureToken(position).value_or(QString()));
    for (int width : {64, 160, 320, 480}) {
        QAction *a = sizes->addAction(QStringLiteral("%1 pt").arg(width), this, [this, position, width] {
            applyImageMarkdown(position, std::nullopt, std::optional<double>(width), L10n::knowledge(K::image_resize));
        });
        a->setCheckable(true);
        a->setChecked(ref && ref->width && *ref->width == width);
    }
}

void StudioNativeTextView::updateImageToolbar() {
    const std::optional<int> selected = selectedPicture();
    const QRectF rect = selected ? pictureRect(*selected) : QRectF();
    if (!rect.isValid()) {
        if (imageToolbar_) imageToolbar_->hide();
        return;
    }
    // Its buttons follow the view's editability when it is built.
    if (imageToolbar_ && toolbarEditable_ == isReadOnly()) {
        delete imageToolbar_;
        imageToolbar_ = nullptr;
    }
    if (!imageToolbar_) {
        imageToolbar_ = new QFrame(viewport());
        imageToolbar_->setObjectName(QStringLiteral("studio.imageToolbar"));
        imageToolbar_->setAutoFillBackground(true);
        imageToolbar_->setStyleSheet(QStringLiteral("#studio\\.imageToolbar { border-radius: 7px; }"));
        auto *row = new QHBoxLayout(imageToolbar_);
        row->setSpacing(4);
        row->setContentsMargins(6, 4, 6, 4);
        toolbarEditable_ = !isReadOnly();
        const auto button = [&](const QString &title, auto action) {
            auto *b = new QPushButton(title, imageToolbar_);
            b->setFlat(true);
            b->setFocusPolicy(Qt::NoFocus);
            QFont font = b->font();
            font.setPixelSize(11);
            b->setFont(font);
            connect(b, &QPushButton::clicked, this, [this, b, action] {
                if (const std::optional<int> at = selectedPicture()) action(b, *at);
            });
            row->addWidget(b);
        };
        if (toolbarEditable_) {
            button(L10n::knowledge(K::image_name), [this](QPushButton *, int at) { editCaption(at); });
            button(L10n::knowledge(K::image_view), [this](QPushButton *, int at) { showPicture(at); });
            button(L10n::knowledge(K::style_size), [this](QPushButton *b, int at) {
                auto *menu = new QMenu(this);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                addSizeEntries(menu, at);
                menu->addSeparator();
                menu->addAction(L10n::knowledge(K::image_fit), this, [this, at] {
                    applyImageMarkdown(at, std::nullopt, std::optional<double>(fitWidth()),
                                       L10n::knowledge(K::image_fitAction));
                });
                menu->addAction(L10n::knowledge(K::image_resetSize), this, [this, at] {
                    applyImageMarkdown(at, std::nullopt, std::optional<double>(),
                                       L10n::knowledge(K::image_restoreSize));
                });
                menu->popup(b->mapToGlobal(QPoint(0, b->height())));
            });
        } else {
            button(L10n::knowledge(K::image_viewHint), [this](QPushButton *, int at) { showPicture(at); });
        }
    }
    // The control background, on every call so that it follows the appearance.
    QPalette palette = imageToolbar_->palette();
    palette.setColor(QPalette::Window, this->palette().color(QPalette::Button));
    imageToolbar_->setPalette(palette);
    const QSize size = imageToolbar_->sizeHint();
    const QRectF visible = viewport()->rect();
    const double x = std::max(visible.left() + 6, std::min(visible.right() - size.width() - 6, rect.left()));
    const double y = std::max(visible.top() + 4, rect.top() - size.height() - 4);
    imageToolbar_->setGeometry(QRectF(x, y, size.width(), size.height()).toRect());
    imageToolbar_->setVisible(rect.intersects(visible));
    imageToolbar_->raise();
}

// Events.

void StudioNativeTextView::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Undo)) return stepHistory(false);
    if (event->matches(QKeySequence::Redo)) return stepHistory(true);
    if (event->key() == Qt::Key_V && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
        paste(QApplication::clipboard()->mimeData(), false);
        return;
    }
    // A new line starts a line of its own even inside a part of a long one.
    if (event->matches(QKeySequence::InsertParagraphSeparator) && !isReadOnly() && !composing_) {
        QTextCursor c = textCursor();
        c.beginEditBlock();
        c.removeSelectedText();
        c.insertBlock(StudioText::lineStart(c.blockFormat()), c.charFormat());
        c.endEditBlock();
        setTextCursor(c);
        ensureCursorVisible();
        return;
    }
    // The break between two parts of a long line is no character: deleting
    // or stepping over it takes the character beyond it too.
    const auto partStart = [](const QTextCursor &c) {
        return c.atBlockStart() && StudioText::continuesLine(c.block());
    };
    const auto partEnd = [](const QTextCursor &c) {
        return c.atBlockEnd() && StudioText::continuesLine(c.block().next());
    };
    if (!isReadOnly() && !composing_ && !textCursor().hasSelection()) {
        QTextCursor c = textCursor();
        const bool back = event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier);
        const bool forward = event->matches(QKeySequence::Delete);
        while (back && partStart(c) && c.movePosition(QTextCursor::PreviousCharacter)) setTextCursor(c);
        while (forward && partEnd(c) && c.movePosition(QTextCursor::NextCharacter)) setTextCursor(c);
    }
    const bool left =
        event->matches(QKeySequence::MoveToPreviousChar) || event->matches(QKeySequence::SelectPreviousChar);
    const bool right = event->matches(QKeySequence::MoveToNextChar) || event->matches(QKeySequence::SelectNextChar);
    if (left || right) {
        const int before = textCursor().position();
        QPlainTextEdit::keyPressEvent(event);
        QTextCursor c = textCursor();
        const bool crossed =
            left ? c.position() == before - 1 && partEnd(c) : c.position() == before + 1 && partStart(c);
        if (crossed) {
            const QTextCursor::MoveMode mode = c.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
            c.movePosition(left ? QTextCursor::PreviousCharacter : QTextCursor::NextCharacter, mode);
            setTextCursor(c);
        }
        return;
    }
    if (const std::optional<int> selected = selectedPicture()) {
        if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) return showPicture(*selected);
        if (event->key() == Qt::Key_Escape) {
            QTextCursor c = textCursor();
            c.clearSelection();
            setTextCursor(c);
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

double StudioNativeTextView::fitWidth() const {
    return std::max(double(viewport()->width()) - 2 * inset - 10, 48.0);
}

void StudioNativeTextView::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint point = event->position().toPoint();
        if (const std::optional<int> hit = pictureAt(point)) {
            setFocus();
            // A press on the picture already selected arms a drag: from within
            // 10 points of a bottom corner a resize, elsewhere a move.
            if (selectedPicture() == hit && !isReadOnly() && !composing_) {
                startingRect_ = pictureRect(*hit);
                const QPointF p(point);
                const auto near = [&](QPointF corner) { return QLineF(p, corner).length() <= 10; };
                leftHandle_ = near(startingRect_.bottomLeft());
                resizing_ = leftHandle_ || near(startingRect_.bottomRight());
                dragStart_ = point;
                dragged_ = *hit;
                dragMoved_ = false;
            }
            selectPicture(*hit);
            return;
        }
    }
    QPlainTextEdit::mousePressEvent(event);
}

void StudioNativeTextView::mouseMoveEvent(QMouseEvent *event) {
    if (!dragStart_) return QPlainTextEdit::mouseMoveEvent(event);
    const QPoint delta = event->position().toPoint() - *dragStart_;
    if (!dragMoved_ && delta.manhattanLength() <= 3) return;
    dragMoved_ = true;
    if (resizing_) {
        const double width = startingRect_.width() + (leftHandle_ ? -delta.x() : delta.x());
        proposedWidth_ = std::clamp(width, 48.0, fitWidth());
    } else {
        dropIndex_ = cursorForPosition(event->position().toPoint()).position();
    }
    viewport()->update();
}

void StudioNativeTextView::mouseReleaseEvent(QMouseEvent *event) {
    if (!dragStart_) return QPlainTextEdit::mouseReleaseEvent(event);
    const int picture = dragged_;
    const bool moved = dragMoved_;
    const std::optional<double> width = proposedWidth_;
    const std::optional<int> drop = dropIndex_;
    dragStart_.reset();
    proposedWidth_.reset();
    dropIndex_.reset();
    dragged_ = -1;
    // A press without a drag is only a click on the picture.
    if (moved && resizing_ && width)
        applyImageMarkdown(picture, std::nullopt, std::optional<double>(std::round(*width)),
                           L10n::knowledge(K::image_resize));
    else if (moved && drop)
        moveSelectedPicture(*drop);
    viewport()->update();
}

void StudioNativeTextView::moveSelectedPicture(int target) {
    const std::optional<int> selected = selectedPicture();
    if (!selected || isReadOnly() || composing_) return;
    const int s = *selected, length = document()->characterCount() - 1;
    if (target < 0 || target > length || target == s || target == s + 1) return;
    QTextCursor probe(document());
    probe.setPosition(s + 1);
    const QTextCharFormat format = probe.charFormat();
    const int placed = s < target ? target - 1 : target;
    QTextCursor c(document());
    pendingName_ = L10n::knowledge(K::shared_vault_folder_moveImage);
    c.beginEditBlock();
    c.setPosition(s);
    c.setPosition(s + 1, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.setPosition(placed);
    c.insertText(QString(QChar::ObjectReplacementCharacter), format);
    c.endEditBlock();
    pendingName_.clear();
    selectPicture(placed);
}

void StudioNativeTextView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (const std::optional<int> hit = pictureAt(event->position().toPoint())) return showPicture(*hit);
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void StudioNativeTextView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = nullptr;
    if (const std::optional<int> hit = pictureAt(event->pos())) {
        const int position = *hit;
        selectPicture(position);
        menu = new QMenu(this);
        menu->addAction(L10n::knowledge(K::image_viewShortcut), this, [this, position] { showPicture(position); });
        menu->addAction(L10n::knowledge(K::shared_image_action_copy), this, [this] { copySelection(); });
        if (!isReadOnly()) {
            menu->addAction(L10n::knowledge(K::image_nameEllipsis), this, [this, position] { editCaption(position); });
            addSizeEntries(menu->addMenu(L10n::knowledge(K::image_resize)), position);
            menu->addAction(L10n::knowledge(K::image_fit), this, [this, position] {
                applyImageMarkdown(position, std::nullopt, std::optional<double>(fitWidth()),
                                   L10n::knowledge(K::image_fitAction));
            });
            menu->addAction(L10n::knowledge(K::image_resetSize), this, [this, position] {
                applyImageMarkdown(position, std::nullopt, std::optional<double>(),
                                   L10n::knowledge(K::image_restoreSize));
            });
            menu->addAction(L10n::knowledge(K::image_removeBody), this, [this] { textCursor().removeSelectedText(); });
        }
    } else {
        menu = createStandardContextMenu(event->pos());
        if (makeCard) {
            const QString selected = selectionMarkdown();
            menu->addSeparator();
            QAction *card = menu->addAction(L10n::capture(CaptureUIKey::card_makeSelection), this,
                                            [this, selected] { makeCard(selected); });
            card->setEnabled(!selected.trimmed().isEmpty() && !isReadOnly());
        }
        if (!isReadOnly()) {
            const int index = cursorForPosition(event->pos()).position();
            const qsizetype at = markdownOffset(index);
            const QList<Code::Block> blocks = Code::blocks(markdown());
            for (qsizetype i = 0; i < blocks.size(); ++i) {
                const qsizetype fs = blocks[i].fullRange.first, fe = fs + blocks[i].fullRange.second;
                if (at < fs || at >= fe) continue;
                auto *languages = new QMenu(L10n::knowledge(K::style_codeLanguage), menu);
                const QString current = Code::language(blocks[i].language);
                for (const QString &entry : Code::languages()) {
                    QAction *a = languages->addAction(entry == u"text" ? L10n::knowledge(K::code_plain) : entry, this,
                                                      [this, entry, index, i] {
                                                          QTextCursor caret(document());
                                                          caret.setPosition(index);
                                                          setTextCursor(caret);
                                                          setCodeLanguage(entry, int(i));
                                                      });
                    a->setCheckable(true);
                    a->setChecked(current == entry);
                }
                QAction *first = menu->actions().value(0);
                menu->insertMenu(first, languages);
                if (first) menu->insertSeparator(first);
                break;
            }
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void StudioNativeTextView::paintEvent(QPaintEvent *event) {
    QPlainTextEdit::paintEvent(event);
    const std::optional<int> selected = selectedPicture();
    if (!selected) return;
    QRectF rect = pictureRect(*selected);
    if (!rect.isValid()) return;
    QPainter p(viewport());
    if (dropIndex_) {
        const QRect line = cursorRect(QTextCursor([&] {
            QTextCursor c(document());
            c.setPosition(*dropIndex_);
            return c;
        }()));
        p.fillRect(QRect(line.left() - 1, line.top(), 3, line.height()), palette().color(QPalette::Highlight));
    }
    if (proposedWidth_) {
        const double height = rect.height() * *proposedWidth_ / std::max(rect.width(), 1.0);
        rect = leftHandle_ ? QRectF(rect.right() - *proposedWidth_, rect.top(), *proposedWidth_, height)
                           : QRectF(rect.topLeft(), QSizeF(*proposedWidth_, height));
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    p.setPen(QPen(accent, 2));
    p.drawRoundedRect(rect.adjusted(-1, -1, 1, 1), 3, 3);
    if (isReadOnly()) return;
    p.setBrush(accent);
    p.setPen(QPen(Qt::white, 1));
    for (const QPointF corner : {rect.bottomLeft(), rect.bottomRight()}) p.drawEllipse(corner, 4, 4);
}

void StudioNativeTextView::hideEvent(QHideEvent *event) {
    closeCaptionPopover();
    QPlainTextEdit::hideEvent(event);
}

void StudioNativeTextView::changeEvent(QEvent *event) {
    QPlainTextEdit::changeEvent(event);
    // Another typeface is another font engine: its emoji would be measured
    // again at every layout (a PNG decoded for each glyph).
    if (event->type() == QEvent::FontChange) markdown::keepEmojiAdvances(*document());
}

void StudioNativeTextView::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    if (std::abs(textWidth() - picturesWidth_) > 1) refreshPictures();
    updateImageToolbar();
}

} // namespace tessaron

#include "studio_text_view.moc"
