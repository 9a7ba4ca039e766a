#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "knowledge_pages/browser/knowledge_reading_view.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/browser/plain_reading_view.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_edit_recovery_journal.h"
#include "knowledge/notes/note_presentation.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "markdown/emoji_advances.h"
#include "markdown/markdown_table_cells.h"
#include "markdown/reading_bounds.h"
#include "markdown/layout_cost.h"
#include "markdown/reading_document.h"
#include "core/text.h"
#include "tests/support/rich_renderers.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTextFrame>
#include <QThread>
#include <QThreadPool>
#include <QTextLayout>
#include <QTextBlock>
#include <QTextTable>
#include <QTextBrowser>
#include <QTextList>
#include <QAbstractTextDocumentLayout>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace tessaron;

namespace {

QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(ReadingLinks, OnlyWebAndMailLinksOpen) {
    struct Case {
        const char *url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/a", true},      {"HTTP://example.org", true},
        {"mailto:someone@example.org", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},       {"obsidian://open?vault=x", false},
        {"tovik-asset:8C3B2C5E-6E0F", false}, {"data:text/html,<b>x</b>", false},
        {"ftp://example.org/x", false},       {"https:relative", false},
        {"a/relative/page.md", false},        {"mailto:", false},
    };
    for (const Case &c : cases) {
        NoteMarkdownView view({});
        QList<QUrl> opened;
        view.openLink = [&](const QUrl &url) { opened << url; };
        view.activate(QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(ReadingLinks::opens(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.url;
    }
}

TEST(NoteMarkdownView, LoadsOnlyTheNotesOwnImagesAndStudioAssets) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Knowledge"));
    const QString folder = root + QStringLiteral("/Tessaron/收件箱/摘录-1");
    const QString note = folder + QStringLiteral("/笔记.md");
    write(note, "# Note\n");
    write(folder + QStringLiteral("/a b.png"), png(4, 3));
    write(folder + QStringLiteral("/sub/c.png"), png(5, 5));
    write(folder + QStringLiteral("/not-an-image.png"), "plain text");
    write(dir.filePath(QStringLiteral("outside.png")), png(6, 6));
    QFile::link(dir.filePath(QStringLiteral("outside.png")), folder + QStringLiteral("/link.png"));
    const QUuid asset = QUuid::createUuid();
    const NoteAssetLoader assets = [&](const QUuid &id) -> std::optional<QByteArray> {
        if (id == asset) return png(7, 2);
        return std::nullopt;
    };

    struct Case {
        QString source;
        QSize size; // invalid: not loaded
    };
    const Case cases[] = {
        {"a%20b.png", {4, 3}},
        {"sub/c.png", {5, 5}},
        {"tovik-asset:" + asset.toString(QUuid::WithoutBraces).toUpper(), {7, 2}},
        {"tovik-asset:" + QUuid::createUuid().toString(QUuid::WithoutBraces), {}},
        {"not-an-image.png", {}},
        {"link.png", {}},
        {"../../../../outside.png", {}},
        {"file://" + dir.filePath(QStringLiteral("outside.png")), {}},
        {dir.filePath(QStringLiteral("outside.png")), {}},
        {"https://example.org/x.png", {}},
        {"//example.org/x.png", {}},
        {"data:image/png;base64,iVBORw0KGgo=", {}},
    };
    NoteMarkdownView view(assets);
    view.setNote(QStringLiteral("# Note\n"), note, root);
    for (const Case &c : cases) {
        const QVariant loaded = view.loadResource(QTextDocument::ImageResource, QUrl(c.source));
        const QImage image = loaded.value<QImage>();
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.size) << c.source.toStdString();
    }
    // Without a note file (captured text) no local image loads, and nothing but images ever does.
    view.setMarkdownText(QStringLiteral("![x](a%20b.png)"));
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("a%20b.png"))).isValid());
    view.setNote(QStringLiteral("x"), note, root);
    EXPECT_FALSE(view.loadResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("a%20b.png"))).isValid());
}

TEST(NoteMarkdownView, RendersTheNoteWithItsImageAndLinks) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString note = root + QStringLiteral("/Tessaron/收件箱/摘录-2/笔记.md");
    write(note, "x");
    write(QFileInfo(note).absolutePath() + QStringLiteral("/p.png"), png(30, 20));
    NoteMarkdownView view({});
    view.resize(400, 100);
    view.setNote(QStringLiteral("Intro [site](https://example.org) [bad](javascript:alert(1))\n\n![pic](p.png)\n\n"
                                "![remote](https://example.org/r.png)\n"),
                 note, root);
    const QString html = view.document()->toHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("https://example.org")));
    // The local image became a resource of the document; the remote one did not.
    EXPECT_FALSE(view.document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("p.png"))).isNull());
    EXPECT_TRUE(view.document()
                    ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("https://example.org/r.png")))
                    .isNull());
}

// The reader shows Markdown as the note parser reads it: a capture note's hard
// line breaks stay lines of one paragraph, a short table row keeps every
// column, and an HTML block is shown as written, not glued to the paragraph before.
TEST(NoteMarkdownView, ReadsMarkdownAsTheNoteParserDoes) {
    NoteMarkdownView view({});
    view.resize(500, 100);
    view.setMarkdownText(QStringLiteral("Source: page  \nTime: today\n"));
    ASSERT_EQ(view.document()->blockCount(), 1) << view.document()->toHtml().toStdString();
    EXPECT_EQ(view.document()->firstBlock().text().trimmed(), QStringLiteral("Source: page\u2028Time: today"));

    view.setMarkdownText(QStringLiteral("| a | b | c |\n|---|---|---|\n| only |\n"));
    const QList<QTextFrame *> frames = view.document()->rootFrame()->childFrames();
    ASSERT_EQ(frames.size(), 1);
    const auto *table = qobject_cast<QTextTable *>(frames.first());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columns(), 3);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->cellAt(1, 0).columnSpan(), 1);

    // Raw HTML is shown as written, as a paragraph of its own.
    view.setMarkdownText(QStringLiteral("para\n<div>raw</div>\n"));
    EXPECT_EQ(view.document()->toPlainText().trimmed(), QStringLiteral("para\n<div>raw</div>"));
    EXPECT_EQ(view.document()->blockCount(), 2);
}

