// Hostile Markdown, each shape at the limit a reading view accepts, through
// every reading view: the note reader (also with its formulas typeset), the
// views that read Markdown with Qt's own reader (the import sheet's preview
// and the share sheet, which read a long text on a worker; the Home recent
// list, which reads at most 1,600 characters, and the screenshot actions
// read it at once), the chat answer view and the formula page of a math block. Printed:
// the longest stretch the GUI thread spent on one event or on the call that
// set the text, and whether the view read the text or said it is too large.
// Budget: 100 ms for every stretch.
#include "chat/answer/chat_answer_view.h"
#include "core/continuation.h"
#include "chat/answer/chat_image_source.h"
#include "knowledge_pages/blocks/math_block_view.h"
#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/reading_document.h"
#include "tests/support/rich_renderers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace tessaron;

namespace {

// Times each event the GUI thread handles at the outermost level.
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        const bool handled = QApplication::notify(receiver, event);
        longest_ = std::max(longest_, double(clock.nsecsElapsed()) / 1e6);
        --depth_;
        return handled;
    }
    double takeLongest() { return std::exchange(longest_, 0.0); }

  private:
    int depth_ = 0;
    double longest_ = 0;
};

QString times(const QString &unit, qsizetype count) {
    QString text;
    text.reserve(unit.size() * count);
    for (qsizetype i = 0; i < count; ++i) text += unit;
    return text;
}

