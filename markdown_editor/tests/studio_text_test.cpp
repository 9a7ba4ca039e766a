#include "markdown_editor/studio_markdown.h"

#include <QBuffer>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace tessaron;
using StudioText::Segment;

namespace {

QByteArray png() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

StudioText::Pictures pictures() {
    StudioText::Pictures p;
    p.images.insert(QStringLiteral("known.png"), png());
    return p;
}

} // namespace

// What the text view shows must give back the very Markdown it was given:
// characters a text block cannot hold and pictures come back where they were.
TEST(StudioText, TheDocumentGivesBackTheExactMarkdown) {
    const struct {
        const char *name;
        QString markdown;
    } cases[] = {
        {"plain", QStringLiteral("# Title\n\nSome *text*.\n")},
        {"empty", QString()},
        {"carriage returns", QStringLiteral("one\r\ntwo\rthree")},
        {"paragraph separator", QStringLiteral("a") + QChar::ParagraphSeparator + QStringLiteral("b")},
        {"object replacement", QStringLiteral("x") + QChar::ObjectReplacementCharacter + QStringLiteral("y")},
        {"non-characters", QStringLiteral("p") + QChar(0xFDD0) + QChar(0xFDD1) + QStringLiteral("q")},
        {"null", QStringLiteral("before") + QChar::Null + QStringLiteral("after")},
        {"known picture", QStringLiteral("see ![a](known.png) here\n")},
        {"picture at the ends", QStringLiteral("![a](known.png)\n![b](known.png)")},
        {"unknown picture stays text", QStringLiteral("![gone](missing.png)")},
        {"wide text", QStringLiteral("中文段落，含有标点。\n\n😀 emoji")},
    };
    const StudioText::Pictures known = pictures();
    for (const auto &c : cases) {
        QTextDocument document;
        QTextCursor cursor(&document);
        StudioText::insert(cursor, c.markdown, known, QTextCharFormat());
        EXPECT_EQ(StudioText::markdown(document), c.markdown) << c.name;
        EXPECT_EQ(StudioText::segments(document), StudioText::segments(c.markdown, known)) << c.name;
    }
}

TEST(StudioText, PicturesAndKeptCharactersAreSegmentsOfTheirOwn) {
    const QString markdown = QStringLiteral("a\rb ![x](known.png) ![y](missing.png)");
    const QList<Segment> expected = {
        {Segment::Kind::text, QStringLiteral("a")},
        {Segment::Kind::kept, QStringLiteral("\r")},
        {Segment::Kind::text, QStringLiteral("b ")},
        {Segment::Kind::picture, QStringLiteral("![x](known.png)")},
        {Segment::Kind::text, QStringLiteral(" ![y](missing.png)")},
    };
    EXPECT_EQ(StudioText::segments(markdown, pictures()), expected);
    EXPECT_FALSE(StudioText::pictureData(QStringLiteral("![x](known.png)"), pictures()).isEmpty());
    EXPECT_TRUE(StudioText::pictureData(QStringLiteral("![y](missing.png)"), pictures()).isEmpty());
    EXPECT_TRUE(StudioText::pictureData(QStringLiteral("no reference"), pictures()).isEmpty());
}

// A part of the document gives the Markdown of that part, a picture whole.
TEST(StudioText, APartOfTheDocumentGivesItsOwnMarkdown) {
    const QString markdown = QStringLiteral("ab![x](known.png)cd");
    QTextDocument document;
    QTextCursor cursor(&document);
    StudioText::insert(cursor, markdown, pictures(), QTextCharFormat());
    // "ab", the picture as one character, "cd".
    EXPECT_EQ(StudioText::markdown(document, 1, 4), QStringLiteral("b![x](known.png)c"));
    EXPECT_EQ(StudioText::markdown(document, 0, 2), QStringLiteral("ab"));
    QList<std::pair<int, qsizetype>> objects;
    EXPECT_EQ(StudioText::markdown(document, 0, -1, &objects), markdown);
    EXPECT_EQ(objects.size(), 1);
}