// Turns the event loop until a long text is read and laid out to its end.
void settle(NoteMarkdownView &view) {
    QElapsedTimer clock;
    clock.start();
    const auto laidOut = [&] {
        const QTextBlock last = view.document()->lastBlock();
        return last.layout() && last.layout()->lineCount() > 0;
    };
    while ((view.reading() || !laidOut()) && clock.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A note of 30,000 nested quotes or a list of 65,000 items opens in the
// reader with its text, its nesting cut to what a text document lays out.
TEST(NoteMarkdownView, HostileNestingOpensBounded) {
    NoteMarkdownView view({});
    view.resize(500, 300);
    view.setMarkdownText(QString(30'000, u'>') + QStringLiteral(" deep\n"));
    settle(view);
    EXPECT_EQ(view.document()->toPlainText().trimmed(), QStringLiteral("deep"));
    QString list;
    for (int i = 0; i < 65'000; ++i) list += QStringLiteral("- item\n");
    view.setMarkdownText(list + QStringLiteral("- last\n"));
    settle(view);
    EXPECT_EQ(view.document()->lastBlock().text().trimmed(), QStringLiteral("last"));
    QString paragraphs;
    for (int i = 0; i < 1'000'000; ++i) paragraphs += QStringLiteral("x\n\n");
    view.setMarkdownText(paragraphs);
    settle(view);
    EXPECT_EQ(view.document()->toPlainText().trimmed(), L10n::knowledge(KnowledgeUIKey::note_tooLargeToShow));
}

namespace {

// How far down the document is laid out from its top, in its coordinates:
// the end of the last block (of the text or of a table's cell) before the
// first one not laid out.
qreal laidOutExtent(QTextDocument &document) {
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    qreal bottom = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.layout() || block.layout()->lineCount() == 0) break;
        bottom = std::max(bottom, layout->blockBoundingRect(block).bottom());
    }
    return bottom;
}

} // namespace

// "Show More" puts a long text where its tall preview was: it is laid out
// from the top a piece at a time, not at once down to the height the view
// had, nor at once when the view is drawn; the view keeps its height
// meanwhile, and at the end shows every word, in order.
TEST(NoteMarkdownView, ALongTextAfterATallOneIsLaidOutFromTheTopAPieceAtATime) {
    const auto table = [](int rows) {
        QString text = QStringLiteral("| a | b | c |\n|---|---|---|\n");
        QStringList words;
        for (int r = 0; r < rows; ++r) {
            text += QStringLiteral("| `c%1` | *e%1* | [l%1](https://example.com) |\n").arg(r);
            words << QStringLiteral("c%1").arg(r) << QStringLiteral("e%1").arg(r) << QStringLiteral("l%1").arg(r);
        }
        return std::pair{text, words};
    };
    const auto paragraphs = [](const QString &unit, int count) {
        QString text;
        QStringList words;
        for (int p = 0; p < count; ++p) {
            text += QStringLiteral("w%1 ").arg(p) + unit.repeated(12) + QStringLiteral("\n\n");
            words << QStringLiteral("w%1").arg(p);
        }
        return std::pair{text, words};
    };
    const struct {
        const char *name;
        std::pair<QString, QStringList> text;
    } cases[] = {
        {"a table of code spans, emphasis and links", table(1'500)},
        {"paragraphs of combining marks", paragraphs(QStringLiteral("a\u0301\u0323e\u0300\u0316 "), 1'200)},
        {"paragraphs of Chinese", paragraphs(QStringLiteral("汉字书写的文本没有空格也能读懂。"), 1'500)},
        {"paragraphs of Hebrew and Arabic", paragraphs(QStringLiteral("שלום עולם مرحبا بالعالم "), 1'200)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QScrollArea page;
        page.setWidgetResizable(true);
        auto *view = new NoteMarkdownView({});
        page.setWidget(view);
        page.resize(700, 500);
        page.show();
        // The preview: the first part of the text, laid out to its end.
        view->setMarkdownText(c.text.first.left(c.text.first.size() / 4));
        settle(*view);
        const int tall = view->height();
        ASSERT_GT(tall, 2'000);
        {
            // The pool's one thread held until the call returns: a read the
            // worker finished first (a busy machine) is taken in the call.
            QThreadPool &pool = *QThreadPool::globalInstance();
            const int threads = pool.maxThreadCount();
            pool.setMaxThreadCount(1);
            QSemaphore held;
            pool.start([&held] { held.acquire(); });
            view->setMarkdownText(c.text.first);
            const bool read = view->reading();
            held.release();
            pool.setMaxThreadCount(threads);
            ASSERT_TRUE(read);
        }
        // Up to the moment the text read on the worker comes in, no turn of
        // the layout's own (those are posted after it).
        while (view->reading()) {
            QThreadPool::globalInstance()->waitForDone(20);
            QCoreApplication::sendPostedEvents();
        }
        EXPECT_GE(view->height(), tall);
        EXPECT_LT(laidOutExtent(*view->document()), tall / 2);
        // Drawn whole, it draws what is laid out (the first screen at once)
        // and lays out nothing more.
        const QImage drawn = view->grab(QRect(0, 0, view->width(), 400)).toImage();
        EXPECT_LT(laidOutExtent(*view->document()), tall / 2);
        const QRgb paper = drawn.pixel(drawn.width() - 2, drawn.height() - 2);
        int inked = 0;
        for (int y = 0; y < drawn.height(); y += 2)
            for (int x = 0; x < std::min(drawn.width(), 300); x += 2) inked += drawn.pixel(x, y) != paper;
        EXPECT_GT(inked, 100) << "the first screen is drawn";
        settle(*view);
        const QString shown = view->document()->toPlainText();
        qsizetype from = 0;
        for (const QString &word : c.text.second) {
            const qsizetype at = shown.indexOf(word + (word.startsWith(u'w') ? QStringLiteral(" ") : QString()), from);
            ASSERT_GE(at, 0) << word.toStdString() << " shown, after the word before it";
            from = at + word.size();
        }
        EXPECT_GE(view->height(), int(view->document()->size().height()));
        EXPECT_FALSE(view->grab().isNull());
    }
}

// A short note whose tables hold hundreds of cells is read on a worker and
// laid out a table at a time, as a long text is: Qt lays out and draws every
// cell of a table through lookups over the whole table. Every cell is shown,
// in order; a small table, and bars outside a table, are read at once.
TEST(NoteMarkdownView, ATextOfManyTableCellsIsReadAwayFromTheWindow) {
    // A table of `columns` x `rows` cells named by `prefix`, row and column,
    // each in `mark`, and the cells' names in order.
    const auto table = [](int columns, int rows, const QString &prefix, const QString &mark) {
        std::pair<QString, QStringList> out;
        out.first = QStringLiteral("|");
        for (int c = 0; c < columns; ++c) out.first += QStringLiteral(" h%1 |").arg(c);
        out.first += QStringLiteral("\n|");
        for (int c = 0; c < columns; ++c) out.first += QStringLiteral("---|");
        out.first += u'\n';
        for (int r = 0; r < rows; ++r) {
            out.first += u'|';
            for (int c = 0; c < columns; ++c) {
                const QString name = QStringLiteral("%1%2x%3").arg(prefix).arg(r).arg(c);
                out.first += u' ' + mark + name + mark + QStringLiteral(" |");
                out.second.append(name);
            }
            out.first += u'\n';
        }
        return out;
    };
    const auto two = [&] {
        auto first = table(20, 12, QStringLiteral("r"), QString());
        const auto second = table(20, 12, QStringLiteral("s"), QStringLiteral("**"));
        first.first = QStringLiteral("Intro.\n\n") + first.first + QStringLiteral("\nMiddle.\n\n") + second.first;
        first.second += second.second;
        return first;
    }();
    const struct {
        const char *name;
        std::pair<QString, QStringList> text;
        bool away;
    } cases[] = {
        {"a small table", table(3, 3, QStringLiteral("r"), QString()), false},
        {"bars in prose", {QStringLiteral("a | b | c\n").repeated(20), {}}, false},
        {"48 columns of code spans", table(48, 20, QStringLiteral("r"), QStringLiteral("`")), true},
        {"12 columns of emphasis", table(12, 60, QStringLiteral("r"), QStringLiteral("*")), true},
        {"3 columns, 400 rows", table(3, 400, QStringLiteral("r"), QString()), true},
        {"two tables beside prose", two, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NoteMarkdownView view({});
        view.resize(700, 400);
        view.show();
        view.setMarkdownText(c.text.first);
        EXPECT_EQ(view.reading(), c.away);
        settle(view);
        ASSERT_FALSE(view.reading());
        const QString shown = view.document()->toPlainText();
        qsizetype from = 0;
        for (const QString &cell : c.text.second) {
            const qsizetype at = shown.indexOf(cell, from);
            ASSERT_GE(at, 0) << cell.toStdString() << " shown, after the cell before it";
            from = at + cell.size();
        }
        if (c.text.second.isEmpty()) {
            EXPECT_EQ(shown.count(u'|'), 40);
        }
    }
}

// A long text is read on a worker: the view shows its earlier text until
// then, and grows, as the text is laid out piece by piece, to the text's
// whole height. A text set while another is read replaces it for good.
TEST(NoteMarkdownView, ALongTextIsReadAwayFromTheWindow) {
    QString prose;
    for (int i = 0; i < 3'000; ++i) prose += QStringLiteral("Paragraph %1 of a long note with words in it.\n\n").arg(i);
    prose += QStringLiteral("The *end*.\n");
    NoteMarkdownView view({});
    view.resize(500, 300);
    view.setMarkdownText(QStringLiteral("Short."));
    view.setMarkdownText(prose);
    EXPECT_TRUE(view.reading());
    EXPECT_EQ(view.document()->toPlainText().trimmed(), QStringLiteral("Short."));
    settle(view);
    ASSERT_FALSE(view.reading());
    EXPECT_EQ(view.document()->lastBlock().text().trimmed(), QStringLiteral("The end."));
    EXPECT_TRUE(view.document()->lastBlock().begin().fragment().charFormat().fontItalic() ||
                (++view.document()->lastBlock().begin()).fragment().charFormat().fontItalic());
    const int expected =
        int(view.document()->size().height()) + view.contentsMargins().top() + view.contentsMargins().bottom() + 4;
    EXPECT_EQ(view.height(), expected);
    // A new width, narrower or wider, lays the text out anew to its end: every
    // block at that width, the view as tall as the text is there.
    view.show();
    for (const int width : {300, 500}) {
        view.resize(width, view.height());
        settle(view);
        int unlaid = 0, wide = 0;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
            if (!block.layout() || block.layout()->lineCount() == 0)
                ++unlaid;
            else if (block.layout()->boundingRect().width() > view.viewport()->width() + 1)
                ++wide;
        }
        EXPECT_EQ(unlaid, 0) << width;
        EXPECT_EQ(wide, 0) << width;
        EXPECT_EQ(view.height(), int(view.document()->size().height()) + view.contentsMargins().top() +
                                     view.contentsMargins().bottom() + 4)
            << width;
    }

    view.setMarkdownText(prose + QStringLiteral("More.\n"));
    view.setMarkdownText(QStringLiteral("Replaced."));
    EXPECT_FALSE(view.reading());
    settle(view);
    EXPECT_EQ(view.document()->toPlainText().trimmed(), QStringLiteral("Replaced."));
}

// Chinese wrapped by hand reads as one line in both readers: no space is
// drawn where the line was broken between two Chinese characters; other
// breaks read as they did.
TEST(ReadingMarkdown, LinesWrappedBetweenChineseCharactersReadWithoutASpace) {
    const struct {
        const char *name;
        QString markdown, shown;
    } cases[] = {
        {"paragraph", QStringLiteral("我们的数据\n库需要每周备份一次"), QStringLiteral("我们的数据库需要每周备份一次")},
        {"list item", QStringLiteral("- 我们的数据\n  库"), QStringLiteral("我们的数据库")},
        {"quote", QStringLiteral("> 每周\n> 备份"), QStringLiteral("每周备份")},
        {"Latin", QStringLiteral("data\nbase"), QStringLiteral("data base")},
        {"mixed", QStringLiteral("数据\nbase"), QStringLiteral("数据 base")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument qtReader;
        markdown::setReadingMarkdown(qtReader, c.markdown);
        NoteMarkdownView reader({});
        reader.setMarkdownText(c.markdown);
        for (QTextDocument *document : {&qtReader, reader.document()})
            EXPECT_EQ(document->toPlainText().trimmed().replace(QChar::Nbsp, u' '), c.shown);
    }
}

QStringList paragraphsOf(const QTextDocument &document);

// A paragraph of more marked runs than a text document lays out in time is
// read as one paragraph: the first runs keep their mark, the rest are plain
// text with every character kept, in the Qt reader and in the note reader
// alike. Past the element bound the text is the "too large" sentence.
TEST(ReadingMarkdown, RunsPastTheBoundBecomePlainText) {
    const auto times = [](const QString &unit, int count) {
        QString text;
        for (int i = 0; i < count; ++i) text += unit;
        return text;
    };
    const int count = markdown::maximumInlineRuns + 500;
    const struct {
        const char *name;
        QString markdown, shown;
        std::function<bool(const QTextCharFormat &)> marked;
    } cases[] = {
        {"code spans", times(QStringLiteral("`a*b` "), count), QStringLiteral("a*b"),
         // (the note reader names a fixed face instead of marking the pitch)
         [](const QTextCharFormat &f) { return f.fontFixedPitch() || !f.fontFamilies().toStringList().isEmpty(); }},
        {"emphases", times(QStringLiteral("*a* "), count), QStringLiteral("a"),
         [](const QTextCharFormat &f) { return f.fontItalic(); }},
        {"links", times(QStringLiteral("[a](https://b.c) "), count), QStringLiteral("a"),
         [](const QTextCharFormat &f) { return f.isAnchor(); }},
        {"links in emphasis", QStringLiteral("*") + times(QStringLiteral("[a](https://b.c) "), count).trimmed() + u'*',
         QStringLiteral("a"), [](const QTextCharFormat &f) { return f.isAnchor(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument qtReader;
        markdown::setReadingMarkdown(qtReader, c.markdown);
        NoteMarkdownView reader({});
        reader.setMarkdownText(c.markdown);
        for (QTextDocument *document : {&qtReader, reader.document()}) {
            ASSERT_EQ(paragraphsOf(*document).size(), 1);
            int marked = 0;
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it)
                    if (c.marked(it.fragment().charFormat())) marked += int(it.fragment().text().count(c.shown));
            EXPECT_EQ(marked, markdown::maximumInlineRuns - (QByteArray(c.name) == "links in emphasis"));
            EXPECT_EQ(document->toPlainText().count(c.shown), count);
        }
        EXPECT_FALSE(qtReader.isUndoAvailable());
    }
    QTextDocument refused;
    markdown::setReadingMarkdown(refused, times(times(QStringLiteral("`a` "), 650) + QStringLiteral("\n\n"), 400));
    EXPECT_EQ(refused.toPlainText().trimmed(), L10n::knowledge(KnowledgeUIKey::note_tooLargeToShow));
}

// A long text read on a worker arrives on the asking thread, bounded as
// setReadingMarkdown() reads it; nothing arrives once the asker went away.
TEST(ReadingMarkdown, ALongTextIsReadOnAWorker) {
    QString text;
    for (int i = 0; i < 20'000; ++i) text += QStringLiteral("`a` ");
    QObject asker;
    std::unique_ptr<QTextDocument> read;
    markdown::readReadingMarkdownAway(&asker, text, QTextDocument::MarkdownDialectGitHub,
                                      [&](std::unique_ptr<QTextDocument> document) { read = std::move(document); });
    QElapsedTimer clock;
    clock.start();
    while (!read && clock.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->thread(), QThread::currentThread());
    EXPECT_FALSE(read->isUndoAvailable());
    int marked = 0;
    for (auto it = read->firstBlock().begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().fontFixedPitch()) marked += int(it.fragment().text().count(u'a'));
    EXPECT_EQ(marked, markdown::maximumInlineRuns);
    EXPECT_EQ(read->toPlainText().count(u'a'), 20'000);

    bool arrived = false;
    auto gone = std::make_unique<QObject>();
    markdown::readReadingMarkdownAway(gone.get(), text, QTextDocument::MarkdownDialectGitHub,
                                      [&](std::unique_ptr<QTextDocument>) { arrived = true; });
    gone.reset();
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(arrived);
}

// Typeset formulas are placed as the text is read: an inline one in the
// middle of its line, a display one centred in its own paragraph. Past the
// runs a paragraph shows, formulas stay as written.
TEST(NoteMarkdownView, FormulasArePlacedAsTheTextIsRead) {
    MathRenderer noEngine(QStringLiteral("/nonexistent"));
    MathImageRenderer pictures(noEngine);
    NoteMarkdownView view({});
    view.typesetFormulas(pictures);
    view.resize(600, 100);
    QString many;
    for (int i = 0; i < markdown::maximumInlineRuns + 3; ++i) many += QStringLiteral("$y_{%1}$ ").arg(i);
    // The document as first read, before any formula was asked for: without
    // an engine the first pictures fail as soon as the view asks for them,
    // and the text read again keeps those formulas as written.
    QTextDocument *const before = view.document();
    view.setMarkdownText(QStringLiteral("Energy $E=mc^2$ here.\n\n$$\\frac{a}{b}$$\n\n") + many + u'\n');
    QElapsedTimer clock;
    clock.start();
    while (view.document() == before && clock.elapsed() < 60'000) QCoreApplication::processEvents();
    ASSERT_NE(view.document(), before);
    QList<QTextImageFormat> inline_;
    QList<Qt::Alignment> displayAlignment;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
            if (!image.isValid()) continue;
            if (image.name() == QStringLiteral("tessaron-block:formula/1"))
                displayAlignment << block.blockFormat().alignment();
            else
                inline_ << image;
        }
    ASSERT_EQ(displayAlignment.size(), 1);
    EXPECT_TRUE(displayAlignment[0] & Qt::AlignHCenter);
    ASSERT_EQ(inline_.size(), markdown::maximumInlineRuns + 1);
    for (const QTextImageFormat &image : inline_)
        EXPECT_EQ(image.verticalAlignment(), QTextCharFormat::AlignMiddle) << image.name().toStdString();
    const QString text = view.document()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("$y_{%1}$").arg(markdown::maximumInlineRuns + 2))) << "kept as written";
    EXPECT_FALSE(text.contains(QStringLiteral("$y_{0}$")));
}

// A table of more cells than a text document lays out at once is shown as
// consecutive tables, each under its header again, every row kept in order;
// in the Qt reader and in the note reader alike.
TEST(ReadingMarkdown, ALongTableIsShownAsConsecutiveTables) {
    const int columns = 4, rows = 2 * markdown::maximumTableCells / columns + 7;
    QString table = QStringLiteral("| a | *b* | c | d |\n|---|:-:|---|--:|\n");
    for (int r = 0; r < rows; ++r) table += QStringLiteral("| r%1 | `x` | y | z |\n").arg(r);
    QTextDocument qtReader;
    markdown::setReadingMarkdown(qtReader, table);
    NoteMarkdownView reader({});
    reader.setMarkdownText(table);
    settle(reader);
    for (QTextDocument *document : {&qtReader, reader.document()}) {
        QList<QTextTable *> tables;
        for (QTextFrame *frame : document->rootFrame()->childFrames())
            if (auto *t = qobject_cast<QTextTable *>(frame)) tables << t;
        const int perTable = markdown::maximumTableCells / columns;
        ASSERT_EQ(tables.size(), (rows + perTable - 1) / perTable);
        int row = 0;
        for (QTextTable *t : tables) {
            EXPECT_EQ(t->columns(), columns);
            EXPECT_LE(t->rows() - 1, perTable);
            EXPECT_EQ(t->cellAt(0, 1).firstCursorPosition().block().text().trimmed(), QStringLiteral("b"));
            for (int r = 1; r < t->rows(); ++r, ++row)
                ASSERT_EQ(t->cellAt(r, 0).firstCursorPosition().block().text().trimmed(),
                          QStringLiteral("r%1").arg(row));
        }
        EXPECT_EQ(row, rows);
    }
}

// A table of more columns than a view shows is read as a plain grid in a
// code block: every cell in its row, in order, each column starting at one
// place on every line; a table at the bound stays a table.
TEST(ReadingMarkdown, AWideTableIsShownAsAPlainGrid) {
    const int columns = markdown::TableCells::maximumReadingColumns + 1, rows = 30;
    QString table = QStringLiteral("|");
    for (int c = 0; c < columns; ++c) table += QStringLiteral(" *h%1* |").arg(c);
    table += QStringLiteral("\n|");
    for (int c = 0; c < columns; ++c) table += c == 1 ? QStringLiteral("--:|") : QStringLiteral("---|");
    table += u'\n';
    for (int r = 0; r < rows; ++r) {
        table += u'|';
        for (int c = 0; c < columns; ++c) table += QStringLiteral(" `r%1c%2` |").arg(r).arg(c);
        table += u'\n';
    }
    table += QStringLiteral("\nAfter.\n");
    QTextDocument qtReader;
    markdown::setReadingMarkdown(qtReader, table);
    NoteMarkdownView reader({});
    reader.setMarkdownText(table);
    settle(reader);
    for (QTextDocument *document : {&qtReader, reader.document()}) {
        for (QTextFrame *frame : document->rootFrame()->childFrames()) EXPECT_FALSE(qobject_cast<QTextTable *>(frame));
        QStringList lines;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            lines += block.text().split(QChar::LineSeparator);
        while (!lines.isEmpty() && !lines.first().startsWith(QLatin1String("h0"))) lines.removeFirst();
        ASSERT_GE(lines.size(), rows + 2);
        EXPECT_TRUE(lines[1].startsWith(QLatin1String("---")));
        EXPECT_EQ(lines.last().trimmed(), QStringLiteral("After."));
        QList<qsizetype> starts;
        for (int r = -1; r < rows; ++r) {
            const QString &line = lines[r < 0 ? 0 : r + 2];
            qsizetype at = 0;
            for (int c = 0; c < columns; ++c) {
                const QString cell = r < 0 ? QStringLiteral("h%1").arg(c) : QStringLiteral("r%1c%2").arg(r).arg(c);
                const qsizetype found = line.indexOf(cell, at);
                ASSERT_GE(found, at) << cell.toStdString();
                // Right-aligned, the second column ends where its rule does.
                const qsizetype place = c == 1 ? found + cell.size() : found;
                if (r < 0)
                    starts.append(place);
                else
                    EXPECT_EQ(place, starts[c]) << cell.toStdString();
                at = found + cell.size();
            }
        }
        if (document == reader.document()) {
            const QTextBlock grid = document->findBlock(int(document->toPlainText().indexOf(QLatin1String("h0 "))));
            EXPECT_TRUE(grid.blockFormat().nonBreakableLines());
        }
    }
    QString atBound = table;
    atBound.replace(QRegularExpression(QStringLiteral("[^|\\n]*\\|\\n")), QStringLiteral("\n"));
    QTextDocument narrow;
    markdown::setReadingMarkdown(narrow, atBound);
    QList<QTextTable *> tables;
    for (QTextFrame *frame : narrow.rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(frame)) tables << t;
    ASSERT_FALSE(tables.isEmpty());
    for (QTextTable *t : tables) EXPECT_EQ(t->columns(), columns - 1);
}

// A table wider than the reader scrolls sideways: the reader keeps room for
// the bar below the text, and the bar reaches the table's last column.
TEST(NoteMarkdownView, AWideTableScrollsSideways) {
    QString table = QStringLiteral("|");
    for (int i = 0; i < 500; ++i) table += QStringLiteral(" c%1 |").arg(i);
    table += QStringLiteral("\n|");
    for (int i = 0; i < 500; ++i) table += QStringLiteral("---|");
    table += QStringLiteral("\n");
    NoteMarkdownView view({});
    view.resize(600, 100);
    view.show();
    view.setMarkdownText(table);
    QCoreApplication::processEvents();
    EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
    EXPECT_GE(view.height(), int(view.document()->size().height()) + view.horizontalScrollBar()->sizeHint().height());

    view.setMarkdownText(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n"));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
}

// The paragraphs of a document as read: the text of consecutive blocks that
// stand without a gap (no list item after the first) is one paragraph's.
QStringList paragraphsOf(const QTextDocument &document) {
    QStringList paragraphs;
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        text += block.text();
        const bool piece = block.next().isValid() && !block.next().textList() &&
                           block.blockFormat().bottomMargin() == 0 && block.next().blockFormat().topMargin() == 0;
        if (!piece) paragraphs << std::exchange(text, QString()).trimmed();
    }
    return paragraphs;
}

// A paragraph of more runs (code spans, links, emphases and the text
// between) than a text document lays out at once is read as consecutive
// pieces of at most that many runs, cut at the start of a run, after a space
// where there is one, never inside a character (a mark set apart from its
// letter, a joined emoji in a span): every character in order, one
// paragraph, in the Qt reader and in the note reader alike.
TEST(ReadingMarkdown, AParagraphOfManyRunsIsReadAsPiecesOfOne) {
    const int runs = markdown::maximumBlockRuns;
    const struct {
        const char *name;
        QString unit;  // Markdown of a few runs
        QString shown; // its text as read
        int count;
    } cases[] = {
        {"code spans between spaces", QStringLiteral("`a` "), QStringLiteral("a "), 3 * runs},
        {"runs without spaces", QStringLiteral("`a`[b](https://c.c)"), QStringLiteral("ab"), 2 * runs},
        {"links and Chinese", QStringLiteral("[汉字](https://a.b)书写"), QStringLiteral("汉字书写"), 3 * runs},
        {"a mark apart from its letter", QStringLiteral("e*\u0301*x"), QStringLiteral("e\u0301x"), 3 * runs},
        {"emoji in spans", QStringLiteral("`\U0001F469\u200D\U0001F4BB` \U0001F44D\U0001F3FD "),
         QStringLiteral("\U0001F469\u200D\U0001F4BB \U0001F44D\U0001F3FD "), 3 * runs},
        {"Arabic and code", QStringLiteral("مرحبا `code` "), QStringLiteral("مرحبا code "), 3 * runs},
        {"just within the bound", QStringLiteral("`a` "), QStringLiteral("a "), runs / 2 - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString markdown = c.unit.repeated(c.count) + QStringLiteral("\n\nAfter.\n");
        const QString paragraph = c.shown.repeated(c.count).trimmed();
        QTextDocument qtReader;
        markdown::setReadingMarkdown(qtReader, markdown);
        NoteMarkdownView reader({});
        reader.setMarkdownText(markdown);
        settle(reader);
        for (QTextDocument *document : {&qtReader, reader.document()}) {
            EXPECT_EQ(paragraphsOf(*document), (QStringList{paragraph, QStringLiteral("After.")}));
            const bool cut = c.count * 2 > runs;
            EXPECT_EQ(document->blockCount() > 2, cut);
            qsizetype characters = 0;
            QString text;
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                int blockRuns = 0;
                for (auto it = block.begin(); !it.atEnd(); ++it) ++blockRuns;
                EXPECT_LE(blockRuns, runs + 1) << "block " << block.blockNumber();
                characters += core::graphemeCount(block.text());
                text += block.text();
            }
            EXPECT_EQ(characters, core::graphemeCount(text)) << "every cut falls between two characters";
        }
    }
}

// A paragraph that costs more to lay out than a text document lays out in
// time is read as consecutive blocks that each cost at most the bound, cut
// after a white space where there is one and else between two user-perceived
// characters (never inside an emoji sequence, a letter and its marks or a
// surrogate pair), in every script: every character kept in order, the
// pieces standing without a gap, only the first with a list item's bullet,
// in the Qt reader and in the note reader alike.
TEST(ReadingMarkdown, ALongParagraphIsReadAsPiecesOfOne) {
    const auto times = [](const QString &unit, int count) {
        QString text;
        for (int i = 0; i < count; ++i) text += unit;
        return text;
    };
    const qint64 bound = markdown::maximumBlockCost;
    const QString prose = times(QStringLiteral("word "), int(bound / 2)).trimmed();
    const QString oneWord = times(QStringLiteral("ab"), int(bound * 3 / 4));
    const QString faces = times(QStringLiteral("a\U0001F600"), int(bound / 2));
    const QString chinese = times(QStringLiteral("汉字书写的文本没有空格"), int(bound / 8));
    const QString flags = times(QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5"), 200);
    const QString families =
        times(QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FD"), 200);
    const QString rightToLeft = times(QStringLiteral("שלום עולם code مرحبا بالعالم "), int(bound / 40)).trimmed();
    const QString marks = times(QStringLiteral("a\u0301\u0323e\u0300o\u0308"), int(bound / 12));
    const struct {
        const char *name;
        QString markdown;
        QStringList paragraphs; // as read, one a paragraph
        int listItems;
    } cases[] = {
        {"prose", prose + QStringLiteral("\n\nAfter.\n"), {prose, QStringLiteral("After.")}, 0},
        {"one long word", oneWord + u'\n', {oneWord}, 0},
        {"surrogate pairs", faces + u'\n', {faces}, 0},
        {"Chinese without spaces", chinese + u'\n', {chinese}, 0},
        {"flags", flags + u'\n', {flags}, 0},
        {"joined and skin-toned emoji", families + u'\n', {families}, 0},
        {"Hebrew and Arabic with Latin", rightToLeft + u'\n', {rightToLeft}, 0},
        {"combining marks", marks + u'\n', {marks}, 0},
        {"a list item",
         QStringLiteral("1. ") + prose + QStringLiteral("\n2. Second\n"),
         {prose, QStringLiteral("Second")},
         2},
        {"marked runs",
         QStringLiteral("*") + prose + QStringLiteral("* and [a link](https://a.b)\n"),
         {prose + QStringLiteral(" and a link")},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument qtReader;
        markdown::setReadingMarkdown(qtReader, c.markdown);
        NoteMarkdownView reader({});
        reader.setMarkdownText(c.markdown);
        settle(reader);
        for (QTextDocument *document : {&qtReader, reader.document()}) {
            EXPECT_GT(document->blockCount(), c.paragraphs.size());
            EXPECT_EQ(paragraphsOf(*document), c.paragraphs);
            QSet<QTextList *> lists;
            int bullets = 0;
            qsizetype characters = 0;
            QString text;
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                EXPECT_LE(markdown::layoutCost(block.text()), bound);
                // A character cut in two would count twice.
                characters += core::graphemeCount(block.text());
                text += block.text();
                if (QTextList *list = block.textList()) {
                    lists.insert(list);
                    ++bullets;
                }
            }
            EXPECT_EQ(characters, core::graphemeCount(text)) << "every cut falls between two characters";
            EXPECT_EQ(bullets, c.listItems);
            EXPECT_LE(lists.size(), 1) << "the items stay in one list";
        }
        if (QByteArray(c.name) == "prose" || QByteArray(c.name) == "Hebrew and Arabic with Latin") {
            // Cut after a space: no word is broken.
            for (QTextBlock block = qtReader.begin(); block.next().isValid(); block = block.next())
                if (block.next().blockFormat().topMargin() == 0) {
                    EXPECT_TRUE(block.text().endsWith(u' '));
                }
        }
        if (QByteArray(c.name) == "marked runs") {
            // The emphasis runs on in every piece; the link is kept.
            const QTextBlock last = qtReader.lastBlock();
            EXPECT_TRUE(qtReader.firstBlock().begin().fragment().charFormat().fontItalic());
            EXPECT_TRUE(last.begin().fragment().charFormat().fontItalic());
            bool link = false;
            for (auto it = last.begin(); !it.atEnd(); ++it) link |= it.fragment().charFormat().isAnchor();
            EXPECT_TRUE(link);
        }
    }
}

// A shown document is laid out a piece at a time, to its end, and again
// from the top at a new width: every block laid out at the width it has, the
// scroll range that of the whole text. The sizes reported on the way only grow.
TEST(ReadingMarkdown, AShownDocumentIsLaidOutToItsEndInPieces) {
    QString table = QStringLiteral("| a | b | c |\n|---|---|---|\n");
    for (int i = 0; i < 3'000; ++i) table += QStringLiteral("| `x` | *y* | [z](https://z.z) |\n");
    QString prose;
    for (int i = 0; i < 600; ++i)
        prose += QStringLiteral("A paragraph with `code` and *marks* in it, number %1.\n\n").arg(i);
    for (const QString &markdown : {table, prose}) {
        QTextBrowser view;
        view.resize(600, 400);
        view.show();
        std::unique_ptr<QTextDocument> read;
        markdown::readReadingMarkdownAway(&view, markdown, QTextDocument::MarkdownDialectGitHub,
                                          [&](std::unique_ptr<QTextDocument> document) { read = std::move(document); });
        QElapsedTimer clock;
        clock.start();
        while (!read && clock.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(read);
        read->setParent(view.document()->parent());
        view.setDocument(read.release());
        markdown::layOutInSteps(*view.document());
        markdown::layOutInSteps(*view.document()); // once is enough
        QList<qreal> heights;
        QObject::connect(view.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, &view,
                         [&](const QSizeF &size) { heights << size.height(); });
        const auto settleView = [&] {
            QElapsedTimer wait;
            wait.start();
            const auto laidOut = [&] {
                const QTextBlock last = view.document()->lastBlock();
                return last.layout() && last.layout()->lineCount() > 0;
            };
            while (!laidOut() && wait.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        };
        const auto everyBlockFits = [&](int width) {
            int unlaid = 0, wide = 0;
            for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
                if (!block.layout() || block.layout()->lineCount() == 0)
                    ++unlaid;
                else if (block.layout()->boundingRect().width() > width + 1)
                    ++wide;
            }
            EXPECT_EQ(unlaid, 0);
            EXPECT_EQ(wide, 0);
            EXPECT_EQ(view.verticalScrollBar()->maximum(),
                      int(view.document()->size().height()) - view.viewport()->height());
        };
        settleView();
        everyBlockFits(view.viewport()->width());
        ASSERT_FALSE(heights.isEmpty());
        EXPECT_TRUE(std::is_sorted(heights.begin(), heights.end()));
        // The table's rows are all there, in order.
        if (markdown == table) {
            EXPECT_EQ(view.document()->toPlainText().count(u'z'), 3'000);
        }
        QCoreApplication::processEvents();
        view.resize(420, 400);
        settleView();
        everyBlockFits(view.viewport()->width());
    }
}

// A long note's formulas are found on the worker that reads it: the text
// shown until then keeps its own pictures, the new one arrives with its
// formulas placed, numbered in order.
TEST(NoteMarkdownView, ALongTextsFormulasAreFoundAwayFromTheWindow) {
    MathRenderer noEngine(QStringLiteral("/nonexistent"));
    MathImageRenderer pictures(noEngine);
    NoteMarkdownView view({});
    view.typesetFormulas(pictures);
    view.resize(600, 100);
    view.setMarkdownText(QStringLiteral("Short $a^2$ one.\n"));
    QString many;
    for (int i = 0; i < 4'000; ++i) many += QStringLiteral("Paragraph $y_{%1}$ with words.\n\n").arg(i);
    view.setMarkdownText(many);
    ASSERT_TRUE(view.reading());
    const auto images = [&] {
        QStringList names;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (const QTextImageFormat image = it.fragment().charFormat().toImageFormat(); image.isValid())
                    names << image.name();
        return names;
    };
    EXPECT_EQ(images(), QStringList{QStringLiteral("tessaron-block:formula/0")});
    settle(view);
    // Without a typesetter the formulas asked for fail and stay as written
    // once the text is read again: each formula is one or the other.
    const QStringList placed = images();
    ASSERT_FALSE(placed.isEmpty());
    EXPECT_EQ(placed.size() + view.document()->toPlainText().count(QStringLiteral("$y_{")), 4'000);
    for (qsizetype i = 0; i < placed.size(); ++i)
        EXPECT_EQ(placed[i], QStringLiteral("tessaron-block:formula/%1").arg(i));
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl(placed.last())).isNull());
}

} // namespace

TEST(ReadingSegments, DiagramsAndFormulasLeaveTheTextInOrder) {
    using K = tessaron::ReadingSegment::Kind;
    struct Case {
        const char *name;
        QString markdown;
        QList<tessaron::ReadingSegment> expected;
    };
    const QList<Case> cases = {
        {"plain text stays one part",
         QStringLiteral("# Title\n\nOne.\n\nTwo.\n"),
         {{K::markdown, QStringLiteral("# Title\n\nOne.\n\nTwo.\n")}}},
        {"a diagram between paragraphs",
         QStringLiteral("Before.\n\n```mermaid\ngraph TD\n  A-->B\n```\nAfter.\n"),
         {{K::markdown, QStringLiteral("Before.\n\n")},
          {K::mermaid, QStringLiteral("graph TD\n  A-->B")},
          {K::markdown, QStringLiteral("After.\n")}}},
        {"inline and display formulas; a blank line inside a display block keeps it whole",
         QStringLiteral("Text.\n\nEnergy $E=mc^2$ here.\n$$\na\n\nb\n$$\n\nEnd.\n"),
         {{K::markdown, QStringLiteral("Text.\n\n")},
          {K::math, QStringLiteral("Energy $E=mc^2$ here.\n$$\na\n\nb\n$$\n\n")},
          {K::markdown, QStringLiteral("End.\n")}}},
        {"a TeX fence is typeset; dollars in code are not",
         QStringLiteral("```latex\n\\frac{1}{2}\n```\n```\n$x$ in code\n```\n"),
         {{K::math, QStringLiteral("$$\n\\frac{1}{2}\n$$\n")},
          {K::markdown, QStringLiteral("```\n$x$ in code\n```\n")}}},
        {"an unclosed diagram fence stays text",
         QStringLiteral("```mermaid\ngraph TD\n"),
         {{K::markdown, QStringLiteral("```mermaid\ngraph TD\n")}}},
    };
    for (const Case &c : cases) EXPECT_EQ(tessaron::KnowledgeReadingView::segments(c.markdown), c.expected) << c.name;
}

// After a restart the reader shows a note as its editor will: with the
// changes the editor journalled and did not save, and says so. A journal that
// matches the file, belongs to another note or cannot be read changes nothing.
TEST(KnowledgeReadingView, ShowsTheEditsTheEditorJournalledForTheNote) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString note = dir.filePath(QStringLiteral("Knowledge/笔记.md"));
    const QString file = QStringLiteral("# Plan\n\nThe saved line.\n");
    write(note, file.toUtf8());
    const QString folder = dir.filePath(QStringLiteral("note-edits"));
    const QString journal = folder + u'/' + NoteDocument::hash(note.toUtf8()) + QStringLiteral(".json");
    const NoteDocument saved{note, file, NoteDocument::hash(file.toUtf8()), {}};

    struct Case {
        const char *name;
        std::optional<QString> journalled; // nothing: no journal
        QString path;                      // the note the journal was made for
        bool damaged = false;
        bool shown = false;
    };
    const QString edited = QStringLiteral("# Plan\n\nThe saved line.\n\nTyped before the log-out.\n");
    const Case cases[] = {
        {"no journal", std::nullopt, note},
        {"an edit", edited, note, false, true},
        {"the file's own text", file, note},
        {"another note's journal", edited, dir.filePath(QStringLiteral("Knowledge/other.md"))},
        {"a damaged journal", edited, note, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (c.journalled) {
            NoteRecoveryStore(journal).persist({c.path, saved.fingerprint, *c.journalled});
            if (c.damaged) {
                QFile edits(journal + QStringLiteral(".edits"));
                ASSERT_TRUE(edits.open(QIODevice::WriteOnly));
                edits.write("{\"not\":\"an edit\"}\n");
                edits.close();
                QFile::remove(journal);
            }
        }
        KnowledgeReadingInput input;
        input.draft.id = NoteDocument::stableID(note);
        input.draft.state = KnowledgeDraft::State::archived;
        input.draft.textOnly = true;
        input.draft.recognition = KnowledgeDraft::Recognition::ready;
        input.draft.notePath = note;
        input.draft.noteFingerprint = saved.fingerprint;
        input.draft.text = NotePresentation::readingBody(saved);
        input.recoveryFolder = folder;
        KnowledgeReadingView view(input, {}, tessaron::testing::testRenderers(), {});
        QElapsedTimer waited;
        waited.start();
        // A journal that changes nothing has had its chance after half a second.
        while (waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QString body = view.body()->toPlainText();
            if (c.shown ? view.showsUnsavedChanges() && body.contains(u"log-out")
                        : waited.elapsed() >= 500 && body.contains(u"saved line"))
                break;
        }
        EXPECT_EQ(view.showsUnsavedChanges(), c.shown);
        EXPECT_EQ(view.body()->toPlainText().contains(u"Typed before the log-out."), c.shown);
        EXPECT_TRUE(view.body()->toPlainText().contains(u"The saved line."));
        auto *notice = view.findChild<QLabel *>(QStringLiteral("readingUnsaved"));
        EXPECT_EQ(notice != nullptr, c.shown);
        if (notice) {
            EXPECT_EQ(notice->text(), L10n::shell(ShellUIKey::reading_recovered));
        }
    }
}

namespace {

QString repeatedText(const QString &unit, qsizetype count) {
    QString text;
    text.reserve(unit.size() * count);
    for (qsizetype i = 0; i < count; ++i) text += unit;
    return text;
}

const QString flagUnit = QStringLiteral("\U0001F1EB\U0001F1F7");
const QString familyUnit = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\U0001F44B\U0001F3FF");
const QString chineseUnit = QStringLiteral("没有空格的中文句子也要能读");

// What a selection of the view gives to the clipboard.
class CopyingView : public PlainReadingView {
  public:
    using PlainReadingView::PlainReadingView;
    QString copied() const {
        std::unique_ptr<QMimeData> data(createMimeDataFromSelection());
        return data->text();
    }
};

} // namespace

// Plain text of any length and script is shown in blocks that each cost at
// most the bound to lay out, cut between two user-perceived characters, and
// only the blocks in view are laid out; the text is kept whole, and copying
// gives it as it is, line breaks as written and no break where it was cut.
TEST(PlainReadingView, ShowsAnyTextInBoundedPiecesAndCopiesItAsItIs) {
    const struct {
        const char *name;
        QString text;
        bool long_;
    } cases[] = {
        {"a short line", QStringLiteral("One line of text."), false},
        {"lines ending in CR LF", repeatedText(QStringLiteral("A line of prose that ends the Windows way.\r\n"), 40),
         false},
        {"one line of flags and joined emoji", repeatedText(flagUnit + familyUnit, 20'000), true},
        {"Chinese without spaces", repeatedText(chineseUnit, 20'000), true},
        {"Hebrew and Arabic among Latin lines",
         repeatedText(QStringLiteral("שלום עולם and مرحبا بالعالم in one line "), 5'000) + u'\n' +
             repeatedText(QStringLiteral("Latin "), 10'000),
         true},
        {"combining marks", repeatedText(QStringLiteral("a\u0301\u0323e\u0300o\u0308 "), 40'000), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CopyingView view;
        view.resize(520, 380);
        view.show();
        view.setText(c.text);
        QElapsedTimer waited;
        waited.start();
        while (view.preparing() && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(view.preparing());
        EXPECT_EQ(view.text(), c.text);
        QString joined;
        qsizetype characters = 0;
        int laidOut = 0;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
            EXPECT_LE(markdown::layoutCost(block.text()), markdown::maximumBlockCost);
            characters += core::graphemeCount(block.text());
            joined += block.text();
            laidOut += block.layout() && block.layout()->lineCount() > 0;
        }
        QString unbroken = c.text;
        unbroken.remove(u'\r').remove(u'\n');
        EXPECT_EQ(joined, unbroken) << "every character kept, in order";
        EXPECT_EQ(characters, core::graphemeCount(unbroken)) << "every cut falls between two characters";
        if (c.long_) {
            EXPECT_LT(laidOut, view.document()->blockCount() / 2) << "only the blocks in view are laid out";
        }
        view.selectAll();
        EXPECT_EQ(view.copied(), c.text);
        if (QByteArray(c.name) == "one line of flags and joined emoji") {
            // Across a cut: one line, so the text's place is the document's less the cuts before it.
            ASSERT_GT(view.document()->blockCount(), 2);
            const QTextBlock second = view.document()->findBlockByNumber(1);
            QTextCursor across(view.document());
            across.setPosition(second.position() - 8);
            across.setPosition(second.position() + 8, QTextCursor::KeepAnchor);
            view.setTextCursor(across);
            EXPECT_EQ(view.copied(), c.text.mid(second.position() - 8, 15));
        }
    }
}

// "Show N More" counts the characters the preview leaves out, of the body and
// of the original text alike, in user-perceived characters of any script.
TEST(KnowledgeReadingView, ShowMoreCountsWhatThePreviewLeavesOut) {
    const int limit = KnowledgeReadingView::previewLimit;
    const struct {
        const char *name;
        QString text;
        int more; // 0: no button
    } cases[] = {
        {"at the preview's limit", QString(limit, u'a'), 0},
        {"one past it", QString(limit + 1, u'a'), 1},
        {"flags", repeatedText(flagUnit, limit + 3'000), 3'000},
        {"joined emoji", repeatedText(familyUnit, (limit + 500) / 2), 500},
        {"Chinese", repeatedText(chineseUnit, 1'023), 13 * 1'023 - limit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KnowledgeReadingInput input;
        input.draft.state = KnowledgeDraft::State::archived;
        input.draft.textOnly = true;
        input.draft.recognition = KnowledgeDraft::Recognition::ready;
        input.draft.text = c.text;
        input.draft.rawText = c.text + QStringLiteral(" (as recognised)");
        KnowledgeReadingView view(input, {}, tessaron::testing::testRenderers(), {});
        const auto *body = view.findChild<QPushButton *>(QStringLiteral("readingShowAll"));
        const auto *original = view.findChild<QPushButton *>(QStringLiteral("readingOriginalMore"));
        if (c.more == 0) {
            EXPECT_EQ(body, nullptr);
            continue;
        }
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->text(), L10n::shell(ShellUIKey::reading_expandCount, {QString::number(c.more)}));
        // The original is its text and the sixteen characters after it.
        ASSERT_NE(original, nullptr);
        EXPECT_EQ(original->text(), L10n::shell(ShellUIKey::reading_expandCount, {QString::number(c.more + 16)}));
    }
}

// A table wider than the reader opens at its first column, however wide it
// is and whether it is shown as a table or as a plain grid, in a reader that
// lays its text out whole or a piece at a time.
TEST(NoteMarkdownView, AWideTableOpensAtItsStart) {
    const auto table = [](int columns, int rows) {
        QString text = QStringLiteral("|");
        for (int c = 0; c < columns; ++c) text += QStringLiteral(" c%1 |").arg(c);
        text += QStringLiteral("\n|");
        for (int c = 0; c < columns; ++c) text += QStringLiteral("---|");
        text += u'\n';
        for (int r = 0; r < rows; ++r) {
            text += u'|';
            for (int c = 0; c < columns; ++c) text += QStringLiteral(" r%1c%2 |").arg(r).arg(c);
            text += u'\n';
        }
        return text;
    };
    const struct {
        const char *name;
        QString markdown;
    } cases[] = {
        {"at the column bound", table(markdown::TableCells::maximumReadingColumns, 3)},
        {"a plain grid of 100 columns", table(100, 20)},
        {"a plain grid of 500 columns", table(500, 100)},
        {"after a paragraph", QStringLiteral("Before the table.\n\n") + table(500, 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QScrollArea page;
        page.setWidgetResizable(true);
        auto *view = new NoteMarkdownView({});
        page.setWidget(view);
        page.resize(740, 500);
        page.show();
        view->setMarkdownText(c.markdown);
        settle(*view);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
        EXPECT_EQ(page.horizontalScrollBar()->value(), 0);

        // The note reader's page, its preview of the note.
        KnowledgeReadingInput input;
        input.draft.state = KnowledgeDraft::State::archived;
        input.draft.textOnly = true;
        input.draft.recognition = KnowledgeDraft::Recognition::ready;
        input.draft.text = c.markdown;
        KnowledgeReadingView reader(input, {}, tessaron::testing::testRenderers(), {});
        reader.resize(900, 700);
        reader.show();
        NoteMarkdownView *body = reader.body();
        ASSERT_NE(body, nullptr);
        settle(*body);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(reader.horizontalScrollBar()->value(), 0);
        EXPECT_EQ(reader.verticalScrollBar()->value(), 0);
        EXPECT_EQ(body->horizontalScrollBar()->value(), 0);
        const QPoint origin = body->mapTo(reader.widget(), QPoint(0, 0));
        EXPECT_GE(origin.x() - reader.horizontalScrollBar()->value(), 0) << "the text starts in view";
    }
}

// "Show More" on a long note shows the whole text, its parts found away from
// the window: the preview stays until they are there, then the text reaches
// its last sentence.
TEST(KnowledgeReadingView, ShowMoreShowsTheWholeTextFoundOnAWorker) {
    QString text;
    for (int i = 0; i < 3'000; ++i) text += QStringLiteral("Sentence %1 with $x_{%1}$ in it.\n\n").arg(i);
    text += QStringLiteral("The last sentence.\n");
    KnowledgeReadingInput input;
    input.draft.state = KnowledgeDraft::State::archived;
    input.draft.textOnly = true;
    input.draft.recognition = KnowledgeDraft::Recognition::ready;
    input.draft.text = text;
    KnowledgeReadingView view(input, {}, tessaron::testing::testRenderers(), {});
    auto *more = view.findChild<QPushButton *>(QStringLiteral("readingShowAll"));
    ASSERT_NE(more, nullptr);
    const auto shownText = [&] {
        QString all;
        for (NoteMarkdownView *text : view.findChildren<NoteMarkdownView *>()) all += text->toPlainText();
        return all;
    };
    EXPECT_FALSE(shownText().contains(u"The last sentence."));
    more->click();
    EXPECT_TRUE(view.bodyPending());
    QElapsedTimer waited;
    waited.start();
    const auto settled = [&] {
        if (view.bodyPending()) return false;
        for (NoteMarkdownView *text : view.findChildren<NoteMarkdownView *>())
            if (text->reading()) return false;
        return true;
    };
    while (!settled() && waited.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(shownText().contains(u"The last sentence."));
    EXPECT_TRUE(shownText().contains(u"Sentence 2999 with"));
}

// Qt shapes a block's text again at every paint unless its layout keeps the
// glyphs, and shaping colour emoji is what made every repaint of them dear:
// blocks of emoji sequences keep them, blocks of letters of any script do
// not, in a document now and as it changes, and in the reader and the plain
// reading view.
TEST(ReadingViews, BlocksDearToShapeKeepTheirGlyphs) {
    const struct {
        const char *name;
        QString unit;
        bool dear;
    } scripts[] = {
        {"Latin prose", QStringLiteral("The quick brown fox jumps over the lazy dog. "), false},
        {"one long word", QStringLiteral("Donaudampfschifffahrtsgesellschaft"), false},
        {"Chinese", chineseUnit, false},
        {"Japanese", QStringLiteral("ひらがなとカタカナと漢字の文章です"), false},
        {"Arabic and Hebrew with Latin", QStringLiteral("مرحبا بالعالم code 42 שלום עולם "), false},
        {"combining marks", QStringLiteral("a\u0301\u0323e\u0300\u0316o\u0308\u0304"), false},
        {"Devanagari with joiners", QStringLiteral("क्\u200Dष नमस्ते दुनिया "), false},
        {"flags", flagUnit, true},
        {"joined family and skin tones", familyUnit, true},
        {"tag flag", QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"), true},
        {"keycaps and hearts", QStringLiteral("1\uFE0F\u20E3#\uFE0F\u20E3\u2764\uFE0F"), true},
        {"prose with an emoji now and then",
         repeatedText(QStringLiteral("The quick brown fox jumps over the lazy dog. "), 10) + familyUnit, false},
    };
    for (const auto &script : scripts) {
        SCOPED_TRACE(script.name);
        const QString line = repeatedText(script.unit, 2'000 / script.unit.size() + 1);
        EXPECT_EQ(markdown::dearToShape(line), script.dear);
        QTextDocument document;
        document.setPlainText(QStringLiteral("A title\n") + line + QStringLiteral("\nThe end."));
        markdown::keepShapedGlyphs(document);
        markdown::keepShapedGlyphs(document); // once is enough
        EXPECT_FALSE(document.firstBlock().layout()->cacheEnabled());
        EXPECT_EQ(document.firstBlock().next().layout()->cacheEnabled(), script.dear);
        EXPECT_FALSE(document.lastBlock().layout()->cacheEnabled());
        // Lines that come later, and a line that becomes dear.
        QTextCursor end(&document);
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("\n") + line + QStringLiteral("\nplain"));
        EXPECT_EQ(document.lastBlock().previous().layout()->cacheEnabled(), script.dear);
        EXPECT_FALSE(document.lastBlock().layout()->cacheEnabled());
        QTextCursor start(&document);
        start.movePosition(QTextCursor::EndOfBlock);
        start.insertText(repeatedText(flagUnit, 200));
        EXPECT_TRUE(document.firstBlock().layout()->cacheEnabled());

        // Through the views, as long texts are shown (in pieces, on a worker).
        const QString text = repeatedText(script.unit, 60'000 / script.unit.size() + 1);
        const auto keptWhereDear = [&](QTextDocument *shown) {
            int dear = 0;
            for (QTextBlock block = shown->begin(); block.isValid(); block = block.next()) {
                if (!markdown::dearToShape(block.text())) continue;
                ++dear;
                EXPECT_TRUE(block.layout()->cacheEnabled()) << "block " << block.blockNumber();
                // Its emoji are laid out from advances measured once, in every font they come in.
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QFont font = it.fragment().charFormat().font().resolve(shown->defaultFont());
                    EXPECT_TRUE(markdown::keepsEmojiAdvances(font, it.fragment().text().left(200)))
                        << "block " << block.blockNumber();
                }
            }
            EXPECT_EQ(dear > 0, script.dear);
        };
        NoteMarkdownView reader({});
        reader.resize(520, 380);
        reader.show();
        reader.setMarkdownText(QStringLiteral("# Title\n\n") + text + QStringLiteral("\n"));
        QElapsedTimer waited;
        waited.start();
        while (reader.reading() && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(reader.reading());
        keptWhereDear(reader.document());
        PlainReadingView plain;
        plain.resize(520, 380);
        plain.show();
        plain.setText(text);
        waited.restart();
        while (plain.preparing() && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(plain.preparing());
        keptWhereDear(plain.document());
    }
}
