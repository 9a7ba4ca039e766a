#include "chat/answer/chat_image_source.h"
#include "ai/tests/loopback_http_server.h"
#include "chat/answer/chat_answer_view.h"
#include "tests/support/ai_client_source.h"
#include "chat/chat_model.h"
#include "chat/skills/chat_skill_picker.h"
#include "chat/skills/skill_library_model.h"
#include "chat/window/chat_input_editor.h"
#include "chat/window/chat_view.h"
#include "tests/support/xvfb.h"
#include "appearance/app_appearance.h"
#include "knowledge_pages/blocks/math_block_view.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/markdown_table_cells.h"
#include "core/text.h"
#include "knowledge_pages/blocks/mermaid_block_view.h"
#include "tests/support/screen_settle.h"
#include "tests/support/rich_renderers.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <limits>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QFontInfo>
#include <QLabel>
#include <QAbstractTextDocumentLayout>
#include <QRawFont>
#include <QGlyphRun>
#include <QMimeData>
#include <QTextCursor>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <future>
#include <cstdio>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;

namespace tessaron::testing {
extern VirtualDisplay *g_chatDisplay;
}

namespace {

// Answers' images load as the application's do.
const ChatImageLoader kAnswerImages{};

bool waitFor(const std::function<bool()> &done, int seconds = 30) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Before a picture or a step that needs the window in place: the screen as
// the server holds it has stopped changing (only with a display).
void settleBeforeShot() {
    if (tessaron::testing::g_chatDisplay) tessaron::testing::settleScreen();
}

void press(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, mods, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
    QApplication::sendEvent(w, &down);
}

QByteArray delta(const QString &text) {
    QJsonObject chunk{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// An OpenAI service that is never reached, with the given model.
AIClientSnapshot openAIService(const QString &modelName) {
    AIClientSnapshot s;
    s.provider = AIProviderKind::openai;
    s.model = modelName;
    s.remote = RemoteAIConfiguration{AIProviderKind::openai, "https://api.example", s.model, "k"};
    return s;
}

} // namespace

TEST(ChatDisplayTest, AConversationWithAnAttachmentAndAStreamedAnswer) {
    const QString answer =
        QStringLiteral("## Reading the screenshot\n\nThe image shows a **red square** on white. Steps:\n\n"
                       "1. Open the capture\n2. Select the region\n   - keep the `shift` key down\n\n"
                       "| Colour | Share |\n|:---|---:|\n| red | 64% |\n| white | 36% |\n\n"
                       "```python\nfrom PIL import Image\nprint(Image.open('shot.png').size)\n```\n\n"
                       "> Source: your attachment\n\nSee [the docs](https://example.com/docs) for more.");
    LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        for (qsizetype i = 0; i < answer.size(); i += 24) {
            c.write(delta(answer.mid(i, 24)));
            QThread::msleep(15); // spread over time: the stream shows what came at most every 60 ms
        }
        c.write("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    });
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.snapshotClient = [&] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::openai;
        s.remote = RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL()), "gpt-4o", "k"};
        s.model = "gpt-4o";
        return s;
    };

    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(1100, 760);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.isVisible(); }));

    QImage shot(320, 200, QImage::Format_RGB32);
    shot.fill(Qt::white);
    QPainter(&shot).fillRect(80, 40, 160, 120, Qt::red);
    const QString png = dir.filePath("shot.png");
    ASSERT_TRUE(shot.save(png));
    view.addFiles({png});
    ASSERT_EQ(model.context().size(), 1);
    EXPECT_EQ(model.context()[0].image->width, 320);

    // Shift+Return breaks the line; Return sends.
    view.input()->setFocus();
    view.input()->insertPlainText(QStringLiteral("What is in this screenshot?"));
    press(view.input(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(view.input()->toPlainText().endsWith('\n'));
    view.input()->insertPlainText(QStringLiteral("Be brief."));
    press(view.input(), Qt::Key_Return);
    ASSERT_TRUE(model.busy());
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    const ChatTurn &turn = model.selectedConversation()->turns.last();
    EXPECT_EQ(turn.state, ChatTurn::State::complete) << turn.error.toStdString();
    EXPECT_EQ(turn.answer, answer);
    EXPECT_EQ(turn.question, "What is in this screenshot?\nBe brief.");
    EXPECT_TRUE(model.context().isEmpty());
    const QByteArray body = server.requests().value(0).body;
    EXPECT_TRUE(body.contains("data:image/png;base64,")) << "the attachment travels as pixels";

    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto answers = view.findChildren<ChatAnswerView *>();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_GE(answers[0]->blockCount(), 8);
    EXPECT_FALSE(view.findChildren<ChatCodeBlock *>().isEmpty());
    settleBeforeShot();
    if (tessaron::testing::g_chatDisplay) {
        const QString target = qEnvironmentVariable("TESSARON_CHAT_SCREENSHOT", dir.filePath("chat.png"));
        EXPECT_TRUE(tessaron::testing::g_chatDisplay->screenshot(target));
    }
}

TEST(ChatDisplayTest, AnAnswerTypesetsItsFormulasAndDrawsItsDiagram) {
    const QString answer = QStringLiteral("Euler's identity $e^{i\\pi} + 1 = 0$ links five constants.\n\n"
                                          "$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n"
                                          "```mermaid\ngraph LR\n  Capture --> Recognise --> Library\n```\n\n"
                                          "```math\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n```\n\nThat is all.");
    LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        for (qsizetype i = 0; i < answer.size(); i += 32) {
            c.write(delta(answer.mid(i, 32)));
            QThread::msleep(10); // spread over time: the stream shows what came at most every 60 ms
        }
        c.write("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
    });
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.snapshotClient = [&] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::openai;
        s.remote = RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL()), "gpt-4o", "k"};
        s.model = "gpt-4o";
        return s;
    };
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(1000, 900);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.isVisible(); }));
    view.input()->setFocus();
    view.input()->insertPlainText(QStringLiteral("Show me a formula and a diagram."));
    press(view.input(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    ASSERT_EQ(model.selectedConversation()->turns.last().answer, answer);

    // The inline-math paragraph, the display formula and the math fence are
    // typeset as pictures in the page's own text (no web view for them); the
    // plain closing paragraph stays text.
    // Waited for together: warm renderers can settle the formulas before the
    // finished answer's last paragraph is laid out.
    QList<ChatFormulaView *> formulas;
    QLabel *plain = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            formulas = view.findChildren<ChatFormulaView *>();
            if (formulas.size() != 3) return false;
            for (ChatFormulaView *f : formulas)
                if (!f->settled()) return false;
            plain = nullptr;
            for (QLabel *l : view.findChildren<QLabel *>())
                if (l->text().contains(QStringLiteral("That is all."))) plain = l;
            return plain != nullptr;
        },
        60));
    // Each stands in its formula card, which holds no web page.
    const auto cards = view.findChildren<MathBlockView *>();
    ASSERT_EQ(cards.size(), 3);
    for (MathBlockView *card : cards) {
        EXPECT_TRUE(card->html().isEmpty());
        EXPECT_TRUE(card->error().isEmpty()) << card->markdown().toStdString();
    }
    for (ChatFormulaView *f : formulas) EXPECT_TRUE(qobject_cast<MathBlockView *>(f->parentWidget()));
    QStringList sources;
    for (ChatFormulaView *f : formulas) {
        EXPECT_EQ(f->pictures(), 1) << f->markdown().toStdString();
        EXPECT_TRUE(f->label()->text().contains(QStringLiteral("<img src=\"data:image/png")))
            << f->markdown().toStdString();
        sources << f->markdown();
        // Set in the size of the text around it.
        EXPECT_EQ(QFontInfo(f->label()->font()).pixelSize(), QFontInfo(plain->font()).pixelSize());
    }
    EXPECT_THAT(sources, ::testing::UnorderedElementsAre(
                             QStringLiteral("Euler's identity $e^{i\\pi} + 1 = 0$ links five constants."),
                             QStringLiteral("$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$"),
                             QStringLiteral("$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$")));
    // The inline formula keeps to its line: its paragraph is no taller than two lines of the text.
    for (ChatFormulaView *f : formulas) {
        if (f->markdown().startsWith(QStringLiteral("$$"))) continue;
        EXPECT_TRUE(waitFor([&] { return f->height() <= 2 * plain->fontMetrics().lineSpacing() + 8; })) << f->height();
    }
    const auto diagrams = view.findChildren<MermaidBlockView *>();
    ASSERT_EQ(diagrams.size(), 1);
    ASSERT_TRUE(waitFor([&] { return diagrams[0]->rendered() || !diagrams[0]->error().isEmpty(); }, 60));
    EXPECT_TRUE(diagrams[0]->rendered()) << diagrams[0]->error().toStdString();
    EXPECT_TRUE(view.findChildren<ChatCodeBlock *>().isEmpty());
    settleBeforeShot();
    if (tessaron::testing::g_chatDisplay) {
        const QString target = qEnvironmentVariable("TESSARON_MATH_SCREENSHOT", dir.filePath("math.png"));
        EXPECT_TRUE(tessaron::testing::g_chatDisplay->screenshot(target));
    }
}

