#include "knowledge/markdown/note_markdown_reflow.h"

#include <gtest/gtest.h>

using namespace tessaron;
using namespace tessaron::NoteMarkdownReflow;

namespace {
QString q(const char *s) {
    return QString::fromUtf8(s);
}
QString joined(const QList<Part> &parts) {
    QString out;
    for (const Part &p : parts) out += p.text;
    return out;
}
QList<bool> flags(const QList<Part> &parts) {
    QList<bool> out;
    for (const Part &p : parts) out.append(p.protectedPart);
    return out;
}
Failure::Case failure(const QString &candidate, const QString &source) {
    try {
        validate(candidate, source);
    } catch (const Failure &f) {
        return f.failureCase();
    }
    return Failure::Case(0);
}
} // namespace

TEST(NoteMarkdownReflow, Parts) {
    EXPECT_TRUE(parts("", 100).isEmpty());
    const QString fence = "```\n" + QString(500, u'x') + "\n```";
    EXPECT_EQ(parts(fence, 100), (QList<Part>{{fence, true}}));
    const QString mixed = "para one\n\n" + fence + "\n\npara two";
    EXPECT_EQ(flags(parts(mixed, 100)), (QList<bool>{false, true, false}));
    EXPECT_EQ(joined(parts(mixed, 100)), mixed);

    const QList<Part> cut = parts(QString(250, u'a'), 100);
    ASSERT_EQ(cut.size(), 3);
    EXPECT_EQ(cut[0].text.size(), 100);
    EXPECT_EQ(cut[2].text.size(), 50);
    const QString chinese = QString(60, u'字') + u'。' + QString(60, u'字');
    EXPECT_EQ(parts(chinese, 100).first().text, QString(60, u'字') + u'。');

    // A part ends at the first blank line after it holds half the limit.
    const QString prose = QString(30, u'p') + "\n\n" + QString(30, u'q') + "\n\n" + QString(10, u'r');
    EXPECT_EQ(parts(prose, 100).first().text, QString(30, u'p') + "\n\n" + QString(30, u'q') + "\n\n");

    const QString special =
        q("---\ntitle: x\n---\ntext\n$$\na+b\n$$\n$$x$$ inline\nsee ![i](a.png)\n[ref]: http://x\n\n"
          "| a | b |\n|---|---|\n| 1 | 2 |\n\nend");
    const QList<Part> p = parts(special, 1000);
    EXPECT_EQ(joined(p), special);
    EXPECT_EQ(flags(p), (QList<bool>{true, false, true, false, true, false}));
    EXPECT_TRUE(p[2].text.startsWith("$$\na+b")) << qPrintable(p[2].text);
    EXPECT_TRUE(p[2].text.endsWith("[ref]: http://x\n")) << qPrintable(p[2].text);
    EXPECT_EQ(p[4].text, "| a | b |\n|---|---|\n| 1 | 2 |\n");
    EXPECT_EQ(p[5].text, "\nend");
}

TEST(NoteMarkdownReflow, Validation) {
    const QString source = "# Title\nSome *text* with 3.5% and [a link](http://x.example).\n\n- one\n- two 42\n\n"
                           "```\ncode  here\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |";
    const QString reflowed =
        "## Title\n\nSome **text** with 3.5% and [a link](http://x.example).\n\n* one\n* two 42\n\n"
        "```\ncode  here\n```\n\n| a  | b |\n|----|---|\n| 1  | 2 |";
    EXPECT_EQ(validate(reflowed, source), reflowed);
    EXPECT_EQ(validate("```markdown\n" + reflowed + "\n```", source), reflowed);
    EXPECT_EQ(failure("```markdown\n" + reflowed, source), Failure::invalidOutput);
    EXPECT_EQ(failure("  \n", source), Failure::changedContent);
    QString dropped = reflowed;
    EXPECT_EQ(failure(dropped.replace("Some", ""), source), Failure::changedContent);
    QString digit = reflowed;
    EXPECT_EQ(failure(digit.replace("42", "43"), source), Failure::changedContent);
    EXPECT_EQ(failure(q("b 2 a 1"), q("b 1 a 2")), Failure::changedContent);
    QString target = reflowed;
    EXPECT_EQ(failure(target.replace("http://x.example", "http://y.example"), source), Failure::changedContent);
    QString code = reflowed;
    EXPECT_EQ(failure(code.replace("code  here", "code here!"), source), Failure::changedContent);

    const QString small(100, u's');
    EXPECT_EQ(failure(small + QString(15'900, u' '), small), Failure::Case(0));
    const QString big = QString(10'000, u'w');
    EXPECT_EQ(failure(big + "\n\n" + QString(20'001, u' ') + ".", big), Failure::changedContent);
}
