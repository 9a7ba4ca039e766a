#include "chat/answer/chat_answer_view.h"
#include "markdown/emoji_advances.h"
#include "markdown/layout_cost.h"
#include "markdown/markdown_table_cells.h"
#include "markdown/reading_document.h"

#include "imaging/image_encoding.h"
#include "imaging/material_image_source.h"
#include "appearance/theme.h"

#include "chat/answer/chat_answer_actions.h"
#include "chat/answer/chat_image_source.h"
#include "ai/ai_errors.h"
#include "core/continuation.h"
#include "core/on_demand_libraries.h"
#include "knowledge/markdown/math_content.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "knowledge_pages/blocks/block_pictures.h"
#include "knowledge_pages/blocks/math_block_view.h"
#include "knowledge_pages/blocks/math_image_renderer.h"
#include "localization/generated/knowledge_ui_key.h"
#include "knowledge_pages/blocks/mermaid_block_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextCharFormat>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>
#include <mutex>

namespace tessaron {

namespace {

QLabel *textLabel(const QString &html, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The label's own document: a row of emoji is not shaped again at every repaint.
    if (auto *document = label->findChild<QTextDocument *>()) markdown::keepShapedGlyphs(*document);
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) {
        const QUrl url(link);
        if (isOpenableChatLink(url)) QDesktopServices::openUrl(url);
    });
    return label;
}

QString escaped(const QString &text) {
    return text.toHtmlEscaped();
}

QLabel *mathSource(const QString &text, QWidget *parent) {
    QLabel *label = textLabel(QStringLiteral("<code>") + escaped(text) + QStringLiteral("</code>"), parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Typeset formulas in their card: named, with the source a click away and
// the Markdown to copy; the source with why, once a formula will not typeset.
QWidget *mathCard(ChatFormulaView *formulas, QWidget *parent) {
    auto *card = new MathBlockView(formulas->markdown(), formulas, parent);
    const auto failed = [card, formulas] {
        if (formulas->anyFailed()) card->setError(L10n::knowledge(KnowledgeUIKey::math_failed));
    };
    QObject::connect(formulas, &ChatFormulaView::settledChanged, card, failed);
    failed();
    return card;
}

bool isDark(const QWidget *widget) {
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// A list item: the marker (or task box) and its text side by side, indented by level.
QWidget *itemRow(const ChatMarkdown::Item &item, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16 * std::clamp(item.level, 0, 8), 0, 0, 0);
    layout->setSpacing(9);
    auto *marker = new QLabel(row);
    marker->setTextFormat(Qt::PlainText);
    marker->setMinimumWidth(16);
    marker->setAlignment(Qt::AlignRight | Qt::AlignTop);
    if (item.checked) {
        marker->setText(*item.checked ? QStringLiteral("\u2611") : QStringLiteral("\u2610"));
        marker->setAccessibleName(L10n::ai(*item.checked ? AIUIKey::chat_taskDone : AIUIKey::chat_taskPending));
        marker->setObjectName(QStringLiteral("chat.taskBox"));
    } else {
        marker->setText(item.marker);
    }
    marker->setForegroundRole(item.checked && *item.checked ? QPalette::Highlight : QPalette::PlaceholderText);
    layout->addWidget(marker, 0, Qt::AlignTop);
    layout->addWidget(textLabel(ChatAnswerView::renderInlineMarkdown(item.text), row), 1, Qt::AlignTop);
    return row;
}

// Rows [first, first + count) of a table; the first row of the table is its header.
} // namespace

ChatQuoteRow::ChatQuoteRow(QLabel *text, QWidget *parent) : QWidget(parent), text_(text) {
    setObjectName(QStringLiteral("chat.quote"));
    auto *layout = new QHBoxLayout(this);
    // The bar's 3 points and 8 of air before the text.
    layout->setContentsMargins(kQuoteBar + 8, 0, 0, 0);
    layout->setSpacing(0);
    text->setParent(this);
    layout->addWidget(text);
}

QColor ChatQuoteRow::barColor() const {
    // The quiet text colour: clear against the page in either appearance.
    return palette().color(QPalette::PlaceholderText);
}

void ChatQuoteRow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColor());
    painter.drawRoundedRect(QRectF(0, 0, kQuoteBar, height()), 1.5, 1.5);
}

namespace {

QLabel *tableLabel(const ChatMarkdown::Table &table, qsizetype first, qsizetype count, QWidget *parent) {
    using ChatMarkdown::TableAlignment;
    QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">");
    for (qsizetype r = first; r < std::min(table.rows.size(), first + count); ++r) {
        html += QStringLiteral("<tr>");
        for (qsizetype c = 0; c < table.rows[r].size(); ++c) {
            const auto a = table.alignments.value(c);
            const char *align = a == TableAlignment::center ? "center" : a == TableAlignment::right ? "right" : "left";
            html +=
                QStringLiteral("<%1 align=\"%2\">%3</%1>").arg(r == 0 ? "th" : "td", align, escaped(table.rows[r][c]));
        }
        html += QStringLiteral("</tr>");
    }
    return textLabel(html + QStringLiteral("</table>"), parent);
}

qsizetype columnsOf(const ChatMarkdown::Table &table) {
    qsizetype columns = 1;
    for (const auto &cells : table.rows) columns = std::max(columns, cells.size());
    return columns;
}

// A table wider than a view shows columns of is read as a plain grid, as
// code is: one line a row (and a rule under the header).
bool isGridTable(const ChatMarkdown::Table &table) {
    return columnsOf(table) > markdown::TableCells::maximumReadingColumns;
}

QString tableGrid(const ChatMarkdown::Table &table) {
    using ChatMarkdown::TableAlignment;
    QByteArray alignments;
    for (const auto a : table.alignments)
        alignments += a == TableAlignment::center ? 'c' : a == TableAlignment::right ? 'r' : 'l';
    QString grid = markdown::TableCells::plainGrid(table.rows, alignments, true);
    grid.chop(1);
    return grid;
}

} // namespace

