// The diagram and formula sheets and the pictures of formulas, on the private
// X server; then both inserted into a note in the note editor and shown in its
// preview. Screenshots are saved beside the test.
#include "workspace/blocks/diagram_composer.h"
#include "workspace/blocks/formula_composer.h"
#include "workspace/blocks/math_image_renderer.h"
#include "workspace/editor/note_editor_model.h"
#include "workspace/editor/note_editor_view.h"
#include "workspace/editor/note_preview_blocks.h"

#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThread>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

template <typename F> bool eventually(F condition, int ms = 60'000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
        QThread::msleep(5);
    }
    return condition();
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
    MathImageRenderer &renderer = MathImageRenderer::shared();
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
    EXPECT_FALSE(renderer.image(broken.key(), false));
    EXPECT_TRUE(renderer.failed(broken.key(), false));
    // Asking again renders nothing new.
    EXPECT_TRUE(renderer.render(formulas, false).isFinished());
}

TEST(Composers, DiagramSheetStartsFromTheSeedAndInsertsAFencedBlock) {
    if (!onScreen()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    DiagramComposer fresh{QString()};
    EXPECT_FALSE(fresh.replacing());
    EXPECT_EQ(fresh.source(), MermaidTemplates::source(MermaidTemplate::flow));

    DiagramComposer seeded("Before\n```mermaid\npie title Pets\n  \"Dogs\" : 3\n  \"Cats\" : 2\n```\nafter");
    EXPECT_TRUE(seeded.replacing());
    seeded.show();
    ASSERT_TRUE(eventually([&] { return seeded.canInsert(); })) << seeded.error().toStdString();
    EXPECT_EQ(seeded.insertionMarkdown(), "\n\n```mermaid\npie title Pets\n  \"Dogs\" : 3\n  \"Cats\" : 2\n```\n\n");
    seeded.applyTemplate(MermaidTemplate::relation);
    EXPECT_FALSE(seeded.canInsert()) << "the preview no longer shows the source";
    ASSERT_TRUE(eventually([&] { return seeded.canInsert(); })) << seeded.error().toStdString();
    screenshot("diagram-composer.png");
    seeded.setSource("graph TD\n  A --> ((( B");
    ASSERT_TRUE(eventually([&] { return !seeded.rendering(); }));
    EXPECT_FALSE(seeded.error().isEmpty());
    EXPECT_FALSE(seeded.canInsert());
}

TEST(Composers, FormulaSheetTypesetsAndInsertsBlocksOrInlineFormulas) {
    if (!onScreen()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    const QList<std::tuple<QString, bool, QString>> cases{
        {"x^2", true, "\n\n$$\nx^2\n$$\n\n"},
        {"a\nb", false, "\\(a b\\)"},
    };
    for (const auto &[tex, display, markdown] : cases)
        EXPECT_EQ(FormulaComposer::insertionMarkdown(tex, display), markdown);

    FormulaComposer inlineSeed("$e^{i\\pi}$");
    EXPECT_FALSE(inlineSeed.display());
    EXPECT_EQ(inlineSeed.tex(), "e^{i\\pi}");

    FormulaComposer sheet{QString()};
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
    auto opening = NoteEditorModel::open(note, root, dir.filePath("note-edits"));
    ASSERT_TRUE(eventually([&] { return opening.isFinished(); }));
    auto model = opening.result();
    NoteEditorView view(model, nullptr, false);
    view.resize(900, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.textEditor()->moveCursor(QTextCursor::End);

    view.composeDiagram();
    auto *diagram = view.findChild<DiagramComposer *>();
    ASSERT_TRUE(diagram);
    diagram->applyTemplate(MermaidTemplate::sequence);
    ASSERT_TRUE(eventually([&] { return diagram->canInsert(); })) << diagram->error().toStdString();
    diagram->findChild<QPushButton *>("diagram.insert")->click();
    EXPECT_TRUE(model->text().contains("```mermaid\nsequenceDiagram"));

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
            if (!MathImageRenderer::shared().image(formula.key(), false)) return false;
        return MermaidRenderer::shared().isCached(blocks.diagrams[0], false);
    });
    ASSERT_TRUE(ready) << MathImageRenderer::shared().failed(blocks.formulas[0].key(), false) << " "
                       << MathImageRenderer::shared().failed(blocks.formulas[1].key(), false) << " "
                       << bool(MathImageRenderer::shared().image(blocks.formulas[0].key(), false)) << " "
                       << MermaidRenderer::shared().isCached(blocks.diagrams[0], false) << " "
                       << preview->toHtml().right(600).toStdString();
    const QString html = preview->toHtml();
    EXPECT_TRUE(html.contains("tessaron-block:diagram/0") && html.contains("tessaron-block:formula/1"));
    eventually([] { return false; }, 1500);
    screenshot("note-editor-blocks.png");
}
