#include "knowledge_pages/browser/note_markdown_view.h"

#include "markdown/markdown_table_cells.h"

#include "core/continuation.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/markdown/reading_html.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/note_presentation.h"
#include "knowledge_pages/blocks/block_pictures.h"
#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/note_editor/note_preview_blocks.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/emoji_advances.h"
#include "markdown/layout_cost.h"
#include "markdown/reading_document.h"
#include "appearance/app_appearance.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QImageReader>
#include <QAbstractTextDocumentLayout>
#include <QPointer>
#include <QTextBlock>
#include <QTextLayout>
#include <QtConcurrent>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextDocument>

#include <memory>
#include <utility>

namespace tessaron {

namespace {
// Decodes at most a bounded size: a huge image is read scaled down, never whole.
QImage boundedImage(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > 64'000'000) return {};
    const int limit = NoteMarkdownView::imageWidthLimit * 2;
    if (size.width() > limit) reader.setScaledSize(size.scaled(limit, limit * 8, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Shown at half its pixels when it was scaled for a sharp picture on dense screens.
    if (image.width() > NoteMarkdownView::imageWidthLimit) image.setDevicePixelRatio(2.0);
    return image;
}
} // namespace

bool ReadingLinks::opens(const QUrl &url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return !url.path().trimmed().isEmpty();
    return false;
}

NoteMarkdownView::NoteMarkdownView(NoteAssetLoader assets, QWidget *parent)
    : QTextBrowser(parent), assets_(std::move(assets)) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A table wider than the column (hundreds of columns) scrolls sideways
    // instead of being cut off.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(markdown::withColourEmoji(font()));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    openLink = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    connect(this, &QTextBrowser::anchorClicked, this, &NoteMarkdownView::activate);
    watchDocument();
}

void NoteMarkdownView::setNote(const QString &markdown, const QString &notePath, const QString &libraryRoot) {
    notePath_ = notePath;
    libraryRoot_ = libraryRoot;
    replaceText(markdown);
}

void NoteMarkdownView::setMarkdownText(const QString &markdown) {
    notePath_.clear();
    libraryRoot_.clear();
    replaceText(markdown);
}

void NoteMarkdownView::setTextFont(const QFont &font) {
    if (document()->defaultFont() == font) return;
    settingText_ = true;
    document()->setDefaultFont(font);
    settingText_ = false;
    fitHeight();
}

void NoteMarkdownView::replaceText(const QString &markdown) {
    markdown_ = markdown;
    formulaRequests_ = 0;
    layOut();
}

void NoteMarkdownView::layOut() {
    const QString styleSheet = readingStyleSheet(applicationIsDark());
    const qint64 generation = ++generation_;
    // Formulas that cannot be typeset stay as written.
    std::function<bool(const QString &)> failed;
    if (formulaRenderer_) failed = formulaRenderer_->failedNow(applicationIsDark());
    // Formulas to typeset are found and placed as the text is read: a text
    // with them is read away from the window sooner.
    if (markdown_.size() <= (formulaRenderer_ ? typesetReadingLimit : wholeReadingLimit) &&
        tableCost(markdown_) <= wholeLayoutCost) {
        const Shown shown = shownOf(markdown_, failed);
        formulas_ = shown.formulas;
        formulasAsked_ = false;
        placeholder_ = QImage();
        reading_ = false;
        cost_ = markdown::layoutCost(markdown_) + tableCost(markdown_);
        settingText_ = true;
        // Pictures that arrived replace their placeholders only in a fresh document.
        if (!formulas_.isEmpty()) document()->clear();
        // Read by the same parser as everywhere else: hard line breaks stay in
        // their paragraph, short table rows keep their columns, raw HTML is shown as written.
        document()->setDefaultStyleSheet(styleSheet);
        // Read without a width, so not laid out: the text would be laid out
        // whole as it comes in, and again as its long blocks are cut (at
        // whatever width a view not yet shown has). fitHeight() gives it one.
        markdown::unsized(*document());
        document()->setHtml(shown.html);
        markdown::splitLongBlocks(*document());
        atStart();
        settingText_ = false;
        fitHeight();
        return;
    }
    // A long text is read into a document of its own on a worker, its
    // formulas found there too; the document shown until then stays, with
    // the formulas it shows.
    reading_ = true;
    struct Read {
        // (A future's value is copied: the document travels in a shared holder.)
        std::shared_ptr<std::unique_ptr<QTextDocument>> document;
        QList<MathContent::Expression> formulas;
        qint64 cost = 0;
    };
    QPointer<NoteMarkdownView> self(this);
    QtConcurrent::run([markdown = markdown_, failed, styleSheet, font = document()->defaultFont(),
                       gui = thread()]() -> Read {
        const Shown shown = shownOf(markdown, failed);
        auto read = std::make_unique<QTextDocument>();
        read->setUndoRedoEnabled(false);
        read->setDefaultFont(font);
        read->setDefaultStyleSheet(styleSheet);
        read->setHtml(shown.html);
        markdown::splitLongBlocks(*read);
        markdown::unsized(*read);
        read->moveToThread(gui);
        return Read{std::make_shared<std::unique_ptr<QTextDocument>>(std::move(read)), shown.formulas,
                    markdown::layoutCost(markdown) + tableCost(markdown)};
    }) | core::then(this, [self, generation](const Read &read) {
        if (!self || generation != self->generation_ || !read.document || !*read.document) return;
        self->formulas_ = read.formulas;
        self->formulasAsked_ = false;
        self->placeholder_ = QImage();
        self->adopt(read.document->release(), read.cost);
    });
}

qint64 NoteMarkdownView::tableCost(QStringView markdown) {
    // Each table cell is a frame Qt lays out and draws through lookups over
    // its whole table: some 50 µs, as much as a few hundred letters. A row
    // of more columns than a table shows is part of a plain grid, which
    // costs its letters. (Bars outside a table only make a text be laid out
    // in steps.)
    constexpr qint64 cellCost = 200;
    qint64 cells = 0;
    for (qsizetype from = 0; from < markdown.size();) {
        qsizetype end = markdown.indexOf(u'\n', from);
        if (end < 0) end = markdown.size();
        const qsizetype bars = markdown.mid(from, end - from).count(u'|');
        if (bars <= markdown::TableCells::maximumReadingColumns + 1) cells += bars;
        from = end + 1;
    }
    return cellCost * cells;
}

NoteMarkdownView::Shown NoteMarkdownView::shownOf(const QString &markdown,
                                                  const std::function<bool(const QString &)> &failed) {
    if (!failed) return {readingHtml(markdown), {}};
    NotePreviewBlocks blocks = NotePreviewBlocks::formulasOf(
        markdown, [&failed](const MathContent::Expression &e) { return failed(e.key()); });
    return {withFormulasPlaced(readingHtml(blocks.markdown), blocks.formulas), blocks.formulas};
}

void NoteMarkdownView::adopt(QTextDocument *read, qint64 cost) {
    const QFont font = document()->defaultFont();
    // Owned, as the first one, by the text control, which drops the one it
    // replaces and asks this view for images.
    read->setParent(document()->parent());
    // Given before the view lays it out: its emoji are laid out from
    // advances measured once, and the text is laid out once, in its font.
    if (read->defaultFont() != font) read->setDefaultFont(font);
    markdown::keepEmojiAdvances(*read);
    settingText_ = true;
    // The view is as tall as the text it showed (a preview of thousands of
    // table rows), and the text view lays a new text out at once down to its
    // height: the new one is laid out a piece at a time from the top
    // instead, the view keeping its height meanwhile.
    const int shown = height(), minimum = minimumHeight(), maximum = maximumHeight();
    adopting_ = true;
    setFixedHeight(1);
    setDocument(read);
    setMinimumHeight(minimum);
    setMaximumHeight(maximum);
    resize(width(), shown);
    adopting_ = false;
    atStart();
    cost_ = cost;
    laidOut_ = QSizeF();
    watchDocument();
    settingText_ = false;
    reading_ = false;
    fitHeight();
}

void NoteMarkdownView::watchDocument() {
    markdown::layOutInSteps(*document());
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        // Setting a whole text changes the document block by block: one fit at the end.
        if (!settingText_) fitHeight();
    });
    // A long text is laid out a piece at a time by its layout's own timer:
    // the view grows as the pieces come.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &laidOut) {
                laidOut_ = laidOut;
                if (!settingText_) fitHeight();
                // What was drawn only as far as it was laid out (paintEvent).
                viewport()->update();
            });
}