TEST(ChatDisplayTest, AFormulaCardShowsItsSourceCopiesItAndSaysWhenItCannotTypeset) {
    ChatAnswerView answer(kAnswerImages, tessaron::testing::testRenderers(), {});
    answer.resize(600, 400);
    answer.setAnswer(QStringLiteral("Fine:\n\n$$\n\\frac{1}{2}\n$$\n\nBroken:\n\n$$\n\\frac{1}{\n$$\n\nEnd."), false);
    answer.show();
    QList<MathBlockView *> cards;
    ASSERT_TRUE(waitFor(
        [&] {
            cards = answer.findChildren<MathBlockView *>();
            if (cards.size() != 2) return false;
            for (ChatFormulaView *f : answer.findChildren<ChatFormulaView *>())
                if (!f->settled()) return false;
            return true;
        },
        60));
    MathBlockView *fine = cards[0]->markdown().contains(QStringLiteral("{2}")) ? cards[0] : cards[1];
    MathBlockView *broken = fine == cards[0] ? cards[1] : cards[0];
    auto *formula = fine->findChild<ChatFormulaView *>();
    ASSERT_TRUE(formula);
    EXPECT_EQ(formula->pictures(), 1);
    EXPECT_TRUE(fine->error().isEmpty());
    EXPECT_TRUE(formula->isVisible());

    // The toggle shows the Markdown in place of the pictures, and back.
    const auto button = [](MathBlockView *card, KnowledgeUIKey key) -> QPushButton * {
        for (QPushButton *b : card->findChildren<QPushButton *>())
            if (b->text() == L10n::knowledge(key)) return b;
        return nullptr;
    };
    QPushButton *toggle = button(fine, KnowledgeUIKey::diagram_source);
    ASSERT_TRUE(toggle);
    toggle->click();
    EXPECT_TRUE(fine->sourceVisible());
    EXPECT_FALSE(formula->isVisible());
    EXPECT_EQ(toggle->text(), L10n::knowledge(KnowledgeUIKey::math_rendered));
    toggle->click();
    EXPECT_TRUE(formula->isVisible());

    // Copy puts the Markdown, not a picture, on the clipboard.
    QPushButton *copy = button(fine, KnowledgeUIKey::math_copy);
    ASSERT_TRUE(copy);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fine->markdown());

    // A formula that will not typeset: the card says so over its source; the toggle still works.
    EXPECT_EQ(broken->error(), L10n::knowledge(KnowledgeUIKey::math_failed));
    EXPECT_FALSE(broken->findChild<ChatFormulaView *>()->isVisible());
    ASSERT_TRUE(button(broken, KnowledgeUIKey::math_copy));
}

