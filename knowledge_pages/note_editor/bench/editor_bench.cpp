// Typing into a 1 MB note: the GUI thread's handling of each keystroke in the
// note editor (key event, text into the model, journal scheduling, status,
// layout and paint), beside a bare QPlainTextEdit holding the same text.
// Budget: 16 ms.
#include "platform/web_engine_process.h"
#include "tests/support/rich_renderers.h"
#include "tests/support/ai_client_source.h"
#include "tests/support/key_timing.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "knowledge_pages/note_editor/note_editor_view.h"
#include "markdown_editor/studio_text_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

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
    const bool journalled = model->text() == view.textEditor()->markdown() &&
                            model->text().endsWith(QStringLiteral("rstuvwxyzabcdefghijklmnopqr"));
    std::printf("keystroke in a 1 MB note (GUI thread): median %.2f ms (p95 %.2f), bare QPlainTextEdit %.2f ms (p95 "
                "%.2f), ratio %.2f, budget 16 ms: %s%s\n",
                ours, ours95, theirs, theirs95, theirs > 0 ? ours / theirs : 0.0, ours <= 16 ? "met" : "NOT met",
                journalled ? "" : " (text check failed)");
    return 0;
}
