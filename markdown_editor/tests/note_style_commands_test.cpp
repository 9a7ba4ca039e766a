#include "markdown_editor/note_style_commands.h"

#include <gtest/gtest.h>

using namespace tessaron;
using S = NoteParagraphStyle;
using namespace NoteStyleCommands;

namespace {
// The text after the edit, with the selection marked by [ and ].
QString applied(const QString &text, const Outcome &outcome) {
    if (!outcome.edit) return outcome.refused ? QStringLiteral("BEEP") : QStringLiteral("UNCHANGED");
    const Edit &e = *outcome.edit;
    QString out = text.left(e.start) + e.text + text.mid(e.end);
    out.insert(e.selectionEnd, u']');
    out.insert(e.selectionStart, u'[');
    return out;
}
} // namespace

TEST(NoteStyleCommands, RestyleReplacesAnyBlockMarker) {
    const QList<std::tuple<S, QString, QString>> cases{
        {S::bullet, "  ## word", "  - word"},    {S::body, "  ## word", "  word"},
        {S::checklist, "3) item", "- [ ] item"}, {S::checklist, "- [X] done", "- [X] done"},
        {S::title, "- [ ] todo", "# todo"},      {S::quote, "plain", "> plain"},
        {S::heading, "> quoted", "## quoted"},
    };
    for (const auto &[style, line, expected] : cases) EXPECT_EQ(restyle(style, line), expected) << line.toStdString();
}

TEST(NoteStyleCommands, ParagraphStylesBoldAndCodeBlocksAsOneReplacement) {
    const QString fenced = "intro\n```js\nlet a\n```\nafter";
    const QList<std::tuple<QString, QString, qsizetype, qsizetype,
                           std::function<Outcome(const QString &, qsizetype, qsizetype)>>>
        cases{
            // Three lines, one empty: the empty one stays, terminators are kept.
            {"a\n\nb\nrest", "[- a\n\n- b]\nrest", 0, 4,
             [](auto t, auto s, auto e) { return applyParagraphStyle(t, s, e, S::bullet); }},
            // A caret moves right by the added prefix.
            {"one\ntwo", "one\n## t[]wo", 5, 5,
             [](auto t, auto s, auto e) { return applyParagraphStyle(t, s, e, S::heading); }},
            {"", "> []", 0, 0, [](auto t, auto s, auto e) { return applyParagraphStyle(t, s, e, S::quote); }},
            {"", "UNCHANGED", 0, 0, [](auto t, auto s, auto e) { return applyParagraphStyle(t, s, e, S::body); }},
            {fenced, "BEEP", 8, 9, [](auto t, auto s, auto e) { return applyParagraphStyle(t, s, e, S::title); }},
            {"a word b", "a **[word]** b", 2, 6, [](auto t, auto s, auto e) { return toggleBold(t, s, e); }},
            {"a **word** b", "a [word] b", 4, 8, [](auto t, auto s, auto e) { return toggleBold(t, s, e); }},
            {"*word**", "***[wor]**d**", 1, 4, [](auto t, auto s, auto e) { return toggleBold(t, s, e); }},
            {"two\nlines", "BEEP", 0, 6, [](auto t, auto s, auto e) { return toggleBold(t, s, e); }},
            {fenced, "UNCHANGED", 12, 15, [](auto t, auto s, auto e) { return toggleBold(t, s, e); }},
            {"x = 1", "```python\n[x = 1]\n```\n", 0, 5,
             [](auto t, auto s, auto e) { return insertCodeBlock(t, s, e, QString("python"), std::nullopt); }},
            {fenced, "intro\n```text\nle[]t a\n```\nafter", 14, 14,
             [](auto t, auto s, auto e) { return insertCodeBlock(t, s, e, QString("text"), std::nullopt); }},
            {fenced, "BEEP", 3, 14,
             [](auto t, auto s, auto e) { return insertCodeBlock(t, s, e, std::nullopt, std::nullopt); }},
        };
    for (const auto &[text, expected, start, end, command] : cases)
        EXPECT_EQ(applied(text, command(text, start, end)), expected) << text.toStdString();
}

TEST(NoteStyleCommands, DiffLinesAndTokensAreColouredAtTheirOwnPositions) {
    const QString diff = "+++ a\n😀 x\n-old\n@@ 1 @@\nplain";
    const auto ranges = CodeHighlighter::formats(diff, "Diff", false);
    ASSERT_EQ(ranges.size(), 3);
    EXPECT_EQ(ranges[0].start, 0);
    EXPECT_EQ(ranges[1].start, 6 + 5) << "the emoji line counts two UTF-16 units";
    EXPECT_EQ(ranges[2].start, 6 + 5 + 5);
    EXPECT_FALSE(CodeHighlighter::formats("def f(): return 1 # c", "python", true).isEmpty());

    EXPECT_EQ(cardSeriesAccentColor(CaptureCardSeries::peach), QColor(225, 116, 160));
    for (auto s : {CaptureCardSeries::illustrated, CaptureCardSeries::brief})
        EXPECT_EQ(cardSeriesBackdropColor(s), QColor(244, 240, 235));
    EXPECT_EQ(cardSeriesSurfaceColor(CaptureCardSeries::sky), QColor(248, 252, 255));
}
