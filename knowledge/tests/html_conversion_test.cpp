#include "knowledge/html/html_document.h"
#include "knowledge/html/note_html_conversion.h"
#include "knowledge/html/web_article_conversion.h"
#include "knowledge/notes/vault_error.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>

using namespace tessaron;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {
QString q(const char *s) {
    return QString::fromUtf8(s);
}
// Pages above the in-process size go to the parser program of the build's
// runtime layout.
void useBundledParser() {
    qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
}
QString fixture(const char *name) {
    QFile file(QStringLiteral(TESSARON_SOURCE_DIR "/knowledge/tests/data/html/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}
} // namespace

TEST(NoteHTMLConversion, ElementRules) {
    struct Case {
        const char *html;
        const char *markdown;
        bool degraded;
    } cases[] = {
        {"<p>a</p><p>b</p>", "a\n\nb", false},
        {"<p>a*b_[c]</p>", "a\\*b\\_\\[c\\]", false},
        {"<p>x\\*y</p>", "x\\\\\\*y", false},
        {"<p>a  \n\t b</p><pre>a  \n b</pre>", "a b\n\n```\na  \n b\n```", false},
        {"x<b> bold </b>y<b> </b>z", "x **bold** y z", false},
        {"<code>a`b</code> <code>x</code>", "`` a`b `` ` x `", false},
        {"<pre><code class='hl language-x+y'>p</code></pre>", "```xy\np\n```", false},
        {"<pre>`````</pre>", "``````\n`````\n``````", false},
        {"<a href='page.html'>p</a> <a href='#top'>t</a>", "[p](page.html) [t](#top)", false},
        {"<a href='HTTPS://x.org/a b'>s</a>", "[s](HTTPS://x.org/a%20b)", false},
        {"<a href='//evil.example/x'>e</a>", "e", true},
        {"<a href='javascript:alert(1)'>j</a>", "j", true},
        {"<a href='java&#10;script:alert(1)'>j</a>", "j", true},
        {"<a href='data:text/html,x'>d</a>", "d", true},
        {"<a>n</a>", "n", true},
        {"<a href=x> t </a>", "[ t ](x)", false},
        {"<img src='a b.png' alt='x*'>", "![x\\*](a%20b.png)", false},
        {"<img alt='only'>", "only", true},
        {"<ol start='3'><li>a</li><li>b<br>c</li></ol>", "3. a\n4. b  \n   c", false},
        {"<ul><li>a</li>stray<p>gone</p><li><b>b</b></li></ul>", "- a\n- **b**", false},
        {"<input type=checkbox checked> done <input type=checkbox> todo <input value='v*'>", "[x]  done [ ]  todo v\\*",
         true},
        {"<h2>T</h2><hr><p>x</p><h3></h3>", "## T\n\n---\n\nx\n\n###", false},
        {"<blockquote>a<br>b</blockquote>", "> a  \n> b", false},
        {"<blockquote></blockquote>", ">", false},
        {"<del>gone</del><svg><text>s</text></svg>", "~~gone~~s", true},
        {"<table><tr><th>h</th><th>i</th></tr><tr><td>a|b</td><td>c</td></tr></table>",
         "| h | i |\n| --- | --- |\n| a&#124;b | c |", false},
        {"<table><caption>Cap*</caption><tr><td>a</td></tr></table>", "Cap\\*\n\n| a |\n| --- |", false},
        {"<table><tr><td colspan=2>x</td></tr><tr><td>y</td><td>z</td></tr></table>", "- x\n- y / z", true},
        {"<table><tr><td>a</td></tr><tr><td>b</td><td>c</td></tr></table>", "- a\n- b / c", true},
        {"<script>x()</script><style>p{}</style><p>kept</p><iframe src=x></iframe>", "kept", false},
        {"", "", false},
    };
    for (const Case &c : cases) {
        const NoteHTMLResult result = NoteHTMLConversion::convert(q(c.html));
        EXPECT_EQ(result.markdown, q(c.markdown)) << c.html;
        EXPECT_EQ(result.degraded, c.degraded) << c.html;
    }
    EXPECT_EQ(NoteHTMLConversion::convert("<title> A \n b </title><p>x</p>").title, "A b");
    EXPECT_EQ(NoteHTMLConversion::convert("<p>x</p>").title, "");
}

TEST(NoteHTMLConversion, LimitsAndCancellation) {
    useBundledParser();
    auto nested = [](int depth) {
        QString html;
        for (int i = 0; i < depth; ++i) html += "<div>";
        return html;
    };
    // The body is depth 0: an element at depth 99 converts, one at 100 does not.
    EXPECT_EQ(NoteHTMLConversion::convert(nested(98) + "x").markdown, "x");
    EXPECT_EQ(NoteHTMLConversion::convert(nested(99)).markdown, "");
    EXPECT_THROW(NoteHTMLConversion::convert(nested(99) + "x"), NoteDocumentError);
    EXPECT_THROW(NoteHTMLConversion::convert(nested(100)), NoteDocumentError);
    // A page nested far deeper is refused by the parser's limits; flat tags
    // whose end may be left out do not count as nesting.
    EXPECT_THROW(NoteHTMLConversion::convert(nested(300'000)), NoteDocumentError);
    // Tags the parser opens though they look closed: a slash does not close
    // a div, and an end tag of an element never opened closes nothing.
    auto repeated = [](const char *unit, int times) {
        QByteArray html;
        html.reserve(qsizetype(std::strlen(unit)) * times);
        for (int i = 0; i < times; ++i) html += unit;
        return QString::fromLatin1(html);
    };
    for (const char *unit : {"<div></b>", "<div/>", "<span></p>", "<div></svg>"})
        EXPECT_THROW(HtmlDocument::parse(repeated(unit, 1'000'000)), NoteDocumentError) << unit;
    // What does close: a self-closed element of SVG, an end tag of an open
    // element, which also closes those opened after it.
    for (const char *unit : {"<div></div>", "<svg/>", "<div><b><i></div>", "<math><mi/></math>"})
        EXPECT_NO_THROW(HtmlDocument::parse(repeated(unit, 20'000))) << unit;
    EXPECT_NO_THROW(HtmlDocument::parse("<svg>" + repeated("<circle r='1'/>", 20'000) + "</svg>"));
    // An unquoted value takes the slash: "<circle r=1/>" is open, not closed.
    EXPECT_THROW(HtmlDocument::parse("<svg>" + repeated("<circle r=1/>", 20'000) + "</svg>"), NoteDocumentError);
    QString items = "<ul>";
    for (int i = 0; i < 5'000; ++i) items += "<li>x<p>y<br><img src=a.png>";
    EXPECT_NO_THROW(HtmlDocument::parse(items + "<!-- <div><div> --><script>'<div>'</script>"));
    QString wide;
    for (int i = 0; i < 49'999; ++i) wide += "<b>x</b>";
    EXPECT_NO_THROW(NoteHTMLConversion::convert(wide)); // body + 49,999 elements + as many texts
    EXPECT_THROW(NoteHTMLConversion::convert(wide + "<b>x</b>"), NoteDocumentError);
    const std::atomic_bool cancelled{true};
    EXPECT_THROW(NoteHTMLConversion::convert("<p>x</p>", [&] { return cancelled.load(); }), OperationCancelled);
}

TEST(HtmlDocument, SelectorSubset) {
    HtmlDocument doc = HtmlDocument::parse(
        q("<div id=a class='One two' hidden><p aria-hidden=TRUE>x</p><input type=checkbox><input type=text></div>"));
    auto count = [&](const char *selector) { return HtmlDocument::select(doc.root(), q(selector)).size(); };
    EXPECT_EQ(count("div"), 1u);
    EXPECT_EQ(count("#a.one.TWO"), 1u);
    EXPECT_EQ(count("[hidden],[aria-hidden=true]"), 2u);
    EXPECT_EQ(count("input:not([type=checkbox])"), 1u);
    EXPECT_EQ(count("input[type=\"text\"], p"), 2u);
    for (const char *bad : {"div p", "div > p", "a[", ":hover", ""})
        EXPECT_THROW(HtmlDocument::select(doc.root(), q(bad)), HtmlError) << bad;
}

TEST(WebArticleConversion, SavedBlogPost) {
    const WebArticle article =
        WebArticleConversion::convert(fixture("blog_post.html"), QUrl("https://diary.example/2024/tides"));
    EXPECT_EQ(article.title, "Tide pools at low water");
    EXPECT_FALSE(article.requiresAuthentication);
    EXPECT_FALSE(article.isDirectory);
    EXPECT_TRUE(article.isReadable());
    const QString md = article.markdown;
    EXPECT_TRUE(md.startsWith("# Tide pools at low water")) << qPrintable(md);
    EXPECT_TRUE(md.contains("[Mara](https://diary.example/authors/mara)")) << qPrintable(md);
    EXPECT_TRUE(md.contains("The *lowest* tides of spring expose a world that is **usually hidden**"))
        << qPrintable(md);
    EXPECT_TRUE(md.contains("![A pool](images/pool%201.jpg)")) << qPrintable(md);
    EXPECT_TRUE(md.contains("1. Boots with grip\n2. A tide table  \n   printed, not on a phone\n\n")) << qPrintable(md);
    EXPECT_TRUE(md.contains("```bash\ntide --station 9414290 --days 3\n```")) << qPrintable(md);
    EXPECT_TRUE(md.contains("Best days\n\n| Date | Low |\n| --- | --- |\n| 5 May | -1.2 ft |")) << qPrintable(md);
    EXPECT_TRUE(md.contains("> Leave every rock as you found it.")) << qPrintable(md);
    for (const char *gone : {"Subscribe", "Share", "Popular", "Archive", "Coastal Diary", "analytics"})
        EXPECT_FALSE(md.contains(gone)) << gone;
}

TEST(WebArticleConversion, ChoosingAndRefusing) {
    const QString text40(40, u'w');
    struct Case {
        QString html;
        bool auth;
        const char *contains; // in the markdown, or "" for none
    } cases[] = {
        {"<article><p>" + text40 + "</p></article><div class=g-recaptcha></div>", true, ""},
        {"<form><input type=password></form><article><p>" + text40 + "</p></article>", false, "wwww"},
        {"<form><input type=password></form><p>short</p>", true, ""},
        {"<div hidden><input type=password></div><p>" + text40 + "</p>", false, "wwww"},
        {"<div style='DISPLAY : None'><input type=password></div><p>body</p>", false, "body"},
        {"<nav>menu</nav><p>body</p><input type=checkbox><select><option>o</select>", false, "body\n\n[ ]"},
        {"<ul><li><img src=a.png></li><li> </li></ul>", false, "- ![](a.png)"},
    };
    for (const Case &c : cases) {
        const WebArticle a = WebArticleConversion::convert(c.html, QUrl("https://x.example/"));
        EXPECT_EQ(a.requiresAuthentication, c.auth) << qPrintable(c.html);
        if (*c.contains)
            EXPECT_TRUE(a.markdown.contains(q(c.contains))) << qPrintable(c.html) << " → " << qPrintable(a.markdown);
        else
            EXPECT_TRUE(a.markdown.isEmpty()) << qPrintable(c.html);
    }
    // A strong candidate with half the text of the best wins.
    const QString main =
        "<main><p>" + QString(400, u'm') + "</p><article><p>" + QString(500, u'a') + "</p></article></main>";
    EXPECT_TRUE(WebArticleConversion::convert(main, QUrl("https://x.example/")).markdown.startsWith("aaaa"));
    // Link share: 51 of 100 is a directory, 50 is not.
    for (int links : {50, 51}) {
        const QString page =
            "<article><a href=/x>" + QString(links, u'l') + "</a>" + QString(100 - links, u't') + "</article>";
        EXPECT_EQ(WebArticleConversion::convert(page, QUrl("https://x.example/")).isDirectory, links == 51);
    }
    const WebArticle links = WebArticleConversion::convert(
        "<p><a href='/about'>a</a> <a href='mailto:m@x.example'>m</a></p>", QUrl("https://x.example/dir/page"));
    EXPECT_TRUE(links.markdown.contains("[a](https://x.example/about)")) << qPrintable(links.markdown);
    EXPECT_TRUE(links.markdown.contains("[m](mailto:m@x.example)")) << qPrintable(links.markdown);
    for (int n : {39, 40})
        EXPECT_EQ(WebArticle::make("h", QString(n, u'x') + "\n \t", QUrl(), std::nullopt, false, false).isReadable(),
                  n == 40);
}
