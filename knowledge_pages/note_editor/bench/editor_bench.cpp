// Typing into a 1 MB note: the GUI thread's handling of each keystroke in the
// note editor (key event, text into the model, journal scheduling, status,
// layout and paint), beside a bare QPlainTextEdit holding the same text.
// Budget: 16 ms.
// One paragraph of about 1.9 MB (note files hold at most 2 MB) in each script (Latin prose, Chinese and
// Japanese without spaces, emoji with joiners and skin tones, Arabic and
// Hebrew beside Latin, combining marks): opening it in the note editor to
// the first paint, a keystroke in its middle, the longest step of the GUI
// thread while the editor sits idle, and a paste of the same text into an
// empty studio editor (the studio's limit of 60,000 characters: the largest
// paste it takes, and the refusal of the whole text). Budget: 100 ms a step.
#include "platform/web_engine_process.h"
#include "tests/support/rich_renderers.h"
#include "tests/support/ai_client_source.h"
#include "tests/support/key_timing.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "markdown_editor/studio_text_view.h"

#include <QApplication>
#include <QMimeData>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessaron;

namespace {

QString megabyteNote() {
    QString text = QStringLiteral("# A long note\n\n");
    int n = 0;
    while (text.size() < 1'000'000) {
        ++n;
        text += QStringLiteral("Paragraph %1 of the long note, with some words that wrap across the line and a number "
                               "%2 in it. 中文的句子也在这里。\n\n")
                    .arg(n)
                    .arg(n * 7);
        if (n % 50 == 0) text += QStringLiteral("```cpp\nint value = %1; // comment\n```\n\n").arg(n);
    }
    return text;
}

// Median and 95th percentile of one keystroke's handling, in ms.
template <typename Editor> std::pair<double, double> typeInto(Editor *editor, int keys) {
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    return tessaron::testing::timeKeyPresses(editor, keys);
}

// One paragraph of `unit` repeated to about `bytes` bytes of UTF-8.
QString paragraph(const QString &unit, qsizetype bytes) {
    return unit.repeated(std::max<qsizetype>(1, bytes / unit.toUtf8().size()));
}

// The longest gap between ticks of a 10 ms timer over `ms`: the longest step
// the GUI thread took meanwhile.
double longestStep(int ms) {
    QElapsedTimer clock, sinceTick;
    clock.start();
    sinceTick.start();
    double longest = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6 - 10);
        sinceTick.restart();
    });
    tick.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::max(0.0, longest);
}