bool ChatAnswerView::richBlocksAvailable() {
    // Formulas and diagrams are drawn by the web engine, loaded with the first
    // of them (a formula it cannot draw stays as written, a diagram says it is
    // unavailable); it draws on a screen, never in the off-screen platform.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString ChatAnswerView::renderInlineMarkdown(const QString &text) {
    QTextDocument document;
    markdown::setReadingMarkdown(document, text, QTextDocument::MarkdownNoHTML);
    // Code spans carry a fixed-pitch mark the HTML writer drops: name the face.
    // (The face the system's fixed font resolves to: the generic name alone is not resolved by the text engine.)
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Emoji in code come from the colour emoji font, as elsewhere in the row.
    const QStringList fixed{QFontInfo(system).family(), system.family(), QStringLiteral("monospace"),
                            markdown::withColourEmoji(system).families().constLast()};
    QList<std::pair<int, int>> spans;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextFragment fragment = it.fragment();
                fragment.isValid() && fragment.charFormat().fontFixedPitch())
                spans.append({fragment.position(), fragment.length()});
    QTextCharFormat face;
    face.setFontFamilies(fixed);
    // One edit and no undo: a change kept for undo each took longer than the
    // one before (a paragraph of 1,000 code spans took a seventh of a second).
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const auto &[position, length] : spans) {
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(face);
    }
    cursor.endEditBlock();
    QString html = document.toHtml();
    // The body names this document's family, which would stand over the
    // row's own font and the colour emoji font it falls back on.
    static const QRegularExpression bodyFamily(QStringLiteral(R"re((<body style="[^"]*?) font-family:[^;"]*;)re"));
    html.replace(bodyFamily, QStringLiteral("\\1"));
    // Images inside text (table cells) stay text; nothing is loaded behind the user's back.
    html.replace(QStringLiteral("<img "), QStringLiteral("<span "));
    return html;
}

// The parser, the blocks of its last text and the lock that keeps a worker's
// parse and a settling call on the GUI thread from using it at once.
struct ChatAnswerView::Parser {
    std::mutex lock;
    ChatMarkdown::IncrementalParser parser;
    QString text;
    QList<ChatMarkdown::Block> blocks;
    ParseResult update(const QString &next) {
        std::lock_guard guard(lock);
        ParseResult result{parser.update(next), text, {}};
        // A whole new parse shares its list instead of copying every block.
        if (result.change.kept == 0) {
            blocks = result.change.tail;
        } else {
            blocks.resize(result.change.kept);
            blocks += result.change.tail;
        }
        text = next;
        result.all = blocks;
        return result;
    }
};

namespace {

// Longest piece of a paragraph, code block or table shown as one row: a
// paragraph by what laying it out costs (markdown/layout_cost.h), about 24,000
// Latin letters, 150 links or code spans, a few dozen flags or joined emoji;
// no more than a reader lays out as one block, so a row is never cut again.
constexpr qint64 kTextPieceCost = markdown::maximumBlockCost;
constexpr qsizetype kCodePiece = 120;    // lines
constexpr qsizetype kTablePiece = 60;    // rows
constexpr qsizetype kTableCells = 250;   // at most, in one piece of a table
constexpr qsizetype kGridPiece = 20'000; // characters, in one piece of a table shown as a grid
// A settled text longer than this is parsed on a worker.
constexpr qsizetype kSyncParseLimit = 32'000;
// A chat opens at its end: of a settled text at least this long that nothing
// is shown of yet, the last part (about kPreviewTail characters) is parsed on
// its own and shown while the whole parse runs.
constexpr qsizetype kPreviewLimit = 256'000;
constexpr qsizetype kPreviewTail = 24'000;
// GUI-thread time spent building rows before the rest waits for the next turn of the event loop.
constexpr qint64 kBuildSliceNs = 6'000'000;
constexpr int kSpacing = 8;

QString piece(const QString &text, qsizetype start, qsizetype length) {
    return length < 0 ? text : text.mid(start, length);
}

} // namespace

ChatAnswerView::ChatAnswerView(const ChatImageLoader &images, const RichRenderers &renderers,
                               MaterialImagePreviewOpener preview, QWidget *parent)
    : QWidget(parent), parser_(std::make_shared<Parser>()), images_(images), renderers_(renderers),
      preview_(std::move(preview)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Its rows' emoji come from the colour font (their size and weight stay the page's).
    setFont(markdown::withColourEmoji(font()));
}

ChatAnswerView::~ChatAnswerView() = default;

int ChatAnswerView::builtRowCount() const {
    int count = 0;
    for (const Row &row : rows_) count += row.widget != nullptr;
    return count;
}

void ChatAnswerView::setAnswer(const QString &text, bool streaming) {
    if (text == text_ && streaming == streaming_ && text == appliedText_ && !parsing_) return;
    // The same settled text asked for again while it is parsed: that parse goes on.
    if (!streaming && parsing_ && !streaming_ && text == text_) return;
    text_ = text;
    streaming_ = streaming;
    if (!streaming) {
        // Settled now: a parse still running is overtaken (its result is
        // dropped by the generation check) and the final text applied.
        ++generation_;
        queued_.reset();
        parsing_ = false;
        if (text == appliedText_ && !appliedStreaming_) return;
        // A long text is parsed on a worker, a chat being opened as well as
        // the end of a stream: even from the parser's last stable point the
        // parse of a long answer's end may take longer than a frame.
        if (text.size() > kSyncParseLimit) {
            startParse(text, false);
            if (blocks_.isEmpty() && text.size() >= kPreviewLimit) startPreview(text);
            return;
        }
        apply(parser_->update(text), false);
        appliedText_ = text;
        return;
    }
    if (parsing_) {
        queued_ = text;
        return;
    }
    startParse(text, true);
}

