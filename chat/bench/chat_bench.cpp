// The chat's speed goals, each beside a peer with the ratio and the budget:
//   one GUI update of a streamed 200 KB answer: incremental parse and layout
//       (peer: parsing the whole answer again, as every update once did)     <= 16 ms, the slowest update
//   opening a chat folder with a 20 MB conversations file, off the GUI thread
//       (peer: QJsonDocument parsing the same bytes)                         <= 300 ms
//   a keystroke in the question field or in the history search of the chat
//       page over that folder, a search active (peer: searching every
//       conversation on the GUI thread, as each keystroke once did)          <= 16 ms, the slowest
//   a keystroke while a 2 MB answer streams in and after it ended, typed
//       from another thread so the wait for the GUI thread counts
//       (peer: laying the same answer out whole, as the page once did)       <= 50 ms, the slowest
//   opening a chat that holds a 2 MB answer until its first screen shows
//       (peer: the same)                                                     <= 300 ms
//   real keys (XTest) typed on as the page switches to and away from a chat
//       with a 2 MB answer, is resized by 50 pixels and scrolled to its end,
//       each until its letter is on the screen (frames read back from the X
//       server; peer: the same keys in a bare text field)                   <= 50 ms, the slowest
#include "chat/answer/chat_image_source.h"
#include "chat/answer/chat_answer_view.h"
#include "tests/support/ai_client_source.h"
#include "chat/answer/chat_markdown.h"
#include "chat/chat_model.h"
#include "chat/skills/skill_library_model.h"
#include "chat/store/chat_file_decoder.h"
#include "chat/store/chat_store.h"
#include "chat/window/chat_input_editor.h"
#include "chat/window/chat_view.h"
#include "core/serial_queue.h"
#include "platform/web_engine_process.h"
#include "tests/support/key_to_screen.h"
#include "tests/support/xvfb.h"
#include "tests/support/rich_renderers.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

// Answers' images load as the application's do.
const ChatImageLoader kAnswerImages{};

// The application, timing each event the GUI thread handles at the outermost
// level: the longest of them while a window is timed is how long a key may wait.
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        if (depth_++ > 0 || !timing_) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        const QByteArray what =
            QByteArray(receiver->metaObject()->className()) + " event " + QByteArray::number(int(event->type()));
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (ms > longest_) {
            longest_ = ms;
            longestWhat_ = what;
        }
        // CHAT_BENCH_SLICES=1 names every slice over a frame.
        if (ms > 16 && std::getenv("CHAT_BENCH_SLICES"))
            std::fprintf(stderr, "slice %7.2f ms  %s\n", ms, what.constData());
        return handled;
    }
    void startTiming() {
        timing_ = true;
        longest_ = 0;
        longestWhat_.clear();
    }
    // The longest slice since startTiming(), and what it handled.
    std::pair<double, QByteArray> stopTiming() {
        timing_ = false;
        return {longest_, longestWhat_};
    }

  private:
    int depth_ = 0;
    bool timing_ = false;
    double longest_ = 0;
    QByteArray longestWhat_;
};

bool report(const char *name, double ours, double peer, double budget) {
    const bool ok = ours <= budget;
    std::printf("%-40s ours %9.2f ms   peer %9.2f ms   ratio %6.2f   budget %6.0f ms   %s\n", name, ours, peer,
                peer > 0 ? ours / peer : 0.0, budget, ok ? "ok" : "OVER BUDGET");
    std::fflush(stdout);
    return ok;
}

QString answerOf(qsizetype bytes) {
    const QString section = QStringLiteral(
        "## Section\n\nA paragraph with **bold**, `code`, a [link](https://example.com) and $x^2$ inline math that "
        "runs on for a while so that the line wraps in the window.\n\n- first point\n  - nested detail\n- second "
        "point\n\n| key | value |\n|:---|---:|\n| a | 1 |\n| b | 2 |\n\n```python\nfor i in range(10):\n    "
        "print(i)\n```\n\n$$\n\\sum_{i=0}^{n} i = \\frac{n(n+1)}{2}\n$$\n\n> A quoted line.\n\n");
    QString text;
    while (text.toUtf8().size() < bytes) text += section;
    return text;
}

