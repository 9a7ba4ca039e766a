#include "knowledge/markdown/document_presentation.h"
#include "knowledge/markdown/note_page_layout.h"
#include "knowledge/notes/note_import.h"

#include <gtest/gtest.h>

using namespace tessaron;

TEST(NotePageLayout, WidthsFollowTheWidestTable) {
    const QString wideCell(45, u'x');
    struct Case {
        QString markdown;
        double width;
    } cases[] = {
        {"plain text", 760},
        {"```\n| a | b | c | d | e |\n|---|---|---|---|---|\n| 1 | 2 | 3 | 4 | 5 |\n```", 760},
        {"| a | b | c | d | e |\n|---|---|---|---|---|\n| 1 | 2 | 3 | 4 | 5 |", 1600},
        // Four long columns reach 40 em of minimum width; three do not.
        {"| a | b | c | d |\n|---|---|---|---|\n| " + wideCell + " | " + wideCell + " | " + wideCell + " | " +
             wideCell + " |",
         1600},
        {"| a | b | c |\n|---|---|---|\n| " + wideCell + " | " + wideCell + " | " + wideCell + " |", 760},
        {"| a | b |\n|---|---|\n| 1 | 2 |", 760},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NotePageLayout::readingWidthFor(c.markdown), c.width) << qPrintable(c.markdown);
    EXPECT_FALSE(NotePageLayout::needsWideTable({}));
    EXPECT_EQ(NotePageLayout::css(),
              "body article:has(.note-table[data-wide=\"true\"]){max-width:1600px}\n"
              "body article:has(.note-table[data-wide=\"true\"]) :is(p,blockquote,ul,ol){max-width:696px}");
}

TEST(NoteHeadingPlan, EligibleLinesAndApplying) {
    EXPECT_EQ(NoteHeadingPlan::eligibleLines("---\na: 1\n---\n\nText"), QList<int>{5});
    EXPECT_TRUE(NoteHeadingPlan::eligibleLines("---\na: 1\n\nText").isEmpty());
    EXPECT_EQ(NoteHeadingPlan::eligibleLines("--- \na\n\nb"), QList<int>({2, 4})); // a thematic break, not front matter
    EXPECT_EQ(NoteHeadingPlan::eligibleLines("- item\n\n> quote\n\n# H\n\npara\n\nsecond"), QList<int>({7, 9}));

    const QString note = "a\n\nb";
    EXPECT_EQ(NoteHeadingPlan::apply(R"({"headings":[{"beforeLine":3,"title":"T"}]})", note), "a\n\n\n## T\n\nb");
    EXPECT_EQ(NoteHeadingPlan::apply("```json\n{\"headings\":[{\"beforeLine\":3,\"title\":\"A*B\"}]}\n```", note),
              "a\n\n\n## A\\*B\n\nb");
    EXPECT_EQ(NoteHeadingPlan::apply(R"({"headings":[]})", note), note);
    EXPECT_EQ(NoteHeadingPlan::apply(R"({"headings":[{"beforeLine":3,"title":")" + QString(100, u'字') + "\"}]}", note)
                  .count(u'字'),
              100);

    auto plan = [](int count, int line) {
        QString items;
        for (int i = 0; i < count; ++i)
            items += QString(i ? "," : "") + "{\"beforeLine\":" + QString::number(line) + ",\"title\":\"T\"}";
        return "{\"headings\":[" + items + "]}";
    };
    QString padded = R"({"headings":[], "pad":")";
    padded += QString(20'000 - padded.size() - 2, u'x') + "\"}";
    EXPECT_EQ(NoteHeadingPlan::apply(padded, note), note);
    const QString bad[] = {
        "```json\n{\"headings\":[]}",
        padded.left(padded.size() - 2) + "x\"}",
        plan(21, 3),
        plan(2, 3),
        plan(1, 1 + 1),
        R"({"headings":[{"beforeLine":3,"title":"   "}]})",
        R"({"headings":[{"beforeLine":3,"title":")" + QString(101, u'x') + "\"}]}",
        R"({"headings":[{"beforeLine":3,"title":"a\nb"}]})",
        R"({"headings":[{"beforeLine":"3","title":"T"}]})",
        R"({"headings":[{"title":"T"}]})",
        R"([1])",
        "not json",
    };
    for (const QString &p : bad)
        EXPECT_THROW(NoteHeadingPlan::apply(p, note), NoteImportError) << qPrintable(p.left(60));
}

TEST(DocumentPresentation, Stylesheets) {
    EXPECT_TRUE(documentPresentationCSS(DocumentPresentation::article).isEmpty());
    const QByteArray css = documentPresentationCSS(DocumentPresentation::transcription).toUtf8();
    EXPECT_EQ(css.size(), 478);
    EXPECT_TRUE(css.startsWith("body{") && css.endsWith("}}"));
    EXPECT_EQ(css.count('\n'), 4);
}