void ChatAnswerView::startParse(const QString &text, bool streaming) {
    parsing_ = true;
    const qint64 generation = ++generation_;
    std::shared_ptr<Parser> parser = parser_;
    QPointer<ChatAnswerView> self(this);
    QtConcurrent::run([parser, text] { return parser->update(text); }) |
        core::then(this, [self, generation, text, streaming](const ParseResult &result) {
            if (!self || generation != self->generation_) return;
            self->apply(result, streaming);
            self->appliedText_ = text;
            self->parsing_ = false;
            if (self->queued_) self->startParse(*std::exchange(self->queued_, std::nullopt), true);
        });
}

void ChatAnswerView::startPreview(const QString &text) {
    const qsizetype from = ChatMarkdown::tailStart(text, kPreviewTail);
    if (from < 0) return;
    const qint64 generation = generation_;
    QPointer<ChatAnswerView> self(this);
    QtConcurrent::run([tail = text.mid(from)] { return ChatMarkdown::parse(tail); }) |
        core::then(this, [self, generation](const QList<ChatMarkdown::Block> &blocks) {
            // Only while the whole parse it stands in for still runs and nothing else is shown.
            if (!self || generation != self->generation_ || !self->parsing_ || !self->blocks_.isEmpty()) return;
            // Shown as a parse of another text: the whole parse replaces every row.
            ParseResult preview;
            preview.previous = QStringLiteral("\u0001preview");
            preview.change.tail = blocks;
            preview.all = blocks;
            self->apply(preview, false);
        });
}

void ChatAnswerView::appendRows(qsizetype index) {
    using namespace ChatMarkdown;
    const Block &block = blocks_[index];
    auto addText = [&](const QString &text) {
        const qsizetype firstRow = rows_.size();
        // Cut after a sentence where one ends, else between two characters,
        // never inside one (the pieces stand one under the other without a gap).
        const QList<qsizetype> cuts = markdown::pieceCuts(text, kTextPieceCost, markdown::CutPreference::sentence,
                                                          markdown::CostedAs::markdownSource);
        qsizetype start = 0;
        do {
            const qsizetype end = cuts.value(rows_.size() - firstRow, text.size());
            Row row;
            row.block = index;
            row.first = start == 0;
            row.start = start;
            row.length = end == text.size() && start == 0 ? -1 : end - start;
            row.weight = end - start;
            row.lines = int(QStringView(text).mid(start, end - start).count(QLatin1Char('\n'))) + 1;
            rows_.append(row);
            start = end;
        } while (start < text.size());
    };
    if (const auto *p = std::get_if<Paragraph>(&block)) return addText(p->text);
    if (const auto *q = std::get_if<Quote>(&block)) return addText(q->text);
    const auto *grid = std::get_if<Table>(&block);
    if (grid && !isGridTable(*grid)) grid = nullptr;
    if (const auto *c = std::get_if<Code>(&block); c || grid) {
        const qsizetype lines = c ? c->source.count(QLatin1Char('\n')) + 1 : grid->rows.size() + 1;
        // A grid's lines are as long as the table is wide: a label lays its text out whole.
        qsizetype piece = kCodePiece;
        if (grid) {
            const Grid &shown = gridOf(index);
            qsizetype widest = 1;
            for (qsizetype i = 0; i < shown.starts.size(); ++i)
                widest = std::max(widest, shown.starts.value(i + 1, shown.text.size() + 1) - shown.starts[i] - 1);
            piece = std::clamp<qsizetype>(kGridPiece / widest, 1, kCodePiece);
        }
        for (qsizetype first = 0; first < lines || first == 0; first += piece) {
            Row row;
            row.block = index;
            row.first = first == 0;
            row.start = first;
            row.length = lines <= piece ? -1 : std::min(piece, lines - first);
            row.lines = int(row.length < 0 ? lines : row.length);
            row.weight = row.lines;
            rows_.append(row);
        }
        return;
    }
    if (const auto *t = std::get_if<Table>(&block)) {
        // A wide table's pieces hold fewer rows: one piece is laid out at once.
        const qsizetype rows = std::clamp<qsizetype>(kTableCells / columnsOf(*t), 1, kTablePiece);
        for (qsizetype first = 0; first < t->rows.size() || first == 0; first += rows) {
            Row row;
            row.block = index;
            row.first = first == 0;
            row.start = first;
            row.length = t->rows.size() <= rows ? -1 : std::min(rows, t->rows.size() - first);
            row.lines = int(row.length < 0 ? t->rows.size() : row.length);
            row.weight = row.lines;
            rows_.append(row);
        }
        return;
    }
    Row row;
    row.block = index;
    if (const auto *i = std::get_if<Item>(&block)) row.weight = i->text.size();
    if (const auto *h = std::get_if<Heading>(&block)) row.weight = h->text.size();
    if (const auto *m = std::get_if<Math>(&block)) row.lines = int(m->text.count(QLatin1Char('\n'))) + 1;
    rows_.append(row);
}

void ChatAnswerView::apply(const ParseResult &result, bool streaming) {
    QElapsedTimer clock;
    clock.start();
    // Blocks before `kept` are unchanged by construction when the parser's
    // previous text is the one shown; otherwise (a parse was overtaken) the
    // whole list is compared. Of the rest, rows of equal blocks stay. When
    // the streaming mark goes away the last block is made again (its code
    // block can be copied now, its paragraph checked for formulas).
    const QList<ChatMarkdown::Block> &all = result.all;
    qsizetype same = result.previous == appliedText_ ? std::min(result.change.kept, blocks_.size()) : 0;
    while (same < all.size() && same < blocks_.size() && all[same] == blocks_[same]) ++same;
    if (appliedStreaming_ && !streaming && same > 0 && same == blocks_.size()) --same;
    // While streaming, the last block is drawn as still arriving; it is made
    // again once another block follows it.
    if (streaming && appliedStreaming_ && same > 0 && same == blocks_.size() && all.size() > blocks_.size()) --same;
    appliedStreaming_ = streaming;
    while (!rows_.isEmpty() && rows_.last().block >= same) {
        Row row = rows_.takeLast();
        if (row.widget) {
            changed_.remove(row.widget);
            row.widget->hide();
            row.widget->deleteLater();
        }
    }
    blocks_.resize(same);
    for (auto it = grids_.begin(); it != grids_.end();) it = it.key() >= same ? grids_.erase(it) : std::next(it);
    guessWidth_ = -1;
    for (qsizetype i = same; i < all.size(); ++i) {
        blocks_.append(all[i]);
        appendRows(i);
    }
    layoutRows();
    lastApply_ = clock.nsecsElapsed();
}