bool scriptRow(const QString &home, const char *name, const QString &text) {
    const QString root = home + "/vault-" + QString::fromLatin1(name).left(6);
    const QString note = root + "/Tessaron/收件箱/摘录-A/笔记.md";
    QDir().mkpath(QFileInfo(note).absolutePath());
    QFile f(note);
    f.open(QIODevice::WriteOnly);
    f.write((QStringLiteral("# Note\n\n") + text + QStringLiteral("\n")).toUtf8());
    f.close();
    QElapsedTimer clock;
    clock.start();
    QFuture<std::shared_ptr<NoteEditorModel>> opening =
        NoteEditorModel::open(note, root, home + "/edits-" + name, tessaron::testing::testAIClientSource());
    while (!opening.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto model = opening.result();
    QElapsedTimer step;
    step.start();
    NoteEditorView view(model, nullptr, false, {}, {}, {}, tessaron::testing::testRenderers());
    view.resize(900, 680);
    view.show();
    view.textEditor()->viewport()->repaint();
    const double open = double(step.nsecsElapsed()) / 1e6;
    const double settle = longestStep(500);
    StudioNativeTextView *editor = view.textEditor();
    editor->setFocus();
    QTextCursor middle(editor->document());
    middle.setPosition(editor->document()->characterCount() / 2);
    editor->setTextCursor(middle);
    editor->ensureCursorVisible();
    QCoreApplication::processEvents();
    const auto [key, key95] = tessaron::testing::timeKeyPresses(editor, 40);
    const double idle = longestStep(3000);
    const bool kept = model->text().size() == editor->currentMarkdown().size();

    // The studio's editor: the largest paste it takes, then the whole text refused.
    StudioNativeTextView studio({});
    studio.maxCharacters = 60'000;
    QString refusal;
    studio.pasteFailure = [&refusal](const QString &message) { refusal = message; };
    studio.resize(900, 680);
    studio.show();
    QCoreApplication::processEvents();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(0);
    qsizetype cut = 0;
    for (int i = 0; i < 59'000 && cut >= 0; ++i) cut = graphemes.toNextBoundary();
    QMimeData fits, whole;
    fits.setText(text.left(cut));
    whole.setText(text);
    step.restart();
    studio.paste(&fits, true);
    studio.viewport()->repaint();
    const double pasted = double(step.nsecsElapsed()) / 1e6;
    const double afterPaste = longestStep(500);
    step.restart();
    studio.paste(&whole, true);
    const double refused = double(step.nsecsElapsed()) / 1e6;
    const double worst = std::max({open, settle, key95, idle, pasted, afterPaste, refused});
    std::printf("note editor, one 1.9 MB paragraph of %s: open to first paint %.0f ms, longest step after %.0f ms, "
                "keystroke median %.1f ms (p95 %.1f), longest idle step %.0f ms; studio paste of 59,000 graphemes "
                "%.0f ms (longest step after %.0f ms), refusal of the whole text %.0f ms; budget 100 ms: %s%s\n",
                name, open, settle, key, key95, idle, pasted, afterPaste, refused, worst <= 100 ? "met" : "NOT met",
                kept && !refusal.isEmpty() ? "" : " (text check failed)");
    return worst <= 100;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    tessaron::platform::decideWebEngineSandbox();
    QApplication app(argc, argv);
    const QString text = megabyteNote();
    const QString root = home.filePath("vault");
    const QString note = root + "/Tessaron/收件箱/摘录-A/笔记.md";
    QDir().mkpath(QFileInfo(note).absolutePath());
    QFile f(note);
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
    f.close();

    QFuture<std::shared_ptr<NoteEditorModel>> opening =
        NoteEditorModel::open(note, root, home.filePath("note-edits"), tessaron::testing::testAIClientSource());
    while (!opening.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    auto model = opening.result();
    NoteEditorView view(model, nullptr, false, {}, {}, {}, tessaron::testing::testRenderers());
    view.resize(900, 680);
    view.show();
    QCoreApplication::processEvents();
    const int keys = 200;
    const auto [ours, ours95] = typeInto(view.textEditor(), keys);

    QPlainTextEdit peer;
    peer.setPlainText(text);
    peer.resize(900, 600);
    peer.show();
    QCoreApplication::processEvents();
    const auto [theirs, theirs95] = typeInto(&peer, keys);

    model->flushRecovery();
    const struct {
        const char *name;
        QString unit;
    } scripts[] = {
        {"Latin prose", QStringLiteral("The quick brown fox jumps over the lazy dog, and then it rests a while. ")},
        {"Chinese without spaces", QStringLiteral("我们今天在北京的会议上讨论了很多问题，包括经济发展和社会进步。")},
        {"Japanese without spaces",
         QStringLiteral("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。")},
        {"emoji with joiners and skin tones",
         QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F3F3\uFE0F"
                        "\u200D\U0001F308\U0001F44D\U0001F3FFe\u0301")},
        {"Arabic and Hebrew beside Latin", QStringLiteral("مرحبا بالعالم `code` שלום עולם and Latin ")},
        {"combining marks", QStringLiteral("a\u0301\u0302\u0303o\u0308\u0323u\u031B\u0309")},
    };
    // An argument picks the rows whose script it names ("emoji", "Latin"), for a profile of one.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const auto &script : scripts)
        if (only.isEmpty() || QString::fromLatin1(script.name).contains(only))
            scriptRow(home.path(), script.name, paragraph(script.unit, 1'900'000));
    const bool journalled = model->text() == view.textEditor()->markdown() &&
                            model->text().endsWith(QStringLiteral("rstuvwxyzabcdefghijklmnopqr"));
    std::printf("keystroke in a 1 MB note (GUI thread): median %.2f ms (p95 %.2f), bare QPlainTextEdit %.2f ms (p95 "
                "%.2f), ratio %.2f, budget 16 ms: %s%s\n",
                ours, ours95, theirs, theirs95, theirs > 0 ? ours / theirs : 0.0, ours <= 16 ? "met" : "NOT met",
                journalled ? "" : " (text check failed)");
    return 0;
}
