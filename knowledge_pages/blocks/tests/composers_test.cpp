// The diagram and formula sheets and the pictures of formulas, on the private
// X server; then both inserted into a note in the note editor and shown in its
// preview. Screenshots are saved beside the test.
#include "ai/ai_client.h"
#include "tests/support/ai_client_source.h"
#include "tests/support/rich_renderers.h"
#include "ai/ai_errors.h"
#include "ai/tests/loopback_http_server.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "knowledge_pages/blocks/diagram_composer.h"
#include "knowledge_pages/blocks/diagram_appearance.h"
#include "knowledge_pages/blocks/diagram_style_picker.h"
#include "knowledge_pages/blocks/formula_composer.h"
#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "knowledge_pages/note_editor/note_preview_blocks.h"

#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "markdown_editor/studio_text_view.h"
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include "tests/support/wait.h"

using namespace tessaron;

namespace {

template <typename F> bool eventually(F condition, int ms = 60'000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

const QString resources = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron");

bool onScreen() {
    return QGuiApplication::platformName() == QStringLiteral("xcb") &&
           QFile::exists(resources + QStringLiteral("/Mermaid/mermaid.min.js")) &&
           QFile::exists(resources + QStringLiteral("/Math/katex.min.js"));
}

// Share of pixels that differ clearly from the top-left pixel.
double inked(const QImage &image) {
    const QRgb background = image.pixel(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - qGray(background)) > 60) ++count;
    return double(count) / std::max(1, image.width() * image.height());
}

void screenshot(const QString &name) {
    QProcess::execute(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | "
                                                            "pnmtopng > '%1'")
                                                 .arg(QDir::currentPath() + u'/' + name)});
}

} // namespace