// A display formula stands centred in its own paragraph, as typeset
// mathematics does; an inline one sits in the middle of its line, where
// formulaInText put its baseline. Written into the HTML, read in the one
// pass that reads the text: changing the formats afterwards laid the text
// out again for each formula.
QString NoteMarkdownView::withFormulasPlaced(const QString &html, const QList<MathContent::Expression> &formulas) {
    if (formulas.isEmpty()) return html;
    static const QRegularExpression picture(QStringLiteral(R"re((<p>)?<img src="tessaron-block:formula/(\d+)")re"));
    QString out;
    out.reserve(html.size() + formulas.size() * 16);
    qsizetype at = 0;
    for (auto it = picture.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype index = m.captured(2).toLongLong();
        if (index >= formulas.size()) continue;
        out += QStringView(html).mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        const bool centred = formulas[index].display && m.capturedLength(1) > 0;
        out += centred ? QStringLiteral("<p align=\"center\"><img")
                       : m.captured(1) + QStringLiteral("<img align=\"middle\"");
        out += QStringLiteral(" src=\"tessaron-block:formula/") + m.captured(2) + u'"';
    }
    out += QStringView(html).mid(at);
    return out;
}

QImage NoteMarkdownView::formulaPicture(const MathContent::Expression &formula) {
    MathImageRenderer &renderer = *formulaRenderer_;
    const bool dark = applicationIsDark();
    const int width = std::max(120, viewport()->width() - 8);
    if (const auto picture = renderer.image(formula.key(), dark))
        return formulaInText(*picture, formula.display, document()->defaultFont(), width);
    constexpr int requestLimit = 4;
    if (!formulasAsked_ && formulaRequests_ < requestLimit) {
        // All formulas of the text in one render; the text is laid out again once they are there.
        formulasAsked_ = true;
        ++formulaRequests_;
        QPointer<NoteMarkdownView> self(this);
        renderer.render(formulas_, dark) | core::then(this, [self] {
            if (self) self->layOut();
        });
    }
    // One picture for every formula still waiting: drawing it anew for each
    // of thousands of formulas held the GUI thread for a minute.
    if (placeholder_.isNull())
        placeholder_ =
            blockPlaceholder(L10n::knowledge(KnowledgeUIKey::diagram_rendering), palette(), devicePixelRatioF());
    return placeholder_;
}

