// The diagram composer as the studio presents it, on the real X server: the
// editor toolbar's diagram button opens it over the studio page seeded with
// the selection, a template is chosen from its menu, and the inserted diagram
// lands at the caret of the draft as one named undo step. Screenshots of the
// X server before and after, and the composer's own picture, are saved
// beside the test.
#include "knowledge_pages/blocks/diagram_composer.h"
#include "tests/support/ai_client_source.h"
#include "knowledge_pages/blocks/formula_composer.h"
#include "knowledge_pages/blocks/mermaid_template.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/draft_editor/studio_diagram_button.h"
#include "studio/render/studio_html_export.h"
#include "markdown_editor/studio_editor_history.h"
#include "markdown_editor/studio_text_editor.h"
#include "markdown_editor/studio_text_view.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/content_studio_view.h"
#include "studio_test_support.h"
#include "tests/support/screen_settle.h"
#include "tests/support/rich_renderers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

using K = KnowledgeUIKey;

bool withDiagrams() {
    return QGuiApplication::platformName() == QStringLiteral("xcb") &&
           QFile::exists(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/Mermaid/mermaid.min.js"));
}

template <typename F> bool eventually(F &&condition) {
    return waitFor(std::forward<F>(condition), 60000);
}

void screenshot(const QString &name) {
    QGuiApplication::sync();
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xwd -root -silent | xwdtopnm "
                                                                                  "2>/dev/null | pnmtopng > '%1'")
                                                                       .arg(QDir::currentPath() + u'/' + name)});
}

// Opens the menu of a tool button as a click does and, once it is up, picks
// the entry titled `title`.
void pickFromMenu(QToolButton *button, const QString &title) {
    auto *look = new QTimer(button);
    look->setInterval(10);
    QObject::connect(look, &QTimer::timeout, look, [look, title] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        look->stop();
        look->deleteLater();
        for (QAction *action : menu->actions())
            if (action->text() == title)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    });
    look->start();
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

TEST(StudioDiagram, TheToolbarInsertsAComposedDiagramAtTheCaret) {
    if (!withDiagrams()) GTEST_SKIP() << "needs X and Mermaid";
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    ContentSource source{uuid(1), "Release steps", "Plan, build, test, ship.", "Inbox", "f", {}, {}};
    bool created = false;
    model.insertDraft(NoteTemplate::wechat, {source}, {}).then([&](bool ok) { created = ok; });
    ASSERT_TRUE(eventually([&] { return created; }));

    ContentStudioView view(model, {}, {});
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    StudioNativeTextView *text = view.editor()->textView();
    ASSERT_TRUE(eventually([&] { return text->markdown() == model.current()->body; }));
    const QString before = model.current()->body;
    text->setFocus();
    text->moveCursor(QTextCursor::End);

    tessaron::testing::settleScreen();
    screenshot("studio-diagram-button.png");

    auto *button = view.findChild<StudioDiagramButton *>("studio.diagram");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), L10n::knowledge(K::studio_diagramHint));
    QTest::mouseClick(button, Qt::LeftButton);
    QPointer<DiagramComposer> composer = button->composer();
    ASSERT_TRUE(composer);
    EXPECT_TRUE(composer->isVisible());
    EXPECT_EQ(composer->windowModality(), Qt::WindowModal) << "a sheet over the studio window";
    EXPECT_EQ(button->diagramSeed(), QString()) << "nothing selected";
    EXPECT_EQ(button->diagramDocumentID(), model.current()->id);
    EXPECT_EQ(composer->insertButton()->text(), L10n::knowledge(K::diagram_insert));

    // An untouched sample: the template replaces it without a question.
    pickFromMenu(composer->templateButton(), MermaidTemplates::title(MermaidTemplate::sequence));
    ASSERT_TRUE(
        eventually([&] { return composer->model().source() == MermaidTemplates::source(MermaidTemplate::sequence); }));
    EXPECT_FALSE(composer->pendingTemplate());
    ASSERT_TRUE(eventually([&] { return composer->insertButton()->isEnabled(); }))
        << composer->model().error().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composer));
    // Xvfb shows a second window of this program black, so the composer's own picture is kept.
    composer->grab().save(QDir::currentPath() + QStringLiteral("/studio-diagram-composer.png"));

    QTest::mouseClick(composer->insertButton(), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return !composer; })) << "the studio closes the sheet after inserting";
    const QString block = "```mermaid\n" + MermaidTemplates::source(MermaidTemplate::sequence) + "\n```";
    ASSERT_TRUE(eventually([&] { return model.current()->body.contains(block); }))
        << model.current()->body.toStdString();
    EXPECT_TRUE(model.current()->body.startsWith(before)) << "at the caret, after the text";
    EXPECT_EQ(text->undoActionName(), L10n::knowledge(K::text_insert));
    tessaron::testing::settleScreen();
    screenshot("studio-diagram-inserted.png");
    // One undo takes the whole diagram out again.
    view.editorHistory()->step(false);
    ASSERT_TRUE(eventually([&] { return model.current()->body == before; })) << model.current()->body.toStdString();

    // A selection seeds the description and the diagram replaces it; cancelling inserts nothing.
    QTextCursor cursor = text->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    text->setTextCursor(cursor);
    const QString selected = view.editorHistory()->selectedMarkdown();
    ASSERT_FALSE(selected.trimmed().isEmpty());
    QTest::mouseClick(button, Qt::LeftButton);
    composer = button->composer();
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->model().requirement(), selected);
    EXPECT_FALSE(composer->sourceMode());
    EXPECT_EQ(composer->insertButton()->text(), L10n::knowledge(K::diagram_replaceSelection));
    QTest::mouseClick(composer->findChild<QPushButton *>("diagram.cancel"), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return !composer; }));
    EXPECT_EQ(model.current()->body, before);
    view.hide();
}