// Keys typed into the question field from another thread every 25 ms while
// `running` holds; each latency runs from the post to the field's change.
class Typist {
  public:
    explicit Typist(QWidget *field) : field_(field) {
        QObject::connect(static_cast<QPlainTextEdit *>(field), &QPlainTextEdit::textChanged, [this] {
            std::lock_guard lock(mutex_);
            if (!posted_.empty()) {
                latencies_.push_back(double(clock_.nsecsElapsed() - posted_.front()) / 1e6);
                posted_.erase(posted_.begin());
            }
        });
        clock_.start();
        thread_ = std::thread([this] {
            while (!stop_) {
                {
                    std::lock_guard lock(mutex_);
                    posted_.push_back(clock_.nsecsElapsed());
                }
                QCoreApplication::postEvent(field_, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
                QThread::msleep(25);
            }
        });
    }
    ~Typist() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<double> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(latencies_, {});
    }

  private:
    QWidget *field_;
    QElapsedTimer clock_;
    std::mutex mutex_;
    std::vector<qint64> posted_;
    std::vector<double> latencies_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double slowest(std::vector<double> values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The old way of showing an answer: one label per block, all built at once.
double wholeLayout(const QString &answer) {
    QElapsedTimer clock;
    clock.start();
    QWidget page;
    page.resize(800, 600);
    auto *column = new QVBoxLayout(&page);
    for (const ChatMarkdown::Block &block : ChatMarkdown::parse(answer)) {
        QString text;
        std::visit(
            [&](const auto &b) {
                if constexpr (requires { b.text; }) text = b.text;
            },
            block);
        auto *label = new QLabel(ChatAnswerView::renderInlineMarkdown(text), &page);
        label->setWordWrap(true);
        column->addWidget(label);
        // Enough to know it is far over; Qt paints siblings recursively, so
        // tens of thousands of labels in one widget would overflow the stack.
        if (clock.elapsed() > 20'000 || column->count() >= 10'000) break;
    }
    page.show();
    QApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

bool longAnswers(TimedApplication &app) {
    bool ok = true;
    const QString answer = answerOf(2'000'000).left(2'000'000);
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    while (model.loading()) app.processEvents(QEventLoop::AllEvents, 5);
    model.snapshotClient = [] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::ollama;
        s.model = "m";
        return s;
    };
    // The transport hands over the text so far about every 60 ms; here in 40 KB steps.
    // Like the real transport, each text reaches the model on the GUI thread.
    model.stream = [answer](const ChatRequest &, const ChatTextCallback &onText, const AICancelCheck &cancel) {
        for (qsizetype n = 40'000; n < answer.size() && !cancel(); n += 40'000) {
            std::promise<void> delivered;
            core::runOnMainThread([&] {
                onText(answer.left(n));
                delivered.set_value();
            });
            delivered.get_future().wait();
            QThread::msleep(60);
        }
        return answer;
    };
    double during = 0, after = 0;
    {
        SkillLibraryModel skills(dir.filePath(QStringLiteral("skills")));
        ChatView page(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
        page.resize(1100, 760);
        page.show();
        model.setDraft("Write it all.");
        model.sendTurn();
        Typist typist(page.input());
        app.startTiming();
        while (model.busy()) app.processEvents(QEventLoop::AllEvents, 5);
        during = slowest(typist.take());
        const auto [slice, what] = app.stopTiming();
        std::printf("2 MB answer: longest GUI-thread slice while streaming %.2f ms (%s)\n", slice, what.constData());
        app.startTiming();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000) app.processEvents(QEventLoop::AllEvents, 5);
        typist.finish();
        app.processEvents();
        after = slowest(typist.take());
        const auto [settling, settlingWhat] = app.stopTiming();
        std::printf("2 MB answer: longest GUI-thread slice after it ended %.2f ms (%s)\n", settling,
                    settlingWhat.constData());
    }
    const double peer = wholeLayout(answer);
    std::printf("2 MB answer: slowest keystroke while streaming %.2f ms, after it ended %.2f ms\n", during, after);
    ok &= report("slowest keystroke, 2 MB answer", std::max(during, after), peer, 50);

    // Opening the chat again: until the answer's rows in view have their
    // widgets (from its last part while the whole answer may still be parsed).
    double opening = 1e12;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        SkillLibraryModel skills(dir.filePath(QStringLiteral("skills")));
        ChatView page(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
        page.resize(1100, 760);
        page.show();
        ChatAnswerView *view = nullptr;
        while (!view || view->building() || view->builtRowCount() == 0) {
            app.processEvents(QEventLoop::AllEvents, 1);
            if (!view) view = page.findChild<ChatAnswerView *>();
        }
        page.repaint();
        opening = std::min(opening, double(clock.nsecsElapsed()) / 1e6);
        while (view->parsing() || view->building()) app.processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("opening a chat with a 2 MB answer: first screen after %.2f ms\n", opening);
    ok &= report("first screen, chat with a 2 MB answer", opening, peer, 300);
    model.cancelAll();
    model.store().waitForIdle();
    return ok;
}

// Real keys pressed through XTest as `action` runs on the GUI thread: the
// first right away, then one every 150 ms for about a second, as a typist
// goes on typing; each until its letter shows in the field's first line as
// read back from the X server. What a user typing on meets, the work the
// action leaves queued for later included. The slowest, in milliseconds; -1
// when a letter never showed within 30 seconds. The field is emptied again.
double keyDuring(QPlainTextEdit *field, const std::function<void(std::function<void()> ready)> &action) {
    using namespace tessaron::testing::detail;
    constexpr int keys = 8;
    xcb_connection_t *c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return -1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_keycode_t code = keycodeOf(c, 'x');
    field->clear();
    field->setFocus();
    QApplication::processEvents();
    // The letters' place: the start of the field's first line.
    const QRect caret = field->cursorRect();
    const QPoint origin = field->viewport()->mapToGlobal(QPoint(0, caret.top()));
    const int x = origin.x(), y = origin.y(), h = std::max(caret.height(), 4);
    const int w = field->fontMetrics().horizontalAdvance(QString(keys, QLatin1Char('x'))) + 16;
    field->viewport()->repaint();
    QApplication::processEvents();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip: the paint is in
    double slowest = 0;
    std::atomic_bool done = false, begun = false;
    QEventLoop loop;
    std::thread presser([&] {
        // The first key follows the action's own input (a click's release).
        while (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < keys && slowest >= 0; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const std::vector<uint8_t> before = pixels(c, root, x, y, w, h);
            QElapsedTimer clock;
            clock.start();
            xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_flush(c);
            double ms = -1;
            while (clock.elapsed() < 30'000)
                if (pixels(c, root, x, y, w, h) != before) {
                    ms = double(clock.nsecsElapsed()) / 1e6;
                    break;
                }
            slowest = ms < 0 ? -1 : std::max(slowest, ms);
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The action runs, and the first key is on its way as soon as it says so.
    QMetaObject::invokeMethod(
        &loop, [&] { action([&] { begun = true; }); }, Qt::QueuedConnection);
    if (!done) loop.exec();
    presser.join();
    xcb_disconnect(c);
    if (field->toPlainText() != QString(keys, QLatin1Char('x'))) slowest = -1;
    field->clear();
    return slowest;
}

// Runs `then` once after the watched widget had a mouse button released.
class ReleaseWatch : public QObject {
  public:
    ReleaseWatch(QWidget *watched, std::function<void()> then) : QObject(watched), then_(std::move(then)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonRelease && then_) {
            QTimer::singleShot(0, parent(), std::exchange(then_, {}));
            deleteLater();
        }
        return false;
    }

  private:
    std::function<void()> then_;
};

// A real click (XTest) on the history's row of a conversation, as a user
// switches chats; false when the row is not on show.
bool clickHistoryRow(QListWidget *history, const QUuid &id, QWidget *field, const std::function<void()> &ready) {
    for (int i = 0; i < history->count(); ++i) {
        QListWidgetItem *item = history->item(i);
        if (item->data(Qt::UserRole).toString() != id.toString()) continue;
        const QPoint at = history->viewport()->mapToGlobal(history->visualItemRect(item).center());
        // Once the click is in, the user is back in the question field and types on.
        auto *watch = new ReleaseWatch(history->viewport(), [field, ready] {
            field->setFocus();
            ready();
        });
        Q_UNUSED(watch);
        xcb_connection_t *c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(at.x()), int16_t(at.y()), 0);
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
        return true;
    }
    return false;
}

// Waits until the answer on show has its rows in view and the page is idle.
void settle(QApplication &app, ChatView &page) {
    for (int quiet = 0; quiet < 3;) {
        app.processEvents(QEventLoop::AllEvents, 20);
        bool busy = false;
        for (ChatAnswerView *view : page.findChildren<ChatAnswerView *>())
            busy |= view->isVisible() && (view->parsing() || view->building());
        quiet = busy ? 0 : quiet + 1;
        QThread::msleep(10);
    }
}

bool longAnswersOnScreen(TimedApplication &app) {
    QTemporaryDir dir;
    ChatConversation small = ChatConversation::make(), large = ChatConversation::make();
    {
        ChatTurn turn;
        turn.question = QStringLiteral("Short?");
        turn.answer = QStringLiteral("Short.");
        turn.state = ChatTurn::State::complete;
        small.turns.append(turn);
        turn.question = QStringLiteral("Write it all.");
        turn.answer = answerOf(2'000'000).left(2'000'000);
        large.turns.append(turn);
        ChatStore(dir.path()).save({small, large});
    }
    ChatModel model{ChatStore(dir.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    while (model.loading()) app.processEvents(QEventLoop::AllEvents, 5);
    model.select(small.id);
    // As in the workspace window: the page inside a window whose font and
    // palette its widgets inherit (a view taken out of the page loses them).
    QWidget window;
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() + 1);
    window.setFont(font);
    auto *frame = new QVBoxLayout(&window);
    frame->setContentsMargins(0, 0, 0, 0);
    SkillLibraryModel skills(dir.filePath(QStringLiteral("skills")));
    auto *hosted = new ChatView(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, &window);
    frame->addWidget(hosted);
    ChatView &page = *hosted;
    window.resize(1100, 760);
    window.move(40, 40);
    window.show();
    QApplication::setCursorFlashTime(0);
    window.activateWindow();
    page.input()->setFocus();
    QElapsedTimer wait;
    wait.start();
    while (!(page.isActiveWindow() && page.input()->hasFocus()) && wait.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 20);
    settle(app, page);
    QScrollArea *area = page.findChild<QScrollArea *>();
    QScrollBar *bar = area->verticalScrollBar();

    bool clicked = true;
    struct Step {
        const char *name;
        std::function<void(std::function<void()>)> action;
    };
    const std::vector<Step> steps{
        {"switching to the 2 MB chat",
         [&](auto ready) {
             if (!clickHistoryRow(page.history(), large.id, page.input(), ready)) clicked = false, ready();
         }},
        {"scrolling to its start", [&](auto ready) { bar->setValue(0), ready(); }},
        {"scrolling to its end", [&](auto ready) { bar->setValue(bar->maximum()), ready(); }},
        {"the window 50 px narrower",
         [&](auto ready) { window.resize(window.width() - 50, window.height()), ready(); }},
        {"scrolling to its end", [&](auto ready) { bar->setValue(bar->maximum()), ready(); }},
        {"the window 50 px wider", [&](auto ready) { window.resize(window.width() + 50, window.height()), ready(); }},
        {"scrolling to its end", [&](auto ready) { bar->setValue(bar->maximum()), ready(); }},
        {"switching away from it",
         [&](auto ready) {
             if (!clickHistoryRow(page.history(), small.id, page.input(), ready)) clicked = false, ready();
         }},
    };
    double slowest = 0;
    bool ok = true;
    for (int round = 0; round < 3; ++round)
        for (const Step &step : steps) {
            const double ms = keyDuring(page.input(), step.action);
            if (round == 0 || ms < 0 || ms > 50) {
                std::printf("  key to screen, %-28s %9.2f ms\n", step.name, ms);
                std::fflush(stdout);
            }
            if (ms < 0) ok = false;
            slowest = std::max(slowest, ms);
            settle(app, page);
        }
    if (!clicked || model.selectedID() != small.id) {
        std::printf("  the history's rows could not be clicked\n");
        ok = false;
    }
    // Reaches the last line: the end of the answer in view after scrolling to it.
    model.select(large.id);
    settle(app, page);
    for (int i = 0; i < 10; ++i) {
        bar->setValue(bar->maximum());
        settle(app, page);
    }
    bool endShown = false;
    if (ChatAnswerView *view = page.findChild<ChatAnswerView *>()) {
        QWidget *last = nullptr;
        for (QWidget *w : view->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible() && (!last || w->y() > last->y())) last = w;
        endShown = last && last->geometry().bottom() <= view->height() &&
                   last->mapTo(area->viewport(), QPoint(0, last->height())).y() <= area->viewport()->height();
    }
    std::printf("  the answer's last line can be scrolled to: %s\n", endShown ? "yes" : "NO");
    ok &= endShown;

    QPlainTextEdit bare;
    bare.resize(600, 200);
    bare.move(40, 40);
    bare.show();
    bare.activateWindow();
    wait.restart();
    while (!bare.isActiveWindow() && wait.elapsed() < 5000) app.processEvents(QEventLoop::AllEvents, 20);
    double peer = 0;
    for (int i = 0; i < 5; ++i)
        peer = std::max(peer, keyDuring(&bare, [](const std::function<void()> &ready) { ready(); }));
    ok &= report("key to screen around a 2 MB chat", ok ? slowest : 1e6, peer, 50);
    model.cancelAll();
    model.store().waitForIdle();
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    // Key to screen needs a real X server and window manager: a private one when there is none.
    std::unique_ptr<tessaron::testing::VirtualDisplay> display;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        display = std::make_unique<tessaron::testing::VirtualDisplay>(true, QStringLiteral("1600x1000x24"));
        if (display->available()) {
            qputenv("DISPLAY", display->name().toLocal8Bit());
            qputenv("QT_QPA_PLATFORM", "xcb");
            display->endWithProcess();
        }
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // As the application starts: formulas are typeset where the web engine can run.
    tessaron::platform::decideWebEngineSandbox();
    TimedApplication app(argc, argv);
    bool ok = true;
    {
        // The window has drawn text, code, tables and formulas before a reply
        // streams: the fonts, the rich-text engine and the formula renderer are warm.
        ChatAnswerView warm(kAnswerImages, tessaron::testing::testRenderers(), {});
        warm.setAnswer(answerOf(2'000), false);
    }
    // `chat_bench long` runs only the 2 MB answer (for profiling it alone).
    if (argc > 1 && QByteArray(argv[1]) == "long") return longAnswers(app) ? 0 : 1;
    const bool onScreen = QGuiApplication::platformName() == u"xcb";
    // `chat_bench screen` runs only the keys around the 2 MB chat on an X server.
    if (argc > 1 && QByteArray(argv[1]) == "screen") return onScreen && longAnswersOnScreen(app) ? 0 : 1;

    // Streaming: updates as the transport delivers them (the text so far, every ~60 ms).
    const QString answer = answerOf(200'000);
    const qsizetype step = 400;
    // As on the chat page: the answer inside a scroll area, shown, following its end.
    QScrollArea area;
    area.setWidgetResizable(true);
    // An answer longer than the window always shows the page's scroll bar.
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *answerView = new ChatAnswerView(kAnswerImages, tessaron::testing::testRenderers(), {});
    area.setWidget(answerView);
    area.resize(800, 600);
    area.show();
    ChatAnswerView &view = *answerView;
    std::vector<double> ours;
    double peerWorst = 0;
    for (qsizetype n = step; n < answer.size() + step; n += step) {
        const QString prefix = answer.left(n);
        // The GUI thread's share: handing the text over, then applying the
        // parsed change (the parse itself runs on a worker thread).
        QElapsedTimer clock;
        clock.start();
        view.setAnswer(prefix, true);
        const double handOver = double(clock.nsecsElapsed()) / 1e6;
        while (view.parsing()) app.processEvents(QEventLoop::AllEvents, 1);
        ours.push_back(std::max(handOver, double(view.lastApplyNanoseconds()) / 1e6));
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    }
    {
        ChatMarkdown::IncrementalParser parser;
        std::vector<double> parseOnly;
        for (qsizetype n = step; n < answer.size() + step; n += step) {
            const QString prefix = answer.left(n);
            QElapsedTimer clock;
            clock.start();
            (void)parser.update(prefix);
            parseOnly.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        std::sort(parseOnly.begin(), parseOnly.end());
        std::printf("incremental parse alone: median %.2f ms, slowest %.2f ms\n", parseOnly[parseOnly.size() / 2],
                    parseOnly.back());
    }
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto blocks = ChatMarkdown::parse(answer);
        peerWorst = std::max(peerWorst, double(clock.nsecsElapsed()) / 1e6);
        (void)blocks;
    }
    {
        // The end of the stream: the answer settles.
        QElapsedTimer clock;
        clock.start();
        view.setAnswer(answer, false);
        ours.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ours.begin(), ours.end());
    std::printf("streamed 200 KB answer: %zu updates, median %.2f ms, slowest %.2f ms\n", ours.size(),
                ours[ours.size() / 2], ours.back());
    ok &= report("slowest GUI update, 200 KB answer", ours.back(), peerWorst, 16);

    // Opening a 20 MB chat folder.
    QTemporaryDir dir;
    {
        QList<ChatConversation> list;
        for (int i = 0; i < 100; ++i) {
            ChatConversation c = ChatConversation::make();
            for (int t = 0; t < 20; ++t) {
                ChatTurn turn;
                turn.question = QStringLiteral("question %1").arg(t);
                turn.answer = answerOf(10'000);
                turn.state = ChatTurn::State::complete;
                c.turns.append(turn);
            }
            list.append(c);
        }
        ChatStore(dir.path()).save(list);
    }
    const ChatStore store(dir.path());
    const QByteArray bytes = store.readFile(store.file());
    std::printf("conversations file: %.1f MB\n", double(bytes.size()) / 1e6);
    // Each figure is the best of three runs: the machine may be shared.
    auto best = [](const std::function<void()> &work) {
        double fastest = 1e12;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer clock;
            clock.start();
            work();
            fastest = std::min(fastest, double(clock.nsecsElapsed()) / 1e6);
        }
        return fastest;
    };
    const double peer = best([&] { (void)QJsonDocument::fromJson(bytes); });
    // Where an opening goes, step by step.
    std::printf("  reading the file                %9.2f ms\n", best([&] { (void)store.readFile(store.file()); }));
    std::printf("  decoding into records           %9.2f ms\n", best([&] { (void)chat_file::decodeFast(bytes); }));
    std::printf("  the same with Qt's JSON reader  %9.2f ms\n", best([&] { (void)chat_file::decodeWithQt(bytes); }));
    std::printf("  whole store load                %9.2f ms\n", best([&] { (void)store.load(); }));

    // The GUI thread keeps running while the model loads: the longest gap
    // between its timer ticks. The work a load leaves queued (checking the
    // last-good copy) ends before the next run starts.
    double longestGap = 0;
    double load = 1e12;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock, gap;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        tick.start(1);
        clock.start();
        gap.start();
        ChatModel model{ChatStore(dir.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
        while (model.loading()) app.processEvents(QEventLoop::AllEvents, 5);
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        std::printf("  opening, run %d                  %9.2f ms\n", run + 1, elapsed);
        load = std::min(load, elapsed);
        if (model.conversations().size() != 100) {
            std::printf("the chat folder opened with %lld conversations instead of 100\n",
                        qlonglong(model.conversations().size()));
            ok = false;
        }
        store.waitForIdle();
    }
    std::printf("GUI thread during the load: longest pause %.2f ms\n", longestGap);
    ok &= report("opening a 20 MB chat folder", load, peer, 300);

    // Typing on the chat page over that folder, one of its conversations open
    // and the history filtered by a word every answer holds.
    {
        ChatModel model{ChatStore(dir.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
        while (model.loading()) app.processEvents(QEventLoop::AllEvents, 5);
        model.select(model.conversations().first().id);
        SkillLibraryModel skills(dir.filePath(QStringLiteral("skills")));
        ChatView page(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
        page.resize(1100, 760);
        page.show();
        auto *search = page.findChild<QLineEdit *>(QStringLiteral("chat.historySearch"));
        const QString query = QStringLiteral("nested detail");
        double peerWorst = 0;
        for (qsizetype n = 1; n <= query.size(); ++n) {
            QElapsedTimer clock;
            clock.start();
            (void)ChatView::historyMatches(model.conversations(), query.left(n));
            peerWorst = std::max(peerWorst, double(clock.nsecsElapsed()) / 1e6);
        }
        std::vector<double> keys;
        search->clear();
        for (const QChar c : query) {
            QElapsedTimer clock;
            clock.start();
            search->setText(search->text() + c);
            keys.push_back(double(clock.nsecsElapsed()) / 1e6);
            app.processEvents();
        }
        for (const QChar c : QStringLiteral("What does the second section say about tables?")) {
            QElapsedTimer clock;
            clock.start();
            page.input()->insertPlainText(QString(c));
            keys.push_back(double(clock.nsecsElapsed()) / 1e6);
            app.processEvents();
        }
        std::sort(keys.begin(), keys.end());
        std::printf("keystrokes in the search and question fields: %zu, median %.2f ms, slowest %.2f ms\n", keys.size(),
                    keys[keys.size() / 2], keys.back());
        ok &= report("slowest keystroke, 20 MB chat page", keys.back(), peerWorst, 16);
        model.cancelAll();
        store.waitForIdle();
    }

    ok &= longAnswers(app);
    if (onScreen)
        ok &= longAnswersOnScreen(app);
    else
        std::printf("no X server: key to screen around a 2 MB chat not measured\n");
    return ok ? 0 : 1;
}
