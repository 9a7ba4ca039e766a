#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "ocr/tests/test_helpers.h"
#include "ocr/text/library_ocr_cleaning.h"
#include "ocr/text/ocr_document.h"
#include "ocr/text/ocr_reading_order.h"

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::line;

TEST(OcrDocumentTest, EmptyAndNotices) {
    const OcrDocument empty{OcrLines{}};
    EXPECT_TRUE(empty.rawText.isEmpty());
    EXPECT_TRUE(empty.text.isEmpty());
    EXPECT_EQ(empty.notice, L10n::capture(CaptureUIKey::ocr_uncertainNotice));
    EXPECT_TRUE(empty.needsReview);
    const OcrDocument clean{OcrLines{line("A confident line of text", 0, 0, 300, 20, 0.9)}};
    EXPECT_EQ(clean.notice, L10n::capture(CaptureUIKey::ocr_cleanedNotice));
    EXPECT_FALSE(clean.needsReview);
    const OcrDocument doubtful{OcrLines{line("A doubtful line of text", 0, 0, 300, 20, 0.64)}};
    EXPECT_TRUE(doubtful.needsReview);
    // A dropped noise line does not count, but stays in the raw text.
    const OcrDocument noise{
        OcrLines{line("A confident line of text", 0, 0, 300, 20, 0.9), line("|", 0, 40, 5, 20, 0.1)}};
    EXPECT_FALSE(noise.needsReview);
    EXPECT_EQ(noise.rawText, QStringLiteral("A confident line of text\n|"));
}

TEST(OcrDocumentTest, ParagraphAssembly) {
    struct Case {
        OcrLines lines;
        const char *text;
    };
    const Case cases[] = {
        // A wrapped sentence joins with a space; CJK joins without one.
        {{line("The quick brown fox jumps over", 0, 0, 400, 20), line("the lazy dog.", 0, 24, 150, 20)},
         "The quick brown fox jumps over the lazy dog."},
        {{line(QStringLiteral("这是一段很长的中文句子需要换行显示"), 0, 0, 400, 20),
          line(QStringLiteral("后面的内容。"), 0, 24, 120, 20)},
         "这是一段很长的中文句子需要换行显示后面的内容。"},
        // A line ending short of the right edge ends a paragraph.
        {{line("Short line here", 0, 0, 150, 20), line("The next paragraph is long", 0, 24, 400, 20)},
         "Short line here\n\nThe next paragraph is long"},
        // A list keeps its items on lines of their own.
        {{line("- first item", 0, 0, 120, 20), line("- second item", 0, 24, 130, 20),
          line("3. third item", 0, 48, 130, 20), line("After the list comes prose", 0, 90, 400, 20)},
         "- first item\n- second item\n3. third item\n\nAfter the list comes prose"},
        // A setting's description, then the next setting's title: the title
        // starts a line of its own; a short last line of prose after a
        // sentence still goes on it.
        {{line("A short chime plays once per conversation.", 0, 0, 400, 20), line("Do Not Disturb", 0, 24, 140, 20),
          line("Silence every alert during meetings and the night.", 0, 48, 400, 20)},
         "A short chime plays once per conversation.\nDo Not Disturb\n\nSilence every alert during meetings and the "
         "night."},
        {{line("The export ends with a summary of every page it wrote.", 0, 0, 400, 20),
          line("Then it closes.", 0, 24, 150, 20)},
         "The export ends with a summary of every page it wrote. Then it closes."},
        // Paragraphs part where the gap below a line is well beyond the
        // page's gap between lines, full last line or not: double spaced
        // (a line's height between lines) and single spaced.
        {{line("Double spaced text runs on across the page", 0, 0, 400, 20),
          line("and its lines stand a line apart from one", 0, 40, 400, 20),
          line("another, the last one full to the margin", 0, 80, 400, 20),
          line("The next paragraph begins past a wider gap", 0, 150, 400, 20),
          line("and goes on as double spaced text does, to", 0, 190, 400, 20),
          line("the end of the page.", 0, 230, 180, 20)},
         "Double spaced text runs on across the page and its lines stand a line apart from one another, the last "
         "one full to the margin\n\nThe next paragraph begins past a wider gap and goes on as double spaced text "
         "does, to the end of the page."},
        {{line("Single spaced text runs on across the page", 0, 0, 400, 20),
          line("with a few pixels between its lines, full", 0, 24, 400, 20),
          line("The next paragraph begins past a wider gap", 0, 60, 400, 20),
          line("and goes on to the end.", 0, 84, 200, 20)},
         "Single spaced text runs on across the page with a few pixels between its lines, full\n\nThe next "
         "paragraph begins past a wider gap and goes on to the end."},
        // A page that sets one paragraph close and the next double spaced:
        // the double spaced lines, a gap the page leaves twice in a row, run
        // on as one paragraph.
        {{line("A close set paragraph runs on across the page", 0, 0, 400, 20),
          line("with a few pixels between its lines, as most", 0, 24, 400, 20),
          line("of a printed page has them, on and on and on", 0, 48, 400, 20),
          line("for one line after another before it ends at", 0, 72, 400, 20), line("last.", 0, 96, 50, 20),
          line("Then a passage is set double spaced, its", 0, 148, 400, 20),
          line("lines a line apart from one another, and it", 0, 188, 400, 20),
          line("goes on so to its end.", 0, 228, 200, 20)},
         "A close set paragraph runs on across the page with a few pixels between its lines, as most of a printed "
         "page has them, on and on and on for one line after another before it ends at last.\n\nThen a passage is "
         "set double spaced, its lines a line apart from one another, and it goes on so to its end."},
        // A double spaced list keeps its items apart.
        {{line("1. First item of the list", 0, 0, 240, 20), line("2. Second item of the list", 0, 40, 250, 20),
          line("3. Third item of the list", 0, 80, 240, 20), line("4. Fourth item of the list", 0, 120, 250, 20)},
         "1. First item of the list\n2. Second item of the list\n3. Third item of the list\n4. Fourth item of the "
         "list"},
        // Several pieces in one row are joined by a tab and never joined to the row above.
        {{line("Name", 0, 0, 60, 20), line("Value", 300, 0, 60, 20), line("Other", 0, 24, 60, 20),
          line("More", 300, 24, 60, 20)},
         "Name\tValue\nOther\tMore"},
    };
    for (const auto &c : cases) EXPECT_EQ(assembleOcrText(c.lines), QString::fromUtf8(c.text));
}