const ChatAnswerView::Grid &ChatAnswerView::gridOf(qsizetype block) {
    auto it = grids_.find(block);
    if (it != grids_.end()) return *it;
    Grid grid;
    grid.text = tableGrid(std::get<ChatMarkdown::Table>(blocks_[block]));
    grid.starts.append(0);
    for (qsizetype at = 0; (at = grid.text.indexOf(u'\n', at)) >= 0;) grid.starts.append(++at);
    return *grids_.insert(block, std::move(grid));
}

int ChatAnswerView::estimate(const Row &row, int width) const {
    using namespace ChatMarkdown;
    if (lineSpacing_ == 0) {
        const QFontMetrics metrics(font());
        lineSpacing_ = metrics.lineSpacing();
        charWidth_ = std::max(1, metrics.averageCharWidth());
        codeLineSpacing_ = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::FixedFont)).lineSpacing();
    }
    const int line = lineSpacing_;
    const Block &block = blocks_[row.block];
    const auto *table = std::get_if<Table>(&block);
    if (std::holds_alternative<Code>(block) || (table && isGridTable(*table)))
        return row.lines * codeLineSpacing_ + (row.first ? 36 : 8) + 10;
    if (std::holds_alternative<Table>(block)) return row.lines * (line + 10) + 4;
    if (std::holds_alternative<ImageBlock>(block)) return 160;
    if (std::holds_alternative<Divider>(block)) return 8;
    if (std::holds_alternative<Math>(block)) return std::max(54, row.lines * line + 50);
    const qsizetype perLine = std::max<qsizetype>(8, width / charWidth_);
    const qsizetype wrapped = std::max<qsizetype>(row.lines, (row.weight + perLine - 1) / perLine);
    return int(wrapped) * line + 4;
}

int ChatAnswerView::guessedHeight(const Row &row, int width) const {
    if (row.measuredWidth == width) return row.measuredHeight;
    if (row.measuredWidth <= 0) return estimate(row, width);
    // Measured at another width: that height, scaled as the estimate scales.
    const int there = std::max(1, estimate(row, row.measuredWidth));
    return int(qint64(row.measuredHeight) * estimate(row, width) / there);
}

int ChatAnswerView::rowHeight(Row &row, int width) {
    // A row whose widget went away keeps the height it was measured at.
    if (!row.widget) {
        if (row.measuredWidth == width) return row.measuredHeight;
        if (row.estimatedWidth != width) {
            row.estimatedWidth = width;
            row.estimatedHeight = estimate(row, width);
        }
        return row.estimatedHeight;
    }
    if (row.measuredWidth != width) {
        row.measuredWidth = width;
        row.measuredHeight =
            row.widget->hasHeightForWidth() ? row.widget->heightForWidth(width) : row.widget->sizeHint().height();
        // A plain label is never taller than its text; other rows may ask for more than their hint.
        if (!qobject_cast<QLabel *>(row.widget))
            row.measuredHeight = std::max(row.measuredHeight, row.widget->minimumSizeHint().height());
    }
    return row.measuredHeight;
}

// Blocks stand apart; the pieces of one block follow each other without a gap.
int ChatAnswerView::gapBefore(const Row &row) const {
    return &row == &rows_.first() || !row.first ? 0 : kSpacing;
}

int ChatAnswerView::heightForWidth(int width) const {
    if (width == this->width() && contentHeight_ > 0) return contentHeight_;
    // Layouts ask at widths the answer is not shown at (a scroll bar coming
    // or going, a resize on its way): guessed from what is known, never by
    // laying widgets out again, which would undo the measures at the real width.
    if (width == guessWidth_) return guessHeight_;
    int y = 0;
    for (const Row &row : rows_) y += gapBefore(row) + guessedHeight(row, width);
    guessWidth_ = width;
    guessHeight_ = y;
    return guessHeight_;
}

QSize ChatAnswerView::sizeHint() const {
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

QSize ChatAnswerView::minimumSizeHint() const {
    return {100, 0};
}

void ChatAnswerView::watchScrolling() {
    // The nearest scroll area around the answer decides what is in view.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            if (viewport_ == area->viewport()) return;
            disconnect(scrolling_);
            viewport_ = area->viewport();
            scrolled_ = true;
            scrolling_ =
                connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatAnswerView::scheduleLayout);
            return;
        }
    disconnect(scrolling_);
    viewport_ = nullptr;
}

void ChatAnswerView::scheduleLayout() {
    if (layoutScheduled_) return;
    layoutScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        layoutScheduled_ = false;
        layoutRows();
    });
}

bool ChatAnswerView::event(QEvent *event) {
    if (event->type() == QEvent::FontChange) {
        lineSpacing_ = 0;
        for (Row &row : rows_) row.measuredWidth = row.estimatedWidth = -1;
        guessWidth_ = -1;
        scheduleLayout();
    }
    if (event->type() == QEvent::LayoutRequest) {
        // Rows shown or hidden, or a row's own hint changed (a formula card
        // takes the height of its typeset content). Rows with a layout of
        // their own answer again from that layout's cache unless they did
        // change; a plain label never changes once made, and measuring it
        // lays its text out again.
        for (const Row &row : std::as_const(rows_))
            if (row.widget && row.widget->layout()) changed_.insert(row.widget);
        scheduleLayout();
    }
    return QWidget::event(event);
}

bool ChatAnswerView::eventFilter(QObject *watched, QEvent *event) {
    // A row's own layout asks again when its content changed its size (a
    // formula typeset, an image loaded): only that row is measured again.
    if (event->type() == QEvent::LayoutRequest && watched->parent() == this) {
        changed_.insert(static_cast<QWidget *>(watched));
        scheduleLayout();
    }
    return QWidget::eventFilter(watched, event);
}

