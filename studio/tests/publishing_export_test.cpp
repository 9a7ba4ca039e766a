#include "core/hashing.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/code_content.h"
#include "studio/documents/article_share_styles.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_export.h"
#include "studio/documents/content_publishing.h"
#include "studio_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

QString noteFolder(const QString &root, const QUuid &id) {
    return root + "/Tessaron/收件箱/摘录-" + core::uuidString(id);
}

ContentDraft articleDraft() {
    ContentDraft d = ContentDrafts::make(NoteTemplate::wechat, {}, 1000);
    d.id = uuid(1);
    d.title = "A # title";
    d.body = "Intro with " + tokenOf(10) + " inline.\n\n![[tovik-asset:" + uuid(10).toString(QUuid::WithoutBraces) +
             "|320]]\n\n![x](tovik-asset:" + core::uuidString(uuid(99)) + ")\n\n![w](https://x.example/a.png)";
    d.attachments = QList<ContentAttachment>{attachment(10, png(40, 'p'))};
    d.sources = {ContentSource{uuid(2), "First", "t", "Inbox", "f", {}, {}},
                 ContentSource{uuid(3), "Second", "t", "", "f", {}, {}}};
    return d;
}

template <typename F> QString outcomeOf(F &&call) {
    try {
        call();
        return "ok";
    } catch (const ContentDraftError &e) {
        return QStringLiteral("draft:%1").arg(int(e.errorCase()));
    } catch (const NoteDocumentError &e) {
        return QStringLiteral("note:%1").arg(int(e.errorCase()));
    } catch (const VaultError &e) {
        return QStringLiteral("vault:%1").arg(int(e.errorCase()));
    }
}

} // namespace

TEST(StudioPublishing, TheNoteHoldsExactlyThePublishMarkdown) {
    const ContentDraft draft = articleDraft();
    const QString sources = L10n::knowledge(KnowledgeUIKey::publication_sources);
    const QString expected = "# A  title\n\nIntro with ![配图](图片-" + core::uuidString(uuid(10)) +
                             ".png) inline.\n\n![|320](图片-" + core::uuidString(uuid(10)) +
                             ".png)\n\n![x](tovik-asset:" + core::uuidString(uuid(99)) +
                             ")\n\n![w](https://x.example/a.png)" + sources + "[1] First\n\n[2] Second";
    EXPECT_EQ(ContentPublishing::markdown(draft), expected);
    ContentDraft bare = draft;
    bare.body = "x";
    bare.sources.clear();
    EXPECT_EQ(ContentPublishing::markdown(bare), "# A  title\n\nx");

    QTemporaryDir dir;
    const QString root = dir.filePath("vault");
    QDir().mkpath(root);
    EXPECT_FALSE(ContentPublishing::isCurrent(draft));
    ContentDraft published = draft;
    published.publication = ContentPublishing::publish(draft, {}, root);
    const QString folder = noteFolder(root, draft.id);
    EXPECT_EQ(readAll(folder + "/笔记.md"), ContentPublishing::markdown(draft).toUtf8());
    EXPECT_EQ(readAll(folder + "/图片-" + core::uuidString(uuid(10)) + ".png"), png(40, 'p'));
    EXPECT_EQ(published.publication->fingerprint, core::sha256Hex(ContentPublishing::markdown(draft).toUtf8()));
    EXPECT_EQ(published.publication->notePath, folder + "/笔记.md");
    EXPECT_TRUE(ContentPublishing::isCurrent(published));
    // The fingerprint is a pure function of the text: stable from run to run.
    EXPECT_EQ(ContentPublishing::fingerprint(draft), ContentPublishing::fingerprint(articleDraft()));

    // Publishing again unchanged writes nothing and puts a missing picture back.
    QFile::remove(folder + "/图片-" + core::uuidString(uuid(10)) + ".png");
    EXPECT_EQ(ContentPublishing::publish(published, {}, root), *published.publication);
    EXPECT_TRUE(QFileInfo::exists(folder + "/图片-" + core::uuidString(uuid(10)) + ".png"));

    // An edit in the studio rewrites the same note; an edit outside conflicts.
    ContentDraft edited = published;
    edited.body += "\n\nMore";
    EXPECT_FALSE(ContentPublishing::isCurrent(edited));
    edited.publication = ContentPublishing::publish(edited, {}, root);
    EXPECT_EQ(readAll(folder + "/笔记.md"), ContentPublishing::markdown(edited).toUtf8());
    writeAll(folder + "/笔记.md", "changed outside");
    edited.body += "!";
    EXPECT_EQ(outcomeOf([&] { ContentPublishing::publish(edited, {}, root); }),
              QStringLiteral("note:%1").arg(int(NoteDocumentError::conflict)));
    EXPECT_EQ(readAll(folder + "/笔记.md"), "changed outside");

    // A later version without a record finds its work's note through the versions.
    ContentDraft next = ContentDrafts::newVersion(draft, 2000);
    next.publication.reset();
    writeAll(folder + "/笔记.md", ContentPublishing::markdown(draft).toUtf8());
    const auto association = ContentPublishing::association(next, {draft}, root);
    ASSERT_TRUE(association.has_value());
    EXPECT_EQ(association->notePath, folder + "/笔记.md");
}

