// A selected passage as Markdown: the escaped characters, the quote and its
// credit line, unusable texts, and the draft title.
#include "selection/selected_passage.h"

#include "knowledge/store/workspace_error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

using namespace tessaron;

TEST(SelectedPassage, EscapesEveryMarkdownCharacterOnce) {
    // Each of the 21 characters gets one backslash; others stay.
    const QString all = QStringLiteral("\\`*_{}[]()#+-.!>|~$<&");
    QString expected;
    for (QChar c : all) expected += QStringLiteral("\\") + c;
    EXPECT_EQ(markdownEscaped(all), expected);
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"a*b", "a\\*b"},
        {"1. first", "1\\. first"},
        {"C:\\path", "C:\\\\path"},
        {"plain words, 中文 and é", "plain words, 中文 and é"},
        {"", ""},
        {"=@%^\"'", "=@%^\"'"},
    };
    for (const Case &c : cases) EXPECT_EQ(markdownEscaped(c.in), c.out) << c.in.toStdString();
}

TEST(SelectedPassage, QuotesLineByLineAndCreditsTheSource) {
    const SelectedPassage twoLines{QStringLiteral("first\r\nsecond"), QStringLiteral("  Editor  ")};
    EXPECT_EQ(twoLines.markdownQuote(), QStringLiteral("> first\n> second\n\n") +
                                            L10n::ai(AIUIKey::selection_source, {QStringLiteral("Editor")}));
    const SelectedPassage gap{QStringLiteral("a\n\nb\rc"), QStringLiteral("   ")};
    EXPECT_EQ(gap.markdownQuote(), QStringLiteral("> a\n> \n> b\n> c"));
    const SelectedPassage escapedSource{QStringLiteral("x"), QStringLiteral("my_app")};
    EXPECT_TRUE(
        escapedSource.markdownQuote().endsWith(L10n::ai(AIUIKey::selection_source, {QStringLiteral("my\\_app")})));
    for (const QString &bad : {QStringLiteral(" \n\t "), QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                               QString(100'001, QLatin1Char('x'))})
        EXPECT_THROW(SelectedPassage({bad, {}}).markdownQuote(), WorkspaceError);
    EXPECT_NO_THROW(SelectedPassage({QString(100'000, QLatin1Char('x')), {}}).markdownQuote());
}

TEST(SelectedPassage, DraftTitleIsTheFirstNonEmptyLine) {
    EXPECT_EQ(SelectedPassage({QStringLiteral("\n\nWords here\nmore"), {}}).draftTitle(), QStringLiteral("Words here"));
    EXPECT_EQ(SelectedPassage({QString(80, QLatin1Char('t')), {}}).draftTitle(), QString(60, QLatin1Char('t')));
    EXPECT_EQ(SelectedPassage({QStringLiteral("\u2028  \u2029x"), {}}).draftTitle(), QStringLiteral("  "));
    EXPECT_EQ(SelectedPassage({QStringLiteral("\n\r\n"), {}}).draftTitle(), QString());
}

// The application is named once, also where its window title carries its name.
TEST(SelectedPassage, SourceLabelNamesTheApplicationOnce) {
    const struct {
        const char *app, *title, *label;
    } cases[] = {
        {"Chromium", "Release notes - Chromium", "Chromium \u00B7 Release notes"},
        {"Mousepad", "*notes.txt \u2014 mousepad", "Mousepad \u00B7 *notes.txt"},
        {"Firefox", "Firefox \u2013 Start page", "Firefox \u00B7 Start page"},
        {"XTerm", "xterm", "XTerm"},
        {"Notes", "Notes on chromium - draft", "Notes \u00B7 Notes on chromium - draft"},
        {"Notes", "", "Notes"},
        {"", "A window", " \u00B7 A window"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SelectedPassage::sourceLabel(QString::fromUtf8(c.app), QString::fromUtf8(c.title)),
                  QString::fromUtf8(c.label))
            << c.title;
    // The title's first 300 characters.
    EXPECT_EQ(SelectedPassage::sourceLabel(QStringLiteral("App"), QString(500, QLatin1Char('t'))),
              QStringLiteral("App \u00B7 ") + QString(300, QLatin1Char('t')));
}
