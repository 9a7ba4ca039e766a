// The diagram and formula cards in a window on the private X server, as a
// reader sees them in an answer; the screenshot is saved beside the test.
#include "knowledge_pages/blocks/math_block_view.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "knowledge_pages/blocks/mermaid_block_view.h"

#include "platform/web_engine.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include "tests/support/wait.h"

using namespace tessaron;

namespace {

template <typename F> bool eventually(F condition, int ms = 60'000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

const QString resources = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron");

} // namespace

TEST(BlockViews, PictureAreaFollowsTheWidthAndClamps) {
    const struct {
        double width;
        QSizeF size;
        double height;
    } cases[] = {{560, {1000, 2000}, 360}, {560, {100, 50}, 120}, {29, {100, 50}, 120}, {560, {532, 300}, 328}};
    for (const auto &c : cases) EXPECT_NEAR(MermaidBlockView::pictureHeight(c.width, c.size), c.height, 0.01);
    for (const auto &[measured, height] : std::vector<std::pair<double, double>>{{20, 54}, {300, 304}, {1000, 800}})
        EXPECT_EQ(MathBlockView::clampedHeight(measured), height);
    EXPECT_EQ(mermaidDiagramTitle(QStringLiteral("%% c\n\n  sequenceDiagram\nA->>B: x")),
              mermaidDiagramTitle(QStringLiteral("sequenceDiagram")));
}

// A display formula takes the place of its paragraph (a block inside a
// paragraph left an empty paragraph's margins below the formula); markup with
// backslashes goes in as it is.
TEST(BlockViews, DisplayFormulasReplaceTheirParagraph) {
    MathRenderResult rendered;
    rendered.markup.insert(QStringLiteral("block:x^2"), QStringLiteral("<math>\\1 x</math>"));
    rendered.markup.insert(QStringLiteral("inline:y"), QStringLiteral("<math>y</math>"));
    const QString html = mathPageHTML(QStringLiteral("Text $y$ here\n\n$$x^2$$\n\nAfter"), rendered, {});
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"math-block\"><math>\\1 x</math></div>")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("Text <math>y</math> here")));
    EXPECT_FALSE(html.contains(QStringLiteral("TOVIKMATH")));
    const qsizetype block = html.indexOf(QStringLiteral("<div class=\"math-block\""));
    EXPECT_EQ(html.lastIndexOf(QStringLiteral("<p"), block),
              html.lastIndexOf(QStringLiteral("<p"), html.indexOf(QStringLiteral("Text"))))
        << "no paragraph opens around the formula";
}

