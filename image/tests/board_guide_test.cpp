// Step-guide exports: the Markdown and HTML bytes, their escapes and the
// content security policy, the failures, and a knowledge export that reuses
// its note while the guide is unchanged.

#include "image/board/collage_kinds.h"
#include "image/board/step_guide_export.h"
#include "image/editor/image_editor_model.h"
#include "knowledge/notes/vault_writer.h"

#include <gtest/gtest.h>

#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tessaron;

namespace {

struct Guide {
    ImageDocument doc;
    QHash<QUuid, QImage> images;
    explicit Guide(int steps) {
        std::vector<ImagePiece> pieces;
        for (int i = 0; i < steps; ++i) {
            pieces.push_back(makeImagePiece(QSizeF(40, 30), QString()));
            QImage image(40, 30, QImage::Format_ARGB32);
            image.fill(QColor::fromHsv(90 * i, 200, 200));
            images.insert(pieces.back().id, image);
        }
        doc = ImageDocument::make(pieces, QStringLiteral("Setup #1\nfast"));
        CollageKinds::applyModeDefaults(doc, CollageMode::steps);
    }
};

} // namespace

TEST(StepGuideExport, MarkdownHtmlAndEscapes) {
    EXPECT_EQ(StepGuideExport::headingEscaped(QStringLiteral("a#b\n<c>")), QStringLiteral("ab &lt;c&gt;"));
    EXPECT_EQ(StepGuideExport::htmlEscaped(QStringLiteral("&amp; <\"'>")),
              QStringLiteral("&amp;amp; &lt;&quot;&#39;&gt;"));

    Guide g(2);
    g.doc.pieces[0].stepTitle = QStringLiteral("  Open  ");
    g.doc.pieces[0].caption = QStringLiteral("Press <Enter>\nthen wait");
    g.doc.pieces[1].stepTitle = QStringLiteral("   ");
    const StepGuideExport e = StepGuideExport::build(g.doc, g.images);
    const QString first = VaultWriter::imageFilename(g.doc.pieces[0].id);
    const QString second = VaultWriter::imageFilename(g.doc.pieces[1].id);
    EXPECT_EQ(e.markdown, QStringLiteral("# Setup 1 fast\n\n## Step 1 · Open\n\n![](") + first +
                              QStringLiteral(")\n\nPress <Enter>\nthen wait\n\n## Step 2\n\n![](") + second +
                              QStringLiteral(")\n\n\n\n"));
    ASSERT_EQ(e.images.size(), 2);
    EXPECT_TRUE(e.images.value(g.doc.pieces[0].id).startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(e.images.value(g.doc.pieces[1].id)).size(), QSize(40, 30));

    const QString csp = QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                                       "img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action "
                                       "'none'\"><title>Setup #1\nfast</title>\n<style>");
    EXPECT_TRUE(e.html.startsWith(QStringLiteral("<!doctype html><html lang=\"")));
    EXPECT_TRUE(e.html.contains(csp));
    EXPECT_TRUE(e.html.contains(QStringLiteral("section{display:block;margin-bottom:40px;break-inside:avoid}")));
    EXPECT_TRUE(e.html.contains(QStringLiteral("<h1>Setup #1\nfast</h1><section><img alt=\"\" "
                                               "src=\"data:image/png;base64,") +
                                QString::fromLatin1(e.images.value(g.doc.pieces[0].id).toBase64()) +
                                QStringLiteral("\"><div><h2><span style=\"color:#D9363E\">Step 1</span> · "
                                               "Open</h2><p>Press &lt;Enter&gt;<br>then wait</p></div></section>")));
    EXPECT_TRUE(e.html.endsWith(QStringLiteral("<p></p></div></section></main></body></html>")));
    // Nothing outside the page: no other URL scheme than data.
    EXPECT_FALSE(e.html.contains(QStringLiteral("http://")));
    EXPECT_FALSE(e.html.contains(QStringLiteral("src=\"http")));

    g.doc.stepLayout = StepGuideLayout::compact;
    EXPECT_TRUE(StepGuideExport::build(g.doc, g.images)
                    .html.contains(QStringLiteral("section{display:grid;grid-template-columns:minmax(0,0.65fr) "
                                                  "minmax(0,1.35fr);gap:28px;align-items:start;margin-bottom:24px;")));

    // Failures: a step without its image; an invalid document.
    QHash<QUuid, QImage> partial = g.images;
    partial.remove(g.doc.pieces[1].id);
    try {
        StepGuideExport::build(g.doc, partial);
        ADD_FAILURE();
    } catch (const ImageEditingError &error) {
        EXPECT_EQ(error.kind(), ImageEditingError::missing);
    }
    g.doc.title = QString(201, QLatin1Char('x'));
    EXPECT_THROW(StepGuideExport::build(g.doc, g.images), ImageEditingError);
}

TEST(StepGuideExport, KnowledgeReusesTheRecordOfAnUnchangedGuide) {
    Guide g(2);
    ImageEditorModel model(g.doc, g.images, false);
    std::vector<KnowledgeDocumentImport> sent;
    model.importGuide = [&sent](const KnowledgeDocumentImport &record) {
        sent.push_back(record);
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    };
    auto exportOnce = [&] {
        model.exportGuide(true);
        EXPECT_TRUE(model.busy());
        QSignalSpy idle(&model, &ImageEditorModel::busyChanged);
        while (model.busy()) ASSERT_TRUE(idle.wait(5000));
    };
    exportOnce();
    exportOnce();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, sent[1].id);
    EXPECT_EQ(sent[0].markdown, sent[1].markdown);
    model.setStepLayout(StepGuideLayout::side);
    exportOnce();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[2].id, sent[0].id);
    EXPECT_FALSE(model.status().isEmpty());

    // The HTML page goes to the chosen file; a cancelled choice writes nothing.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tessaron-Guide.html"));
    model.chooseGuideDestination = [path](std::function<void(const QString &)> chosen) { chosen(path); };
    model.exportGuide(false);
    QSignalSpy idle(&model, &ImageEditorModel::busyChanged);
    while (model.busy()) ASSERT_TRUE(idle.wait(5000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<!doctype html>"));
    EXPECT_EQ(sent.size(), 3u);
}

TEST(StepGuideExport, RecognisedTextJoinsTheCaptionOnce) {
    Guide g(2);
    g.doc.pieces[0].caption = QStringLiteral("Before");
    ImageEditorModel model(g.doc, g.images, false);
    QString answer = QStringLiteral("Recognised");
    model.recognizeGuideText = [&answer](const QImage &image) {
        EXPECT_EQ(image.size(), QSize(40, 30));
        QPromise<QString> done;
        done.start();
        done.addResult(answer);
        done.finish();
        return done.future();
    };
    auto scan = [&] {
        model.scanGuideText();
        QSignalSpy idle(&model, &ImageEditorModel::busyChanged);
        while (model.busy()) ASSERT_TRUE(idle.wait(5000));
    };
    model.select(g.doc.pieces[0].id);
    scan();
    EXPECT_EQ(model.document().pieces[0].caption, QStringLiteral("Before\nRecognised"));
    EXPECT_EQ(model.history().past.size(), 1u);
    answer = QStringLiteral("  ");
    scan();
    EXPECT_EQ(model.document().pieces[0].caption, QStringLiteral("Before\nRecognised"));
    EXPECT_FALSE(model.status().isEmpty());
    EXPECT_EQ(model.history().past.size(), 1u);
}