void ChatAnswerView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutRows();
}

void ChatAnswerView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    watchScrolling();
    scheduleLayout();
}

void ChatAnswerView::layoutRows() {
    // Before the first resize the estimates assume a common width.
    const int width = this->width() >= 50 ? this->width() : 600;
    // In view: the part of the answer inside the scroll area's viewport; its
    // rows get widgets first, then those of one screen more on either side;
    // a hidden answer that was ever in one builds nothing. Outside any scroll
    // area everything is.
    watchScrolling();
    constexpr int none = std::numeric_limits<int>::min(), all = std::numeric_limits<int>::max();
    int viewTop = 0, viewBottom = all, top = 0, bottom = all;
    // Widgets of rows this far out of view go (their measured height stays), so
    // a long answer holds a few screens of widgets, not thousands.
    int keepTop = none, keepBottom = all;
    if (!isVisible() && (viewport_ || scrolled_)) {
        // Hidden (a chat left, its view taken out of the page for reuse or on
        // its way out): nothing is built until it shows again; the widgets it
        // has stay.
        viewTop = top = all;
        viewBottom = bottom = none;
    } else if (viewport_) {
        const QPoint origin = mapFrom(viewport_, QPoint(0, 0));
        const int screen = viewport_->height();
        viewTop = origin.y();
        viewBottom = origin.y() + screen;
        top = origin.y() - screen;
        bottom = origin.y() + 2 * screen;
        keepTop = origin.y() - 3 * std::max(screen, 200);
        keepBottom = origin.y() + 4 * std::max(screen, 200);
    }
    if (!changed_.isEmpty()) {
        for (Row &row : rows_)
            if (row.widget && changed_.contains(row.widget)) row.measuredWidth = -1;
        changed_.clear();
    }
    // Inside a scroll area widgets are built in slices of the GUI thread; an
    // answer outside one (a standalone view) is built whole, as it is shown whole.
    const bool sliced = viewport_ != nullptr || scrolled_;
    QElapsedTimer clock;
    clock.start();
    bool builtOne = false;
    auto build = [&](Row &row, int width) {
        if (sliced && builtOne && clock.nsecsElapsed() >= kBuildSliceNs) return false;
        builtOne = true;
        row.widget = makeRow(row);
        // Its layout settles now, before it is measured; a later request
        // from it means its content changed.
        if (QLayout *layout = row.widget->layout()) layout->activate();
        QCoreApplication::removePostedEvents(row.widget, QEvent::LayoutRequest);
        row.widget->installEventFilter(this);
        row.measuredWidth = -1;
        rowHeight(row, width);
        return true;
    };
    // Rows in view first, then the screens around them.
    bool deferredInView = false, deferred = false;
    for (const bool inView : {true, false}) {
        int y = 0;
        for (Row &row : rows_) {
            y += gapBefore(row);
            const int h = rowHeight(row, width);
            const int from = inView ? viewTop : top, to = inView ? viewBottom : bottom;
            if (!row.widget && y + h >= from && y <= to && !build(row, width)) {
                deferred = true;
                deferredInView |= inView;
            }
            y += row.widget ? row.measuredHeight : h;
        }
        if (deferred) break;
    }
    int y = 0;
    for (Row &row : rows_) {
        y += gapBefore(row);
        const int h = rowHeight(row, width);
        if (row.widget && (y + h < keepTop || y > keepBottom) && !row.widget->isAncestorOf(focusWidget())) {
            changed_.remove(row.widget);
            row.widget->hide();
            row.widget->deleteLater();
            row.widget = nullptr;
        }
        if (row.widget) {
            row.widget->setGeometry(0, y, width, h);
            if (row.widget->isHidden()) row.widget->show();
        }
        y += h;
    }
    const int total = y;
    building_ = deferredInView && isVisible();
    guessWidth_ = -1;
    if (total != contentHeight_) {
        contentHeight_ = total;
        updateGeometry();
    }
    // A hidden answer builds the rest once it is shown.
    if (deferred && isVisible()) scheduleLayout();
}