// The insert action against the draft that is open by then.
TEST(StudioDiagram, ADiagramGoesOnlyIntoTheDraftItWasMadeFor) {
    if (!withDiagrams()) GTEST_SKIP() << "needs X and Mermaid";
    struct Case {
        const char *name;
        std::optional<QUuid> openedOn, openAtInsert;
        bool oldVersion, inserted;
    };
    const QList<Case> cases{
        {"the same draft", uuid(1), uuid(1), false, true},
        {"another draft", uuid(1), uuid(2), false, false},
        {"no draft any more", uuid(1), std::nullopt, false, false},
        {"an old version of the same draft", uuid(1), uuid(1), true, false},
        {"no draft at either time", std::nullopt, std::nullopt, false, true},
    };
    for (const Case &c : cases) {
        StudioEditorHistory history;
        std::optional<QUuid> open = c.openedOn;
        bool old = false;
        QStringList inserted;
        QWidget host;
        StudioDiagramButton button(
            history,
            {[&] { return open; }, [&] { return old; }, [&](const QString &markdown) { inserted << markdown; }},
            tessaron::testing::testAIClientSource(), tessaron::testing::testRenderers().diagrams, &host);
        host.show();
        button.openComposer();
        QPointer<DiagramComposer> composer = button.composer();
        ASSERT_TRUE(composer) << c.name;
        ASSERT_TRUE(eventually([&] { return composer->model().canInsert(); })) << c.name;
        open = c.openAtInsert;
        old = c.oldVersion;
        composer->insertDiagram();
        EXPECT_EQ(inserted.size(), c.inserted ? 1 : 0) << c.name;
        EXPECT_FALSE(button.composer()) << c.name << ": closed in every case";
    }
}

