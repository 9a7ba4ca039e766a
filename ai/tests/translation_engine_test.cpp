// Cutting texts for translation, the request for one piece and reading the
// model's reply back.
#include "ai/translation/text_translation.h"
#include "ai/translation/translation_target.h"
#include "platform/user_defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::TextTranslation;

namespace {

QString filler(qsizetype count, QChar c = QLatin1Char('a')) {
    return QString(count, c);
}

QString rejoin(const QList<Chunk> &chunks) {
    QString out;
    for (const Chunk &chunk : chunks) out += chunk.text + chunk.separator;
    return out;
}

TextTranslationError::Case failure(const std::function<void()> &call) {
    try {
        call();
    } catch (const TextTranslationError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return TextTranslationError::Case(0);
}

} // namespace

TEST(TranslationEngine, ChunkingCutsAtParagraphsThenSpacesThenHard) {
    EXPECT_EQ(failure([] { translationChunks(QStringLiteral("  \n \n ")); }), TextTranslationError::empty);
    EXPECT_EQ(failure([] { translationChunks(QStringLiteral("x") + filler(20'000, QLatin1Char(' '))); }),
              TextTranslationError::tooLong);
    // Characters, not code units: 20,000 emoji of two code units each are accepted.
    EXPECT_NO_THROW(translationChunks(QString::fromUtf8("\U0001F600").repeated(20'000)));

    struct Case {
        const char *name;
        QString text;
        QList<qsizetype> lengths; // of each chunk's text
        QList<QString> separators;
    };
    const QString p = QStringLiteral("\n\n");
    const Case cases[] = {
        {"fits", filler(2'800), {2'800}, {""}},
        {"one over", filler(2'801), {2'800, 1}, {"", ""}},
        {"paragraph before the earliest cut is not used",
         filler(1'000) + p + filler(1'498) + p + QStringLiteral("  ") + filler(2'496),
         {2'500, 2'496},
         {"\n\n  ", ""}},
        {"a run of three line feeds is cut at its last pair",
         filler(2'000) + QStringLiteral("\n\n\n") + filler(1'000),
         {2'001, 1'000},
         {"\n\n", ""}},
        {"CR LF pairs are no paragraph: the last space in the window",
         filler(1'500) + QStringLiteral("\r\n\r\n") + filler(500) + QStringLiteral(" ") + filler(1'200),
         {2'004, 1'200},
         {" ", ""}},
        {"no whitespace: a hard cut", filler(3'000), {2'800, 200}, {"", ""}},
        {"leading whitespace stays in the first piece", QStringLiteral("  ") + filler(2'900), {2'800, 102}, {"", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Chunk> chunks = translationChunks(c.text);
        ASSERT_EQ(chunks.size(), c.lengths.size());
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].text.size(), c.lengths[i]) << i;
            EXPECT_EQ(chunks[i].separator, c.separators[i]) << i;
        }
        EXPECT_EQ(rejoin(chunks), c.text);
    }

    // A long mixed text: every piece but the last between 1,200 and 2,800 characters.
    QString mixed;
    for (int i = 0; mixed.size() < 19'000; ++i)
        mixed += QStringLiteral("Sentence number %1 with some words.%2").arg(i).arg(i % 9 == 0 ? "\n\n" : " ");
    const QList<Chunk> pieces = translationChunks(mixed);
    EXPECT_EQ(rejoin(pieces), mixed);
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_GE(pieces[i].text.size(), 1'200);
        EXPECT_LE(pieces[i].text.size(), 2'800);
    }
}

TEST(TranslationEngine, PromptBytesAreFixed) {
    const auto [system, user] = translationPrompt(QString::fromUtf8("a/b \"q\"\n中"), TranslationLanguage::english);
    EXPECT_EQ(system.toUtf8().size(), 542);
    EXPECT_TRUE(system.startsWith(QString::fromUtf8("你是专业翻译。")));
    EXPECT_FALSE(system.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(system.count(QLatin1Char('\n')), 3);
    EXPECT_EQ(user.toUtf8(), QByteArray(R"({"source_text":"a\/b \"q\"\n中","target_language":"英语"})"));
}

TEST(TranslationEngine, RepliesAreUnwrappedOnlyWhenTheyAreAPlainWrapper) {
    struct Case {
        const char *name;
        QString reply;
        QString source;
        QString expected; // empty: invalidResult
    };
    const Case cases[] = {
        {"plain text", "  Hallo Welt \n", "Hello world", "Hallo Welt"},
        {"json fence around a wrapper", "```json\n{\"translation\": \"Bonjour\"}\n```", "Hello", "Bonjour"},
        {"other member names", R"({"translatedText":" Hola "})", "Hello", "Hola"},
        {"two members stay verbatim", R"({"translation":"Hi","note":"x"})", "Hallo",
         R"({"translation":"Hi","note":"x"})"},
        {"unknown member stays", R"({"output":"Hi"})", "Hallo", R"({"output":"Hi"})"},
        {"non-string member stays", R"({"text":5})", "Hallo", R"({"text":5})"},
        {"an array stays", R"(["Hi"])", "Hallo", R"(["Hi"])"},
        {"a JSON source keeps a JSON reply", R"({"translation":"Hi"})", R"({"greeting":"Hallo"})",
         R"({"translation":"Hi"})"},
        {"a fenced JSON source too", R"({"translation":"Hi"})", "```\n[1, 2]\n```", R"({"translation":"Hi"})"},
        {"a fence without json stays", "```\nHi\n```", "Hallo", "```\nHi\n```"},
        {"an empty wrapped value", R"({"translation":"   "})", "Hallo", ""},
        {"an empty reply", " \n ", "Hallo", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected.isEmpty())
            EXPECT_EQ(failure([&] { parseTranslation(c.reply, c.source); }), TextTranslationError::invalidResult);
        else
            EXPECT_EQ(parseTranslation(c.reply, c.source), c.expected);
    }
    EXPECT_EQ(parseTranslation(filler(60'000), {}).size(), 60'000);
    EXPECT_EQ(failure([] { parseTranslation(filler(60'001), {}); }), TextTranslationError::invalidResult);
}

TEST(TranslationEngine, DefaultTargetFollowsTheTextsLanguage) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    using L = TranslationLanguage;
    EXPECT_EQ(detectTranslationLanguage(QStringLiteral("The quick brown fox jumps over the lazy dog again and again "
                                                       "while the farmer watches from the window of the house.")),
              L::english);
    // Too little for the recognizer: judged by script.
    EXPECT_EQ(detectTranslationLanguage(QString::fromUtf8("漢字カ")), L::japanese);
    EXPECT_EQ(detectTranslationLanguage(QStringLiteral("12345")), std::nullopt);

    // Reading language from the store, second from the list.
    defaults.setString(QStringLiteral("tovik.translation.readingLanguage"), QStringLiteral("zh-Hans"));
    const QStringList preferred{QStringLiteral("zh-Hans-CN"), QStringLiteral("en-US")};
    EXPECT_EQ(defaultTranslationTarget(QStringLiteral("The quick brown fox jumps over the lazy dog again and again "
                                                      "while the farmer watches from the window of the house."),
                                       defaults, preferred),
              L::chinese);
    EXPECT_EQ(defaultTranslationTarget(QString::fromUtf8("这是一个用中文写成的句子，用来检查目标语言的选择是否正确。"),
                                       defaults, preferred),
              L::english);
    // A stored target names a language only by its Chinese name.
    EXPECT_EQ(storedTranslationTarget(defaults), std::nullopt);
    storeTranslationTarget(L::german, defaults);
    EXPECT_EQ(storedTranslationTarget(defaults), L::german);
    defaults.setString(QStringLiteral("tovik.translation.target"), QStringLiteral("Français"));
    EXPECT_EQ(storedTranslationTarget(defaults), std::nullopt);
}
