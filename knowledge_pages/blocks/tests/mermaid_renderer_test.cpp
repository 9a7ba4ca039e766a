// Real diagrams through the Mermaid library in an off-screen web page, on a
// private X server: pictures with content and sane sizes, shared and cached
// renders, failures that do not block the renders after them.
#include "knowledge_pages/blocks/mermaid_renderer.h"

#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "tests/support/wait.h"

using namespace tessaron;

namespace {

template <typename T> bool waitFor(const QFuture<T> &future, int ms = 60'000) {
    return tessaron::testing::waitUntil([&] { return bool(future.isFinished()); }, std::chrono::milliseconds(ms));
}

int errorOf(QFuture<MermaidImage> future) {
    try {
        future.waitForFinished();
        future.result();
        return 0;
    } catch (const MermaidError &error) {
        return error.errorCase();
    }
}

// Pixels that differ clearly from the picture's corner (its background).
int inkPixels(const QImage &image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb background = rgb.pixel(0, 0);
    int count = 0;
    for (int y = 0; y < rgb.height(); y += 2)
        for (int x = 0; x < rgb.width(); x += 2) {
            const QRgb p = rgb.pixel(x, y);
            if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                    std::abs(qBlue(p) - qBlue(background)) >
                60)
                ++count;
        }
    return count;
}

bool scriptsPresent() {
    return QFile::exists(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/Mermaid/mermaid.min.js"));
}

#define REQUIRE_MERMAID()                                                                                              \
    if (!scriptsPresent()) GTEST_SKIP() << "Mermaid was not fetched (run ./dev deps)"

const QString flowchart = QStringLiteral("flowchart TD\n  A[Capture] --> B{Text found?}\n  B -->|yes| C[Write note]\n"
                                         "  B -->|no| D[Keep in inbox]\n  C --> E((Done))");
const QString sequence = QStringLiteral("sequenceDiagram\n  participant U as User\n  participant T as Tessaron\n"
                                        "  U->>T: Screenshot\n  T-->>U: Recognised text\n  U->>T: Save as note");
const QString mindmap = QStringLiteral("%% tessaron-appearance: pastel right\nmindmap\n  root((Knowledge))\n"
                                       "    Captures\n      Screenshots\n      Selections\n    Notes\n      Diagrams\n"
                                       "      Formulas");

} // namespace

TEST(MermaidRenderer, RendersThreeRealDiagramsWithContentAndSaneSizes) {
    REQUIRE_MERMAID();
    MermaidRenderer renderer;
    const struct {
        const char *name;
        QString source;
        bool dark;
    } cases[] = {{"flowchart", flowchart, false}, {"sequence", sequence, true}, {"mindmap", mindmap, false}};
    for (const auto &c : cases) {
        auto future = renderer.render(c.source, c.dark);
        ASSERT_TRUE(waitFor(future)) << c.name;
        MermaidImage image;
        try {
            image = future.result();
        } catch (const MermaidError &error) {
            FAIL() << c.name << ": " << error.errorDescription()->toStdString();
        }
        const QImage picture = QImage::fromData(image.png, "PNG");
        ASSERT_FALSE(picture.isNull()) << c.name;
        EXPECT_GT(image.size.width(), 80) << c.name;
        EXPECT_GT(image.size.height(), 80) << c.name;
        EXPECT_LT(image.size.width(), 3000) << c.name;
        EXPECT_LT(image.size.height(), 3000) << c.name;
        EXPECT_NEAR(picture.width(), image.size.width() * 2, 2) << c.name;
        EXPECT_GT(inkPixels(picture), 200) << c.name;
        EXPECT_EQ(image.layoutFallback, QByteArray(c.name) == "mindmap") << c.name;
        const QString out = QDir::current().filePath(QStringLiteral("mermaid-%1.png").arg(QLatin1String(c.name)));
        picture.save(out);
        EXPECT_EQ(MermaidRenderer::image(image).deviceIndependentSize().toSize(), image.size.toSize());
    }
}