namespace {
bool withFormulas() {
    return withDiagrams() && QFile::exists(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/Math/katex.min.js"));
}

ContentDraft drawnDraft() {
    ContentDraft draft;
    draft.id = uuid(71);
    draft.title = QStringLiteral("Energy");
    draft.body = QStringLiteral("Kinetic energy:\n\n$$ \\frac{1}{2}mv^2 $$\n\nand inline $E=mc^2$ too.\n\n"
                                "```mermaid\ngraph TD\n  A[Rest] --> B[Motion]\n```\n");
    return draft;
}

QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

// More > Export HTML… and the preview draw the same page: the diagram as a
// picture, the formulas typeset (no "$$" source left), nothing omitted.
TEST(StudioExport, HtmlExportAndPreviewShareOnePageWithDiagramsAndFormulas) {
    if (!withFormulas()) GTEST_SKIP() << "needs X, Mermaid and KaTeX";
    const ContentDraft draft = drawnDraft();
    // Renderers of its own: the page is drawn by the ones it is handed.
    tessaron::testing::TestRenderers own;
    std::optional<StudioHTMLExport::Page> page;
    StudioHTMLExport::render(own.renderers(), draft, false).then([&](const StudioHTMLExport::Page &p) { page = p; });
    ASSERT_TRUE(eventually([&] { return page.has_value(); }));
    EXPECT_EQ(page->omitted, 0);
    EXPECT_TRUE(page->html.contains("data:image/png;base64,")) << "the diagram is a picture";
    EXPECT_FALSE(page->html.contains(L10n::knowledge(K::export_diagramMissingHTML)));
    EXPECT_FALSE(page->html.contains("$$")) << "the display formula is typeset";
    EXPECT_FALSE(page->html.contains("$E=mc^2$")) << "the inline formula is typeset";
    EXPECT_TRUE(page->html.contains("class=\"math-block\""));
    EXPECT_TRUE(page->html.contains(".katex")) << "the formulas' style sheet travels with the page";
    EXPECT_EQ(own.diagrams.jobsStarted(), 1);
    EXPECT_TRUE(own.math.engineLoaded());

    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             own.renderers());
    model.setCurrent(draft);
    std::optional<bool> exported;
    const QString path = dir.filePath("Energy.html");
    model.exportFile(true, path).then([&](bool ok) { exported = ok; });
    ASSERT_TRUE(eventually([&] { return exported.has_value(); }));
    ASSERT_TRUE(*exported) << model.status().toStdString();
    EXPECT_EQ(model.status(), L10n::knowledge(K::studio_exported));
    const QString written = readText(path);
    EXPECT_TRUE(written.contains("data:image/png;base64,"));
    EXPECT_FALSE(written.contains(L10n::knowledge(K::export_diagramMissingHTML)));
    EXPECT_FALSE(written.contains("$$"));
    EXPECT_EQ(own.diagrams.jobsStarted(), 1) << "the export drew with the model's renderers, from their cache";
}

// The toolbar's formula button opens the formula sheet; what it inserts lands
// at the caret, and the preview typesets it.
TEST(StudioExport, TheFormulaButtonInsertsAFormulaAtTheCaret) {
    if (!withFormulas()) GTEST_SKIP() << "needs X and KaTeX";
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("content-drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    ContentDraft draft = drawnDraft();
    draft.body = QStringLiteral("Before.\n\nAfter.");
    model.setCurrent(draft);
    ContentStudioView view(model, {}, {});
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    StudioNativeTextView *editor = view.editor()->textView();
    QTextCursor caret(editor->document());
    caret.setPosition(int(QStringLiteral("Before.").size()));
    editor->setTextCursor(caret);
    ASSERT_TRUE(view.formulaButton());
    EXPECT_TRUE(view.formulaButton()->isEnabled());
    QTest::mouseClick(view.formulaButton(), Qt::LeftButton);
    auto *sheet = view.findChild<FormulaComposer *>();
    if (!sheet) sheet = qobject_cast<FormulaComposer *>(QApplication::activeModalWidget());
    ASSERT_TRUE(sheet);
    sheet->setTex(QStringLiteral("a^2+b^2=c^2"));
    ASSERT_TRUE(eventually([&] { return sheet->canInsert(); }));
    const QString inserted = sheet->insertionMarkdown();
    sheet->insert(inserted);
    ASSERT_TRUE(eventually([&] { return model.current()->body.contains("a^2+b^2=c^2"); }));
    EXPECT_TRUE(model.current()->body.startsWith("Before."));
    EXPECT_TRUE(model.current()->body.endsWith("After."));
    sheet->close();
}
