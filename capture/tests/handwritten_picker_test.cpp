// The handwriting and sticker picker: initial state, limits, hand-over and
// failures. TESSARON_TOOLBAR_SHOTS=<folder> also saves pictures of both tabs.
#include "capture/annotations/handwritten_ink.h"
#include "capture/picker/handwritten_picker.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace tessaron;

namespace {
QRect inkBox(const QImage &image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) box = box.united(QRect(x, y, 1, 1));
    return box;
}

struct PickerHost {
    std::vector<StickerAttachment> inserted;
    QStringList emoji;
    int dismissed = 0;
    bool fail = false;
    HandwrittenPicker picker{[this](const StickerAttachment &a) {
                                 if (fail) throw std::runtime_error("no room");
                                 inserted.push_back(a);
                             },
                             [this](const QString &e) { emoji << e; }, [this] { ++dismissed; }};
};
} // namespace

TEST(HandwrittenPickerState, StartsOnTheFirstOfferedFace) {
    PickerHost host;
    auto &p = host.picker;
    EXPECT_EQ(p.tab(), 0);
    EXPECT_EQ(p.sticker(), DoodleSticker::curvedArrow);
    EXPECT_EQ(p.ink(), 0);
    EXPECT_EQ(p.rotation(), 0);
    EXPECT_FALSE(p.mirrored());
    EXPECT_EQ(p.backdrop(), TextBackdrop::marker);
    EXPECT_EQ(p.label(), L10n::knowledge(KnowledgeUIKey::doodle_defaultText));
    EXPECT_EQ(p.font(), HandwrittenPicker::typefaceIDs().front());
    EXPECT_EQ(HandwrittenPicker::typefaceIDs().back(), QStringLiteral("NotoSerifCJKsc-Regular"));

    p.setRotation(37);
    EXPECT_EQ(p.rotation(), 30);
    p.setMirrored(true);
    p.resetOrientation();
    EXPECT_EQ(p.rotation(), 0);
    EXPECT_FALSE(p.mirrored());

    p.setTab(1);
    struct Case {
        QString label;
        bool enabled;
    } cases[] = {{"   \n ", false},
                 {QString(40, QLatin1Char('x')), true},
                 {QString(41, QLatin1Char('x')), false},
                 {"  " + QString(40, QLatin1Char('y')) + "  ", true}};
    for (const auto &c : cases) {
        p.setLabel(c.label);
        EXPECT_EQ(p.insertEnabled(), c.enabled) << c.label.size();
    }
    p.setTab(0);
    EXPECT_TRUE(p.insertEnabled());
}

TEST(HandwrittenPickerImages, StickerSquareFollowsTheAngle) {
    EXPECT_DOUBLE_EQ(stickerImageSide(0), 172);
    EXPECT_NEAR(stickerImageSide(90), 172, 1e-9);
    EXPECT_NEAR(stickerImageSide(45), 172 / std::sqrt(2.0), 1e-9);
    const QImage straight = QImage::fromData(renderStickerImage(DoodleSticker::check, Qt::black, 0, false));
    ASSERT_EQ(straight.size(), QSize(192, 192));
    EXPECT_EQ(qAlpha(straight.pixel(2, 2)), 0);
    const QRect box = inkBox(straight);
    // The tick spans x 12...89 of its 172-pixel square, which starts at 10.
    EXPECT_NEAR(box.left(), 10 + 1.72 * 12 - 2.4, 2);
    const QImage mirrored = QImage::fromData(renderStickerImage(DoodleSticker::check, Qt::black, 0, true));
    EXPECT_NEAR(inkBox(mirrored).right(), 191 - box.left(), 2);

    EXPECT_THROW(renderTextLabelAttachment("   ", TextBackdrop::tape, Qt::red, "x"), StickerImageError);
    const auto label =
        renderTextLabelAttachment(QString(50, QLatin1Char('a')), TextBackdrop::marker,
                                  HandwrittenInk::palette()[4].color, QStringLiteral("NotoSerifCJKsc-Regular"));
    EXPECT_EQ(label.title, QString(40, QLatin1Char('a')));
    const QImage image = QImage::fromData(label.png);
    EXPECT_GE(image.width(), 248);
    EXPECT_LE(image.width(), 888);
}