TEST(MermaidRenderer, SharesRendersPerVariantAndCachesThem) {
    REQUIRE_MERMAID();
    MermaidRenderer renderer;
    const QString source = QStringLiteral("graph LR\n  Shared --> Render");
    const int before = renderer.jobsStarted();
    QList<QFuture<MermaidImage>> light = {renderer.render(source, false), renderer.render(source, false),
                                          renderer.render(source, false)};
    auto dark = renderer.render(source, true);
    for (auto &f : light) ASSERT_TRUE(waitFor(f));
    ASSERT_TRUE(waitFor(dark));
    EXPECT_EQ(renderer.jobsStarted() - before, 2);
    EXPECT_EQ(light[0].result().png, light[2].result().png);
    EXPECT_NE(light[0].result().png, dark.result().png);
    // A cached picture comes back at once, without a job.
    auto again = renderer.render(source, false);
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(renderer.jobsStarted() - before, 2);

    // A cancelled caller does not stop the render; its picture is still cached.
    const QString other = QStringLiteral("graph LR\n  Cancelled --> Cached");
    auto cancelled = renderer.render(other, false);
    cancelled.cancel();
    EXPECT_TRUE(
        tessaron::testing::waitUntil([&] { return renderer.isCached(other, false); }, std::chrono::seconds(60)));
}

TEST(MermaidRenderer, FailuresAreReportedAndNeitherCachedNorBlocking) {
    REQUIRE_MERMAID();
    MermaidRenderer renderer;
    const QString broken = QStringLiteral("graph TD\n  A --> ((( B");
    auto bad = renderer.render(broken, false);
    auto good = renderer.render(QStringLiteral("pie title Formats\n  \"PNG\" : 3\n  \"Markdown\" : 5"), false);
    ASSERT_TRUE(waitFor(bad));
    ASSERT_TRUE(waitFor(good));
    EXPECT_EQ(errorOf(bad), MermaidError::invalid);
    EXPECT_EQ(errorOf(good), 0);
    EXPECT_FALSE(renderer.isCached(broken, false));
    EXPECT_EQ(errorOf(renderer.render(QStringLiteral("%%{init: {}}%%\ngraph TD"), false)), MermaidError::configuration);

    // Scripts that cannot be read leave every render unavailable.
    QTemporaryDir empty;
    renderer.setScriptFolder(empty.path());
    EXPECT_EQ(errorOf(renderer.render(QStringLiteral("graph TD\n  Missing --> Scripts"), false)),
              MermaidError::unavailable);
}

TEST(MermaidRenderer, AScriptThatNeverSettlesTimesOut) {
    REQUIRE_MERMAID();
    QTemporaryDir folder;
    const QString from = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/Mermaid/");
    for (const char *name : {"mermaid.min.js", "presentation.js", "mindmap.js"})
        QFile::copy(from + QLatin1String(name), folder.filePath(QLatin1String(name)));
    QFile render(folder.filePath(QStringLiteral("render.js")));
    ASSERT_TRUE(render.open(QIODevice::WriteOnly));
    render.write("window.tovikRenderDiagram = function () { return new Promise(function () {}); };");
    render.close();
    MermaidRenderer renderer;
    renderer.setScriptFolder(folder.path());
    auto future = renderer.render(QStringLiteral("graph TD\n  Never --> Settles"), false);
    ASSERT_TRUE(waitFor(future, 40'000));
    EXPECT_EQ(errorOf(future), MermaidError::timeout);
}

// A renderer that goes away mid-render (a test's own, a window's) leaves its
// callers a finished, cancelled future and nothing that calls back into it.
TEST(MermaidRenderer, GoneWhileDrawingLeavesCancelledFutures) {
    REQUIRE_MERMAID();
    QFuture<MermaidImage> drawing, waiting;
    {
        MermaidRenderer renderer;
        drawing = renderer.render(flowchart, false);
        waiting = renderer.render(sequence, false);
        // The first job has started on the page; the second waits in the queue.
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return renderer.jobsStarted() == 1; }));
    }
    EXPECT_TRUE(drawing.isFinished());
    EXPECT_TRUE(drawing.isCanceled());
    EXPECT_TRUE(waiting.isCanceled());
    // Its page's late answers and timers find nothing of it.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}
