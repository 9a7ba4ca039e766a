// Step guides: the Markdown and HTML bytes, their escapes and the content
// security policy, a knowledge export that reuses its note while the guide is
// unchanged, recognised captions, and the AI session's request, strict reply
// checks and applying.

#include "image/image_editor/image_editor_selection.h"
#include "image/tests/test_projects.h"
#include "image/image_editor/image_editor_export.h"
#include "image/board/collage_kinds.h"
#include "image/board/step_guide_export.h"
#include "image/board/step_guide_session.h"
#include "image/image_editor/image_editor_model.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/notes/vault_writer.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include "tests/support/test_ocr.h"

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
    // The second step has no caption: no paragraph, rather than an empty one.
    EXPECT_TRUE(e.html.endsWith(QStringLiteral("Step 2</span></h2></div></section></main></body></html>")));
    EXPECT_FALSE(e.html.contains(QStringLiteral("<p></p>")));
    g.doc.pieces[1].caption = QStringLiteral(" \n ");
    EXPECT_FALSE(StepGuideExport::build(g.doc, g.images).html.contains(QStringLiteral("<p> <br> </p>")));
    g.doc.pieces[1].caption.clear();
    // Nothing outside the page: no other URL scheme than data.
    // The page names the faces the application ships, not another platform's.
    EXPECT_TRUE(e.html.contains(QStringLiteral("font:17px/1.7 'Noto Sans CJK SC'")));
    EXPECT_FALSE(e.html.contains(QStringLiteral("apple")));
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