TEST(ChatDisplayTest, WhileStreamingTheLastParagraphAndAnOpenFenceStayText) {
    struct Case {
        QString text;
        int formulas, diagrams, codes; // while streaming
        int settledFormulas, settledDiagrams, settledCodes;
    } cases[] = {
        {"First $x^2$ done.\n\nNow $y^2$ arrives", 1, 0, 0, 2, 0, 0},
        {"Look:\n\n```mermaid\ngraph TD\n  A --> B\n", 0, 0, 1, 0, 0, 1},
        {"Look:\n\n```mermaid\ngraph TD\n  A --> B\n```", 0, 1, 0, 0, 1, 0},
        {"```python\nprint(\"$5 and $6\")\n```\n\nA $ sign alone", 0, 0, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ChatAnswerView answer(kAnswerImages, tessaron::testing::testRenderers(), {});
        answer.setAnswer(c.text, true);
        ASSERT_TRUE(waitFor([&] { return !answer.parsing(); }));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(answer.findChildren<ChatFormulaView *>().size(), c.formulas);
        EXPECT_EQ(answer.findChildren<MermaidBlockView *>().size(), c.diagrams);
        EXPECT_EQ(answer.findChildren<ChatCodeBlock *>().size(), c.codes);
        answer.setAnswer(c.text, false);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(answer.findChildren<ChatFormulaView *>().size(), c.settledFormulas);
        EXPECT_EQ(answer.findChildren<MermaidBlockView *>().size(), c.settledDiagrams);
        EXPECT_EQ(answer.findChildren<ChatCodeBlock *>().size(), c.settledCodes);
        // Typesetting and drawing finish before the answer goes (the shared renderers outlive it).
        EXPECT_TRUE(waitFor([&] {
            for (ChatFormulaView *f : answer.findChildren<ChatFormulaView *>())
                if (!f->settled()) return false;
            for (MermaidBlockView *d : answer.findChildren<MermaidBlockView *>())
                if (!d->rendered() && d->error().isEmpty()) return false;
            return true;
        }));
    }
}

TEST(ChatDisplayTest, TheQuestionFieldTakesImagesAndRespectsComposition) {
    ChatInputEditor editor;
    int submitted = 0;
    QList<ChatImageInput> received;
    editor.canSubmit = [] { return true; };
    editor.onSubmit = [&] { ++submitted; };
    editor.onImages = [&](const QList<ChatImageInput> &inputs) { received = inputs; };
    editor.show();

    press(&editor, Qt::Key_Return);
    press(&editor, Qt::Key_Enter, Qt::KeypadModifier);
    press(&editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(submitted, 3);
    press(&editor, Qt::Key_Return, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(submitted, 3);

    QInputMethodEvent compose(QStringLiteral("ni"), {});
    QApplication::sendEvent(&editor, &compose);
    EXPECT_TRUE(editor.isComposing());
    press(&editor, Qt::Key_Return);
    EXPECT_EQ(submitted, 3);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(&editor, &commit);
    EXPECT_FALSE(editor.isComposing());

    QMimeData image;
    image.setData("image/png", QByteArray("\x89PNG fake"));
    image.setText("ignored text");
    editor.insertFromMimeDataForTest(&image);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].kind, ChatImageInput::Kind::data);
    EXPECT_FALSE(editor.toPlainText().contains("ignored"));
    QMimeData text;
    text.setText("plain");
    editor.insertFromMimeDataForTest(&text);
    EXPECT_TRUE(editor.toPlainText().endsWith("plain"));
}

// Pasted text that would take the question over its limit is refused whole,
// the field left as it was, and the length it would have had is reported;
// within the limit it goes in, counted in characters as the limit is (a
// letter with its mark is one, so more UTF-16 units than the limit may fit).
TEST(ChatDisplayTest, TheQuestionFieldRefusesAPasteOverItsLimit) {
    const QString marked = QString(6'000, u'e').replace(u'e', QStringLiteral("e\u0301"));
    struct Case {
        const char *name;
        int limit;
        QString before;
        int selectFrom, selectTo; // the selection the paste replaces
        QString pasted;
        std::optional<qint64> refused; // the length reported, or inserted
    };
    const Case cases[] = {
        {"empty field, exactly the limit", 100, {}, 0, 0, QString(100, 'a'), std::nullopt},
        {"empty field, one over", 100, {}, 0, 0, QString(101, 'a'), 101},
        {"typed text and a paste together over", 100, QString(95, 't'), 95, 95, QString(6, 'p'), 101},
        {"typed text and a paste together at the limit", 100, QString(95, 't'), 95, 95, QString(5, 'p'), std::nullopt},
        {"replacing a selection keeps it within", 100, QString(100, 't'), 10, 40, QString(30, 'p'), std::nullopt},
        {"replacing a selection, still over", 100, QString(100, 't'), 10, 40, QString(31, 'p'), 101},
        {"marked letters count once", 6'000, {}, 0, 0, marked, std::nullopt},
        {"marked letters, one over", 6'000, QStringLiteral("x"), 1, 1, marked, 6'001},
        {"lines count their breaks", 5, QStringLiteral("ab"), 2, 2, QStringLiteral("c\nd\ne"), 7},
        {"a very long Chinese paste", 12'000, QStringLiteral("问"), 1, 1, QString(1'900'000, u'数'), 1'900'001},
        {"no limit", 0, {}, 0, 0, QString(20'000, 'a'), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatInputEditor editor(c.limit);
        std::vector<qint64> reported;
        QObject::connect(&editor, &ChatInputEditor::pasteRefused,
                         [&](qint64 characters) { reported.push_back(characters); });
        editor.setDraftText(c.before);
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(c.selectFrom);
        cursor.setPosition(c.selectTo, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        QMimeData mime;
        mime.setText(c.pasted);
        editor.insertFromMimeDataForTest(&mime);
        if (c.refused) {
            EXPECT_EQ(reported, std::vector<qint64>{*c.refused});
            EXPECT_EQ(editor.toPlainText(), c.before);
        } else {
            EXPECT_TRUE(reported.empty());
            QString expected = c.before;
            expected.replace(c.selectFrom, c.selectTo - c.selectFrom, c.pasted);
            EXPECT_EQ(editor.toPlainText(), expected);
        }
    }
}

TEST(ChatDisplayTest, TheSkillPickerAppliesASkillToTheConversation) {
    qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, nullptr);
    view.resize(1000, 700);
    view.show();
    view.showSkillPicker();
    ChatSkillPicker *picker = nullptr;
    ASSERT_TRUE(waitFor([&] { return (picker = view.findChild<ChatSkillPicker *>()) && picker->isVisible(); }));
    settleBeforeShot();
    if (tessaron::testing::g_chatDisplay) {
        const QString target = qEnvironmentVariable("TESSARON_SKILLS_SCREENSHOT", dir.filePath("skills.png"));
        EXPECT_TRUE(tessaron::testing::g_chatDisplay->screenshot(target));
    }
    picker->applyPreviewed();
    ASSERT_TRUE(model.selectedSkill());
    EXPECT_EQ(model.draft(), model.selectedSkill()->displayStarter());
    EXPECT_TRUE(waitFor([&] { return !view.findChild<ChatSkillPicker *>(); }));
}

TEST(ChatDisplayTest, ANarrowPageOpensItsHistoryOverTheHeaderAndExplainsImagesItCannotSend) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("chat");
    QList<ChatConversation> list;
    for (const char *title : {"Receipt totals", "Travel plan", "Screenshot of the build log"}) {
        ChatConversation c = ChatConversation::make();
        c.title = QString::fromUtf8(title);
        ChatTurn failed;
        failed.question = QStringLiteral("What does it say?");
        failed.answer = QStringLiteral("The first lines read");
        failed.partialRetry = QStringLiteral("An earlier attempt got this far before the connection dropped.");
        failed.state = ChatTurn::State::failed;
        failed.error = QStringLiteral("The connection was lost.");
        c.turns = {failed};
        list << c;
    }
    ChatStore(folder).save(list);
    ChatModel model{ChatStore(folder), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.snapshotClient = [] { return openAIService(QStringLiteral("gpt-3.5-turbo")); };
    QImage shot(200, 120, QImage::Format_RGB32);
    shot.fill(Qt::white);
    QPainter(&shot).fillRect(40, 30, 120, 60, QColor(0x20, 0x60, 0xC0));
    const QString png = dir.filePath("shot.png");
    ASSERT_TRUE(shot.save(png));

    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(760, 720);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.isVisible(); }));
    view.addFiles({png});
    ASSERT_EQ(model.context().size(), 1);
    EXPECT_FALSE(view.isWide());
    EXPECT_TRUE(view.findChild<QWidget *>("chat.visionNotice")->isVisible());
    settleBeforeShot(); // the window manager has placed the window
    view.findChild<QToolButton *>("chat.historyToggle")->click();
    ASSERT_TRUE(waitFor([&] { return view.historyPopoverShown(); }));
    settleBeforeShot();
    if (tessaron::testing::g_chatDisplay) {
        const QString target = qEnvironmentVariable("TESSARON_CHAT_NARROW_SCREENSHOT", dir.filePath("narrow.png"));
        EXPECT_TRUE(tessaron::testing::g_chatDisplay->screenshot(target));
    }

    // Wide again, on a new chat: the sidebar and the welcome.
    view.resize(1100, 720);
    model.select(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !view.historyPopoverShown() && view.findChild<QWidget *>("chat.welcome"); }));
    EXPECT_TRUE(view.findChild<QWidget *>("chat.history")->isVisible());
    settleBeforeShot();
    if (tessaron::testing::g_chatDisplay) {
        const QString target = qEnvironmentVariable("TESSARON_CHAT_WELCOME_SCREENSHOT", dir.filePath("welcome.png"));
        EXPECT_TRUE(tessaron::testing::g_chatDisplay->screenshot(target));
    }
}

TEST(ChatDisplayTest, ThePageInTheLightAndTheDarkAppearance) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("chat");
    ChatConversation c = ChatConversation::make();
    c.title = QStringLiteral("Reading a build log");
    ChatTurn answered;
    answered.question = QStringLiteral("Which step of the build failed?");
    answered.answer = QStringLiteral("The **link** step failed:\n\n```sh\nld: cannot find -lheif\n```\n\n"
                                     "| step | result |\n|:---|:---|\n| compile | ok |\n| link | failed |\n\n"
                                     "Install the development package and build again.");
    answered.service = QStringLiteral("OpenAI \u00b7 gpt-4o");
    answered.state = ChatTurn::State::complete;
    ChatTurn stopped;
    stopped.question = QStringLiteral("And how do I install it?");
    stopped.answer = QStringLiteral("Use the package manager:");
    stopped.state = ChatTurn::State::failed;
    stopped.error = QStringLiteral("The connection was lost.");
    c.turns = {answered, stopped};
    ChatStore(folder).save({c});
    ChatModel model{ChatStore(folder), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.select(c.id);
    model.snapshotClient = [] { return openAIService(QStringLiteral("gpt-4o")); };
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(1100, 760);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.isVisible(); }));
    model.setDraft(QStringLiteral("Is libheif packaged for Debian?"));
    settleBeforeShot();
    for (const char *name : {"light", "dark"}) {
        if (QByteArray(name) == "dark") {
            applyApplicationAppearance(AppAppearance::Appearance::dark);
            settleBeforeShot();
        }
        if (tessaron::testing::g_chatDisplay) {
            const QString target = qEnvironmentVariable("TESSARON_CHAT_APPEARANCE_SCREENSHOTS", dir.path()) +
                                   QStringLiteral("/chat-%1.png").arg(QLatin1String(name));
            EXPECT_TRUE(tessaron::testing::g_chatDisplay->screenshot(target));
        }
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChildren<ChatAnswerView *>().size(), 2);
    applyApplicationAppearance(std::nullopt);
}