TEST(FormulaPictures, OneBatchGivesEachFormulaItsOwnPicture) {
    if (!onScreen()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    tessaron::testing::TestRenderers own;
    MathImageRenderer &renderer = own.mathImages;
    QList<MathContent::Expression> formulas;
    for (const auto &[source, display] : std::vector<std::pair<QString, bool>>{
             {"\\int_0^1 x^2\\,dx = \\frac{1}{3}", true}, {"a^2+b^2=c^2", false}, {"\\sum_{k=1}^{n} k", true}}) {
        MathContent::Expression e;
        e.source = source;
        e.display = display;
        formulas << e;
    }
    MathContent::Expression broken;
    broken.source = "\\frac{";
    broken.display = true;
    formulas << broken;
    auto done = renderer.render(formulas, false);
    ASSERT_TRUE(eventually([&] { return done.isFinished(); }));
    for (qsizetype i = 0; i < 3; ++i) {
        const auto picture = renderer.image(formulas[i].key(), false);
        ASSERT_TRUE(picture) << formulas[i].source.toStdString();
        const QSizeF size = picture->deviceIndependentSize();
        EXPECT_GT(size.width(), 20);
        EXPECT_LT(size.width(), 600);
        EXPECT_GT(size.height(), 10);
        EXPECT_LT(size.height(), 200);
        EXPECT_GT(inked(*picture), 0.01) << "the formula is drawn";
    }
    // The baseline of "a^2+b^2=c^2" lies in the lower part of its picture, above the padding below.
    const auto inline_ = renderer.image(formulas[1].key(), false);
    bool known = false;
    const double baseline = inline_->text(QLatin1String(MathImageRenderer::baselineKey)).toDouble(&known);
    ASSERT_TRUE(known);
    EXPECT_GT(baseline, inline_->deviceIndependentSize().height() * 0.5);
    EXPECT_LT(baseline, inline_->deviceIndependentSize().height());
    EXPECT_FALSE(renderer.image(broken.key(), false));
    EXPECT_TRUE(renderer.failed(broken.key(), false));
    // Asking again renders nothing new.
    EXPECT_TRUE(renderer.render(formulas, false).isFinished());
}

TEST(Composers, EveryTemplateRendersInTheRealRenderer) {
    if (!onScreen()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    MermaidRenderer renderer;
    for (MermaidTemplate t : MermaidTemplates::allCases()) {
        auto rendering = renderer.render(MermaidTemplates::source(t), false);
        ASSERT_TRUE(eventually([&] { return rendering.isFinished(); })) << rawValue(t).toStdString();
        try {
            const MermaidImage image = rendering.result();
            EXPECT_GT(image.size.width(), 20) << rawValue(t).toStdString();
            EXPECT_GT(inked(MermaidRenderer::image(image)), 0.005) << rawValue(t).toStdString();
        } catch (const std::exception &e) {
            ADD_FAILURE() << rawValue(t).toStdString() << ": " << L10n::describe(e).toStdString();
        }
    }
}

TEST(Composers, DiagramSheetStartsFromTheSeedAndInsertsAFencedBlock) {
    if (!onScreen()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    QStringList inserted;
    int closes = 0;
    auto insert = [&](const QString &markdown) { inserted << markdown; };
    auto close = [&] { ++closes; };

    DiagramComposer fresh(QString(), insert, close, tessaron::testing::testAIClientSource(),
                          tessaron::testing::testRenderers().diagrams);
    EXPECT_FALSE(fresh.replacing());
    EXPECT_FALSE(fresh.sourceMode());
    EXPECT_EQ(fresh.insertButton()->text(), L10n::knowledge(KnowledgeUIKey::diagram_insert));
    EXPECT_EQ(fresh.model().source(), MermaidTemplates::source(MermaidTemplate::flow));
    EXPECT_FALSE(fresh.generateButton()->isEnabled()) << "nothing described yet";
    fresh.requirementEditor()->setPlainText(QStringLiteral(" \n "));
    EXPECT_FALSE(fresh.generateButton()->isEnabled()) << "blanks describe nothing";
    fresh.show();
    ASSERT_TRUE(eventually([&] { return fresh.model().canInsert(); })) << fresh.model().error().toStdString();
    EXPECT_TRUE(fresh.insertButton()->isEnabled());
    // Untouched samples change without a question; a style in between is no edit.
    fresh.chooseTemplate(MermaidTemplate::mindmap);
    EXPECT_FALSE(fresh.pendingTemplate());
    EXPECT_TRUE(fresh.layoutPicker()->isVisible()) << "mind maps offer a layout";
    QTest::mouseClick(fresh.stylePicker()->findChild<QAbstractButton *>("diagram.style.pastel"), Qt::LeftButton);
    EXPECT_TRUE(fresh.model().source().startsWith(DiagramAppearance::prefix + "pastel balanced\nmindmap"));
    fresh.setZoom(3);
    fresh.chooseTemplate(MermaidTemplate::pie);
    EXPECT_FALSE(fresh.pendingTemplate());
    EXPECT_EQ(fresh.zoom(), 1);
    EXPECT_FALSE(fresh.layoutPicker()->isVisible());
    EXPECT_EQ(fresh.model().source(),
              DiagramAppearance::prefix + "pastel balanced\n" + MermaidTemplates::source(MermaidTemplate::pie));
    EXPECT_FALSE(fresh.insertButton()->isEnabled()) << "the preview no longer shows the source";
    ASSERT_TRUE(eventually([&] { return fresh.insertButton()->isEnabled(); })) << fresh.model().error().toStdString();
    QTest::keyClick(&fresh, Qt::Key_Escape);
    EXPECT_EQ(closes, 1) << "Escape asks the host to close";
    EXPECT_TRUE(fresh.isVisible()) << "the composer never closes itself";

    DiagramComposer seeded("Before\n```mermaid\npie title Pets\n  \"Dogs\" : 3\n  \"Cats\" : 2\n```\nafter", insert,
                           close, tessaron::testing::testAIClientSource(), tessaron::testing::testRenderers().diagrams);
    EXPECT_TRUE(seeded.replacing());
    EXPECT_EQ(seeded.insertButton()->text(), L10n::knowledge(KnowledgeUIKey::diagram_replaceSelection));
    EXPECT_TRUE(seeded.sourceMode());
    EXPECT_TRUE(seeded.model().refineCurrent());
    seeded.show();
    ASSERT_TRUE(eventually([&] { return seeded.model().canInsert(); })) << seeded.model().error().toStdString();
    // The seeded diagram is the user's own: a template asks first; cancelling keeps it.
    seeded.chooseTemplate(MermaidTemplate::relation);
    ASSERT_TRUE(seeded.confirmation());
    EXPECT_EQ(seeded.pendingTemplate(), MermaidTemplate::relation);
    seeded.confirmation()->reject();
    EXPECT_FALSE(seeded.pendingTemplate());
    EXPECT_TRUE(seeded.model().source().startsWith("pie title Pets"));
    seeded.chooseTemplate(MermaidTemplate::relation);
    ASSERT_TRUE(seeded.confirmation());
    seeded.confirmation()->findChild<QPushButton *>("diagram.replace")->click();
    EXPECT_EQ(seeded.model().source(), MermaidTemplates::source(MermaidTemplate::relation));
    ASSERT_TRUE(eventually([&] { return seeded.insertButton()->isEnabled(); })) << seeded.model().error().toStdString();
    screenshot("diagram-composer.png");
    QTest::mouseClick(seeded.insertButton(), Qt::LeftButton);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0], "\n\n```mermaid\n" + MermaidTemplates::source(MermaidTemplate::relation) + "\n```\n\n");
    EXPECT_TRUE(seeded.isVisible()) << "the host decides what follows an insertion";

    // Typing makes the preview stale until it is drawn again; a broken source stays out.
    seeded.sourceEditor()->setFocus();
    QTest::keyClicks(seeded.sourceEditor(), QStringLiteral(" ((("));
    EXPECT_FALSE(seeded.insertButton()->isEnabled());
    ASSERT_TRUE(eventually([&] { return !seeded.model().rendering(); }));
    EXPECT_FALSE(seeded.model().error().isEmpty());
    EXPECT_FALSE(seeded.insertButton()->isEnabled());
    EXPECT_EQ(seeded.findChild<QLabel *>("diagram.error")->text(), seeded.model().error());
}

TEST(Composers, DiagramSheetWritesADiagramFromADescriptionWithAI) {
    if (!onScreen()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    using K = KnowledgeUIKey;
    // The fake provider answers the next reply of the queue; with none queued it
    // holds the request until the client gives up on it.
    QStringList replies;
    std::mutex lock;
    std::atomic<bool> abandoned{false};
    tessaron::testing::LoopbackHTTPServer server(
        [&](const tessaron::testing::HTTPRequestRecord &, tessaron::testing::HTTPConnection &c) {
            QString reply;
            {
                std::lock_guard guard(lock);
                reply = replies.isEmpty() ? QString() : replies.takeFirst();
            }
            if (reply.isEmpty()) {
                c.hang();
                abandoned = true;
                return;
            }
            const QJsonObject out{
                {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", reply}}},
                                                   {"finish_reason", "stop"}}}}};
            tessaron::testing::replyJSON(c, QJsonDocument(out).toJson(QJsonDocument::Compact));
        });
    const QString base = QString::fromLatin1(server.baseURL());
    DiagramDraftModel::Services services;
    services.client = [base] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::openai;
        s.remote = RemoteAIConfiguration{AIProviderKind::openai, base, "fake-model", "key"};
        s.model = "fake-model";
        return s;
    };
    auto lastRequest = [&] {
        const QJsonObject body = QJsonDocument::fromJson(server.requests().last().body).object();
        const QJsonArray messages = body["messages"].toArray();
        return std::pair{messages.first().toObject()["content"].toString(),
                         QJsonDocument::fromJson(messages.last().toObject()["content"].toString().toUtf8()).object()};
    };

    // Selected text describes the diagram.
    DiagramComposer sheet(
        QStringLiteral("Ideas are captured, then become notes"), [](const QString &) {}, [] {},
        tessaron::testing::testAIClientSource(), tessaron::testing::testRenderers().diagrams, nullptr, services);
    DiagramDraftModel &model = sheet.model();
    EXPECT_FALSE(sheet.sourceMode());
    EXPECT_EQ(sheet.requirementEditor()->toPlainText(), "Ideas are captured, then become notes");
    sheet.show();
    ASSERT_TRUE(eventually([&] { return model.canInsert(); })) << model.error().toStdString();
    EXPECT_TRUE(model.service().endsWith(QStringLiteral(" · fake-model"))) << model.service().toStdString();
    EXPECT_EQ(sheet.findChild<QLabel *>("diagram.service")->text(), model.service());

    replies << QStringLiteral("Here it is:\n```mermaid\nflowchart LR\n  A[\"Idea\"] --> B[\"Note\"]\n```\n");
    auto *type = sheet.findChild<QComboBox *>("diagram.type");
    type->setCurrentIndex(1);
    emit type->activated(1);
    EXPECT_EQ(model.kind(), MermaidTemplate::flow);
    QTest::mouseClick(sheet.generateButton(), Qt::LeftButton);
    EXPECT_TRUE(model.generating());
    EXPECT_FALSE(sheet.insertButton()->isEnabled()) << "nothing goes in while the AI writes";
    EXPECT_FALSE(sheet.requirementEditor()->isEnabled());
    ASSERT_TRUE(eventually([&] { return !model.generating(); }));
    EXPECT_EQ(model.error(), QString());
    EXPECT_EQ(model.source(), "flowchart LR\n  A[\"Idea\"] --> B[\"Note\"]");
    EXPECT_EQ(sheet.sourceEditor()->toPlainText(), model.source());
    EXPECT_TRUE(sheet.insertButton()->isEnabled()) << "the preview shows the written diagram";
    screenshot("diagram-composer-ai.png");
    auto [system, payload] = lastRequest();
    EXPECT_TRUE(system.startsWith(QStringLiteral("你为 Tessaron 知识笔记生成 Mermaid 图表。")));
    EXPECT_TRUE(system.endsWith(L10n::languageID() + u'.'));
    EXPECT_EQ(payload, (QJsonObject{{"requirement", "Ideas are captured, then become notes"},
                                    {"diagram_type", "流程图"},
                                    {"current_diagram", ""}}));

    // An answer that is not one diagram changes nothing.
    const QString before = model.source();
    replies << QStringLiteral("I cannot draw this: the material has no steps.");
    model.generate();
    ASSERT_TRUE(eventually([&] { return !model.generating(); }));
    EXPECT_EQ(model.error(), L10n::knowledge(K::diagram_invalidResponse));
    EXPECT_EQ(sheet.findChild<QLabel *>("diagram.error")->text(), model.error());
    EXPECT_EQ(model.source(), before);

    // Closing the window during a generation stops it: the request is given up.
    const qsizetype asked = server.requests().size();
    model.generate();
    ASSERT_TRUE(eventually([&] { return server.requests().size() > asked; }, 10000));
    sheet.hide();
    EXPECT_FALSE(model.generating());
    EXPECT_FALSE(model.previewRunning());
    EXPECT_TRUE(eventually([&] { return abandoned.load(); }, 10000)) << "the request goes on after closing";
    EXPECT_FALSE(model.generating());
    EXPECT_EQ(model.source(), before);
}

