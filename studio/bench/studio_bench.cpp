// The studio's speed goals, each beside a peer with the ratio and the budget:
//   opening the studio with 500 drafts (peer: reading and parsing the same
//       files with QJsonDocument)                                              <= 300 ms
//   one key press in the shown editor of a 1 MB draft with 100 inline pictures,
//       through the key event, the edit, the draft update, layout and paint
//       (peer: the same key into a bare QTextEdit holding the same text)       <= 16 ms
//   key to screen in the studio window holding the largest draft (1.2 MB:
//       60,000 characters, 100 pictures): a real key press through XTest
//       until its letter is on the X server's screen (peer: a bare
//       QPlainTextEdit with the same text, in the same run)                   <= 16 ms
//   the autosave of that draft, off the main thread (peer: one atomic write
//       of the same bytes)                                                     reported
//   HTML export of a 200 KB article with 16 pictures (peer: pandoc, when
//       installed, converting the same Markdown)                               <= 500 ms
//   PDF export of a 30-screen article (800 x 600 CSS pixels a screen), warm,
//       through the off-screen web page the studio prints                      <= 3 s
//   PNG export, warm: the PDF's pages drawn 1080 pixels wide; the longest
//       article the image's length limit allows (about 18 screens)             <= 3 s
#include "platform/web_engine_process.h"
#include "tests/support/ai_client_source.h"
#include "tests/support/key_timing.h"
#include "tests/support/key_to_screen.h"
#include "tests/support/xvfb.h"
#include "core/files.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_draft_store.h"
#include "studio/documents/content_export.h"
#include "studio/render/studio_rendered_pages.h"
#include "studio/render/studio_pdf.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/content_studio_view.h"
#include "markdown_editor/studio_editor_history.h"
#include "markdown_editor/studio_text_editor.h"
#include "markdown_editor/studio_text_view.h"
#include "tests/support/rich_renderers.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPdfDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace tessaron;

