// Hostile Markdown, each shape at the limit a reading view accepts, through
// every reading view: the note reader (also with its formulas typeset), the
// views that read Markdown with Qt's own reader (the import sheet's preview
// and the share sheet, which read a long text on a worker; the Home recent
// list, which reads at most 1,600 characters, and the screenshot actions
// read it at once), the chat answer view and the formula page of a math block. Printed:
// the longest stretch the GUI thread spent on one event or on the call that
// set the text, and whether the view read the text or said it is too large.
// Then text of every script (emoji joined into sequences, with skin tones and
// flags; Chinese without spaces; Arabic and Hebrew among Latin and code;
// combining marks) through every view that shows it: the note page with its
// preview and "Show More", the reader, Qt's reader, a chat answer set whole
// and streamed, the plain text view of a card's and a note's original text,
// and Home's excerpt of the note. Formulas are typeset by the real engine
// when the bench runs on a screen (the first line says whether they were).
// Budget: 100 ms for every stretch.
#include "chat/answer/chat_answer_view.h"
#include "core/continuation.h"
#include "chat/answer/chat_image_source.h"
#include "knowledge_pages/blocks/math_block_view.h"
#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "knowledge_pages/browser/knowledge_reading_view.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/browser/plain_reading_view.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/emoji_advances.h"
#include "markdown/reading_document.h"
#include "tests/support/rich_renderers.h"
#include "workspace/home/workspace_recent_view.h"