TEST(OcrDocumentTest, ParagraphsFromIndentsAndGaps) {
    // Paragraphs of `lines` lines each, 400 wide at the margin x = 0, their
    // first lines set in by `indent`, rows `pitch` apart (20 high: 40 is
    // double spacing), `gap` more between paragraphs; the last line of each
    // paragraph `lastWidth` wide (400: it ends on a full line). Each
    // paragraph comes back whole, one after another.
    struct Page {
        const char *name;
        int paragraphs, lines;
        double indent, pitch, gap, lastWidth;
    };
    const Page pages[] = {
        {"double spaced, first lines set in, no gap between paragraphs", 3, 3, 36, 40, 0, 220},
        {"double spaced, first lines set in, paragraphs of two lines", 3, 2, 36, 40, 0, 220},
        {"double spaced, paragraphs ending on a full line", 3, 3, 36, 40, 0, 400},
        {"single spaced, first lines set in", 3, 3, 30, 24, 0, 200},
        {"single spaced, first lines set in, paragraphs ending on a full line", 4, 2, 30, 24, 0, 400},
        {"double spaced, a wider gap between paragraphs, no indent", 3, 3, 0, 40, 30, 180},
        {"a first line set in by a tab's width", 2, 4, 80, 30, 0, 250},
    };
    for (const Page &page : pages) {
        OcrLines lines;
        QStringList paragraphs;
        double y = 0;
        for (int p = 0; p < page.paragraphs; ++p) {
            QStringList words;
            for (int l = 0; l < page.lines; ++l) {
                const bool first = l == 0, last = l == page.lines - 1;
                const QString text =
                    QStringLiteral("paragraph %1 goes on along its line number %2 of it").arg(p).arg(l);
                const double x = first ? page.indent : 0;
                const double width = last ? std::min(page.lastWidth, 400 - x) : 400 - x;
                lines.push_back(line(last ? text + QLatin1Char('.') : text, x, y, width, 20));
                words << lines.back().text;
                y += page.pitch;
            }
            y += page.gap;
            paragraphs << words.join(QLatin1Char(' '));
        }
        EXPECT_EQ(assembleOcrText(lines).toStdString(), paragraphs.join(QStringLiteral("\n\n")).toStdString())
            << page.name;
    }
}