TEST(BlockViews, DiagramsAndFormulasInAWindow) {
    if (!QFile::exists(resources + QStringLiteral("/Mermaid/mermaid.min.js")) ||
        !QFile::exists(resources + QStringLiteral("/Math/katex.min.js")))
        GTEST_SKIP() << "Mermaid or KaTeX missing (run ./dev deps)";
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "no X server";
    MermaidRenderer diagrams; // outlives the window
    QWidget window;
    window.resize(720, 1000);
    auto *column = new QVBoxLayout(&window);
    auto *flow = new MermaidBlockView(
        QStringLiteral("flowchart LR\n  Capture --> Recognise --> Note\n  Note --> Review"), diagrams);
    auto *sequence = new MermaidBlockView(
        QStringLiteral("sequenceDiagram\n  User->>Tessaron: Screenshot\n  Tessaron-->>User: Note"), diagrams);
    static MathRenderer renderer(resources + QStringLiteral("/Math"));
    auto *math = new MathBlockView(QStringLiteral("Euler: $e^{i\\pi}+1=0$ and\n\n$$\n\\int_0^1 x^2\\,dx = "
                                                  "\\frac{1}{3}\n$$\n"),
                                   renderer);
    auto *broken = new MathBlockView(QStringLiteral("$$\n\\undefinedcommand\n$$"), renderer);
    for (QWidget *w : std::initializer_list<QWidget *>{flow, sequence, math, broken}) column->addWidget(w);
    column->addStretch();
    window.show();
    ASSERT_TRUE(eventually([&] { return flow->rendered() && sequence->rendered(); })) << flow->error().toStdString();
    ASSERT_TRUE(eventually([&] { return !math->html().isEmpty(); })) << math->error().toStdString();
    EXPECT_TRUE(math->html().contains(QStringLiteral("<math")));
    EXPECT_TRUE(math->html().contains(QStringLiteral("class=\"math-block\"")));
    EXPECT_TRUE(math->error().isEmpty());
    EXPECT_GE(math->pageHeight(), 54);
    EXPECT_LE(math->pageHeight(), 800);
    ASSERT_TRUE(eventually([&] { return !broken->error().isEmpty(); }));
    EXPECT_TRUE(broken->html().isEmpty());
    eventually([] { return false; }, 3000); // let the page paint
    const QImage shot = window.grab().toImage();
    shot.save(QDir::current().filePath(QStringLiteral("blocks-window.png")));
    QProcess::execute(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("xwd -root -silent | xwdtopnm 2>/dev/null | "
                                                            "pnmtopng > blocks-screen.png")});
    // The diagram area holds drawing, not only background.
    int ink = 0;
    const QImage diagram = flow->grab().toImage();
    for (int y = 0; y < diagram.height(); y += 3)
        for (int x = 0; x < diagram.width(); x += 3)
            if (qGray(diagram.pixel(x, y)) < 120) ++ink;
    EXPECT_GT(ink, 20);
}

// A page goes with the window holding its view whatever it has done: never
// loaded (any action on it would start it, inside a window being destroyed),
// loading, loaded; its view shown or hidden (a card showing its source);
// its handle held by a child of the window, as the cards hold theirs. The
// engine serves the next page after each.
TEST(WebPages, GoWithTheirWindowInEveryState) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "no X server";
    std::optional<LibraryLoadFailure> failure;
    platform::WebEngine *engine = platform::webEngine(&failure);
    ASSERT_NE(engine, nullptr) << (failure ? failure->detail : std::string());
    const std::shared_ptr<platform::WebProfile> profile = engine->profile();
    struct Holder : QWidget {
        std::unique_ptr<platform::WebPage> page;
    };
    enum class State { neverLoaded, loading, loaded };
    for (const auto &[state, shown] : {std::pair{State::neverLoaded, false},
                                       {State::neverLoaded, true},
                                       {State::loading, false},
                                       {State::loading, true},
                                       {State::loaded, true}}) {
        SCOPED_TRACE(int(state) * 2 + shown);
        auto *window = new QWidget;
        auto *column = new QVBoxLayout(window);
        // One goes while its window stands, the other with its window.
        Holder *alone = new Holder, *withWindow = new Holder;
        bool loaded = false;
        for (Holder *holder : {alone, withWindow}) {
            holder->page = profile->page();
            (new QVBoxLayout(holder))->addWidget(holder->page->view(holder));
            if (!shown) holder->page->view()->hide();
            column->addWidget(holder);
            holder->page->onLoadFinished([&loaded](bool ok) { loaded = loaded || ok; });
        }
        window->resize(300, 200);
        window->show();
        if (state != State::neverLoaded) {
            alone->page->setHtml(QStringLiteral("<p>alone</p>"));
            withWindow->page->setHtml(QStringLiteral("<p>with its window</p>"));
        }
        if (state == State::loaded) {
            ASSERT_TRUE(eventually([&] { return loaded; }));
        }
        delete alone;
        eventually([] { return false; }, 200);
        delete window;
        eventually([] { return false; }, 300);
    }
    std::unique_ptr<platform::WebPage> page = profile->page();
    bool loaded = false;
    page->onLoadFinished([&loaded](bool ok) { loaded = ok; });
    page->setHtml(QStringLiteral("<p>after</p>"));
    EXPECT_TRUE(eventually([&] { return loaded; }));
}
