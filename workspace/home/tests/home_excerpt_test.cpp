// What Home's preview and rows show of a note's text and title, in any script.
#include "workspace/home/workspace_recent_view.h"

#include "core/text.h"
#include "markdown/emoji_advances.h"
#include "markdown/layout_cost.h"

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tessaron;

namespace {

QString repeated(const QString &unit, qsizetype count) {
    QString text;
    for (qsizetype i = 0; i < count; ++i) text += unit;
    return text;
}

struct Script {
    const char *name;
    QString unit; // one or more whole characters
};

const Script scripts[] = {
    {"Latin", QStringLiteral("word ")},
    {"flags", QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA")},
    {"joined emoji", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")},
    {"skin tones", QStringLiteral("\U0001F44D\U0001F3FD\U0001F9D1\U0001F3FF\u200D\U0001F373")},
    {"tag flags", QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F")},
    {"combining marks", QStringLiteral("e\u0301\u0323o\u0308")},
    {"Chinese", QStringLiteral("中文没有空格")},
    {"Arabic and Hebrew", QStringLiteral("مرحبا שלום ")},
};

} // namespace

// The excerpt is the note's first 1,600 characters, fewer when they would
// cost too much to lay out, and never ends inside a character: a flag or a
// joined emoji is never cut in half, whatever comes before it.
TEST(HomeExcerpt, EndsBetweenCharactersWithinTheLimits) {
    for (const Script &script : scripts)
        for (const QString &lead : {QString(), QStringLiteral("a"), QStringLiteral("\U0001F1FA")})
            for (const qsizetype count : {qsizetype(3), qsizetype(1'599), qsizetype(1'600), qsizetype(5'000)}) {
                SCOPED_TRACE(testing::Message()
                             << script.name << ", " << count << " units after " << lead.size() << " code units");
                const QString text = lead + repeated(script.unit, count);
                const QString excerpt = homeNoteExcerpt(text);
                ASSERT_TRUE(text.startsWith(excerpt));
                const std::vector<qsizetype> whole = core::graphemeBoundaries(text);
                EXPECT_TRUE(std::binary_search(whole.begin(), whole.end(), excerpt.size()))
                    << "the excerpt ends between two characters";
                const qsizetype characters = core::graphemeCount(excerpt);
                EXPECT_LE(characters, 1'600);
                if (excerpt.size() < text.size() && characters < 1'600) {
                    // Cut short only by what laying it out costs.
                    EXPECT_GT(markdown::layoutCost(QStringView(text).left(whole[size_t(characters) + 1])), 20'000);
                }
                if (QByteArray(script.name) == "Latin" && lead.isEmpty()) {
                    EXPECT_EQ(characters, std::min<qsizetype>(1'600, core::graphemeCount(text)));
                }
            }
}

// The excerpt's view shows the excerpt, from its start.
TEST(HomeExcerpt, TheViewShowsTheExcerptFromItsStart) {
    const QString text = repeated(QStringLiteral("\U0001F1EB\U0001F1F7 word "), 4'000);
    std::unique_ptr<QWidget> view(homeNoteExcerptView(text, nullptr));
    auto *browser = qobject_cast<QTextBrowser *>(view.get());
    ASSERT_NE(browser, nullptr);
    // (A long paragraph is read as pieces of one: their breaks are no text of it.)
    EXPECT_EQ(browser->document()->toPlainText().remove(u'\n').trimmed(), homeNoteExcerpt(text).trimmed());
    EXPECT_EQ(browser->textCursor().position(), 0);
}

// A title is shown whole when it is short, else cut between two characters
// within what two lines hold, an ellipsis after it.
TEST(HomeExcerpt, ALongTitleIsCutBetweenCharacters) {
    EXPECT_EQ(homeShownTitle(QStringLiteral("Plan")), QStringLiteral("Plan"));
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.name);
        const QString title = repeated(script.unit, 2'000);
        const QString shown = homeShownTitle(title);
        ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
        const QString kept = shown.chopped(1);
        ASSERT_TRUE(title.startsWith(kept));
        const std::vector<qsizetype> whole = core::graphemeBoundaries(title);
        EXPECT_TRUE(std::binary_search(whole.begin(), whole.end(), kept.size()));
        EXPECT_LE(core::graphemeCount(kept), 400);
        EXPECT_FALSE(kept.isEmpty());
    }
}

// An excerpt of emoji is laid out as the reader lays them out: its blocks
// of them keep their glyphs, and their fonts the advances measured once.
TEST(HomeExcerpt, EmojiInTheExcerptAreMeasuredOnce) {
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.name);
        const QString text = QStringLiteral("# Title ") + script.unit + QStringLiteral("\n\n") +
                             repeated(script.unit, 400) + QStringLiteral(" **bold ") + script.unit +
                             QStringLiteral("**\n");
        std::unique_ptr<QWidget> view(homeNoteExcerptView(text, nullptr));
        auto *browser = qobject_cast<QTextBrowser *>(view.get());
        ASSERT_NE(browser, nullptr);
        const QTextDocument &document = *browser->document();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (!markdown::dearToShape(block.text())) continue;
            EXPECT_TRUE(block.layout()->cacheEnabled()) << "block " << block.blockNumber();
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QFont font = it.fragment().charFormat().font().resolve(document.defaultFont());
                EXPECT_TRUE(markdown::keepsEmojiAdvances(font, it.fragment().text().left(200)))
                    << "block " << block.blockNumber();
            }
        }
    }
}