void NoteMarkdownView::activate(const QUrl &url) {
    if (ReadingLinks::opens(url) && openLink) openLink(url);
}

QVariant NoteMarkdownView::loadResource(int type, const QUrl &name) {
    // Style sheets, HTML and anything else a document might ask for are never loaded.
    if (type != QTextDocument::ImageResource) return {};
    if (const auto block = NotePreviewBlocks::reference(name)) {
        if (block->kind != NotePreviewBlocks::Kind::formula || block->index >= formulas_.size()) return {};
        return formulaPicture(formulas_[block->index]);
    }
    const QString path = name.toString(QUrl::FullyEncoded);
    if (!NotePresentation::isLoadableImage(path)) return {};
    NoteImageReference reference;
    reference.path = path;
    if (const auto asset = reference.assetID()) {
        if (!assets_) return {};
        const auto bytes = assets_(*asset);
        if (!bytes) return {};
        const QImage image = boundedImage(*bytes);
        return image.isNull() ? QVariant() : QVariant(image);
    }
    if (notePath_.isEmpty() || libraryRoot_.isEmpty()) return {};
    try {
        const QImage image = boundedImage(NoteFileStore(libraryRoot_).attachment(path, notePath_));
        return image.isNull() ? QVariant() : QVariant(image);
    } catch (const std::exception &) {
        return {};
    }
}

void NoteMarkdownView::paintEvent(QPaintEvent *event) {
    // Drawing lays out all the text above what it draws: while a long text is
    // laid out a piece at a time, only what is laid out is drawn, and the
    // rest as its pieces come.
    if (const std::optional<qreal> bottom = markdown::laidOutBottom(*document())) {
        const QRect laidOut(0, 0, viewport()->width(), int(std::ceil(*bottom)) - verticalScrollBar()->value());
        const QRegion drawn = event->region().intersected(laidOut);
        // (No region at all would draw, and so lay out, the whole text.)
        if (drawn.isEmpty()) return;
        QPaintEvent within(drawn);
        QTextBrowser::paintEvent(&within);
        return;
    }
    QTextBrowser::paintEvent(event);
}

void NoteMarkdownView::resizeEvent(QResizeEvent *event) {
    if (adopting_) {
        // The view's height held for a moment while a new text comes in.
        QAbstractScrollArea::resizeEvent(event);
        return;
    }
    if (!laidOutWhole() && event->oldSize().width() != event->size().width()) {
        // At a new width the text view lays out at once as much as it is tall,
        // which for this view is the whole text: a long one is laid out anew
        // a piece at a time instead.
        QAbstractScrollArea::resizeEvent(event);
        fitHeight();
        viewport()->update();
        return;
    }
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void NoteMarkdownView::atStart() {
    // The text went in before the view's cursor, which it pushed to the end:
    // shown, the view would scroll to it (a wide table opened at its middle).
    setTextCursor(QTextCursor(document()));
}

bool NoteMarkdownView::laidOutWhole() const {
    return cost_ <= wholeLayoutCost && document()->blockCount() <= wholeLayoutBlocks;
}

void NoteMarkdownView::fitHeight() {
    // Setting the width lays the whole text out again, even at the width it has.
    if (document()->textWidth() != viewport()->width()) document()->setTextWidth(viewport()->width());
    // A short text is measured whole. A long one is laid out a piece at a
    // time: measuring it would lay it out at once, so the view takes the
    // height laid out so far, and never less than it has before the last
    // piece is there (a new width lays the text out anew from the top).
    const QTextBlock last = document()->lastBlock();
    const bool whole = laidOutWhole() || (last.layout() && last.layout()->lineCount() > 0);
    const QSizeF size = whole ? document()->size() : laidOut_;
    int height = int(size.height()) + contentsMargins().top() + contentsMargins().bottom() + 4;
    // The sideways bar takes its height below the text, never the text's last line.
    if (size.width() > viewport()->width() + 1) height += horizontalScrollBar()->sizeHint().height();
    if (!whole) height = std::max(height, this->height());
    if (height != this->height()) setFixedHeight(height);
}

} // namespace tessaron