namespace {

// Keys typed into a field from another thread every 25 ms; each latency runs
// from the post to the field's change, so time spent waiting for a busy GUI
// thread counts.
class Typist {
  public:
    explicit Typist(QPlainTextEdit *field) : field_(field) {
        QObject::connect(field, &QPlainTextEdit::textChanged, field, [this] {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return;
            slowest_ = std::max(slowest_, clock_.elapsed() - posted_.front());
            posted_.erase(posted_.begin());
            ++typed_;
        });
        clock_.start();
        thread_ = std::thread([this] {
            while (!stop_) {
                {
                    std::lock_guard lock(mutex_);
                    posted_.push_back(clock_.elapsed());
                }
                QCoreApplication::postEvent(field_, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
                QThread::msleep(25); // a typist's pace
            }
        });
    }
    ~Typist() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The slowest keystroke so far, and starts counting anew.
    qint64 takeSlowest() {
        std::lock_guard lock(mutex_);
        return std::exchange(slowest_, 0);
    }
    int typed() {
        std::lock_guard lock(mutex_);
        return typed_;
    }

  private:
    QPlainTextEdit *field_;
    QElapsedTimer clock_;
    std::mutex mutex_;
    std::vector<qint64> posted_;
    qint64 slowest_ = 0;
    int typed_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

QString longSection(int n) {
    return QStringLiteral("## Part %1\n\nA paragraph with **bold**, `code` and a [link](https://example.com) that runs "
                          "on long enough to wrap in the window, number %1.\n\n- [x] done item %1\n- [ ] open item\n\n"
                          "| key | value |\n|:---|---:|\n| a | %1 |\n\n```python\nprint(%1)\n```\n\n> A quote.\n\n")
        .arg(n);
}

} // namespace

// A reply far over the size limit, streamed from a loopback server: it is cut
// at 2,000,000 bytes, and neither while it streams nor after it ended nor when
// the chat is opened again does a key typed into the question field wait long
// for the GUI thread.
TEST(ChatDisplayTest, AVeryLongAnswerNeverFreezesThePage) {
    QByteArray stream;
    for (int n = 0; stream.size() < 3'000'000; ++n) stream += delta(longSection(n));
    LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        for (qsizetype at = 0; at < stream.size(); at += 64 * 1024)
            if (!c.write(stream.mid(at, 64 * 1024))) return;
    });
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.snapshotClient = [&] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::openai;
        s.model = "m";
        s.remote = RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL()), "m", "k"};
        return s;
    };
    qint64 whileStreaming = 0, afterwards = 0, reopening = 0, firstScreen = 0;
    {
        SkillLibraryModel skills(dir.filePath("skills"));
        ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
        view.resize(1000, 720);
        view.show();
        ASSERT_TRUE(waitFor([&] { return view.isVisible(); }));
        model.setDraft("Tell me everything.");
        model.sendTurn();
        Typist typist(view.input());
        ASSERT_TRUE(waitFor([&] { return !model.busy(); }, 120));
        whileStreaming = typist.takeSlowest();
        waitFor([] { return false; }, 2); // keep typing after the end
        typist.finish();
        QApplication::processEvents();
        afterwards = typist.takeSlowest();
        EXPECT_GT(typist.typed(), 20);
        const ChatTurn &turn = model.selectedConversation()->turns.last();
        EXPECT_EQ(turn.state, ChatTurn::State::failed);
        EXPECT_GT(turn.answer.toUtf8().size(), 1'900'000);
        EXPECT_LE(turn.answer.toUtf8().size(), 2'000'000);
        auto *answer = view.findChild<ChatAnswerView *>();
        ASSERT_TRUE(answer);
        EXPECT_GT(answer->rowCount(), 10'000);
        EXPECT_LT(answer->builtRowCount(), 400); // only what is in view, and a screen around it
        if (tessaron::testing::g_chatDisplay) {
            const QString target = qEnvironmentVariable("TESSARON_LONG_ANSWER_SCREENSHOT", dir.filePath("long.png"));
            EXPECT_TRUE(tessaron::testing::g_chatDisplay->screenshot(target));
        }
    }
    {
        QElapsedTimer clock;
        clock.start();
        SkillLibraryModel skills(dir.filePath("skills"));
        ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
        view.resize(1000, 720);
        view.show();
        Typist typist(view.input());
        ChatAnswerView *answer = nullptr;
        // The first screen: rows in view built, from the answer's last part
        // while the whole answer may still be parsed.
        ASSERT_TRUE(waitFor([&] {
            if (!answer) answer = view.findChild<ChatAnswerView *>();
            return answer && !answer->building() && answer->builtRowCount() > 0;
        }));
        firstScreen = clock.elapsed();
        const int previewRows = answer->rowCount();
        ASSERT_TRUE(waitFor([&] { return !answer->parsing() && !answer->building() && answer->builtRowCount() > 0; }))
            << (answer ? QStringLiteral("parsing %1 building %2 built %3 rows %4 visible %5 size %6x%7")
                             .arg(answer->parsing())
                             .arg(answer->building())
                             .arg(answer->builtRowCount())
                             .arg(answer->rowCount())
                             .arg(answer->isVisible())
                             .arg(answer->width())
                             .arg(answer->height())
                             .toStdString()
                       : std::string("no answer view"));
        // Then the whole answer, still at its end.
        EXPECT_GT(answer->rowCount(), 10'000);
        EXPECT_LT(previewRows, answer->rowCount());
        QScrollBar *bar = view.findChild<QScrollArea *>()->verticalScrollBar();
        EXPECT_TRUE(waitFor([&] { return bar->maximum() - bar->value() < 100; }));
        waitFor([] { return false; }, 1); // keep typing a while at the end
        typist.finish();
        QApplication::processEvents();
        reopening = typist.takeSlowest();
    }
    RecordProperty("slowest_key_streaming_ms", int(whileStreaming));
    RecordProperty("slowest_key_after_ms", int(afterwards));
    RecordProperty("slowest_key_reopening_ms", int(reopening));
    RecordProperty("first_screen_ms", int(firstScreen));
    std::printf(
        "slowest keystroke: %lld ms while streaming, %lld ms after, %lld ms on reopening; first screen %lld ms\n",
        qlonglong(whileStreaming), qlonglong(afterwards), qlonglong(reopening), qlonglong(firstScreen));
    // Generous bounds that only a frozen page breaks (it froze for 27 s); the
    // speed goals themselves are measured by the benchmark.
    EXPECT_LT(whileStreaming, 3000);
    EXPECT_LT(afterwards, 3000);
    EXPECT_LT(reopening, 3000);
    EXPECT_LT(firstScreen, 10000);
    model.cancelAll();
    model.store().waitForIdle();
}

// A formula block that is complete is typeset while the rest of the answer
// still arrives, and stays the same view as more text comes in.
TEST(ChatDisplayTest, AFinishedFormulaIsTypesetWhileTheAnswerStillStreams) {
    if (!tessaron::testing::g_chatDisplay) GTEST_SKIP() << "formulas are typeset on a screen";
    ASSERT_TRUE(ChatAnswerView::richBlocksAvailable());
    ChatAnswerView answer(kAnswerImages, tessaron::testing::testRenderers(), {});
    answer.resize(700, 500);
    answer.show();
    QString text = QStringLiteral("Before.\n\n$$\nx^2 + y^2 = z^2\n$$\n\nAfter");
    answer.setAnswer(text, true);
    ASSERT_TRUE(waitFor([&] { return !answer.parsing(); }));
    const auto formulas = answer.findChildren<ChatFormulaView *>();
    ASSERT_EQ(formulas.size(), 1);
    QPointer<ChatFormulaView> formula = formulas.first();
    for (int i = 0; i < 6; ++i) {
        text += QStringLiteral(" and more words");
        answer.setAnswer(text, true);
        ASSERT_TRUE(waitFor([&] { return !answer.parsing(); }));
        QApplication::processEvents();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(formula);
    EXPECT_EQ(answer.findChildren<ChatFormulaView *>().size(), 1);
    EXPECT_TRUE(waitFor([&] { return formula->settled(); }));
    EXPECT_EQ(formula->pictures(), 1);
}

// Scrolled through a long answer, the page keeps widgets for a few screens
// around the view only, and a row met again sits where it sat before.
// Two paragraphs of a megabyte each, streamed in pieces that end mid-sentence:
// each stays one paragraph, its pieces one under the other without a gap,
// each piece from a sentence's start.
TEST(ChatDisplayTest, AParagraphLongerThanARowIsDrawnAsTheModelSentIt) {
    QString first, second;
    for (int n = 0; first.size() < 1'000'000; ++n) first += QStringLiteral("Sentence %1 runs on and on. ").arg(n);
    for (int n = 0; second.size() < 1'000'000; ++n) second += QStringLiteral("Another %1 follows it. ").arg(n);
    const QString whole = first.trimmed() + QStringLiteral("\n\n") + second.trimmed();
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *answer = new ChatAnswerView(kAnswerImages, tessaron::testing::testRenderers(), {});
    area.setWidget(answer);
    area.resize(900, 600);
    area.show();
    for (qsizetype at = 99'989; at < whole.size(); at += 99'989) {
        answer->setAnswer(whole.left(at), true);
        QApplication::processEvents();
    }
    answer->setAnswer(whole, false);
    ASSERT_TRUE(waitFor([&] { return !answer->parsing() && !answer->building() && answer->builtRowCount() > 0; }, 60));
    EXPECT_EQ(answer->blockCount(), 2);
    const auto builtLabels = [&] {
        QList<QLabel *> shown;
        for (QLabel *label : answer->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            if (label->isVisible()) shown.append(label);
        std::sort(shown.begin(), shown.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
        return shown;
    };
    // A row may be taller than the view: the view goes to where the first one ends.
    ASSERT_FALSE(builtLabels().isEmpty());
    QLabel *top = builtLabels().first();
    area.verticalScrollBar()->setValue(top->y() + top->height() - area.viewport()->height() / 2);
    ASSERT_TRUE(waitFor([&] { return !answer->building(); }, 60));
    QApplication::processEvents();
    const QList<QLabel *> shown = builtLabels();
    ASSERT_GE(shown.size(), 2);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString text = QTextDocumentFragment::fromHtml(shown[i]->text()).toPlainText();
        EXPECT_TRUE(text.startsWith(QLatin1String("Sentence ")) || text.startsWith(QLatin1String("Another ")))
            << text.left(40).toStdString();
        EXPECT_TRUE(text.trimmed().endsWith(QLatin1Char('.'))) << text.right(40).toStdString();
        // Within a paragraph no gap; between the two, the blocks' spacing.
        const bool sameParagraph =
            i > 0 && text.left(5) == QTextDocumentFragment::fromHtml(shown[i - 1]->text()).toPlainText().left(5);
        if (sameParagraph) {
            EXPECT_EQ(shown[i]->y(), shown[i - 1]->y() + shown[i - 1]->height());
        }
    }
}

// A paragraph is one row while laying it out costs little, whatever its
// length in characters (7,000 Latin characters, 5,000 Chinese ones); past
// that its rows each hold a bounded cost, cut after a sentence where one ends
// and never inside a character, and together they hold the paragraph whole.
TEST(ChatDisplayTest, AParagraphIsCutIntoRowsByItsCostBetweenCharacters) {
    const auto times = [](const QString &unit, int count) {
        QString text;
        for (int i = 0; i < count; ++i) text += unit;
        return text;
    };
    const struct {
        const char *name;
        QString paragraph;
        bool oneRow;
    } cases[] = {
        {"7,000 Latin characters", times(QStringLiteral("This sentence is one of many in a paragraph. "), 156), true},
        {"5,000 Chinese characters", times(QStringLiteral("汉字书写的文本没有空格。"), 416), true},
        {"emoji sequences",
         times(QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FD"
                              "\U0001F1EB\U0001F1F7"),
               1'500),
         false},
        {"Chinese sentences past a row", times(QStringLiteral("汉字书写的文本没有空格。"), 2'000), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QScrollArea area;
        area.setWidgetResizable(true);
        auto *answer = new ChatAnswerView(kAnswerImages, tessaron::testing::testRenderers(), {});
        area.setWidget(answer);
        // Tall enough that every row is built.
        area.resize(900, 16'000);
        area.show();
        answer->setAnswer(c.paragraph, false);
        ASSERT_TRUE(
            waitFor([&] { return !answer->parsing() && !answer->building() && answer->builtRowCount() > 0; }, 60));
        EXPECT_EQ(answer->blockCount(), 1);
        // A row of emoji keeps its shaped glyphs (a repaint does not shape it again); a row of letters does not.
        int keeping = 0;
        for (QLabel *label : answer->findChildren<QLabel *>())
            if (auto *document = label->findChild<QTextDocument *>())
                for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                    keeping += block.layout()->cacheEnabled();
        EXPECT_EQ(keeping > 0, QByteArray(c.name) == "emoji sequences");
        if (c.oneRow) {
            EXPECT_EQ(answer->rowCount(), 1);
            continue;
        }
        ASSERT_GT(answer->rowCount(), 1);
        ASSERT_EQ(answer->builtRowCount(), answer->rowCount());
        QList<QLabel *> rows;
        for (QLabel *label : answer->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            if (label->isVisible()) rows.append(label);
        std::sort(rows.begin(), rows.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
        QString joined;
        qsizetype characters = 0;
        for (QLabel *row : rows) {
            // (A row's rich text may end in a white space the paragraph has not.)
            const QString text = QTextDocumentFragment::fromHtml(row->text()).toPlainText().trimmed();
            characters += core::graphemeCount(text);
            joined += text;
            if (c.paragraph.contains(QChar(0x3002)) && row != rows.last()) {
                EXPECT_TRUE(text.endsWith(QChar(0x3002))) << "cut after a sentence";
            }
        }
        EXPECT_EQ(joined, c.paragraph);
        EXPECT_EQ(characters, core::graphemeCount(c.paragraph)) << "every cut falls between two characters";
    }
}

// The emoji of an answer, in any kind of row and after letters of any
// script, are drawn whole from the colour emoji font: a skin tone with its
// hand, a joined family as one figure, not pieces from whichever font has them.
TEST(ChatDisplayTest, EmojiInEveryRowAreDrawnWholeFromTheColourFont) {
    const QString emoji[] = {QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467"),
                             QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("\U0001F1EB\U0001F1F7"),
                             QStringLiteral("\U0001F600"),
                             QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F")};
    const QString rows[] = {QStringLiteral("# Title %1\n"),
                            QStringLiteral("Words %1 words\n"),
                            QStringLiteral("- item %1\n"),
                            QStringLiteral("> quoted %1\n"),
                            QStringLiteral("**bold %1** after\n"),
                            QStringLiteral("a `code %1` span\n"),
                            QStringLiteral("汉字%1书写\n"),
                            QStringLiteral("مرحبا %1 بالعالم\n"),
                            QStringLiteral("```\ncode %1\n```\n"),
                            QStringLiteral("```python\nprint(\"%1\")  # 汉字\n```\n"),
                            QStringLiteral("| a | b |\n|---|---|\n| x | %1 |\n")};
    for (const QString &row : rows)
        for (const QString &sequence : emoji) {
            SCOPED_TRACE(row.arg(sequence).toStdString());
            QScrollArea area;
            area.setWidgetResizable(true);
            auto *answer = new ChatAnswerView(kAnswerImages, tessaron::testing::testRenderers(), {});
            area.setWidget(answer);
            area.resize(700, 600);
            area.show();
            answer->setAnswer(row.arg(sequence), false);
            ASSERT_TRUE(
                waitFor([&] { return !answer->parsing() && !answer->building() && answer->builtRowCount() > 0; }, 30));
            int runs = 0;
            for (QLabel *label : answer->findChildren<QLabel *>()) {
                QTextDocument *document = label->findChild<QTextDocument *>();
                if (!document || !document->toPlainText().contains(sequence)) continue;
                document->setTextWidth(600);
                (void)document->documentLayout()->documentSize();
                for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                    const int at = block.text().indexOf(sequence);
                    if (at < 0) continue;
                    const QList<QGlyphRun> glyphs = block.layout()->glyphRuns(at, int(sequence.size()));
                    ASSERT_EQ(glyphs.size(), 1);
                    EXPECT_EQ(glyphs.front().rawFont().familyName(), QStringLiteral("Noto Color Emoji"));
                    EXPECT_EQ(glyphs.front().glyphIndexes().size(), 1) << "the sequence drawn as one figure";
                    ++runs;
                }
            }
            EXPECT_EQ(runs, 1);
        }
}

TEST(ChatDisplayTest, ScrollingALongAnswerKeepsAFewScreensOfWidgets) {
    QString text;
    for (int n = 0; n < 400; ++n) text += longSection(n);
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *answer = new ChatAnswerView(kAnswerImages, tessaron::testing::testRenderers(), {});
    area.setWidget(answer);
    area.resize(900, 600);
    area.show();
    answer->setAnswer(text, false);
    ASSERT_TRUE(waitFor([&] { return !answer->parsing() && !answer->building() && answer->builtRowCount() > 0; }));
    ASSERT_GT(answer->rowCount(), 2'000);
    const auto firstRowTop = [&] {
        int top = std::numeric_limits<int>::max();
        for (QWidget *w : answer->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible()) top = std::min(top, w->y());
        return top;
    };
    const int topBefore = firstRowTop();
    QScrollBar *bar = area.verticalScrollBar();
    int most = 0;
    for (int value = 0; value <= bar->maximum(); value += bar->maximum() / 40 + 1) {
        bar->setValue(value);
        waitFor([&] { return !answer->building(); }, 5);
        QApplication::processEvents();
        most = std::max(most, answer->builtRowCount());
    }
    EXPECT_LT(most, 200);
    bar->setValue(0);
    ASSERT_TRUE(waitFor([&] { return !answer->building(); }));
    QApplication::processEvents();
    EXPECT_LT(answer->builtRowCount(), 200);
    EXPECT_EQ(firstRowTop(), topBefore);
}

// At every width the page settles to, the answer's end can be scrolled to:
// its last row is built and shows inside the view, and nothing of the answer
// lies below the answer's own height.
TEST(ChatDisplayTest, TheEndOfALongAnswerCanBeScrolledToAtEveryWidth) {
    QString text;
    for (int n = 0; n < 300; ++n) text += longSection(n);
    text += QStringLiteral("The very last line.");
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.snapshotClient = [] { return openAIService(QStringLiteral("m")); };
    model.stream = [text](const ChatRequest &, const ChatTextCallback &onText, const AICancelCheck &) {
        for (qsizetype n = 20'000; n < text.size(); n += 20'000) {
            std::promise<void> delivered;
            QMetaObject::invokeMethod(qApp, [&] {
                onText(text.left(n));
                delivered.set_value();
            });
            delivered.get_future().wait();
        }
        return text;
    };
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(1100, 720);
    view.show();
    model.setDraft("Write it all.");
    model.sendTurn();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }, 60));
    auto *answer = view.findChild<ChatAnswerView *>();
    ASSERT_TRUE(answer);
    QScrollArea *area = view.findChild<QScrollArea *>();
    QScrollBar *bar = area->verticalScrollBar();
    const auto lastRow = [&]() -> QWidget * {
        QWidget *last = nullptr;
        for (QWidget *w : answer->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible() && (!last || w->y() > last->y())) last = w;
        return last;
    };
    for (const int width : {1100, 1150, 1100, 900, 850, 1400, 1350, 700}) {
        view.resize(width, 720);
        // As a user drags the scroll bar to its end, again while the range still moves.
        int settled = 0;
        for (int round = 0; round < 40 && settled < 3; ++round) {
            const int before = bar->maximum();
            bar->setValue(bar->maximum());
            waitFor([&] { return !answer->building() && !answer->parsing(); }, 5);
            QApplication::processEvents();
            settled = bar->maximum() == before && bar->value() == bar->maximum() ? settled + 1 : 0;
        }
        QWidget *last = lastRow();
        ASSERT_TRUE(last) << width;
        const QLabel *label = qobject_cast<QLabel *>(last);
        ASSERT_TRUE(label) << width;
        EXPECT_TRUE(label->text().contains(QStringLiteral("The very last line."))) << width;
        EXPECT_LE(last->geometry().bottom(), answer->height()) << width;
        const int bottomInView = last->mapTo(area->viewport(), QPoint(0, last->height())).y();
        EXPECT_LE(bottomInView, area->viewport()->height()) << width;
        EXPECT_GT(bottomInView, 0) << width;
    }
    model.cancelAll();
    model.store().waitForIdle();
}

namespace {

// Counts the widgets a view gains.
class ChildCounter : public QObject {
  public:
    int added = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child()->isWidgetType()) ++added;
        return false;
    }
};

} // namespace

// Leaving a chat that holds a long answer: the answer's view, taken out of
// the page, builds no more rows on its way out (it once built every row of a
// 2 MB answer, freezing the window for seconds).
TEST(ChatDisplayTest, LeavingAChatWithALongAnswerBuildsNothingMore) {
    QString text;
    for (int n = 0; text.size() < 1'900'000; ++n) text += longSection(n);
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.snapshotClient = [] { return openAIService(QStringLiteral("m")); };
    model.stream = [text](const ChatRequest &request, const ChatTextCallback &, const AICancelCheck &) {
        return request.messages.last().content.contains(QStringLiteral("short")) ? QStringLiteral("Short.") : text;
    };
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(1100, 720);
    view.show();
    model.setDraft("A short one.");
    model.sendTurn();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }, 60));
    const QUuid shortChat = model.selectedConversation()->id;
    model.select(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !model.selectedConversation(); }));
    model.setDraft("Write it all.");
    model.sendTurn();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }, 60));
    QPointer<ChatAnswerView> answer = view.findChild<ChatAnswerView *>();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(waitFor([&] { return !answer->parsing() && !answer->building() && answer->builtRowCount() > 0; }));
    ASSERT_GT(answer->rowCount(), 2'000);
    const QUuid longChat = model.selectedConversation()->id;
    ChildCounter counter;
    answer->installEventFilter(&counter);
    QElapsedTimer leaving;
    leaving.start();
    model.select(shortChat);
    // What the switch queued runs first (timers of no delay behind it), then
    // the answer's view goes once the event loop deletes what the page let go.
    int turns = 0;
    std::function<void()> turn = [&] {
        if (++turns < 4) QTimer::singleShot(0, turn);
    };
    QTimer::singleShot(0, turn);
    ASSERT_TRUE(waitFor([&] { return turns >= 4; }));
    ASSERT_TRUE(waitFor([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !answer;
    }));
    std::printf("left the chat in %lld ms\n", qlonglong(leaving.elapsed()));
    EXPECT_LT(counter.added, 20);
    // And back: the end of the answer shows again.
    model.select(longChat);
    ChatAnswerView *again = nullptr;
    ASSERT_TRUE(waitFor([&] {
        again = view.findChild<ChatAnswerView *>();
        return again && !again->parsing() && !again->building() && again->builtRowCount() > 0;
    }));
    EXPECT_LT(again->builtRowCount(), 400);
    model.cancelAll();
    model.store().waitForIdle();
}