#include <QApplication>
#include <QPushButton>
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
#include <memory>
#include <utility>
#include <vector>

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
        const QEvent::Type type = event->type();
        const QString what = QString::fromLatin1(receiver->metaObject()->className());
        const bool handled = QApplication::notify(receiver, event);
        const double took = double(clock.nsecsElapsed()) / 1e6;
        if (took > longest_) {
            longest_ = took;
            longestEvent_ = QStringLiteral("event %1 to %2").arg(int(type)).arg(what);
        }
        if (took > worst_) {
            worst_ = took;
            worstEvent_ = longestEvent_;
        }
        --depth_;
        return handled;
    }
    double takeLongest() { return std::exchange(longest_, 0.0); }
    // The longest stretch since the last call, and what it was.
    QString takeWorst() {
        worst_ = 0;
        return std::exchange(worstEvent_, QString());
    }

  private:
    int depth_ = 0;
    double longest_ = 0, worst_ = 0;
    QString longestEvent_, worstEvent_;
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
    // As the application sets its font.
    QApplication::setFont(markdown::withColourEmoji(QApplication::font()));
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
        {"5,000 display formulas", times(QStringLiteral("$$\\frac{a}{b}$$\n\n"), 5'000)},
    };
    // Text of every script, each a note of the size the program accepts.
    const QString emojiUnit =
        QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F44D\U0001F3FD"
                       "\U0001F1EB\U0001F1F7\U0001F9D1\U0001F3FF\u200D\U0001F4BB\U0001F600e\u0301\u0323");
    const QString chineseUnit = QStringLiteral("汉字书写的文本没有空格也能读懂今天天气很好我们去公园散步。");
    const QString rightToLeftUnit = QStringLiteral("שלום עולם `code` مرحبا بالعالم and Latin words 42 ");
    const QString marksUnit = QStringLiteral("a\u0301\u0323e\u0300\u0316o\u0308\u0304 ");
    const auto ofBytes = [&](const QString &unit, qsizetype bytes) {
        return times(unit, std::max<qsizetype>(1, bytes / unit.toUtf8().size()));
    };
    const struct {
        const char *name;
        QString markdown;
    } scripts[] = {
        {"1.9 MB line of emoji sequences", ofBytes(emojiUnit, 1'900'000) + u'\n'},
        {"100 KB line of emoji sequences", ofBytes(emojiUnit, 100'000) + u'\n'},
        {"2 MB of Chinese, no spaces", ofBytes(chineseUnit, 2'000'000) + u'\n'},
        {"1 MB of Hebrew, Arabic and code", ofBytes(rightToLeftUnit, 1'000'000) + u'\n'},
        {"1 MB of combining marks", ofBytes(marksUnit, 1'000'000) + u'\n'},
        {"a paragraph of 7,000 characters",
         times(QStringLiteral("This sentence is one of a long paragraph. "), 7'000 / 42) + u'\n'},
    };
    tessaron::testing::TestRenderers renderers;
    // A text that cannot be typeset leaves its formulas as written: the
    // reader's placing is timed without a web engine.
    MathRenderer noEngine(QStringLiteral("/nonexistent"));
    MathImageRenderer formulaPictures(noEngine);
    // The real engine typesets on a screen (run under a display, QT_QPA_PLATFORM=xcb).
    const bool realEngine = ChatAnswerView::richBlocksAvailable();
    std::printf("formulas %s\n",
                realEngine ? "typeset by the real engine" : "left as written (the web engine draws on a screen only)");

    std::printf("%-36s %8s %10s %10s %10s %10s %10s  %s\n", "markdown", "size", "reader", "reader+tex", "qt reader",
                "chat", "math page", "budget 100 ms");
    bool ok = true;
    // An argument runs only the cases whose name holds it (for a profiler).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::vector<std::pair<const char *, QString>> all;
    for (const auto &c : cases) all.emplace_back(c.name, c.markdown);
    for (const auto &c : scripts) all.emplace_back(c.name, c.markdown);
    for (const auto &[name, markdown] : all) {
        const struct {
            const char *name;
            const QString &markdown;
        } c{name, markdown};
        if (!QString::fromLatin1(c.name).contains(only)) continue;
        double figures[5] = {};
        bool refused[5] = {};
        // The reader as the note page holds it: as tall as its text, in a
        // scrolling page (only the part in view is drawn).
        for (const bool typeset : {false, true}) {
            QScrollArea page;
            page.setWidgetResizable(true);
            auto *reader = new NoteMarkdownView({});
            if (typeset) reader->typesetFormulas(realEngine ? renderers.mathImages : formulaPictures);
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
        if (worst > 100.0) std::printf("    (the longest: %s)\n", qPrintable(app.takeWorst()));
        app.takeWorst();
        std::fflush(stdout);
    }
    std::printf("(ms: the longest GUI-thread stretch; R: shown as too large to show)\n\n");

    // The same texts through the views that show a note or answer as a user meets it.
    std::printf("%-36s %8s %10s %10s %10s %10s %10s  %s\n", "text", "size", "note page", "show more", "original",
                "home", "chat feed", "budget 100 ms");
    for (const auto &[name, markdown] : all) {
        if (!QString::fromLatin1(name).contains(only)) continue;
        double figures[5] = {};
        {
            // The note page: its preview, then the whole text.
            KnowledgeReadingInput input;
            input.draft.state = KnowledgeDraft::State::archived;
            input.draft.textOnly = true;
            input.draft.recognition = KnowledgeDraft::Recognition::ready;
            input.draft.text = markdown;
            std::unique_ptr<KnowledgeReadingView> page;
            const auto settled = [&] {
                NoteMarkdownView *body = page ? page->body() : nullptr;
                if (!body || page->bodyPending()) return false;
                for (NoteMarkdownView *view : page->findChildren<NoteMarkdownView *>())
                    if (view->reading()) return false;
                const QTextBlock last = body->document()->lastBlock();
                return last.layout() && last.layout()->lineCount() > 0;
            };
            figures[0] = longestStretch(
                app,
                [&] {
                    page = std::make_unique<KnowledgeReadingView>(input, NoteAssetLoader{}, renderers.renderers(),
                                                                  MaterialImagePreviewOpener{});
                    page->resize(900, 700);
                    page->show();
                },
                settled);
            auto *more = page->findChild<QPushButton *>(QStringLiteral("readingShowAll"));
            figures[1] = more ? longestStretch(
                                    app, [&] { more->click(); }, settled)
                              : 0.0;
        }
        {
            PlainReadingView original;
            original.resize(520, 380);
            original.show();
            figures[2] = longestStretch(
                app, [&] { original.setText(markdown); }, [&] { return !original.preparing(); });
        }
        {
            QWidget host;
            host.resize(420, 600);
            host.show();
            figures[3] = longestStretch(
                app,
                [&] {
                    QWidget *excerpt = homeNoteExcerptView(markdown, &host);
                    excerpt->setFixedWidth(380);
                    excerpt->show();
                },
                [] { return true; });
        }
        {
            // Streamed as an answer arrives: a piece every 20 ms, then settled.
            QScrollArea area;
            area.setWidgetResizable(true);
            auto *answer = new ChatAnswerView(ChatImageLoader{}, renderers.renderers(), {});
            area.setWidget(answer);
            area.resize(800, 600);
            area.show();
            constexpr int pieces = 40;
            int fed = 0;
            QTimer feed;
            feed.setInterval(20);
            QObject::connect(&feed, &QTimer::timeout, answer, [&] {
                ++fed;
                answer->setAnswer(markdown.left(markdown.size() * fed / pieces), fed < pieces);
                if (fed == pieces) feed.stop();
            });
            figures[4] = longestStretch(
                app, [&] { feed.start(); }, [&] { return fed == pieces && !answer->parsing() && !answer->building(); });
        }
        const double worst = *std::max_element(std::begin(figures), std::end(figures));
        ok &= worst <= 100.0;
        std::printf("%-36s %7.2fM", name, double(markdown.toUtf8().size()) / 1e6);
        for (double figure : figures) std::printf(" %8.1f  ", figure);
        std::printf("  %s\n", worst <= 100.0 ? "ok" : "OVER BUDGET");
        if (worst > 100.0) std::printf("    (the longest: %s)\n", qPrintable(app.takeWorst()));
        app.takeWorst();
        std::fflush(stdout);
    }
    std::printf("(ms: the longest GUI-thread stretch)\n");
    return ok ? 0 : 1;
}