TEST(OcrDocumentTest, BlocksOfAPageThatPartsThemByGaps) {
    // Cards of a board in `columns` columns 220 wide, 40 apart: a title, a
    // description wrapped over `wrapped` lines, a tag; lines 22 apart within
    // a card, cards 40 apart. Each card is one block, its lines on lines of
    // their own but a wrapped description, which runs on; cards part by a
    // blank line.
    // With `varied`, the boxes are as high as the program makes them for
    // their glyphs (a title with capitals and descenders 22, a line of small
    // letters 13), their middles where the 18-pixel ones had theirs; with
    // `headed`, each column has a header and its count over its cards, a
    // block of its own.
    struct Board {
        const char *name;
        int columns, cards, wrapped;
        bool varied, headed;
    };
    const Board boards[] = {
        {"one column, descriptions of one line", 1, 3, 1, false, false},
        {"three columns, descriptions of one line", 3, 3, 1, false, false},
        {"two columns, descriptions wrapped over two lines", 2, 3, 2, false, false},
        {"four columns of two cards", 4, 2, 1, false, false},
        {"boxes from 13 to 22 pixels high", 3, 3, 1, true, false},
        {"boxes of many heights, descriptions wrapped", 2, 3, 2, true, false},
        {"columns under headers", 3, 3, 1, false, true},
        {"columns under headers, boxes of many heights", 3, 2, 2, true, true},
    };
    for (const Board &board : boards) {
        OcrLines lines;
        QStringList blocks;
        // A box of `height` whose middle is where an 18-pixel one at y has its.
        auto box = [&](const QString &text, double x, double y, double width, double height) {
            return line(text, x, y + (18 - (board.varied ? height : 18)) / 2, width, board.varied ? height : 18);
        };
        for (int c = 0; c < board.columns; ++c) {
            const double x = 10 + 260.0 * c;
            double y = 10;
            if (board.headed) {
                const QString header = QStringLiteral("Column %1").arg(c);
                lines.push_back(box(header, x, y, 90, 20));
                lines.push_back(box(QString::number(board.cards), x + 200, y, 10, 15));
                blocks << header + QLatin1Char('\t') + QString::number(board.cards);
                y += 36;
            }
            for (int k = 0; k < board.cards; ++k) {
                QStringList block;
                const QString title = QStringLiteral("Card %1 of column %2").arg(k).arg(c);
                lines.push_back(box(title, x, y, 150, 22));
                block << title;
                y += 22;
                QStringList description;
                for (int w = 0; w < board.wrapped; ++w) {
                    const bool last = w == board.wrapped - 1;
                    const QString text = last ? QStringLiteral("and then it ends here.")
                                              : QStringLiteral("A description that wraps onto");
                    lines.push_back(box(text, x, y, last ? 200 : 214, last ? 16 : 13));
                    description << text;
                    y += 22;
                }
                block << description.join(QLatin1Char(' '));
                const QString tag = QStringLiteral("Tag%1").arg(k);
                lines.push_back(box(tag, x, y, 40, 19));
                block << tag;
                y += 18 + 40;
                blocks << block.join(QLatin1Char('\n'));
            }
        }
        // Each column's cards, one edge down each side, as the image gives them.
        std::vector<OcrSeparator> edges;
        for (int c = 0; c < board.columns; ++c)
            for (const double x : {2 + 260.0 * c, 232 + 260.0 * c})
                edges.push_back(
                    {x, board.headed ? 38.0 : 2.0,
                     (board.headed ? 38.0 : 2.0) + 82.0 * board.cards + 22.0 * board.wrapped * board.cards});
        lines.front().separators = edges;
        // A wrapped description between boxes of many heights may come
        // back on two lines; it stays in its card either way.
        QString text = assembleOcrText(ocrReadingOrder(lines));
        if (board.varied) text.replace(QStringLiteral("wraps onto\n"), QStringLiteral("wraps onto "));
        EXPECT_EQ(text.toStdString(), blocks.join(QStringLiteral("\n\n")).toStdString()) << board.name;
    }
}