// The workspace comes forward only once the note was written; with no way
// to the knowledge folder the export says so and shows nothing.
TEST(StepGuideExport, TheWorkspaceShowsOnlyASavedGuide) {
    struct Case {
        const char *name;
        bool importer;
        bool fails;
    } cases[] = {{"saved", true, false}, {"refused", true, true}, {"no importer", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Guide g(2);
        ImageEditorModel model(g.doc, g.images, false, nullptr, tessaron::testing::testProjects(),
                               tessaron::testing::testOcr());
        int shown = 0;
        model.exporter().showWorkspace = [&shown] { ++shown; };
        if (c.importer)
            model.exporter().importGuide = [fails = c.fails](const KnowledgeDocumentImport &) {
                if (fails)
                    return QtFuture::makeExceptionalFuture<void>(
                        std::make_exception_ptr(VaultError(VaultError::unsafePath)));
                QPromise<void> done;
                done.start();
                done.finish();
                return done.future();
            };
        QSignalSpy idle(&model, &ImageEditorModel::busyChanged);
        model.exporter().exportGuide(true);
        while (model.busy()) ASSERT_TRUE(idle.wait(5000));
        const bool saved = c.importer && !c.fails;
        EXPECT_EQ(shown, saved ? 1 : 0);
        if (saved)
            EXPECT_EQ(model.status(), L10n::image(ImageUIKey::guide_saved));
        else
            EXPECT_EQ(model.status(),
                      L10n::describe(VaultError(c.importer ? VaultError::unsafePath : VaultError::unavailable)));
    }
}

TEST(StepGuideExport, KnowledgeReusesTheRecordOfAnUnchangedGuide) {
    Guide g(2);
    ImageEditorModel model(g.doc, g.images, false, nullptr, tessaron::testing::testProjects(),
                           tessaron::testing::testOcr());
    std::vector<KnowledgeDocumentImport> sent;
    model.exporter().importGuide = [&sent](const KnowledgeDocumentImport &record) {
        sent.push_back(record);
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    };
    auto exportOnce = [&] {
        QSignalSpy idle(&model, &ImageEditorModel::busyChanged);
        model.exporter().exportGuide(true);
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
    model.exporter().chooseGuideDestination = [path](std::function<void(const QString &)> chosen) { chosen(path); };
    model.exporter().exportGuide(false);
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
    ImageEditorModel model(g.doc, g.images, false, nullptr, tessaron::testing::testProjects(),
                           tessaron::testing::testOcr());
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
        model.recognizeStepText();
        QSignalSpy idle(&model, &ImageEditorModel::busyChanged);
        while (model.busy()) ASSERT_TRUE(idle.wait(5000));
    };
    model.selection().select(g.doc.pieces[0].id);
    scan();
    EXPECT_EQ(model.document().pieces[0].caption, QStringLiteral("Before\nRecognised"));
    EXPECT_EQ(model.history().past.size(), 1u);
    answer = QStringLiteral("  ");
    scan();
    EXPECT_EQ(model.document().pieces[0].caption, QStringLiteral("Before\nRecognised"));
    EXPECT_FALSE(model.status().isEmpty());
    EXPECT_EQ(model.history().past.size(), 1u);
}

namespace {

QString reply(const std::vector<std::tuple<QUuid, QString, QString>> &items) {
    QJsonArray list;
    for (const auto &[id, title, caption] : items)
        list.append(QJsonObject{{"id", id.toString(QUuid::WithoutBraces)}, {"title", title}, {"caption", caption}});
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

} // namespace

TEST(StepGuideSession, ReplyValidation) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const std::vector<QUuid> ids = {a, b};
    const QString good = reply({{b, "Second", "Do two"}, {a, "", "Do one"}});
    // Reordered into piece order; an empty title passes; a fence with a language tag is dropped.
    const auto parsed = StepGuideSession::parseSuggestions(good, ids);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0], (StepGuideSuggestion{a, "", "Do one"}));
    EXPECT_EQ(StepGuideSession::parseSuggestions("  ```json\n" + good + "\n```  ", ids), parsed);
    struct Case {
        const char *what;
        QString text;
    };
    const Case rejected[] = {
        {"fence without a line break", "```" + good + "```"},
        {"one fewer", reply({{a, "t", "c"}})},
        {"duplicate id", reply({{a, "t", "c"}, {a, "t", "c"}})},
        {"unknown id", reply({{a, "t", "c"}, {QUuid::createUuid(), "t", "c"}})},
        {"title of 201", reply({{a, QString(201, 'x'), "c"}, {b, "t", "c"}})},
        {"title with a line break", reply({{a, "one\ntwo", "c"}, {b, "t", "c"}})},
        {"title with a line separator", reply({{a, QString("one") + QChar(0x2028) + "two", "c"}, {b, "t", "c"}})},
        {"caption of 2001", reply({{a, "t", QString(2001, 'x')}, {b, "t", "c"}})},
        {"blank caption", reply({{a, "t", " \n "}, {b, "t", "c"}})},
        {"not an array", "{\"id\":\"x\"}"},
        {"oversize", "[" + QString(160'001, ' ') + "]"},
        {"missing key", "[{\"id\":\"" + a.toString(QUuid::WithoutBraces) + "\",\"caption\":\"c\"}]"},
    };
    for (const Case &c : rejected) {
        try {
            StepGuideSession::parseSuggestions(c.text, ids);
            ADD_FAILURE() << c.what;
        } catch (const AIError &error) {
            EXPECT_EQ(error.code(), AIError::badResponse) << c.what;
        }
    }
    EXPECT_EQ(
        StepGuideSession::parseSuggestions(reply({{a, QString(200, 'x'), QString(2000, 'y')}, {b, "t", "c"}}), ids)[0]
            .title.size(),
        200);
    EXPECT_TRUE(StepGuideSession::parseSuggestions("[]", {}).empty());
    EXPECT_TRUE(
        StepGuideSession::systemText().endsWith(" for empty material. Never claim to have saved or shared anything."));
}

TEST(StepGuideSession, RunSendsTextOnlyAndAppliesOnce) {
    Guide g(2);
    g.doc.pieces[0].caption = QStringLiteral("Old");
    ImageEditorModel editor(g.doc, g.images, false, nullptr, tessaron::testing::testProjects(),
                            tessaron::testing::testOcr());
    auto session = std::make_shared<StepGuideSession>(editor.document(), editor.images(), AIClientSnapshot{},
                                                      tessaron::testing::testOcr());
    QString sentUser, sentSystem;
    session->recognize = [](const QImage &image) {
        return image.pixelColor(0, 0).hue() == 0 ? QStringLiteral("Settings") : QString();
    };
    const QUuid a = g.doc.pieces[0].id, b = g.doc.pieces[1].id;
    std::atomic<bool> hold = false;
    session->complete = [&](const AIClientSnapshot &, const QString &system, const QString &user,
                            const std::function<bool()> &cancelled) {
        tessaron::testing::blockUntil([&] { return !hold || cancelled(); }); // a slow service, until cancelled
        sentSystem = system;
        sentUser = user;
        return reply({{a, "Open settings", "Click Settings."}, {b, "Save", "Press Save."}});
    };
    session->setInstructions(QString(2001, 'x'));
    session->generate();
    EXPECT_FALSE(session->busy()); // over 2000 characters: no run
    session->setInstructions(QString(2000, 'x'));
    session->setInstructions(QStringLiteral("Short, in English"));
    QSignalSpy changed(session.get(), &StepGuideSession::changed);
    session->generate();
    while (session->busy()) ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(session->message(), QString());
    ASSERT_EQ(session->suggestions().size(), 2u);
    const QJsonObject user = QJsonDocument::fromJson(sentUser.toUtf8()).object();
    EXPECT_EQ(user.value("requirements").toString(), QStringLiteral("Short, in English"));
    const QJsonArray refs = user.value("references").toArray();
    ASSERT_EQ(refs.size(), 2);
    EXPECT_EQ(refs[0].toObject().value("ocr").toString(), QStringLiteral("Settings"));
    EXPECT_EQ(refs[0].toObject().value("description").toString(), QStringLiteral("Old"));
    EXPECT_EQ(refs[1].toObject().value("ocr").toString(), QString());
    EXPECT_EQ(refs[0].toObject().value("id").toString(), a.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(sentUser.startsWith(QStringLiteral("{\"references\":[{\"description\":")));
    EXPECT_TRUE(sentSystem.contains(QStringLiteral("Images have NOT been provided.")));

    // One apply, one undo step; an edit in between refuses the next apply.
    session->apply(editor, {session->suggestions()[0]});
    EXPECT_EQ(editor.document().pieces[0].caption, QStringLiteral("Click Settings."));
    EXPECT_EQ(editor.document().pieces[0].stepTitle, QStringLiteral("Open settings"));
    EXPECT_EQ(editor.history().past.size(), 1u);
    editor.setStepLayout(StepGuideLayout::compact);
    session->apply(editor, {session->suggestions()[1]});
    EXPECT_EQ(editor.document().pieces[1].caption, QString());
    EXPECT_EQ(session->message(), L10n::image(ImageUIKey::guide_changed));

    // A cancelled run leaves no message and keeps the previous suggestions.
    hold = true;
    session->generate();
    EXPECT_TRUE(session->busy());
    session->cancel();
    EXPECT_FALSE(session->busy());
    // The cancelled run has ended and what it sent back has been handled.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(session->suggestions().size(), 2u);
    EXPECT_EQ(session->message(), L10n::image(ImageUIKey::guide_scan));
}