// The label's geometry: the text box 100 to 420 points wide, 12 and 8 points
// of clear margin round the backdrop, 2 pixels a point, the colour blended 76%
// towards white, the ink dark whatever the colour.
TEST(HandwrittenPickerImages, TextLabelGeometry) {
    const auto one = renderTextLabelAttachment(QStringLiteral("  \n A \n"), TextBackdrop::plain, QColor(255, 0, 0),
                                               QStringLiteral("NotoSerifCJKsc-Regular"));
    EXPECT_EQ(one.title, QStringLiteral("A"));
    const QImage small = QImage::fromData(one.png).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(small.width(), 248);
    // Margins stay clear; the box is red blended towards white.
    EXPECT_EQ(qAlpha(small.pixel(10, small.height() / 2)), 0);
    EXPECT_EQ(qAlpha(small.pixel(small.width() / 2, 6)), 0);
    const QColor wash = small.pixelColor(30, 20);
    EXPECT_NEAR(wash.red(), 255, 2);
    EXPECT_NEAR(wash.green(), 194, 2);
    EXPECT_NEAR(wash.blue(), 194, 2);
    int darkest = 255;
    for (int x = 0; x < small.width(); ++x)
        for (int y = 0; y < small.height(); ++y) darkest = std::min(darkest, qRed(small.pixel(x, y)));
    EXPECT_LT(darkest, 90); // the dark ink, not a red one

    const QString wide = QStringLiteral("A label long enough to need more than the widest box");
    const auto many =
        renderTextLabelAttachment(wide, TextBackdrop::marker, Qt::blue, QStringLiteral("NotoSerifCJKsc-Regular"));
    const QImage big = QImage::fromData(many.png);
    EXPECT_EQ(big.width(), 888);
    EXPECT_GT(big.height(), small.height());
    EXPECT_EQ(big.height() % 2, 0);
    // 40 user-perceived characters: a flag of two code points counts once.
    const QString flags = QString(45, QLatin1Char('x')).prepend(QStringLiteral("🇨🇳"));
    EXPECT_EQ(renderTextLabelAttachment(flags, TextBackdrop::tape, Qt::red, QString()).title,
              QStringLiteral("🇨🇳") + QString(39, QLatin1Char('x')));
    EXPECT_THROW(renderTextLabelAttachment(QStringLiteral(" \n "), TextBackdrop::tape, Qt::red, QString()),
                 StudioMediaError);
}

TEST(HandwrittenPickerHandOver, InsertEmojiAndFailures) {
    PickerHost host;
    host.picker.insertEmoji(QStringLiteral("📌"));
    EXPECT_EQ(host.emoji, QStringList{QStringLiteral("📌 ")});
    EXPECT_EQ(host.dismissed, 1);

    host.fail = true;
    host.picker.insertSelection();
    EXPECT_EQ(host.dismissed, 1);
    EXPECT_FALSE(host.picker.error().isEmpty());
    host.fail = false;
    host.picker.insertSelection();
    EXPECT_EQ(host.dismissed, 2);
    ASSERT_EQ(host.inserted.size(), 1u);
    EXPECT_EQ(host.inserted[0].title, DoodleStickers::title(DoodleSticker::curvedArrow));
    EXPECT_FALSE(QImage::fromData(host.inserted[0].png).isNull());

    host.picker.setTab(1);
    host.picker.setLabel(QStringLiteral("  Done!  "));
    host.picker.insertSelection();
    ASSERT_EQ(host.inserted.size(), 2u);
    EXPECT_EQ(host.inserted[1].title, QStringLiteral("Done!"));

    const QByteArray folder = qgetenv("TESSARON_TOOLBAR_SHOTS");
    if (!folder.isEmpty()) {
        host.picker.grab().save(QString::fromLocal8Bit(folder) + "/picker-label.png");
        host.picker.setTab(0);
        host.picker.setRotation(30);
        host.picker.setInk(3);
        host.picker.grab().save(QString::fromLocal8Bit(folder) + "/picker-sticker.png");
    }
}