TEST(OcrDocumentTest, HeadingsOverTheirParagraphsStayApartOutsideCards) {
    // A page of sections, no card's edges around them: a heading
    // `headingHeight` high over two paragraphs of lines 16 high, 22 apart,
    // a wider gap after each, the heading's middle as close to the first
    // line's as a card's rows are. The heading stays a paragraph of its
    // own; the paragraphs' lines run on.
    for (const double headingHeight : {22.0, 24.0, 28.0}) {
        OcrLines lines;
        QStringList expected;
        double y = 10;
        for (int section = 0; section < 3; ++section) {
            const QString heading = QStringLiteral("Section %1").arg(section);
            lines.push_back(line(heading, 10, y - (headingHeight - 16) / 2, 120, headingHeight));
            y += 22;
            expected << heading;
            // Two paragraphs, a wider gap between them.
            for (int paragraph = 0; paragraph < 2; ++paragraph) {
                QStringList words;
                for (int k = 0; k < 3; ++k) {
                    const bool last = k == 2;
                    const QString text = last ? QStringLiteral("and it ends here.")
                                              : QStringLiteral("the words of the paragraph run on to its edge");
                    lines.push_back(line(text, 10, y, last ? 140 : 400, 16));
                    words << text;
                    y += 22;
                }
                y += 20;
                expected << words.join(QLatin1Char(' '));
            }
        }
        EXPECT_EQ(assembleOcrText(lines).toStdString(), expected.join(QStringLiteral("\n\n")).toStdString())
            << "a heading " << headingHeight << " high";
    }
}

TEST(OcrDocumentTest, AWrappedLineGoesOnWhateverItsBoxesHeights) {
    // A chat whose bubbles' edges are not found: bubbles of two lines 20
    // apart, a wider gap between bubbles. The program's box grows with an
    // apostrophe or a comma's tail, so a bubble's lines may come back 28
    // and 22 high; set in letters as wide, at the page's pitch, they are
    // one bubble. A line in larger letters under it begins the next
    // block.
    struct Case {
        const char *name;
        double firstHeight, secondHeight;
        double advance; // of the second line's letters, the first's being 6.4
        double pitch;   // from the first line's middle to the second's
        bool oneBlock;
    };
    const Case cases[] = {
        {"a taller first box", 28, 22, 6.4, 20, true},       {"a taller second box", 22, 28, 6.4, 20, true},
        {"boxes of 16 and 22", 16, 22, 6.5, 21, true},       {"alike boxes", 16, 16, 6.4, 20, true},
        {"larger letters under it", 16, 24, 9.0, 22, false},
    };
    const QString wrapped = QStringLiteral("Yes, ten o'clock in the small room. I will bring"),
                  rest = QStringLiteral("the printed plans.");
    for (const Case &c : cases) {
        OcrLines lines;
        QStringList blocks;
        double middle = 30;
        // Bubbles of two lines 16 high around the one of the case, left and
        // right by turns; the case's on the right, its first line the
        // widest.
        for (int bubble = 0; bubble < 5; ++bubble) {
            const double left = bubble % 2 ? 200 : 37;
            if (bubble == 3) {
                lines.push_back(
                    line(wrapped, left, middle - c.firstHeight / 2, 6.4 * double(wrapped.size()), c.firstHeight));
                middle += c.pitch;
                lines.push_back(
                    line(rest, left, middle - c.secondHeight / 2, c.advance * double(rest.size()), c.secondHeight));
                if (c.oneBlock)
                    blocks << wrapped + u' ' + rest;
                else
                    blocks << wrapped << rest;
            } else {
                const QString first = QStringLiteral("Are we still on for the review tomorrow"),
                              second = QStringLiteral("morning?");
                lines.push_back(line(first, left, middle - 8, 6.4 * double(first.size()), 16));
                middle += 20;
                lines.push_back(line(second, left, middle - 8, 6.4 * double(second.size()), 16));
                blocks << first + u'\n' + second;
            }
            middle += 47;
        }
        // Blocks apart; within one, a line break or a space alike.
        QStringList read = assembleOcrText(lines).split(QStringLiteral("\n\n"));
        for (QString &block : read) block.replace(u'\n', u' ');
        for (QString &block : blocks) block.replace(u'\n', u' ');
        EXPECT_EQ(read.join(QStringLiteral(" / ")).toStdString(), blocks.join(QStringLiteral(" / ")).toStdString())
            << c.name;
    }
}