TEST(StudioPublishing, InvalidDraftsWriteNothing) {
    QTemporaryDir dir;
    const QString root = dir.filePath("vault");
    QDir().mkpath(root);
    struct Case {
        const char *name;
        std::function<void(ContentDraft &)> change;
    };
    const QList<Case> cases = {
        {"17 attachments",
         [](ContentDraft &d) {
             QList<ContentAttachment> list;
             for (int i = 0; i < 17; ++i) list.append(attachment(i));
             d.attachments = list;
         }},
        {"2000001 bytes",
         [](ContentDraft &d) { d.attachments = QList<ContentAttachment>{attachment(1, png(2'000'001))}; }},
        {"JPEG bytes",
         [](ContentDraft &d) {
             d.attachments = QList<ContentAttachment>{attachment(1, QByteArray("\xff\xd8\xff\xe0"))};
         }},
        {"81-character title",
         [](ContentDraft &d) {
             ContentAttachment a = attachment(1);
             a.title = QString(81, u't');
             d.attachments = QList<ContentAttachment>{a};
         }},
        {"shared id",
         [](ContentDraft &d) {
             d.attachments = QList<ContentAttachment>{attachment(1), attachment(1)};
         }},
    };
    for (const Case &c : cases) {
        ContentDraft d = articleDraft();
        c.change(d);
        EXPECT_EQ(outcomeOf([&] { ContentPublishing::publish(d, {}, root); }),
                  QStringLiteral("draft:%1").arg(int(ContentDraftError::invalid)))
            << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(root + "/Tessaron"));
}

TEST(StudioExport, MarkdownAndPlainText) {
    ContentDraft draft = articleDraft();
    const QString heading = L10n::knowledge(KnowledgeUIKey::export_sourcesHeading);
    const QString md = ContentExport::markdown(draft, true, {{uuid(10), "assets/p.png"}});
    EXPECT_TRUE(md.contains("Intro with ![配图](assets/p.png) inline."));
    EXPECT_TRUE(md.contains("![|320](assets/p.png)"));
    EXPECT_TRUE(md.endsWith(heading + "- First \u2014 Inbox\n- Second"));
    // Without a path the picture travels inside the text.
    EXPECT_TRUE(ContentExport::markdown(draft, false)
                    .contains("](data:image/png;base64," + QString::fromLatin1(png(40, 'p').toBase64()) + ")"));
    ContentDraft noSources = draft;
    noSources.sources.clear();
    EXPECT_TRUE(ContentExport::markdown(noSources, true).endsWith(heading));

    draft.body = "### Word\n####### seven\n#joined\n##  two spaces\n" + tokenOf(10) +
                 "\n![cap](tovik-asset:" + core::uuidString(uuid(10)) +
                 ")\n![x](tovik-asset:" + core::uuidString(uuid(99)) + ")";
    EXPECT_EQ(ContentExport::plainText(draft, false),
              "A # title\n\nWord\n####### seven\n#joined\n two spaces\n" +
                  L10n::knowledge(KnowledgeUIKey::export_imagePlaceholder) + "\n" +
                  L10n::knowledge(KnowledgeUIKey::export_imageCaption, {"cap"}) +
                  "\n![x](tovik-asset:" + core::uuidString(uuid(99)) + ")");
}

