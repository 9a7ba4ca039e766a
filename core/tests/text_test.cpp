#include "core/text.h"

#include <gtest/gtest.h>

using namespace tessaron::core;

// Where characters start: one code unit each for plain text, whole clusters
// for CR LF, combining marks, surrogate pairs and joined emoji.
TEST(Graphemes, BoundariesFallBetweenUserPerceivedCharacters) {
    struct Case {
        const char *name;
        QString text;
        std::vector<qsizetype> boundaries;
    };
    const Case cases[] = {
        {"empty", QString(), {0}},
        {"plain", QStringLiteral("ab c"), {0, 1, 2, 3, 4}},
        {"Latin-1", QStringLiteral("café"), {0, 1, 2, 3, 4}},
        {"CR LF is one", QStringLiteral("a\r\nb"), {0, 1, 3, 4}},
        {"lone CR", QStringLiteral("a\rb"), {0, 1, 2, 3}},
        {"combining mark", QStringLiteral("e\u0301x"), {0, 2, 3}},
        {"surrogate pair", QStringLiteral("a\U0001F600b"), {0, 1, 3, 4}},
        {"joined family", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467!"), {0, 8, 9}},
        {"Chinese", QStringLiteral("中文"), {0, 1, 2}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(graphemeBoundaries(c.text), c.boundaries) << c.name;
        EXPECT_EQ(graphemeCount(c.text), qsizetype(c.boundaries.size()) - 1) << c.name;
    }
}