TEST(OcrDocumentTest, BulletsReadAnyWayAreOneKindOfItem) {
    // A list of three items whose bullets the recogniser read each its own
    // way: in the item's text or as a piece of its own before it.
    const QStringList marks{QStringLiteral("•"), QStringLiteral("·"), QStringLiteral("-"), QStringLiteral("∙"),
                            QStringLiteral("*"), QStringLiteral("–"), QStringLiteral("●")};
    for (const QString &first : marks)
        for (const QString &second : marks)
            for (const bool apart : {false, true}) {
                OcrLines lines;
                const QStringList items{"Pack the tent", "Charge the lamp", "Buy the tickets"};
                for (int i = 0; i < 3; ++i) {
                    const QString mark = i == 1 ? second : first;
                    const double y = 30.0 * i;
                    if (apart) {
                        lines.push_back(line(mark, 0, y, 10, 20));
                        lines.push_back(line(items[i], 30, y, 200, 20));
                    } else {
                        lines.push_back(line(mark + QLatin1Char(' ') + items[i], 0, y, 230, 20));
                    }
                }
                const OcrDocument document(lines);
                EXPECT_EQ(document.text, QStringLiteral("- Pack the tent\n- Charge the lamp\n- Buy the tickets"))
                    << first.toStdString() << " " << second.toStdString() << (apart ? " apart" : " in the text");
            }
}

TEST(OcrDocumentTest, TableCodeAndBullets) {
    OcrTableLayout table;
    table.bounds = QRectF(0, 100, 300, 90);
    table.columns = {0, 100, 200, 300};
    table.rowBoundaries = {100, 130, 160, 190};
    table.rows = {{"h1", "h2", "h3"}, {"1", "2", "3"}, {"4", "5", "6|7"}};
    OcrLines lines{line("Above the table text", 0, 0, 300, 20), line("h1", 10, 105, 40, 20),
                   line("Below the table", 0, 300, 300, 20)};
    lines[1].table = table;
    lines[2].alternateNumber = QStringLiteral("9");
    const OcrDocument doc(lines);
    EXPECT_EQ(doc.text, QStringLiteral("Above the table text\n\n| h1 | h2 | h3 |\n| --- | --- | --- |\n| 1 | 2 | 3 "
                                       "|\n| 4 | 5 | 6\\|7 |\n\nBelow the table"));
    EXPECT_EQ(doc.notice, L10n::capture(CaptureUIKey::ocr_tableNotice, {"3", "3"}) + QStringLiteral(" · ") +
                              L10n::capture(CaptureUIKey::ocr_checkNumbers));

    const OcrDocument code(
        OcrLines{line("int main() {", 0, 0, 96, 16), line("return 0;", 32, 20, 72, 16), line("}", 0, 40, 8, 16)});
    EXPECT_TRUE(code.text.startsWith(QStringLiteral("```")));
    EXPECT_EQ(code.notice, L10n::capture(CaptureUIKey::ocr_codeNotice));

    // A bullet two line heights to the left of its text comes back as a list item.
    const OcrDocument bullet(OcrLines{line(QStringLiteral("•"), 0, 0, 8, 20), line("Bulleted point", 40, 0, 200, 20)});
    EXPECT_EQ(bullet.text, QStringLiteral("- Bulleted point"));
    const OcrDocument far(OcrLines{line(QStringLiteral("•"), 0, 0, 8, 20), line("Bulleted point", 80, 0, 200, 20)});
    EXPECT_EQ(far.text, QStringLiteral("Bulleted point"));
}