// A quote is drawn with its bar down its whole height, in either appearance.
TEST(ChatDisplayTest, AQuoteShowsItsBar) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ChatAnswerView answer(kAnswerImages, tessaron::testing::testRenderers(), {});
        QPalette palette = answer.palette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(40, 40, 40));
            palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
            palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
        }
        answer.setPalette(palette);
        answer.resize(600, 300);
        answer.show();
        answer.setAnswer(QStringLiteral("Before.\n\n> A quoted line that runs on long enough to wrap onto a second "
                                        "line of the answer, and then some more words.\n\nAfter."),
                         false);
        ChatQuoteRow *quote = nullptr;
        ASSERT_TRUE(waitFor([&] { return (quote = answer.findChild<ChatQuoteRow *>()) && quote->height() > 10; }));
        const QImage picture = quote->grab().toImage();
        const QColor page = picture.pixelColor(picture.width() - 2, picture.height() / 2);
        int bar = 0;
        for (int y = 1; y < picture.height() - 1; ++y) {
            const QColor c = picture.pixelColor(1, y);
            bar += std::abs(c.lightness() - page.lightness()) > 30;
        }
        EXPECT_GE(bar, picture.height() - 4);
        // The text starts after the bar.
        EXPECT_GE(quote->text()->geometry().left(), ChatQuoteRow::kQuoteBar + 4);
    }
}

