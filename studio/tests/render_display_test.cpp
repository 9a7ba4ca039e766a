// Rendering drafts in the web engine on a real X server: the document served
// by our scheme and shown only when ready, PDF and PNG export with their
// sizes, a tall article split over pages viewers open, a 20 MB document,
// refused navigation and the private share folder.
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/render/studio_document_scheme.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_html_export.h"
#include "studio/render/studio_pdf.h"
#include "studio/render/studio_preview_model.h"
#include "studio/render/studio_preview_window.h"
#include "studio_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTest>
#include "platform/web_engine.h"
#include "tests/support/rich_renderers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <sys/stat.h>

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

template <typename T> T await(QFuture<T> future) {
    EXPECT_TRUE(waitFor([&] { return future.isFinished(); }, 120000));
    if constexpr (!std::is_void_v<T>) return future.result();
}

ContentDraft article(int paragraphs) {
    ContentDraft draft;
    draft.id = uuid(300);
    draft.title = QStringLiteral("A walk by the lake");
    for (int i = 0; i < paragraphs; ++i)
        draft.body += QStringLiteral("Paragraph %1 of a long article about a quiet walk by the lake, "
                                     "with enough words to wrap over two lines at the preview's width.\n\n")
                          .arg(i + 1);
    return draft;
}

struct PdfFacts {
    int pages = 0;
    QList<QSizeF> sizes;
};

PdfFacts facts(const QByteArray &pdf) {
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    EXPECT_TRUE(waitFor([&] { return doc.status() != QPdfDocument::Status::Loading; }, 10000));
    PdfFacts f;
    f.pages = doc.pageCount();
    for (int i = 0; i < f.pages; ++i) f.sizes << doc.pagePointSize(i);
    return f;
}

// A shown document view at a given size, its page ready.
struct Shown {
    StudioDocumentView view{MaterialImagePreviewOpener{}};
    explicit Shown(const QString &html, int width = 800, int height = 600) {
        view.resize(width, height);
        view.show();
        view.setDocument(html);
    }
    bool ready() {
        return waitFor([&] { return view.isReady(); }, 60000);
    }
    // The page has shown its first frame: until then the renderer defers its
    // updates and drops clicks, as nobody could have aimed them (a busy
    // machine paints well after the page has loaded).
    bool painted() {
        return waitFor(
            [&] {
                // Shared with the answer, which may come after this look has given up.
                auto seen = std::make_shared<std::optional<bool>>();
                view.page()->runJavaScript(
                    QStringLiteral("performance.getEntriesByName('first-contentful-paint').length > 0"),
                    [seen](const QVariant &v) { *seen = v.toBool(); });
                return waitFor([&] { return seen->has_value(); }, 10000) && **seen;
            },
            60000);
    }
};

} // namespace

TEST(StudioRender, ADraftExportsAsPdfAndLongPng) {
    const QString html = await(StudioHTMLExport::render(tessaron::testing::testRenderers(), article(6), false)).html;
    Shown shown(html);
    ASSERT_TRUE(shown.ready()) << shown.view.message().toStdString();
    EXPECT_TRUE(shown.view.message().isEmpty());

    const QByteArray pdf = await(StudioPdf::pdf(html, 800, 600));
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    const PdfFacts f = facts(pdf);
    ASSERT_EQ(f.pages, 1);
    EXPECT_NEAR(f.sizes[0].width(), 600.0, 1.0); // 800 CSS pixels
    EXPECT_GT(f.sizes[0].height(), 300.0);

    const QByteArray encoded = StudioPdf::longImagePNG(pdf);
    const QImage png = QImage::fromData(encoded, "PNG");
    // Kept beside the test, to be looked at.
    QFile keep(QDir::currentPath() + QStringLiteral("/studio-export.png"));
    if (keep.open(QIODevice::WriteOnly)) keep.write(encoded);
    EXPECT_EQ(png.width(), 1080);
    EXPECT_EQ(png.height(), int(std::ceil(f.sizes[0].height() * 1080 / f.sizes[0].width())));
    // The article's text is drawn (not a blank page).
    int dark = 0;
    for (int y = 0; y < png.height(); y += 4)
        for (int x = 0; x < png.width(); x += 4) dark += qGray(png.pixel(x, y)) < 128;
    EXPECT_GT(dark, 50);
}