TEST(StudioExport, BlocksRenderAsTheArticleExpects) {
    const QList<ContentAttachment> none;
    struct Case {
        const char *name;
        QString markdown;
        QString html;
    };
    const QList<Case> cases = {
        {"levels", "# a\n## b\n### c\n####### d", "<h2>a</h2>\n<h2>b</h2>\n<h3>c</h3>\n<p>####### d</p>"},
        {"numbered then bullet", "1) a\n2. b\n- c", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n<ul>\n<li>c</li>\n</ul>"},
        {"tasks", "- [X] done\n- [ ] open\n- [x]",
         "<ul>\n<li class=\"task\">\u2611 done</li>\n<li class=\"task\">\u2610 open</li>\n<li>[x]</li>\n</ul>"},
        {"quotes", "> a\n> b", "<blockquote>a</blockquote>\n<blockquote>b</blockquote>"},
        {"escapes and code", "\\*not\\* `**x**` *em* **b** ~~d~~ ` lone",
         "<p>*not* <code>**x**</code> <em>em</em> <strong>b</strong> <del>d</del> ` lone</p>"},
        {"markup stays text", "<script>alert('x')</script> [l](http://x)",
         "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; [l](http://x)</p>"},
        {"unclosed fence", "```js\nlet a\n\nb",
         "<pre><code>" + markdown::CodeContent::highlightedHTML("let a\n\nb", "js") + "</code></pre>"},
        {"missing diagram", "```mermaid\ngraph TD\n```",
         L10n::knowledge(KnowledgeUIKey::export_diagramMissingHTML) + "\n<pre><code>" +
             markdown::CodeContent::highlightedHTML("graph TD", "mermaid") + "</code></pre>"},
        {"missing picture", tokenOf(5), L10n::knowledge(KnowledgeUIKey::export_imageMissingHTML)},
    };
    for (const Case &c : cases) EXPECT_EQ(ContentExport::renderBlocks(c.markdown, none, {}, {}, {}), c.html) << c.name;

    // A table without outer pipes; its delimiter row gives no row.
    const QString table = ContentExport::renderBlocks("a | b\n--- | ---\n1 | 2", none, {}, {}, {});
    EXPECT_TRUE(table.startsWith(L10n::knowledge(KnowledgeUIKey::export_tableHTML, {"false"})));
    EXPECT_EQ(table.count("<tr>"), 2);
    // The user's text cannot imitate a placeholder.
    EXPECT_EQ(ContentExport::renderBlocks("TOVIK", none, {}, {}, {}), "<p>TOVIK</p>");
    // Display math alone becomes a block; without markup a formula shows its source.
    EXPECT_EQ(ContentExport::renderBlocks("$$x$$\n\n$y$", none, {}, {{"block:x", "<math>x</math>"}}, {}),
              "<div class=\"math-block\"><math>x</math></div>\n<p>$y$</p>");
    // Diagrams with a picture become figures.
    const QString diagram =
        ContentExport::renderBlocks("```mermaid\ngraph TD\n```", none, {{"graph TD", png(20)}}, {}, {});
    EXPECT_EQ(diagram, L10n::knowledge(KnowledgeUIKey::export_diagramHTML, {QString::fromLatin1(png(20).toBase64())}));
    // A diagram picture is drawn at twice its size and shown at its own: 360 pixels show 180 wide,
    // so a small flowchart's box text stays near the body's size.
    QImage drawn(360, 120, QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    QByteArray drawnPNG;
    QBuffer drawnBuffer(&drawnPNG);
    drawnBuffer.open(QIODevice::WriteOnly);
    drawn.save(&drawnBuffer, "PNG");
    const QString small =
        ContentExport::renderBlocks("```mermaid\ngraph TD\n```", none, {{"graph TD", drawnPNG}}, {}, {});
    EXPECT_EQ(small, L10n::knowledge(KnowledgeUIKey::export_diagramHTML, {QString::fromLatin1(drawnPNG.toBase64())})
                         .replace("<img ", "<img width=\"180\" "));

    // Galleries only in styles that group pictures.
    const QList<ContentAttachment> photos = {attachment(1), attachment(2), attachment(3)};
    const QString three = tokenOf(1) + "\n" + tokenOf(2) + "\n" + tokenOf(3);
    EXPECT_EQ(ContentExport::renderBlocks(three, photos, {}, {}, ArticleShareStyle::mint).count("share-gallery"), 1);
    EXPECT_EQ(ContentExport::renderBlocks(three, photos, {}, {}, ArticleShareStyle::handwritten).count("share-gallery"),
              0);
    EXPECT_EQ(ContentExport::renderBlocks(tokenOf(1) + "\ntext\n" + tokenOf(2), photos, {}, {}, ArticleShareStyle::mint)
                  .count("share-gallery"),
              0);
    EXPECT_EQ(ContentExport::renderBlocks("intro\n## A\nx\n## B", none, {}, {}, ArticleShareStyle::editorial),
              "<section class=\"share-intro\"><p>intro</p></section>\n<section "
              "class=\"share-section\"><h2>A</h2>\n<p>x</p></section>\n<section "
              "class=\"share-section\"><h2>B</h2></section>");
}

namespace {
// The text a reader sees of some HTML: tags dropped, <wbr> positions noted.
struct SeenText {
    QString text;
    QList<qsizetype> breaks;
};
SeenText seen(const QString &html) {
    SeenText out;
    for (qsizetype i = 0; i < html.size();) {
        if (html[i] != u'<') {
            out.text += html[i++];
            continue;
        }
        const qsizetype end = html.indexOf(u'>', i) + 1;
        if (QStringView(html).mid(i, end - i) == u"<wbr>") out.breaks.append(out.text.size());
        i = end;
    }
    return out;
}
} // namespace

// A long run without spaces gets break opportunities between its characters,
// every so many, in every script; nothing else of the page changes.
TEST(StudioExport, LongRunsWithoutSpacesGetBreaksBetweenCharacters) {
    const auto repeated = [](const QString &unit, qsizetype size) {
        QString text;
        while (text.size() < size) text += unit;
        return text;
    };
    struct Case {
        const char *name;
        QString unit;
    };
    const Case cases[] = {
        {"combining marks", QStringLiteral("e\u0301")},
        {"a letter under many marks", QStringLiteral("a\u0301\u0302\u0303\u0304\u0323")},
        {"joined family", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")},
        {"skin tones", QStringLiteral("\U0001F44B\U0001F3FD\U0001F44D\U0001F3FF")},
        {"flags", QStringLiteral("\U0001F1EF\U0001F1F5\U0001F1E9\U0001F1EA")},
        {"a flag after a lone indicator", QStringLiteral("\U0001F1EF\U0001F1EF\U0001F1F5")},
        {"tag flag", QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F")},
        {"keycaps", QStringLiteral("1\uFE0F\u20E3#\uFE0F\u20E3")},
        {"Devanagari with joiners", QStringLiteral("\u0915\u094D\u200D\u0937\u093F")},
        {"Arabic", QStringLiteral("\u0645\u0631\u062D\u0628\u0627")},
        {"Hebrew with points", QStringLiteral("\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD")},
        {"Chinese", QStringLiteral("汉字没有空格")},
        {"accented Latin and ASCII", QStringLiteral("caf\u00E9x")},
        {"marks beside markup", QStringLiteral("e\u0301**b\u0301**`c\u0301`&<")},
        {"emoji beside a code span", QStringLiteral("`\U0001F600x`\U0001F44B\U0001F3FD")},
    };
    const int longest = 200;
    for (const Case &c : cases) {
        const QString markdown = repeated(c.unit, 6'000);
        const QString html = ContentExport::renderBlocks(markdown, {}, {}, {}, {});
        const SeenText page = seen(html);
        ASSERT_FALSE(page.breaks.isEmpty()) << c.name;
        // The page without its breaks is the page as it was.
        QString without = html;
        without.remove(QStringLiteral("<wbr>"));
        EXPECT_EQ(without, ContentExport::withBreakOpportunities(without, 1'000'000)) << c.name;
        EXPECT_EQ(ContentExport::withBreakOpportunities(without), html) << c.name;
        // Each break lies between two characters a reader sees, and the stretches
        // between them are within bounds and not needlessly short.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, page.text);
        qsizetype from = 0;
        for (const qsizetype at : page.breaks) {
            graphemes.setPosition(at);
            EXPECT_TRUE(graphemes.isAtBoundary()) << c.name << " at " << at;
            EXPECT_FALSE(page.text[at - 1].isHighSurrogate()) << c.name;
            int characters = 0;
            graphemes.setPosition(from);
            while (graphemes.position() < at && graphemes.toNextBoundary() > 0) ++characters;
            EXPECT_GE(characters, longest) << c.name;
            // An entity's characters count singly: a stretch is at most a few longer.
            EXPECT_LE(characters, longest + 16) << c.name;
            from = at;
        }
        // Never inside an entity.
        static const QRegularExpression cutEntity(QStringLiteral("&[#a-z0-9]*<wbr>"));
        EXPECT_FALSE(cutEntity.match(html).hasMatch()) << c.name;
    }

    // Left alone: text with spaces, short runs, a long ASCII word (a placeholder or
    // an address the engine lays out quickly), and what is inside a tag.
    const QString alone[] = {
        repeated(QStringLiteral("e\u0301e\u0301 "), 20'000),
        QStringLiteral("<p>") + repeated(QStringLiteral("e\u0301"), 2 * longest) + QStringLiteral("</p>"),
        QStringLiteral("<p>") + repeated(QStringLiteral("TOVIKMATHN1END"), 20'000) + QStringLiteral("</p>"),
        QStringLiteral("<img alt=\"") + repeated(QStringLiteral("\U0001F600"), 2'000) + QStringLiteral("\">"),
    };
    for (const QString &html : alone) EXPECT_EQ(ContentExport::withBreakOpportunities(html, longest), html);

    // Formulas set aside behind placeholders among marks all come back typeset.
    const QString formulas = ContentExport::renderBlocks(repeated(QStringLiteral("e\u0301$x$\u0301"), 6'000), {}, {},
                                                         {{"inline:x", "<math>x</math>"}}, {});
    EXPECT_FALSE(formulas.contains(QStringLiteral("TOVIK")));
    EXPECT_EQ(formulas.count(QStringLiteral("<math>x</math>")), 6'000 / 6);
    EXPECT_TRUE(formulas.contains(QStringLiteral("<wbr>")));
}

TEST(StudioExport, HtmlDocumentsMatchTheirGoldenFiles) {
    ContentDraft draft = articleDraft();
    draft.title = "Tom's <b> & \"quotes\"";
    draft.body = "Intro line.\n\n## Part\n\n" + tokenOf(10) + "\n\n- item\n\n| a | b |\n|---|---|\n| 1 | 2 |";
    draft.fontSize = 30;
    const bool update = qEnvironmentVariableIsSet("STUDIO_UPDATE_GOLDEN");
    std::vector<std::optional<ArticleShareStyle>> styles = {std::nullopt};
    for (ArticleShareStyle s : ArticleShareStyles::allCases()) styles.push_back(s);
    for (const auto &style : styles) {
        const QString html =
            ContentExport::html(draft, true, {}, {}, std::nullopt, style, DocumentPresentation::article);
        const QString name = QStringLiteral(STUDIO_TEST_DATA "/export/") +
                             (style ? ArticleShareStyles::rawValue(*style) : QStringLiteral("article")) + ".html";
        if (update) writeAll(name, html.toUtf8());
        EXPECT_EQ(html, QString::fromUtf8(readAll(name))) << name.toStdString();
        EXPECT_TRUE(html.contains("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
                                  "data:; font-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action "
                                  "'none'\">"));
        EXPECT_FALSE(html.contains("<script"));
        EXPECT_TRUE(html.contains("<title>Tom&#39;s &lt;b&gt; &amp; &quot;quotes&quot;</title>"));
        EXPECT_TRUE(html.contains("font-size:24.0px"));
    }
    // A transcript: no header, its sheet last; with a share style the header stays.
    const QString transcript =
        ContentExport::html(draft, false, {}, {}, std::nullopt, std::nullopt, DocumentPresentation::transcription);
    EXPECT_FALSE(transcript.contains("<header>"));
    EXPECT_TRUE(transcript.contains(documentPresentationCSS(DocumentPresentation::transcription) + "\n</style>"));
    EXPECT_TRUE(ContentExport::html(draft, false, {}, {}, std::nullopt, ArticleShareStyle::clean,
                                    DocumentPresentation::transcription)
                    .contains("<header>"));
    // Handwriting without a font file falls back to the song stack.
    const QString handwritten = ContentExport::html(draft, false, {}, {}, std::nullopt, ArticleShareStyle::handwritten,
                                                    DocumentPresentation::article);
    EXPECT_FALSE(handwritten.contains("@font-face"));
    EXPECT_TRUE(handwritten.contains("font-family:'Songti SC'"));
    EXPECT_TRUE(
        ContentExport::html(draft, false, {}, {}, QByteArray("font"), ArticleShareStyle::handwritten,
                            DocumentPresentation::article)
            .contains("@font-face{font-family:'TessaronNoteHandwriting';src:url(data:font/ttf;base64,Zm9udA==)"));
}

TEST(StudioExport, ShareStyleFileNames) {
    const QString fallback = L10n::knowledge(KnowledgeUIKey::share_defaultTitle);
    const QList<std::pair<QString, QString>> cases = {{"a//b", "a b"},
                                                      {"a/ b", "a  b"},
                                                      {"..name..", "name"},
                                                      {"/:*", fallback},
                                                      {"   ", fallback},
                                                      {QString(100, u'x'), QString(72, u'x')},
                                                      {QString(71, u'x') + ". tail", QString(71, u'x') + "."}};
    for (const auto &[title, name] : cases) EXPECT_EQ(ArticleShareStyles::filename(title), name) << title.toStdString();
    EXPECT_FALSE(ArticleShareStyles::fromRawValue("Mint").has_value());
    for (ArticleShareStyle s : ArticleShareStyles::allCases()) {
        EXPECT_EQ(ArticleShareStyles::isDark(s),
                  s == ArticleShareStyle::technology || s == ArticleShareStyle::midnight);
        const bool own = ArticleShareStyles::css(s).contains("body[data-share=\"" + ArticleShareStyles::rawValue(s));
        EXPECT_EQ(own, ArticleShareStyles::groupsSections(s));
    }
    EXPECT_EQ(ArticleShareStyles::typeface(ArticleShareStyle::handwritten, NoteTypeface::system),
              NoteTypeface::lorvanite);
    EXPECT_EQ(ArticleShareStyles::typeface(ArticleShareStyle::clean, NoteTypeface::song), NoteTypeface::song);
}
