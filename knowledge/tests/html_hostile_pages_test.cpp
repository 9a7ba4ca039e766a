// Pages built to make the HTML parser work for hours, as a hostile web page
// or imported file would: each must end parsed or refused with a sentence.
// Their CPU cost is measured by the knowledge bench.

#include "knowledge/html/html_document.h"
#include "knowledge/html/note_html_conversion.h"
#include "knowledge/html/web_article_conversion.h"
#include "knowledge/notes/vault_error.h"
#include "localization/l10n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tessaron;

namespace {

void useBundledParser() {
    qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
}

enum class Outcome { parsed, refused, either };

struct Page {
    const char *name;
    QByteArray head;
    QByteArray unit;
    QByteArray tail;
    Outcome outcome;
};

QString built(const Page &page, qsizetype times) {
    QByteArray html;
    html.reserve(page.head.size() + page.unit.size() * times + page.tail.size());
    html += page.head;
    for (qsizetype i = 0; i < times; ++i) html += page.unit;
    html += page.tail;
    return QString::fromUtf8(html);
}

// What a parse of the page ended in: nothing (parsed) or the sentence of
// the refusal. Any other failure fails the test.
std::optional<QString> parseOutcome(const QString &html, const char *name, qsizetype times) {
    try {
        HtmlDocument::parse(html);
        return std::nullopt;
    } catch (const NoteDocumentError &error) {
        EXPECT_EQ(error.errorCase(), NoteDocumentError::tooLarge) << name << " x" << times;
        return L10n::describe(error);
    } catch (const std::exception &error) {
        ADD_FAILURE() << name << " x" << times << ": " << error.what();
        return QString();
    }
}

void expectEachEnds(const std::vector<Page> &pages) {
    useBundledParser();
    for (const Page &page : pages)
        for (const qsizetype times : {qsizetype(100'000), qsizetype(1'000'000)}) {
            const std::optional<QString> refusal = parseOutcome(built(page, times), page.name, times);
            if (refusal) {
                EXPECT_FALSE(refusal->isEmpty()) << page.name;
            }
            if (page.outcome == Outcome::refused) {
                EXPECT_TRUE(refusal) << page.name << " x" << times;
            }
            if (page.outcome == Outcome::parsed) {
                EXPECT_FALSE(refusal) << page.name << " x" << times;
            }
        }
}

} // namespace

// Tags that stay open though a quick count of the source closes them.
TEST(HtmlHostilePages, TagsThatStayOpen) {
    expectEachEnds({
        {"end tag across a block", "", "<span><div></span>", "", Outcome::refused},
        {"attribute holding >", "", "<div title='>'>", "", Outcome::refused},
        {"attribute holding </div>", "", "<div title=\"</div>\">", "", Outcome::refused},
        {"shortest comment", "", "<!--><div>", "", Outcome::refused},
        {"comment ended by --!>", "", "<!-- a --!><div>", "", Outcome::refused},
        {"ruby text without ruby", "", "<rt>", "", Outcome::refused},
        {"script closed in capitals", "", "<script>x</SCRIPT><div>", "", Outcome::refused},
    });
}

TEST(HtmlHostilePages, TagsThatCloseNothing) {
    expectEachEnds({
        {"self-closed div", "", "<div/>", "", Outcome::refused},
        {"stray end tags", "", "<div></b></p></svg>", "", Outcome::refused},
        {"unknown element", "", "<x-y>", "", Outcome::refused},
        {"object scope", "", "<object><div>", "", Outcome::refused},
        {"nested lists", "", "<ul><li>", "", Outcome::refused},
    });
}

// Formatting elements, the adoption agency and tables, where the parser
// reopens, moves and fosters elements on its own.
TEST(HtmlHostilePages, FormattingElements) {
    expectEachEnds({
        {"bold around blocks with text", "", "<b><div>x", "", Outcome::refused},
        {"misnested bold and paragraph", "", "<b><p></b>x", "", Outcome::either},
        {"link inside link", "", "<a href=x>y", "", Outcome::either},
        {"distinct formatting reopened", "", "<p><b class=a><i><u><s></p>x", "", Outcome::either},
        {"nobr in nobr", "", "<nobr>x", "", Outcome::either},
        {"font across divisions", "", "<font><div></font>", "", Outcome::either},
        {"select options", "", "<select><option><div>", "", Outcome::either},
    });
}

TEST(HtmlHostilePages, TablesHeadingsAndForms) {
    expectEachEnds({
        {"text in a table", "", "<table>x", "", Outcome::either},
        {"cells opening blocks", "", "<table><td><div>", "", Outcome::refused},
        {"rows outside tables", "", "<tr><td></tr>", "", Outcome::either},
        {"headings in headings", "", "<h1><h2>", "", Outcome::either},
        {"forms closed around divisions", "", "<form><div></form>", "", Outcome::either},
    });
}

// Foreign content, templates, comments, CDATA and raw text.
TEST(HtmlHostilePages, ForeignContentTemplatesAndRawText) {
    expectEachEnds({
        {"svg foreign object", "", "<svg><foreignObject><div>", "", Outcome::refused},
        {"math text", "", "<math><mi><div>", "", Outcome::refused},
        {"svg groups", "<svg>", "<g>", "", Outcome::refused},
        {"self-closed svg groups", "<svg>", "<g/>", "</svg>", Outcome::either},
        {"svg CDATA", "<svg>", "<![CDATA[x]]><g>", "", Outcome::refused},
        {"CDATA outside foreign content", "", "<![CDATA[<div>]]>", "", Outcome::either},
        {"templates", "", "<template><div>", "", Outcome::refused},
        {"unclosed comment", "<!--", "<div>", "", Outcome::parsed},
        {"bogus comments", "", "<?x><div>", "", Outcome::refused},
        {"text areas", "", "<textarea></TEXTAREA ><div>", "", Outcome::refused},
        {"plain text to the end", "<plaintext>", "<div>", "", Outcome::parsed},
        {"entities", "<p>", "&amp;&#x1F600;&notin;&noti", "", Outcome::parsed},
    });
}

TEST(HtmlHostilePages, Attributes) {
    QByteArray distinct = "<div";
    for (int i = 0; i < 100'000; ++i) distinct += " a" + QByteArray::number(i) + "=1";
    expectEachEnds({
        {"one name many times", "<div", " a=1", ">", Outcome::parsed},
        {"many distinct names", distinct, " b", ">", Outcome::refused},
        {"unclosed quoted value", "<div title=\"", "<div title=", "", Outcome::parsed},
        {"huge value", "<img src=\"data:image/png;base64,", "AAAA", "\">", Outcome::parsed},
        {"body attributes merged", "", "<body a=1 b=2 c=3>", "", Outcome::parsed},
        {"html attributes merged", "<p>", "<html x=1>", "", Outcome::parsed},
        {"many attributes on many tags", "", "<p a b c d e f g h i j k l>", "", Outcome::either},
    });
}

// A stop ends the parser program while it works; what a page could not do
// within the CPU limit would have ended in a refusal instead.
TEST(HtmlHostilePages, StopEndsTheParser) {
    useBundledParser();
    const QString page = built({"", "", "<span><div></span>", "", Outcome::refused}, 1'000'000);
    int polls = 0;
    // Answers true after some polls of the running parser (20 ms apart).
    const auto isCancelled = [&] { return ++polls > 10; };
    EXPECT_THROW(HtmlDocument::parse(page, isCancelled), OperationCancelled);
    EXPECT_THROW(NoteHTMLConversion::convert(page, isCancelled), OperationCancelled);
    EXPECT_THROW(WebArticleConversion::convert(page, QUrl("https://x.example/"), [] { return true; }),
                 OperationCancelled);
}

// Either way of parsing gives the same tree: the page below the in-process
// size and the same page made larger by a comment.
TEST(HtmlHostilePages, ParserProgramAndInProcessAgree) {
    useBundledParser();
    QFile file(QStringLiteral(TESSARON_SOURCE_DIR "/knowledge/tests/data/html/blog_post.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString small = QString::fromUtf8(file.readAll());
    ASSERT_LT(small.toUtf8().size(), HtmlDocument::inProcessBytes);
    const QString large = small + "<!--" + QString(HtmlDocument::inProcessBytes, u'c') + "-->";
    const QUrl url("https://diary.example/2024/tides");
    const WebArticle a = WebArticleConversion::convert(small, url);
    const WebArticle b = WebArticleConversion::convert(large, url);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.markdown, b.markdown);
    EXPECT_EQ(a.textCharacterCount, b.textCharacterCount);
    const QString messy = QStringLiteral("<title>T \u00e9</title><table><tr><td>a<b>b<p>c</b>d</table><svg><g/>"
                                         "<foreignObject><p title='\u2603' Data-X=1>e</svg><template>f</template>");
    const NoteHTMLResult c = NoteHTMLConversion::convert(messy);
    const NoteHTMLResult d = NoteHTMLConversion::convert(messy + "<!--" + QString(20'000, u'x') + "-->");
    EXPECT_EQ(c.title, d.title);
    EXPECT_EQ(c.markdown, d.markdown);
    EXPECT_EQ(c.degraded, d.degraded);
}

// A parser program that is missing, fails, dies or writes a broken tree
// ends in a sentence; a small page needs no program.
TEST(HtmlHostilePages, BrokenParserProgram) {
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("Html")));
    qputenv("TESSARON_RESOURCES", QFile::encodeName(resources.path()));
    const QString program = resources.path() + QStringLiteral("/Html/tessaron-html-parser");
    const QString large = QStringLiteral("<p>x</p><!--") + QString(HtmlDocument::inProcessBytes, u'c') + "-->";
    EXPECT_NO_THROW(HtmlDocument::parse(QStringLiteral("<p>x</p>")));
    EXPECT_THROW(HtmlDocument::parse(large), HtmlError);

    struct Case {
        const char *script;
        std::function<void(const QString &)> expectation;
    } cases[] = {
        {"exit 67", [](const QString &page) { EXPECT_THROW(HtmlDocument::parse(page), NoteDocumentError); }},
        {"exit 65", [](const QString &page) { EXPECT_THROW(HtmlDocument::parse(page), HtmlError); }},
        {"kill -XCPU $$", [](const QString &page) { EXPECT_THROW(HtmlDocument::parse(page), NoteDocumentError); }},
        {"kill -SEGV $$", [](const QString &page) { EXPECT_THROW(HtmlDocument::parse(page), HtmlError); }},
        {"printf 'garbage'", [](const QString &page) { EXPECT_THROW(HtmlDocument::parse(page), HtmlError); }},
        {"printf 'THW1\\377\\377\\377\\377'",
         [](const QString &page) { EXPECT_THROW(HtmlDocument::parse(page), HtmlError); }},
        {"printf 'THW1\\001\\000\\000\\000\\001\\377\\377\\377\\377'",
         [](const QString &page) { EXPECT_THROW(HtmlDocument::parse(page), HtmlError); }},
        {"printf 'THW1\\001\\000\\000\\000\\002\\000\\000\\000\\000'; printf 'trailing'",
         [](const QString &page) { EXPECT_THROW(HtmlDocument::parse(page), HtmlError); }},
        {"printf 'THW1\\001\\000\\000\\000\\002\\001\\000\\000\\000x'",
         [](const QString &page) { EXPECT_EQ(HtmlDocument::parse(page).root()->textContent(), "x"); }},
        {"exec sleep 600",
         [](const QString &page) {
             int polls = 0;
             EXPECT_THROW(HtmlDocument::parse(page, [&] { return ++polls > 5; }), OperationCancelled);
         }},
    };
    for (const Case &c : cases) {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QByteArray("#!/bin/sh\n") + c.script + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        SCOPED_TRACE(c.script);
        c.expectation(large);
    }
    qunsetenv("TESSARON_RESOURCES");
}