TEST(StudioRender, ATallArticleIsSplitIntoPagesViewersOpen) {
    const QString html = await(StudioHTMLExport::render(tessaron::testing::testRenderers(), article(420), false)).html;
    const QByteArray pdf = await(StudioPdf::pdf(html, 800, 600));
    const PdfFacts f = facts(pdf);
    ASSERT_GT(f.pages, 1);
    for (const QSizeF &size : f.sizes) EXPECT_LE(size.height(), StudioPdf::maximumPageHeight + 0.5);
    // The last page ends at the article's end: its lowest ink is near its foot.
    {
        QBuffer buffer;
        buffer.setData(pdf);
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument doc;
        doc.load(&buffer);
        ASSERT_TRUE(waitFor([&] { return doc.status() != QPdfDocument::Status::Loading; }, 10000));
        const int last = doc.pageCount() - 1;
        const QSizeF points = doc.pagePointSize(last);
        const QImage page = doc.render(last, QSize(200, int(200 * points.height() / points.width())));
        int lowest = -1;
        for (int y = page.height() - 1; y >= 0 && lowest < 0; --y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 160) {
                    lowest = y;
                    break;
                }
        EXPECT_GT(lowest, page.height() * 7 / 10) << "the last page is mostly empty";
    }
    // Too long for one long image at 1080 pixels: the image-size error.
    try {
        StudioPdf::longImagePNG(pdf);
        ADD_FAILURE() << "a PNG taller than the limit was made";
    } catch (const StudioPreviewError &error) {
        EXPECT_EQ(error.errorCase(), StudioPreviewError::imageTooLong);
    }

    // The same through the preview's export: the image-size sentence, then a PDF that is written.
    Shown shown(html);
    ASSERT_TRUE(shown.ready());
    StudioPreviewModel model;
    model.rendered(&shown.view, html, QStringLiteral("Tall"));
    QTemporaryDir dir;
    model.destination = [&](const QString &proposed) { return dir.filePath(proposed); };
    await(model.exportFile());
    EXPECT_EQ(model.status(), L10n::describe(StudioPreviewError(StudioPreviewError::imageTooLong)));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Tall.png")));
    model.setFormat(StudioPreviewModel::Format::pdf);
    await(model.exportFile());
    EXPECT_EQ(model.status(), L10n::knowledge(KnowledgeUIKey::export_savedPrefix) +
                                  L10n::knowledge(KnowledgeUIKey::export_pdf) + QStringLiteral("."));
    EXPECT_GT(facts(readAll(dir.filePath("Tall.pdf"))).pages, 1);
    // Like every other export of a draft, readable by its owner only.
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(dir.filePath("Tall.pdf")).permissions() & others, QFile::Permissions());
}

// All of it reaches the page, far past what a page's HTML can be handed
// over whole. The bulk is not laid out: one visible line of twenty million
// characters keeps the engine's layout busy for half a minute on a loaded
// machine, which is the engine's work on such a line, not the scheme's.
TEST(StudioRender, TheSchemeServesATwentyMegabyteDocument) {
    QString html = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
                                  "<h1>A large document</h1><p id=\"p\" hidden>");
    html += QString(20 * 1024 * 1024, u'x');
    html += QStringLiteral("</p></body></html>");
    Shown shown(html);
    ASSERT_TRUE(shown.ready()) << shown.view.message().toStdString();
    bool done = false;
    double length = 0;
    shown.view.page()->runJavaScript(QStringLiteral("document.getElementById('p').textContent.length"),
                                     [&](const QVariant &v) {
                                         length = v.toDouble();
                                         done = true;
                                     });
    ASSERT_TRUE(waitFor([&] { return done; }, 30000));
    EXPECT_EQ(length, 20.0 * 1024 * 1024);
}