// A table of more columns than a view shows is a plain grid in a code block,
// every cell in its row and in order, a long grid in pieces of whole lines;
// a narrower table stays a table.
TEST(ChatDisplayTest, AWideTableIsShownAsAPlainGrid) {
    const int columns = tessaron::markdown::TableCells::maximumReadingColumns + 1, rows = 150;
    QString table = QStringLiteral("|");
    for (int c = 0; c < columns; ++c) table += QStringLiteral(" h%1 |").arg(c);
    table += QStringLiteral("\n|");
    for (int c = 0; c < columns; ++c) table += QStringLiteral("---|");
    table += u'\n';
    for (int r = 0; r < rows; ++r) {
        table += u'|';
        for (int c = 0; c < columns; ++c) table += QStringLiteral(" r%1c%2 |").arg(r).arg(c);
        table += u'\n';
    }
    ChatAnswerView answer(kAnswerImages, tessaron::testing::testRenderers(), {});
    answer.resize(700, 20'000);
    answer.show();
    answer.setAnswer(table + QStringLiteral("\n| a | b |\n|---|---|\n| 1 | 2 |\n"), false);
    ASSERT_TRUE(waitFor([&] { return !answer.building() && answer.findChild<ChatCodeBlock *>(); }));
    auto codes = answer.findChildren<ChatCodeBlock *>();
    ASSERT_GT(codes.size(), 1);
    std::sort(codes.begin(), codes.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    QStringList lines;
    for (ChatCodeBlock *code : codes) lines += code->findChildren<QLabel *>().last()->text().split(u'\n');
    ASSERT_EQ(lines.size(), rows + 2);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("---")));
    for (int r = -1; r < rows; ++r) {
        qsizetype at = 0;
        for (int c = 0; c < columns; ++c) {
            const QString cell = r < 0 ? QStringLiteral("h%1").arg(c) : QStringLiteral("r%1c%2").arg(r).arg(c);
            const qsizetype found = lines[r < 0 ? 0 : r + 2].indexOf(cell, at);
            ASSERT_GE(found, at) << cell.toStdString();
            at = found + cell.size();
        }
    }
    bool narrowTable = false;
    for (QLabel *label : answer.findChildren<QLabel *>())
        narrowTable |= label->text().contains(QLatin1String("<table")) && label->text().contains(QLatin1String(">b<"));
    EXPECT_TRUE(narrowTable);
}