QWidget *ChatAnswerView::makeRow(const Row &row) {
    using namespace ChatMarkdown;
    const Block &block = blocks_[row.block];
    const bool streaming = appliedStreaming_ && row.block + 1 == blocks_.size();
    const bool rich = richBlocksAvailable();
    QWidget *w = nullptr;
    if (const auto *p = std::get_if<Paragraph>(&block)) {
        // The paragraph still arriving stays text; once settled, one with a formula is typeset.
        if (rich && !streaming && row.length < 0 && !MathContent::expressions(p->text).isEmpty())
            w = mathCard(new ChatFormulaView(p->text, false, renderers_.mathImages, this), this);
        else
            w = textLabel(renderInlineMarkdown(piece(p->text, row.start, row.length)), this);
    } else if (const auto *h = std::get_if<Heading>(&block)) {
        w = textLabel(renderInlineMarkdown(QString(h->level, QLatin1Char('#')) + QLatin1Char(' ') + h->text), this);
    } else if (const auto *q = std::get_if<Quote>(&block)) {
        w = new ChatQuoteRow(textLabel(renderInlineMarkdown(piece(q->text, row.start, row.length)), nullptr), this);
    } else if (const auto *m = std::get_if<Math>(&block)) {
        w = rich ? mathCard(new ChatFormulaView(m->text, true, renderers_.mathImages, this), this)
                 : mathSource(m->text, this);
    } else if (const auto *i = std::get_if<Item>(&block)) {
        w = itemRow(*i, this);
    } else if (const auto *c = std::get_if<Code>(&block)) {
        if (rich && c->isComplete && c->language == QLatin1String("mermaid")) {
            auto *diagram = new MermaidBlockView(c->source, renderers_.diagrams, this);
            diagram->setDark(isDark(this));
            w = diagram;
        } else if (rich && c->isComplete && MathContent::isMathFence(c->language, c->source)) {
            w = mathCard(new ChatFormulaView(QStringLiteral("$$\n") + c->source + QStringLiteral("\n$$"), true,
                                             renderers_.mathImages, this),
                         this);
        } else if (row.length < 0) {
            w = new ChatCodeBlock(c->language, c->source, c->isComplete, streaming, this);
        } else {
            const QString shown = c->source.section(QLatin1Char('\n'), int(row.start), int(row.start + row.length - 1));
            w = new ChatCodeBlock(c->language, c->source, c->isComplete, streaming, this, shown, row.first);
        }
    } else if (const auto *t = std::get_if<Table>(&block); t && isGridTable(*t)) {
        const Grid &grid = gridOf(row.block);
        if (row.length < 0) {
            w = new ChatCodeBlock(QString(), grid.text, true, false, this);
        } else {
            const qsizetype from = grid.starts[row.start];
            const qsizetype to = grid.starts.value(row.start + row.length, grid.text.size() + 1) - 1;
            w = new ChatCodeBlock(QString(), grid.text, true, false, this, grid.text.mid(from, to - from), row.first);
        }
    } else if (const auto *t = std::get_if<Table>(&block)) {
        w = tableLabel(*t, row.start, row.length < 0 ? t->rows.size() : row.length, this);
    } else if (const auto *image = std::get_if<ImageBlock>(&block)) {
        // The first 12 images of an answer are shown; later ones are their text and address.
        int before = 0;
        for (qsizetype i = 0; i < row.block; ++i) before += std::holds_alternative<ImageBlock>(blocks_[i]);
        if (before < 12) {
            w = new ChatImageBlock(image->image, images_, preview_, this);
        } else {
            auto *column = new QWidget(this);
            auto *layout = new QVBoxLayout(column);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            auto *alt =
                new QLabel(image->image.alt.isEmpty() ? L10n::ai(AIUIKey::chat_imageLimit) : image->image.alt, column);
            alt->setTextFormat(Qt::PlainText);
            alt->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(alt);
            layout->addWidget(new ChatCopyButton(image->image.source, L10n::ai(AIUIKey::chat_copyImageLink), column), 0,
                              Qt::AlignLeft);
            w = column;
        }
    } else {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        w = line;
    }
    return w;
}

namespace {

QString imageErrorText(ChatImageError error) {
    switch (error) {
    case ChatImageError::unsupported:
        return L10n::ai(AIUIKey::chat_imageUnsupported);
    case ChatImageError::invalid:
        return L10n::ai(AIUIKey::chat_imageInvalid);
    case ChatImageError::tooLarge:
        return L10n::ai(AIUIKey::chat_imageTooLarge);
    case ChatImageError::requestFailed:
    case ChatImageError::redirected:
        return L10n::ai(AIUIKey::chat_imageFailed);
    case ChatImageError::timeout:
        return L10n::ai(AIUIKey::chat_imageTimeout);
    case ChatImageError::blocked:
        return L10n::ai(AIUIKey::chat_imageBlocked);
    }
    return {};
}

} // namespace

ChatImageBlock::ChatImageBlock(const ChatMarkdown::Image &image, const ChatImageLoader &loader,
                               MaterialImagePreviewOpener preview, QWidget *parent)
    : QWidget(parent), image_(image), loader_(loader), preview_(std::move(preview)),
      source_(ChatImageSource::classify(image.source)) {
    setObjectName(QStringLiteral("chat.image"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(10);
    const QString title = !image.alt.isEmpty()                     ? image.alt
                          : image.title && !image.title->isEmpty() ? *image.title
                                                                   : L10n::ai(AIUIKey::chat_imageTitle);
    auto *name = new QLabel(title, this);
    name->setTextFormat(Qt::PlainText);
    header->addWidget(name, 1);
    header->addWidget(new ChatCopyButton(markdownText(), L10n::ai(AIUIKey::chat_imageCopyMarkdown), this));
    layout->addLayout(header);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#chat\\.image { border: 1px solid palette(mid); border-radius: 9px; }"));
    if (source_.kind == ChatImageSource::Kind::embedded) startLoad();
    refresh();
}

ChatImageBlock::~ChatImageBlock() {
    if (cancelled_) cancelled_->store(true);
}

QString ChatImageBlock::failureText() const {
    if (failure_ && !libraryFailure_.isEmpty())
        return LocalizedFailure::joined(imageErrorText(*failure_), libraryFailure_);
    if (failure_) return imageErrorText(*failure_);
    if (source_.kind == ChatImageSource::Kind::unsupported) return imageErrorText(ChatImageError::unsupported);
    return {};
}

QString ChatImageBlock::markdownText() const {
    QString alt = image_.alt;
    alt.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("]"), QLatin1String("\\]"));
    alt.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    QString source = image_.source;
    source.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String(">"), QLatin1String("\\>"));
    QString title;
    if (image_.title) {
        QString t = *image_.title;
        t.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
        title = QStringLiteral(" \"") + t + QLatin1Char('"');
    }
    return QStringLiteral("![") + alt + QStringLiteral("](<") + source + QLatin1Char('>') + title + QLatin1Char(')');
}

void ChatImageBlock::startLoad() {
    if (cancelled_) cancelled_->store(true);
    cancelled_ = std::make_shared<std::atomic_bool>(false);
    asset_.reset();
    failure_.reset();
    libraryFailure_.clear();
    loading_ = true;
    const std::shared_ptr<std::atomic_bool> cancelled = cancelled_;
    const QString source = image_.source;
    QPointer<ChatImageBlock> self(this);
    (void)QtConcurrent::run([loader = loader_, source, cancelled, self] {
        std::optional<ChatImageAsset> asset;
        std::optional<ChatImageError> failure;
        QString library;
        try {
            asset = loader.load(source, [cancelled] { return cancelled->load(); });
        } catch (const ChatImageFailure &e) {
            failure = e.error();
        } catch (const OnDemandLibraryUnavailable &e) {
            failure = ChatImageError::requestFailed;
            library = L10n::libraryFailure(e.failure());
        } catch (const AICancelledError &) {
            return;
        } catch (...) {
            // Any other failure of the loader is the request failing, told with that error's sentence.
            failure = ChatImageError::requestFailed;
        }
        if (cancelled->load()) return;
        QMetaObject::invokeMethod(qApp, [self, cancelled, asset, failure, library] {
            if (!self || cancelled->load() || self->cancelled_ != cancelled) return;
            self->asset_ = asset;
            self->failure_ = failure;
            self->libraryFailure_ = library;
            self->loading_ = false;
            self->refresh();
        });
    });
}

