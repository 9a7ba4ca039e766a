#include "knowledge/markdown/text_merge.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

TextMerge merge(const char *base, const char *ours, const char *theirs) {
    return mergeTexts(QString::fromUtf8(base), QString::fromUtf8(ours), QString::fromUtf8(theirs),
                      QStringLiteral("mine"), QStringLiteral("theirs"));
}

} // namespace

TEST(TextMerge, TakesEachSidesChangesAndKeepsBothWhereTheyCollide) {
    struct Case {
        const char *name;
        const char *base;
        const char *ours;
        const char *theirs;
        const char *merged;
        int conflicts;
    } cases[] = {
        {"outside line appended while the editor changed another", "# T\na\nb\n", "# T\nA\nb\n", "# T\na\nb\nnew\n",
         "# T\nA\nb\nnew\n", 0},
        {"outside line appended, no trailing newline", "a\nb", "a2\nb", "a\nb\nc", "a2\nb\nc", 0},
        {"both appended different lines", "a\n", "a\nmine\n", "a\ntheirs\n",
         "a\n<<<<<<< mine\nmine\n=======\ntheirs\n>>>>>>> theirs\n", 1},
        {"same line changed both ways", "a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n",
         "a\n<<<<<<< mine\nB1\n=======\nB2\n>>>>>>> theirs\nc\n", 1},
        {"same change on both sides", "a\nb\n", "a\nX\n", "a\nX\n", "a\nX\n", 0},
        {"only outside changed", "a\nb\n", "a\nb\n", "z\nb\n", "z\nb\n", 0},
        {"only the editor changed", "a\nb\n", "a\nb\nc\n", "a\nb\n", "a\nb\nc\n", 0},
        {"outside deleted a line the editor kept", "a\nb\nc\nd\n", "a\nb\nc\nD\n", "a\nc\nd\n", "a\nc\nD\n", 0},
        {"editor deleted a line the outside changed", "a\nb\nc\n", "a\nc\n", "a\nB\nc\n",
         "a\n<<<<<<< mine\n=======\nB\n>>>>>>> theirs\nc\n", 1},
        {"edits at both ends", "1\n2\n3\n4\n5\n", "0\n1\n2\n3\n4\n5\n", "1\n2\n3\n4\n5\n6\n", "0\n1\n2\n3\n4\n5\n6\n",
         0},
        {"conflict at the end without newlines", "a\nb", "a\nx", "a\ny",
         "a\n<<<<<<< mine\nx\n=======\ny\n>>>>>>> theirs\n", 1},
        {"empty base", "", "mine\n", "theirs\n", "<<<<<<< mine\nmine\n=======\ntheirs\n>>>>>>> theirs\n", 1},
    };
    for (const Case &c : cases) {
        const TextMerge m = merge(c.base, c.ours, c.theirs);
        EXPECT_EQ(m.text, QString::fromUtf8(c.merged)) << c.name;
        EXPECT_EQ(m.conflicts, c.conflicts) << c.name;
    }
}

// A long note whose middle differs beyond the comparison table still loses
// nothing: the differing stretch is kept from both sides.
TEST(TextMerge, LargeRewritesKeepBothVersions) {
    QString base, ours, theirs;
    for (int i = 0; i < 3000; ++i) {
        base += QStringLiteral("line %1\n").arg(i);
        ours += QStringLiteral("mine %1\n").arg(i);
        theirs += QStringLiteral("theirs %1\n").arg(i);
    }
    const TextMerge m = mergeTexts(base, ours, theirs, QStringLiteral("mine"), QStringLiteral("theirs"));
    EXPECT_EQ(m.conflicts, 1);
    EXPECT_TRUE(m.text.contains(ours));
    EXPECT_TRUE(m.text.contains(theirs));
}