// The longest GUI-thread stretch of `set` and of the events until `settled`
// holds (and at least a few turns of the event loop), in milliseconds.
double longestStretch(TimedApplication &app, const std::function<void()> &set, const std::function<bool()> &settled) {
    app.processEvents();
    app.takeLongest();
    QElapsedTimer clock;
    clock.start();
    set();
    double longest = double(clock.nsecsElapsed()) / 1e6;
    QElapsedTimer wait;
    wait.start();
    int turns = 0;
    while ((turns++ < 20 || !settled()) && wait.elapsed() < 120'000) {
        app.processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, app.takeLongest());
    }
    return longest;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    const QString tooLarge = L10n::knowledge(KnowledgeUIKey::note_tooLargeToShow);
    QString table500 = QStringLiteral("|") + times(QStringLiteral(" c |"), 500) + u'\n' + u'|' +
                       times(QStringLiteral("---|"), 500) + u'\n';
    table500 += times(QStringLiteral("|") + times(QStringLiteral(" x |"), 500) + u'\n', 100);
    QString nested;
    for (int i = 0; i < 48; ++i) nested += times(QStringLiteral("  "), i) + QStringLiteral("- > *item `c` [l](u)*\n");
    const struct {
        const char *name;
        QString markdown;
    } cases[] = {
        {"200,000 code spans, 1 paragraph", times(QStringLiteral("`a` "), 200'000) + u'\n'},
        {"10,000 code spans, 1 paragraph", times(QStringLiteral("`a` "), 10'000) + u'\n'},
        {"10,000 emphases, 1 paragraph", times(QStringLiteral("*a* "), 10'000) + u'\n'},
        {"10,000 links, 1 paragraph", times(QStringLiteral("[a](https://b.c) "), 10'000) + u'\n'},
        {"240,000 code spans, 400 paragraphs", times(times(QStringLiteral("`a` "), 600) + QStringLiteral("\n\n"), 400)},
        {"260,000 code spans (too many)", times(times(QStringLiteral("`a` "), 650) + QStringLiteral("\n\n"), 400)},
        {"20,000 inline formulas", times(QStringLiteral("$x_1^2$ and "), 20'000) + u'\n'},
        {"2,000 display formulas", times(QStringLiteral("$$\\frac{a}{b}$$\n\n"), 2'000)},
        {"a table of 500 columns", table500},
        {"a table of 48 columns, 20 rows",
         QStringLiteral("|") + times(QStringLiteral(" c |"), 48) + QStringLiteral("\n|") +
             times(QStringLiteral("---|"), 48) + u'\n' +
             times(QStringLiteral("|") + times(QStringLiteral(" `x` |"), 48) + u'\n', 20)},
        {"a table of 5,000 rows", QStringLiteral("| a | b | c |\n|---|---|---|\n") +
                                      times(QStringLiteral("| `x` | *y* | [z](https://z.z) |\n"), 5'000)},
        {"nesting 48 deep, 2,000 times", times(nested + u'\n', 2'000 / 48)},
        {"30,000 nested quotes", times(QStringLiteral(">"), 30'000) + QStringLiteral(" x\n")},
        {"2 MB of prose", times(times(QStringLiteral("word "), 40) + QStringLiteral("\n\n"), 10'000)},
    };
    tessaron::testing::TestRenderers renderers;
    // A text that cannot be typeset leaves its formulas as written: the
    // reader's placing is timed without a web engine.
    MathRenderer noEngine(QStringLiteral("/nonexistent"));
    MathImageRenderer formulaPictures(noEngine);

    std::printf("%-36s %8s %10s %10s %10s %10s %10s  %s\n", "markdown", "size", "reader", "reader+tex", "qt reader",
                "chat", "math page", "budget 100 ms");
    bool ok = true;
    // An argument runs only the cases whose name holds it (for a profiler).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const auto &c : cases) {
        if (!QString::fromLatin1(c.name).contains(only)) continue;
        double figures[5] = {};
        bool refused[5] = {};
        // The reader as the note page holds it: as tall as its text, in a
        // scrolling page (only the part in view is drawn).
        for (const bool typeset : {false, true}) {
            QScrollArea page;
            page.setWidgetResizable(true);
            auto *reader = new NoteMarkdownView({});
            if (typeset) reader->typesetFormulas(formulaPictures);
            page.setWidget(reader);
            page.resize(740, 600);
            page.show();
            // Settled once read and laid out to its last line.
            figures[typeset] = longestStretch(
                app, [&] { reader->setMarkdownText(c.markdown); },
                [reader] {
                    const QTextBlock last = reader->document()->lastBlock();
                    return !reader->reading() && last.layout() && last.layout()->lineCount() > 0;
                });
            refused[typeset] = reader->toPlainText().trimmed() == tooLarge;
        }
        {
            // As the import sheet's preview and the share sheet read it: a
            // long text on a worker, its document handed to the view.
            QTextBrowser view;
            markdown::layOutInSteps(*view.document());
            view.resize(720, 600);
            view.show();
            bool read = false;
            figures[2] = longestStretch(
                app,
                [&] {
                    if (c.markdown.size() <= markdown::readingAwayLimit) {
                        markdown::setReadingMarkdown(*view.document(), c.markdown);
                        read = true;
                        return;
                    }
                    markdown::readReadingMarkdownAway(&view, c.markdown, QTextDocument::MarkdownDialectGitHub,
                                                      [&](std::unique_ptr<QTextDocument> document) {
                                                          document->setParent(view.document()->parent());
                                                          view.setDocument(document.release());
                                                          markdown::layOutInSteps(*view.document());
                                                          read = true;
                                                      });
                },
                [&] {
                    const QTextBlock last = view.document()->lastBlock();
                    return read && last.layout() && last.layout()->lineCount() > 0;
                });
            refused[2] = view.toPlainText().trimmed() == tooLarge;
        }
        {
            QScrollArea area;
            area.setWidgetResizable(true);
            auto *answer = new ChatAnswerView(ChatImageLoader{}, renderers.renderers(), {});
            area.setWidget(answer);
            area.resize(800, 600);
            area.show();
            figures[3] = longestStretch(
                app, [&] { answer->setAnswer(c.markdown, false); },
                [answer] { return !answer->parsing() && !answer->building(); });
        }
        {
            // Written on a worker, as the math block writes it.
            QString html;
            bool written = false;
            QObject context;
            figures[4] = longestStretch(
                app,
                [&] {
                    QtConcurrent::run([markdown = c.markdown] {
                        return mathPageHTML(markdown, MathRenderResult{}, QString());
                    }) | core::then(&context, [&](const QString &page) {
                        html = page;
                        written = true;
                    });
                },
                [&] { return written; });
            refused[4] = html.contains(tooLarge);
        }
        const double worst = *std::max_element(std::begin(figures), std::end(figures));
        ok &= worst <= 100.0;
        std::printf("%-36s %7.2fM", c.name, double(c.markdown.toUtf8().size()) / 1e6);
        for (int i = 0; i < 5; ++i) std::printf(" %8.1f%s", figures[i], refused[i] ? " R" : "  ");
        std::printf("  %s\n", worst <= 100.0 ? "ok" : "OVER BUDGET");
        std::fflush(stdout);
    }
    std::printf("(ms: the longest GUI-thread stretch; R: shown as too large to show)\n");
    return ok ? 0 : 1;
}