TEST(StudioRender, NavigationAwayFromTheDocumentIsRefused) {
    const QString html =
        QStringLiteral("<!doctype html><html><body style=\"margin:0\">"
                       "<a id=\"out\" href=\"https://127.0.0.1:9/\" style=\"display:block;height:100px\">out</a>"
                       "<a id=\"pic\" href=\"tovik-preview:00000000-0000-4000-8000-000000000001\" "
                       "style=\"display:block;height:100px\">pic</a></body></html>");
    Shown shown(html);
    ASSERT_TRUE(shown.ready());
    ASSERT_TRUE(shown.painted());
    const QUrl document = shown.view.page()->url();
    EXPECT_EQ(document.scheme(), QLatin1String(StudioDocumentScheme::scheme));
    const std::tuple<QString, QUrl, int> links[] = {
        {QStringLiteral("out"), QUrl(QStringLiteral("https://127.0.0.1:9/")), 50},
        {QStringLiteral("pic"), QUrl(QStringLiteral("tovik-preview:00000000-0000-4000-8000-000000000001")), 150},
    };
    for (const auto &[target, url, y] : links) {
        // Clicked as a user clicks, with the pointer.
        QWidget *surface = shown.view.webView()->focusProxy();
        ASSERT_NE(surface, nullptr);
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, y));
        ASSERT_TRUE(waitFor([&] { return shown.view.lastRefused() == url; }, 10000))
            << target.toStdString() << ": " << shown.view.lastRefused().toString().toStdString();
        QTest::qWait(200); // nothing follows the refusal: no load starts that would change the address
        EXPECT_EQ(shown.view.page()->url(), document) << target.toStdString();
    }
    shown.view.page()->runJavaScript(QStringLiteral("location.href = 'file:///etc/passwd'; true"), {});
    ASSERT_TRUE(waitFor([&] { return shown.view.lastRefused().scheme() == u"file"; }, 10000));
    QTest::qWait(200); // nothing follows the refusal
    EXPECT_EQ(shown.view.page()->url(), document);
}

TEST(StudioRender, ShareFilesLiveInAPrivateFolderThatGoes) {
    QString folder;
    {
        StudioPreviewModel model;
        Shown shown(QStringLiteral("<!doctype html><p>share me</p>"));
        ASSERT_TRUE(shown.ready());
        model.rendered(&shown.view, shown.view.html(), QStringLiteral("Lake walk"));
        model.setFormat(StudioPreviewModel::Format::html);
        await(model.prepareShare());
        ASSERT_FALSE(model.shareFile().isEmpty()) << model.status().toStdString();
        const QFileInfo file(model.shareFile());
        EXPECT_EQ(file.fileName(), QStringLiteral("Lake walk.html"));
        EXPECT_TRUE(file.absoluteFilePath().startsWith(StudioPreviewModel::shareRoot() + u'/'));
        folder = file.absolutePath();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        QFile read(model.shareFile());
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), shown.view.html().toUtf8());
        // A second share replaces the first folder.
        await(model.prepareShare());
        EXPECT_FALSE(QFileInfo::exists(folder));
        folder = QFileInfo(model.shareFile()).absolutePath();
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A note the engine has nothing to typeset in says it is being prepared, and
// a long line of any script is shown, not given up on at the time limit: the
// web engine laid a line without break opportunities out again for each line
// it wrapped, and a 1.9 MB line of marks and joined emoji took it minutes.
TEST(StudioRender, ALongLineOfAnyScriptIsShownAndTheWaitSaysWhatItIs) {
    const auto repeated = [](const QString &unit, qsizetype size) {
        QString text;
        while (text.size() < size) text += unit;
        return text;
    };
    const QString emoji = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"
                                         "\U0001F44B\U0001F3FD\U0001F1EF\U0001F1F5e\u0301");
    struct Case {
        const char *name;
        QString body;
        bool typeset;
    };
    const Case cases[] = {
        {"emoji sequences and marks, 1.9 MB", repeated(emoji, 1'900'000), false},
        {"combining marks, 400 KB", repeated(QStringLiteral("e\u0301"), 400'000), false},
        {"Arabic without spaces, 400 KB", repeated(QStringLiteral("\u0645\u0631\u062D\u0628\u0627"), 400'000), false},
        {"a formula", QStringLiteral("Euler: $e^{i\\pi} + 1 = 0$"), true},
    };
    for (const Case &c : cases) {
        ContentDraft draft;
        draft.id = uuid(301);
        draft.title = QStringLiteral("One line");
        draft.body = c.body;
        const StudioHTMLExport::Page page =
            await(StudioHTMLExport::render(tessaron::testing::testRenderers(), draft, false));
        EXPECT_EQ(page.typeset, c.typeset) << c.name;
        StudioDocumentView view{MaterialImagePreviewOpener{}};
        view.resize(800, 600);
        view.show();
        view.setDocument(page.html, {}, page.typeset);
        const QString waiting =
            L10n::knowledge(c.typeset ? KnowledgeUIKey::preview_typesetting : KnowledgeUIKey::preview_preparing);
        EXPECT_EQ(view.message(), waiting) << c.name;
        // Ready, or the time limit's sentence.
        (void)waitFor([&] { return view.isReady() || view.message() != waiting; }, 60000);
        EXPECT_TRUE(view.isReady()) << c.name << ": " << view.message().toStdString();
    }
}