namespace {

double median(int runs, const std::function<void()> &work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool report(const char *name, double ours, double peer, double budget) {
    const bool ok = budget <= 0 || ours <= budget;
    std::printf("%-40s ours %9.2f ms   peer %9.2f ms   ratio %6.2f   budget %6.0f ms   %s\n", name, ours, peer,
                peer > 0 ? ours / peer : 0.0, budget, ok ? "ok" : "OVER BUDGET");
    std::fflush(stdout);
    return ok;
}

QString prose(QRandomGenerator &random, int characters) {
    static const QStringList words = {"draft",  "note",  "screenshot", "material", "article", "研究", "笔记",
                                      "design", "graph", "summary",    "question", "answer",  "会议", "报告"};
    QString text;
    while (text.size() < characters) {
        text += words[random.bounded(words.size())];
        text += random.bounded(14) == 0 ? QStringLiteral(".\n\n") : QStringLiteral(" ");
    }
    return text.left(characters);
}

// A PNG of about `bytes` bytes (noise does not compress).
QByteArray picture(QRandomGenerator &random, int bytes) {
    const int side = int(std::sqrt(bytes / 3.0));
    QImage image(side, side, QImage::Format_RGB888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixel(x, y, random.generate() & 0xffffff);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// `pictures` sections, each ending in a picture; a draft holds at most 16
// attachments, so sections beyond that show the earlier ones again.
ContentDraft article(QRandomGenerator &random, int bodyCharacters, int pictures, int pictureBytes) {
    ContentDraft d = ContentDrafts::make(NoteTemplate::wechat, {}, ContentDrafts::now());
    d.title = QStringLiteral("Benchmark article");
    QList<ContentAttachment> attachments;
    QString body;
    for (int i = 0; i < pictures; ++i) {
        if (attachments.size() < ContentDraftStore::maxAttachments)
            attachments.append(ContentAttachment::make(QStringLiteral("Picture %1").arg(i),
                                                       ContentAttachment::Kind::image, picture(random, pictureBytes)));
        body += QStringLiteral("## Part %1\n\n").arg(i) + prose(random, bodyCharacters / std::max(1, pictures)) +
                QStringLiteral("\n\n") + attachments[i % attachments.size()].token() + QStringLiteral("\n\n");
    }
    if (pictures == 0) body = prose(random, bodyCharacters);
    d.body = body;
    if (!attachments.isEmpty()) d.attachments = attachments;
    return d;
}

// Median and 95th percentile of one key press handled and painted, in ms.
template <typename Editor> std::pair<double, double> typeInto(Editor *editor, int keys) {
    editor->setFocus();
    // The whole document laid out first: the view lays out a long text in
    // steps between events, which is not the keystroke's cost.
    QTextDocument *document = editor->document();
    document->documentLayout()->blockBoundingRect(document->lastBlock());
    QCoreApplication::processEvents();
    QTextCursor middle(editor->document());
    middle.setPosition(editor->document()->characterCount() / 2);
    editor->setTextCursor(middle);
    editor->ensureCursorVisible();
    QCoreApplication::processEvents();
    return tessaron::testing::timeKeyPresses(editor, keys);
}

// Waits for a future while the event loop runs (the web page prints on it).
template <typename T> T await(QFuture<T> future) {
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.result();
}

// The printed height of a PDF in CSS pixels (a point is 4/3 of one).
double printedHeight(const QByteArray &pdf) {
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    while (document.status() == QPdfDocument::Status::Loading) QCoreApplication::processEvents();
    double points = 0;
    for (int i = 0; i < document.pageCount(); ++i) points += document.pagePointSize(i).height();
    return points * 4 / 3;
}

// An article of text and pictures about `screens` screens of 600 CSS pixels
// tall at 800 wide, found by printing once and scaling the text.
struct Sized {
    QString html;
    QByteArray pdf;
    double screens = 0;
};
Sized sizedArticle(QRandomGenerator &random, double screens) {
    int characters = int(screens * 1500);
    Sized sized;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ContentDraft draft = article(random, characters, 8, 40'000);
        sized.html =
            ContentExport::html(draft, false, {}, {}, std::nullopt, std::nullopt, DocumentPresentation::article);
        sized.pdf = await(StudioPdf::pdf(sized.html, 800, 600));
        sized.screens = printedHeight(sized.pdf) / 600;
        if (std::abs(sized.screens - screens) < 0.6) break;
        characters = int(characters * screens / std::max(1.0, sized.screens));
    }
    return sized;
}

} // namespace

int main(int argc, char **argv) {
    // Key to screen needs a real X server: a private one when there is none.
    std::unique_ptr<tessaron::testing::VirtualDisplay> display;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        display = std::make_unique<tessaron::testing::VirtualDisplay>(true, QStringLiteral("1600x1000x24"));
        if (display->available()) {
            qputenv("DISPLAY", display->name().toLocal8Bit());
            qputenv("QT_QPA_PLATFORM", "xcb");
            display->endWithProcess();
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    tessaron::platform::decideWebEngineSandbox();
    QApplication app(argc, argv);
    QRandomGenerator random(57);
    QTemporaryDir dir;
    bool ok = true;

    // Opening the studio with 500 drafts.
    const QString folder = dir.filePath(QStringLiteral("content-drafts"));
    {
        ContentDraftStore store(folder);
        for (int i = 0; i < 500; ++i) {
            ContentDraft d = ContentDrafts::make(NoteTemplate::knowledgeCard, {}, ContentDrafts::now());
            d.title = QStringLiteral("Draft %1").arg(i);
            d.body = prose(random, 4000);
            store.saveNow(d);
        }
    }
    const double open = median(5, [&] {
        ContentStudioModel model(folder, nullptr, tessaron::testing::testAIClientSource(),
                                 tessaron::testing::testRenderers());
        QFuture<void> loaded = model.reload();
        while (!loaded.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    });
    const double openPeer = median(5, [&] {
        for (const QString &name : QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile file(folder + u'/' + name);
            file.open(QIODevice::ReadOnly);
            volatile bool object = QJsonDocument::fromJson(file.readAll()).isObject();
            (void)object;
        }
    });
    ok &= report("open the studio with 500 drafts", open, openPeer, 300);

    // The largest draft the store keeps (60,000 characters and 16 pictures
    // of 60 KB, about 1 MB): a key press in the shown studio window (key
    // event, edit, draft update, layout, paint), and its autosave.
    ContentStudioModel model(dir.filePath(QStringLiteral("large")), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    const ContentDraft large = article(random, 55'000, 16, 60'000);
    model.setCurrent(large);
    {
        ContentStudioView view(model, {}, {});
        view.resize(1100, 800);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) return 1;
        StudioNativeTextView *editor = view.editor()->textView();
        const auto [keystroke, keystroke95] = typeInto(editor, 120);
        const bool typed = model.current() && model.current()->body == editor->markdown() &&
                           model.current()->body.size() == large.body.size() + 120;
        QTextEdit bare;
        bare.setPlainText(large.body);
        bare.resize(1100, 800);
        bare.show();
        if (!QTest::qWaitForWindowExposed(&bare)) return 1;
        const auto [bareKey, bareKey95] = typeInto(&bare, 120);
        ok &= report("keystroke in a 1 MB draft", keystroke, bareKey, 16);
        std::printf("%-40s ours %9.2f ms   peer %9.2f ms   (95th percentile)%s\n", "", keystroke95, bareKey95,
                    typed ? "" : "   TEXT CHECK FAILED");
        ok &= typed;
    }
    // The shared editor holding 1 MB of text with 100 inline pictures.
    {
        const ContentDraft long_ = article(random, 1'000'000, 100, 12'000);
        StudioEditorHistory history;
        StudioTextEditor editor({});
        StudioTextEditor::Config config;
        config.text = long_.body;
        config.draftID = long_.id;
        config.media = long_.media();
        config.history = &history;
        QString body = config.text;
        QObject::connect(&editor, &StudioTextEditor::textEdited, [&](const QString &markdown) {
            body = markdown;
            config.text = markdown;
            editor.update(config);
        });
        editor.resize(1100, 800);
        editor.show();
        editor.update(config);
        if (!QTest::qWaitForWindowExposed(&editor)) return 1;
        const auto [keystroke, keystroke95] = typeInto(editor.textView(), 120);
        const bool typed = body == editor.textView()->markdown() && body.size() == long_.body.size() + 120 &&
                           editor.textView()->document()->toRawText().count(QChar::ObjectReplacementCharacter) == 100;
        QTextEdit bare;
        bare.setPlainText(long_.body);
        bare.resize(1100, 800);
        bare.show();
        if (!QTest::qWaitForWindowExposed(&bare)) return 1;
        const auto [bareKey, bareKey95] = typeInto(&bare, 120);
        ok &= report("keystroke, 1 MB text with 100 pictures", keystroke, bareKey, 16);
        std::printf("%-40s ours %9.2f ms   peer %9.2f ms   (95th percentile)%s\n", "", keystroke95, bareKey95,
                    typed ? "" : "   TEXT CHECK FAILED");
        ok &= typed;
    }
    // Key to screen in the studio window with the largest draft, beside a
    // bare plain-text editor holding the same text.
    if (QGuiApplication::platformName() == u"xcb") {
        ContentStudioModel screenModel(dir.filePath(QStringLiteral("screen")), nullptr,
                                       tessaron::testing::testAIClientSource(), tessaron::testing::testRenderers());
        const ContentDraft largest = article(random, 52'000, 100, 50'000);
        screenModel.setCurrent(largest);
        // Two versions of it, the older one to be read.
        if (!await(screenModel.flush()) || !await(screenModel.saveAsNewVersion())) {
            std::printf("key to screen: the draft could not be saved (%s)\n", qPrintable(screenModel.status()));
            return 1;
        }
        // In the studio window as it opens, and with the inspector open after
        // an old version was read as its rendered page.
        tessaron::testing::KeyToScreen ours, withInspector, peer;
        for (bool inspector : {false, true}) {
            ContentStudioView view(screenModel, {}, {});
            view.resize(inspector ? 1400 : 1100, 800);
            view.show();
            if (!QTest::qWaitForWindowExposed(&view)) return 1;
            if (inspector) view.inspectorButton()->setChecked(true);
            if (inspector) {
                // An old version read as its rendered page, then the latest one again.
                screenModel.open(screenModel.currentVersions().first());
                if (!QTest::qWaitFor([&] { return view.renderedView() && view.renderedView()->isReady(); }, 60000))
                    std::printf("key to screen: the old version did not render\n");
                screenModel.open(screenModel.currentVersions().last());
                if (!QTest::qWaitFor([&] { return !screenModel.isViewingOldVersion(); }, 10000)) return 1;
            }
            StudioNativeTextView *editor = view.editor()->textView();
            editor->document()->documentLayout()->blockBoundingRect(editor->document()->lastBlock());
            QTextCursor middle(editor->document());
            middle.setPosition(editor->document()->characterCount() / 2);
            editor->setTextCursor(middle);
            editor->ensureCursorVisible();
            QTest::qWait(300);
            (inspector ? withInspector : ours) = tessaron::testing::keyToScreen(editor, 60);
        }
        {
            QPlainTextEdit bare;
            bare.setPlainText(largest.body);
            bare.resize(1100, 800);
            bare.show();
            if (!QTest::qWaitForWindowExposed(&bare)) return 1;
            QTextCursor middle(bare.document());
            middle.setPosition(bare.document()->characterCount() / 2);
            bare.setTextCursor(middle);
            bare.ensureCursorVisible();
            QTest::qWait(300);
            peer = tessaron::testing::keyToScreen(&bare, 60);
        }
        const qint64 bytes = ContentDrafts::encode(largest).size();
        ok &= report("key to screen, 1.2 MB draft, 100 pictures", ours.median, peer.median, 16);
        std::printf("%-40s ours %9.2f ms   peer %9.2f ms   (90th percentile; draft %.1f MB)\n", "", ours.p90, peer.p90,
                    double(bytes) / 1e6);
        ok &= report("  inspector open, old version read", withInspector.median, peer.median, 16);
        std::printf("%-40s ours %9.2f ms   peer %9.2f ms   (90th percentile)\n", "", withInspector.p90, peer.p90);
        if (ours.missed || withInspector.missed || peer.missed) std::printf("key to screen: SOME KEYS NEVER SHOWED\n");
        ok &= ours.missed == 0 && withInspector.missed == 0 && peer.missed == 0;
    } else {
        std::printf("key to screen: not measured (no X server)\n");
    }

    const QByteArray stored = ContentDrafts::encode(large);
    ContentDraftStore store(dir.filePath(QStringLiteral("autosave")));
    ContentDraft saved = large;
    const double autosave = median(5, [&] { saved = store.saveNow(saved); });
    const double writePeer =
        median(5, [&] { core::writeFileAtomically(dir.filePath(QStringLiteral("peer.json")), stored); });
    report("autosave of a 1 MB draft (off the GUI)", autosave, writePeer, 0);

    // HTML export of a 200 KB article with 16 pictures.
    const ContentDraft big = article(random, 200'000, 16, 60'000);
    QString html;
    const double exportTime = median(5, [&] {
        html = ContentExport::html(big, true, {}, {}, std::nullopt, std::nullopt, DocumentPresentation::article);
    });
    double pandoc = 0;
    const QString pandocPath = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
    if (!pandocPath.isEmpty()) {
        const QString markdownPath = dir.filePath(QStringLiteral("article.md"));
        core::writeFileAtomically(markdownPath, ContentExport::markdown(big, true).toUtf8());
        pandoc = median(3, [&] {
            QProcess::execute(pandocPath, {QStringLiteral("-s"), QStringLiteral("--metadata=title:x"), markdownPath,
                                           QStringLiteral("-o"), dir.filePath(QStringLiteral("article.html"))});
        });
    }
    ok &= report("HTML export, 200 KB with 16 pictures", exportTime, pandoc, 500);

    // PDF and PNG export, warm: the article is printed once while it is sized.
    try {
        const Sized thirty = sizedArticle(random, 30);
        const double pdfTime = median(3, [&] { await(StudioPdf::pdf(thirty.html, 800, 600)); });
        std::printf("PDF export: %.1f screens, %lld KB\n", thirty.screens,
                    static_cast<long long>(thirty.pdf.size() / 1024));
        ok &= report("PDF export, 30-screen article (warm)", pdfTime, 0, 3000);
        const Sized longest = sizedArticle(random, 17.5);
        const double pngTime = median(3, [&] {
            const QByteArray pdf = await(StudioPdf::pdf(longest.html, 800, 600));
            StudioPdf::longImagePNG(pdf);
        });
        std::printf("PNG export: %.1f screens, %d px wide\n", longest.screens, StudioPdf::pngWidth);
        ok &= report("PNG export, longest article (warm)", pngTime, 0, 3000);
    } catch (const std::exception &error) {
        std::printf("PDF and PNG export: not measured (%s)\n", error.what());
        ok = false;
    }
    return ok ? 0 : 1;
}