void ChatImageBlock::refresh() {
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto *column = new QVBoxLayout(body_);
    column->setContentsMargins(14, 10, 14, 14);
    column->setSpacing(9);
    if (asset_) {
        auto *picture = new QLabel(body_);
        picture->setObjectName(QStringLiteral("chat.imagePicture"));
        QPixmap pixmap = QPixmap::fromImage(asset_->thumbnail);
        if (pixmap.height() > 320) pixmap = pixmap.scaledToHeight(320, Qt::SmoothTransformation);
        if (pixmap.width() > 700) pixmap = pixmap.scaledToWidth(700, Qt::SmoothTransformation);
        picture->setPixmap(pixmap);
        picture->setToolTip(image_.alt);
        column->addWidget(picture);
        if (preview_) {
            // The full picture in the shared large preview.
            auto *expand = new QPushButton(L10n::ai(AIUIKey::chat_imageExpand), body_);
            expand->setObjectName(QStringLiteral("chat.imageExpand"));
            connect(expand, &QPushButton::clicked, this, [this] {
                if (!asset_) return;
                MaterialImageSource item;
                item.title = image_.alt.isEmpty() ? L10n::ai(AIUIKey::chat_imageExpand) : image_.alt;
                item.data = asset_->png;
                preview_({item}, 0, this);
            });
            column->addWidget(expand, 0, Qt::AlignLeft);
        }
        QString info =
            L10n::ai(AIUIKey::chat_imageSize, {QString::number(asset_->width), QString::number(asset_->height)});
        if (asset_->firstFrameOnly) info += QStringLiteral(" \u00B7 ") + L10n::ai(AIUIKey::chat_imageFirstFrame);
        column->addWidget(
            makeLabel(info, AppFonts::Points::caption(), body_, {.tone = TextTone::placeholder, .wraps = true}));
    } else if (loading_) {
        QLabel *progress = makeLabel(L10n::ai(AIUIKey::chat_imageLoading), AppFonts::Points::caption(), body_,
                                     {.tone = TextTone::placeholder, .wraps = true});
        progress->setMinimumHeight(90);
        progress->setAlignment(Qt::AlignCenter);
        column->addWidget(progress);
    } else {
        if (failure_) {
            QLabel *why = makeLabel(failureText(), AppFonts::Points::caption(), body_,
                                    {.tone = TextTone::placeholder, .wraps = true});
            why->setObjectName(QStringLiteral("chat.imageFailure"));
            column->addWidget(why);
        }
        auto button = [&](AIUIKey title, bool approve) {
            auto *b = new QPushButton(L10n::ai(title), body_);
            b->setObjectName(QStringLiteral("chat.imageLoad"));
            connect(b, &QPushButton::clicked, this, [this, approve] {
                if (approve) approved_ = true;
                startLoad();
                refresh();
            });
            column->addWidget(b, 0, Qt::AlignLeft);
        };
        // Only a failure of the way there can end otherwise the next time: a
        // picture that is invalid, too large, of an unknown kind or at a
        // refused address stays so, and is offered no second try.
        const bool transient =
            failure_ && (*failure_ == ChatImageError::requestFailed || *failure_ == ChatImageError::timeout);
        switch (source_.kind) {
        case ChatImageSource::Kind::remote:
            if (!source_.url.host().isEmpty())
                column->addWidget(makeLabel(source_.url.host(), AppFonts::Points::caption(), body_,
                                            {.tone = TextTone::placeholder, .wraps = true}));
            if (!failure_)
                button(AIUIKey::chat_imageLoad, true);
            else if (transient)
                button(AIUIKey::chat_imageRetry, true);
            break;
        case ChatImageSource::Kind::embedded:
            // An embedded picture is decoded from the answer itself: the same bytes fail the same way.
            break;
        case ChatImageSource::Kind::unsupported:
            if (!failure_) {
                QLabel *refused = makeLabel(L10n::ai(AIUIKey::chat_imageUnsupported), AppFonts::Points::caption(),
                                            body_, {.tone = TextTone::placeholder, .wraps = true});
                refused->setObjectName(QStringLiteral("chat.imageFailure"));
                column->addWidget(refused);
            }
            break;
        }
    }
    layout()->addWidget(body_);
}

namespace {

// A formula picture as ink alone, in the text's colour on nothing: its paper
// (the colour of its corner) goes, so it sits on the page as the text does.
QImage inkOnly(const QImage &picture, const QColor &ink) {
    if (picture.isNull()) return picture;
    QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb paper = source.pixel(0, 0);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(picture.devicePixelRatio());
    for (int y = 0; y < source.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const QRgb p = in[x];
            const int distance = std::max({std::abs(qRed(p) - qRed(paper)), std::abs(qGreen(p) - qGreen(paper)),
                                           std::abs(qBlue(p) - qBlue(paper))});
            const int alpha =
                qAlpha(p) == 0
                    ? 0
                    : std::min(255, distance * qAlpha(paper) / 255 + (255 - qAlpha(paper)) * qAlpha(p) / 255);
            line[x] = qPremultiply(qRgba(ink.red(), ink.green(), ink.blue(), alpha));
        }
    }
    return out;
}

} // namespace

ChatFormulaView::ChatFormulaView(const QString &markdown, bool display, MathImageRenderer &renderer, QWidget *parent)
    : QWidget(parent), renderer_(renderer), markdown_(markdown), display_(display),
      formulas_(MathContent::expressions(markdown)) {
    setObjectName(QStringLiteral("chat.formula"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    label_ = textLabel(QString(), this);
    if (display_) label_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label_);
    refresh();
}

void ChatFormulaView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A picture wider than the text was narrowed to it: fitted again to a new width.
    if (width() != fittedWidth_ && widest_ > std::min(width(), fittedWidth_)) refresh();
}