TEST(OcrDocumentTest, MetricCards) {
    OcrTableLayout table;
    table.columns = {0, 100, 200, 300, 400};
    table.rowBoundaries = {0, 30, 90, 120};
    table.bounds = QRectF(0, 0, 400, 120);
    table.rows = {{"Users", "Revenue", "Churn", "Growth"},
                  {"1,200", "$3.4k", "—", "12%"},
                  {"this week", "net", "monthly", "yoy"}};
    OcrLines lines;
    for (int c = 0; c < 4; ++c) {
        lines.push_back(line("l", c * 100 + 10, 5, 50, 14));
        lines.push_back(line("v", c * 100 + 10, 40, 50, 30));
        lines.push_back(line("c", c * 100 + 10, 95, 50, 14));
    }
    const auto rows = OcrDocument::metricCardRows(table, lines);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 5u);
    EXPECT_EQ((*rows)[2], (QStringList{"Revenue", "$3.4k", "net"}));
    table.rows[1][1] = "word";
    EXPECT_FALSE(OcrDocument::metricCardRows(table, lines).has_value());
}

TEST(LibraryCleaning, PlatformMarksTermsAndSafety) {
    const QImage image(1000, 800, QImage::Format_RGB32);
    const OcrLines content{line("The first long content line of the page", 50, 100, 800, 24),
                           line("The second long content line of it", 50, 200, 800, 24)};
    OcrLines withMark = content;
    withMark.push_back(line(QStringLiteral("小红书号：abc123"), 820, 760, 150, 20));
    auto result = cleanLibraryOCR(withMark, image, QString());
    EXPECT_EQ(result.removed, QStringList{QStringLiteral("小红书号：abc123")});
    EXPECT_FALSE(result.cleaned.contains(QStringLiteral("abc123")));
    EXPECT_TRUE(result.original.contains(QStringLiteral("abc123")));

    // A bare platform name alone in a top corner stays; in a bottom corner it goes.
    OcrLines top = content, bottom = content;
    top.push_back(line(QStringLiteral("小红书"), 10, 10, 60, 20));
    bottom.push_back(line(QStringLiteral("小红书"), 10, 770, 60, 20));
    EXPECT_TRUE(cleanLibraryOCR(top, image, QString()).removed.isEmpty());
    EXPECT_EQ(cleanLibraryOCR(bottom, image, QString()).removed.size(), 1);

    // User terms match whole keys only.
    OcrLines terms = content;
    terms.push_back(line("A B C", 400, 400, 100, 20));
    terms.push_back(line("ABC123", 400, 500, 100, 20));
    const auto byTerms = cleanLibraryOCR(terms, image, QStringLiteral("ABC\n\n  abc  "));
    EXPECT_EQ(byTerms.removed, QStringList{"A B C"});
    EXPECT_EQ(watermarkTerms(QStringLiteral("ABC\n\n  abc  ")).size(), 1);

    // Three slanted identical lines spread vertically go without measuring.
    OcrLines slanted = content;
    for (int i = 0; i < 3; ++i) slanted.push_back(line("watermark text", 300, 250 + i * 200, 200, 20, 0.9, 30));
    EXPECT_EQ(cleanLibraryOCR(slanted, image, QString()).removed.size(), 3);

    // Zero-sized image: nothing is cleaned.
    const auto none = cleanLibraryOCR(withMark, QImage(), QString());
    EXPECT_EQ(none.cleaned, none.original);
    EXPECT_TRUE(none.removed.isEmpty());
}
