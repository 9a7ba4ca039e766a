#include "workspace/compact_document_row.h"
#include "controls/document_title_preview.h"
#include "appearance/theme.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

using namespace tessaron;

namespace {

TEST(DocumentTitlePreview, PanelStaysOnScreenAndWrapsWithinItsLimit) {
    const QRect screen(0, 0, 1280, 800);
    const QString longTitle = QString(QStringLiteral("A rather long document title ")).repeated(12);
    struct Case {
        const char *what;
        QRect title;
    };
    for (const Case &c : {Case{"middle", QRect(300, 300, 200, 16)}, Case{"left edge", QRect(0, 300, 200, 16)},
                          Case{"right edge", QRect(1200, 300, 80, 16)}, Case{"top", QRect(300, 0, 200, 16)},
                          Case{"bottom", QRect(300, 792, 200, 16)}}) {
        const auto l = DocumentTitlePreview::layout(longTitle, c.title, screen);
        EXPECT_GE(l.frame.left(), 8) << c.what;
        EXPECT_GE(l.frame.top(), 8) << c.what;
        EXPECT_LE(l.frame.right() + 1, 1280 - 10) << c.what;
        EXPECT_LE(l.frame.bottom() + 1, 800 - 8) << c.what;
        EXPECT_LE(l.frame.left(), 1280 - 150) << c.what;
        EXPECT_LE(l.textWidth, 680) << c.what;
        EXPECT_LE(l.frame.width(), l.textWidth + 14) << c.what;
        EXPECT_LE(l.initialWidth, l.frame.width()) << c.what;
    }
    // In the open the panel's top sits 5 above the title's top and its text starts over the title.
    const auto l = DocumentTitlePreview::layout(QStringLiteral("Short"), QRect(300, 300, 20, 16), screen);
    EXPECT_EQ(l.frame.topLeft(), QPoint(293, 295));
}

TEST(DocumentTitlePreview, OnePanelAtATimeAndAtMostTwoReceding) {
    DocumentTitlePreview preview;
    QWidget window;
    window.resize(300, 200);
    auto *title = new QLabel(QStringLiteral("title"), &window);
    title->setGeometry(10, 10, 40, 16);
    window.show();
    for (int i = 0; i < 5; ++i) preview.show(QStringLiteral("A title much too long for its row %1").arg(i), title);
    ASSERT_TRUE(preview.panel());
    EXPECT_EQ(preview.owner(), title);
    EXPECT_LE(preview.recedingCount(), 2);
    // Another view's hide leaves this one; a click anywhere removes everything at once.
    preview.hide(&window, false);
    EXPECT_TRUE(preview.panel());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_FALSE(preview.panel());
    EXPECT_EQ(preview.recedingCount(), 0);

    DocumentTitleTracker tracker(title, preview);
    tracker.setTitle(QStringLiteral("ok"));
    EXPECT_FALSE(tracker.truncated());
    tracker.setTitle(QStringLiteral("a title that is far wider than forty pixels"));
    EXPECT_TRUE(tracker.truncated());
}

TEST(CompactDocumentRow, MarksQueryTermsWhateverTheirCaseOrAccents) {
    struct Case {
        const char *text;
        const char *query;
        QVector<std::pair<int, int>> ranges;
    };
    const Case cases[] = {
        {"Café receipts", "cafe", {{0, 4}}},
        {"Unreceipted", "RECEIPT", {{2, 7}}},
        {"one two one", "one", {{0, 3}, {8, 3}}},
        {"alpha beta", "-alpha beta", {{6, 4}}},
        {"ｆｕｌｌ width", "full", {{0, 4}}},
        {"nothing here", "", {}},
        {"nothing here", "zzz", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(queryMatches(QString::fromUtf8(c.text), QString::fromUtf8(c.query)), c.ranges) << c.text;

    DocumentTitlePreview preview;
    CompactDocumentRow plain(QStringLiteral("Note"), QStringLiteral("doc.text"), QStringLiteral("Folder"), {}, {}, 1,
                             false, false, preview);
    EXPECT_TRUE(plain.detailLabel()->isHidden());
    CompactDocumentRow marked(QStringLiteral("Receipt"), QStringLiteral("doc.text"), QStringLiteral("receipts/2024"),
                              QStringLiteral("3"), QStringLiteral("receipt"), 2, true, true, preview);
    EXPECT_FALSE(marked.detailLabel()->isHidden());
    EXPECT_TRUE(marked.subtitleLabel()->text().contains(QStringLiteral("background")));
    EXPECT_FALSE(marked.detailLabel()->text().contains(QStringLiteral("background")));
}

} // namespace