void ChatFormulaView::refresh() {
    MathImageRenderer &renderer = renderer_;
    const bool dark = isDark(this);
    const int width = std::max(120, this->width() > 0                               ? this->width()
                                    : parentWidget() && parentWidget()->width() > 0 ? parentWidget()->width()
                                                                                    : 600);
    fittedWidth_ = this->width() > 0 ? this->width() : width;
    // Each formula stands in the text as a mark the Markdown reader leaves
    // alone; the marks then become pictures or the formula as written.
    QString marked;
    QStringList shown;
    qsizetype at = 0;
    bool waiting = false;
    pictures_ = 0;
    widest_ = 0;
    for (qsizetype i = 0; i < formulas_.size(); ++i) {
        const MathContent::Expression &e = formulas_[i];
        marked += markdown_.mid(at, e.location - at);
        marked += QChar(0xE000) + QString::number(i) + QChar(0xE001);
        at = e.location + e.length;
        if (const auto picture = renderer.image(e.key(), dark)) {
            const double ratio = picture->devicePixelRatio() > 0 ? picture->devicePixelRatio() : 1.0;
            widest_ = std::max(widest_, int(picture->width() / ratio));
            // The same formula in the same text and width comes out the same: encoded once.
            const QColor inkColor = label_->palette().color(QPalette::WindowText);
            const QString cacheKey = e.key() + QChar(0) + QString::number(dark) + QChar(0) +
                                     QString::number(std::min(width, int(picture->width() / ratio) + 1)) + QChar(0) +
                                     label_->font().key() + QChar(0) + inkColor.name(QColor::HexArgb);
            static QHash<QString, QString> encoded;
            if (const auto it = encoded.constFind(cacheKey); it != encoded.constEnd()) {
                shown << *it;
                ++pictures_;
                continue;
            }
            // Pictures are typeset at 16 pixels and scaled by the text's size over 14:
            // asked for a face 14/16 of the text's, the formula takes the text's own size.
            QFont text = label_->font();
            text.setPixelSize(std::max(1, qRound(QFontInfo(label_->font()).pixelSize() * 14.0 / 16.0)));
            const QImage fitted =
                inkOnly(formulaInText(*picture, e.display, text, width), label_->palette().color(QPalette::WindowText));
            const QByteArray png = encodePNG(fitted);
            const double r = fitted.devicePixelRatio() > 0 ? fitted.devicePixelRatio() : 1.0;
            // An inline formula sits in the middle of its line, where its padding puts its baseline on the text's.
            shown << QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\"%4>")
                         .arg(QString::fromLatin1(png.toBase64()), QString::number(qRound(fitted.width() / r)),
                              QString::number(qRound(fitted.height() / r)),
                              e.display ? QString() : QStringLiteral(" align=\"middle\""));
            if (encoded.size() >= 200) encoded.clear();
            encoded.insert(cacheKey, shown.last());
            ++pictures_;
        } else {
            shown << markdown_.mid(e.location, e.length).toHtmlEscaped();
            waiting |= !renderer.failed(e.key(), dark);
        }
    }
    marked += markdown_.mid(at);
    QString html = ChatAnswerView::renderInlineMarkdown(marked);
    for (qsizetype i = 0; i < shown.size(); ++i)
        html.replace(QChar(0xE000) + QString::number(i) + QChar(0xE001), shown[i]);
    label_->setText(html);
    // A formula another view asked for first is typeset in that view's turn:
    // the request returns at once, and is made again a moment later, for
    // about as long as the renderer gives a formula; one never answered stays as written.
    constexpr int requestLimit = 120;
    const bool wasSettled = settled_;
    settled_ = !waiting || asked_ >= requestLimit;
    if (settled_ && !wasSettled) emit settledChanged();
    if (waiting && asked_ < requestLimit) {
        QPointer<ChatFormulaView> self(this);
        auto ask = [self, dark] {
            if (!self) return;
            ++self->asked_;
            self->renderer_.render(self->formulas_, dark) | core::then(self.data(), [self] {
                if (self) self->refresh();
            });
        };
        if (asked_ == 0)
            ask();
        else
            QTimer::singleShot(250, this, ask);
    }
}

ChatCodeBlock::ChatCodeBlock(const QString &language, const QString &text, bool isComplete, bool isStreaming,
                             QWidget *parent, const std::optional<QString> &shown, bool withHeader)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chat.code"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (withHeader) {
        auto *header = new QHBoxLayout;
        header->setContentsMargins(8, 4, 4, 4);
        auto *name = new QLabel(language.isEmpty() ? QStringLiteral("text") : language, this);
        header->addWidget(name);
        header->addStretch();
        auto *copy = new QPushButton(L10n::ai(AIUIKey::chat_copy), this);
        copy->setFlat(true);
        copy->setEnabled(isComplete || !isStreaming);
        connect(copy, &QPushButton::clicked, this, [copy, text] {
            QApplication::clipboard()->setText(text);
            copy->setText(L10n::ai(AIUIKey::chat_copied));
            QTimer::singleShot(2000, copy, [copy] { copy->setText(L10n::ai(AIUIKey::chat_copy)); });
        });
        header->addWidget(copy);
        layout->addLayout(header);
    }
    auto *code = new QLabel(this);
    code->setTextFormat(Qt::PlainText);
    code->setText(shown.value_or(text));
    // Emoji in code come from the colour font, as in the rest of the answer,
    // not from the fixed font's own fallbacks (black and white, sequences apart).
    code->setFont(markdown::withColourEmoji(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (auto *document = code->findChild<QTextDocument *>()) markdown::keepShapedGlyphs(*document);
    code->setContentsMargins(10, 8, 10, 10);
    code->setWordWrap(false);
    layout->addWidget(code);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#chat\\.code { background: palette(alternate-base); border-radius: 6px; }"));
}

} // namespace tessaron