TEST(Composers, FormulaSheetTypesetsAndInsertsBlocksOrInlineFormulas) {
    if (!onScreen()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    const QList<std::tuple<QString, bool, QString>> cases{
        {"x^2", true, "\n\n$$\nx^2\n$$\n\n"},
        {"a\nb", false, "\\(a b\\)"},
    };
    for (const auto &[tex, display, markdown] : cases)
        EXPECT_EQ(FormulaComposer::insertionMarkdown(tex, display), markdown);

    MathImageRenderer &formulas = tessaron::testing::testRenderers().mathImages;
    FormulaComposer inlineSeed("$e^{i\\pi}$", formulas);
    EXPECT_FALSE(inlineSeed.display());
    EXPECT_EQ(inlineSeed.tex(), "e^{i\\pi}");

    FormulaComposer sheet{QString(), formulas};
    sheet.show();
    EXPECT_FALSE(sheet.canInsert());
    sheet.setTex("\\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}");
    ASSERT_TRUE(eventually([&] { return sheet.canInsert(); })) << sheet.error().toStdString();
    screenshot("formula-composer.png");
    sheet.setTex("\\frac{");
    ASSERT_TRUE(eventually([&] { return !sheet.rendering(); }));
    EXPECT_FALSE(sheet.canInsert());
    EXPECT_FALSE(sheet.error().isEmpty());
}

TEST(Composers, NoteEditorInsertsADiagramAndAFormulaAndPreviewsThem) {
    if (!onScreen()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    QTemporaryDir dir;
    const QString root = dir.filePath("vault");
    const QString note = root + "/Tessaron/Notes/Flow/note.md";
    QDir().mkpath(QFileInfo(note).absolutePath());
    {
        QFile f(note);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# Energy\n\nMass and energy: $E = mc^2$.\n");
    }
    auto opening =
        NoteEditorModel::open(note, root, dir.filePath("note-edits"), tessaron::testing::testAIClientSource());
    ASSERT_TRUE(eventually([&] { return opening.isFinished(); }));
    auto model = opening.result();
    // Renderers of its own: the preview's pictures are looked for where the editor was told to draw them.
    tessaron::testing::TestRenderers own;
    NoteEditorView view(model, nullptr, false, {}, {}, {}, own.renderers());
    view.resize(900, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.textEditor()->moveCursor(QTextCursor::End);

    view.composeDiagram();
    QPointer<DiagramComposer> diagram = view.findChild<DiagramComposer *>();
    ASSERT_TRUE(diagram);
    diagram->chooseTemplate(MermaidTemplate::sequence);
    ASSERT_TRUE(eventually([&] { return diagram->model().canInsert(); })) << diagram->model().error().toStdString();
    diagram->insertButton()->click();
    EXPECT_TRUE(model->text().contains("```mermaid\nsequenceDiagram"));
    // The sheet is deleted later, which the plain event processing of `eventually` leaves pending.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !diagram; }, 10000)) << "the note editor closes the sheet after inserting";

    view.composeFormula();
    auto *formula = view.findChild<FormulaComposer *>();
    ASSERT_TRUE(formula);
    formula->setTex("\\oint_C \\vec{B}\\cdot d\\vec{l} = \\mu_0 I");
    ASSERT_TRUE(eventually([&] { return formula->canInsert(); })) << formula->error().toStdString();
    formula->findChild<QPushButton *>("formula.insert")->click();
    EXPECT_TRUE(model->text().contains("$$\n\\oint_C"));
    EXPECT_TRUE(model->hasUnsavedChanges());

    view.setPreview(true);
    auto *preview = view.findChild<QTextBrowser *>();
    ASSERT_TRUE(preview);
    // Pictures arrive after rendering; the preview then shows no placeholder.
    const NotePreviewBlocks blocks = NotePreviewBlocks::make(model->text());
    ASSERT_EQ(blocks.diagrams.size(), 1);
    ASSERT_EQ(blocks.formulas.size(), 2);
    const bool ready = eventually([&] {
        for (const auto &formula : blocks.formulas)
            if (!own.mathImages.image(formula.key(), false)) return false;
        return own.diagrams.isCached(blocks.diagrams[0], false);
    });
    ASSERT_TRUE(ready) << own.mathImages.failed(blocks.formulas[0].key(), false) << " "
                       << own.mathImages.failed(blocks.formulas[1].key(), false) << " "
                       << bool(own.mathImages.image(blocks.formulas[0].key(), false)) << " "
                       << own.diagrams.isCached(blocks.diagrams[0], false) << " "
                       << preview->toHtml().right(600).toStdString();
    const QString html = preview->toHtml();
    EXPECT_TRUE(html.contains("tessaron-block:diagram/0") && html.contains("tessaron-block:formula/1"));
    eventually([] { return false; }, 1500);
    screenshot("note-editor-blocks.png");
}
