#include "knowledge_pages/browser/knowledge_match_text.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

// The marked parts of the text, in term order.
QStringList marked(const QString &text, const QString &query) {
    QStringList out;
    for (const auto &[start, length] : KnowledgeMatchText::ranges(text, query)) out << text.mid(start, length);
    return out;
}

TEST(KnowledgeMatchText, MarksPositiveTermsFoldedAsTheIndexDoes) {
    struct Case {
        QString text, query;
        QStringList expected;
    };
    const Case cases[] = {
        {"Knowledge base", "know", {"Know"}},
        {"draft report", "-draft report", {"report"}},
        {"a red fox and a red cat, blue", "\"red fox\" -blue", {"red fox"}},
        {"e E \u00e9 \u00c9", "\u00e9", {"e", "E", "\u00e9", "\u00c9"}},
        {"x\uff41y", "a", {"\uff41"}},
        {"Caf\u00e9 CAF\u00c9", "cafe", {"Caf\u00e9", "CAF\u00c9"}},
        {"aaaa", "aa", {"aa", "aa"}},
        {"aaa", "aa", {"aa"}},
        {"a-b-c", "-", {"-", "-"}},
        {"Knowledge", "", {}},
        {"Knowledge", "   ", {}},
        {"Knowledge", "-know", {}},
        {"", "know", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(marked(c.text, c.query), c.expected) << c.text.toStdString() << " / " << c.query.toStdString();
}

TEST(KnowledgeMatchText, OverlappingTermsFormOneEscapedBand) {
    const QString html = KnowledgeMatchText::html(QStringLiteral("<abc>"), QStringLiteral("ab bc"), QColor(0, 0, 0));
    EXPECT_EQ(html, QStringLiteral("&lt;<span style=\"background-color:rgba(0,0,0,0.16)\">abc</span>&gt;"));
    // A letter followed by a combining mark is one character: a match inside it is not marked.
    EXPECT_EQ(marked(QStringLiteral("e\u0301x"), QStringLiteral("e")), QStringList{QStringLiteral("e\u0301")});
}

} // namespace
