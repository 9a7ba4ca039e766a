// The composition engines as pure functions: frame generators, ratio rows,
// linked tracks, the composition layout of every mode, step guides and the
// poster text fitting, measured with the bundled fonts.

#include "image/board/board_text.h"
#include "image/board/collage_frames.h"
#include "image/board/collage_kinds.h"
#include "image/board/composition_layout.h"
#include "image/board/linked_collage.h"
#include "image/board/poster_text.h"
#include "image/board/step_guide_layout.h"
#include "image/document/image_project_coding.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>
#include <set>

using namespace tessaron;

namespace {

constexpr double eps = 1e-6;

void expectRect(const QRectF &actual, const QRectF &expected, const char *what = "") {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6) << what;
}

ImageDocument document(const std::vector<QSizeF> &sizes) {
    std::vector<ImagePiece> pieces;
    for (const QSizeF &s : sizes) pieces.push_back(makeImagePiece(s, QStringLiteral("test")));
    return ImageDocument::make(pieces, QStringLiteral("Board"));
}

ImageDocument collage(int n, CollageMode mode, QSizeF size = QSizeF(1600, 1000)) {
    ImageDocument d = document(std::vector<QSizeF>(size_t(n), size));
    d.collageMode = mode;
    d.gap = 8;
    d.appearance.padding = 12;
    return d;
}

double overlapArea(const QRectF &a, const QRectF &b) {
    const QRectF i = a.intersected(b);
    return i.isEmpty() ? 0 : i.width() * i.height();
}

// Frames one per piece, inside the box, not overlapping.
void expectTiling(const std::vector<QRectF> &frames, int n, const QSizeF &box, const QString &what) {
    ASSERT_EQ(int(frames.size()), n) << what.toStdString();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_GE(frames[i].left(), -eps) << what.toStdString() << " " << i;
        EXPECT_GE(frames[i].top(), -eps) << what.toStdString() << " " << i;
        EXPECT_LE(frames[i].right(), box.width() + 1e-6) << what.toStdString() << " " << i;
        EXPECT_LE(frames[i].bottom(), box.height() + 1e-6) << what.toStdString() << " " << i;
        EXPECT_GT(frames[i].width(), 0) << what.toStdString();
        for (size_t j = i + 1; j < frames.size(); ++j)
            EXPECT_LT(overlapArea(frames[i], frames[j]), 1e-6) << what.toStdString() << " " << i << "/" << j;
    }
}

// Counts lines of a fixed height: geometry tests independent of fonts.
class LineMeasurer : public BoardTextMeasurer {
  public:
    double height(const BoardText &text, double) const override {
        return text.text.isEmpty() ? 0 : 20.5 * double(text.text.count(QLatin1Char('\n')) + 1);
    }
};

} // namespace

TEST(CollageKinds, PresetsStylesAndStoredForms) {
    // The large-title styles, and the preset that applying one stores.
    for (PosterStyle s : ImageEnums::allCases<PosterStyle>())
        EXPECT_EQ(CollageKinds::usesLargeTitle(s), s == PosterStyle::magazine || s == PosterStyle::travel ||
                                                       s == PosterStyle::artbook || s == PosterStyle::minimal);
    ImageDocument d = collage(3, CollageMode::poster);
    d.collageTracks = CollageTracks{{1, 2}, {3}};
    CollageKinds::applyPosterStyle(d, PosterStyle::magazine);
    EXPECT_EQ(d.posterStyle, PosterStyle::magazine);
    EXPECT_EQ(d.gap, 8);
    EXPECT_EQ(d.collageOuterInset, 48);
    EXPECT_EQ(d.appearance.padding, 48);
    ASSERT_TRUE(d.posterText);
    EXPECT_FALSE(d.posterText->headline.isEmpty());
    EXPECT_EQ(d.showsCanvasTitle, true);
    EXPECT_EQ(d.collageTracks, CollageTracks{});
    // A small-title style clears the outer inset and takes the gap as padding on a linked collage.
    CollageKinds::applyPosterStyle(d, PosterStyle::contact);
    EXPECT_FALSE(d.collageOuterInset);
    EXPECT_EQ(d.appearance.padding, 6);
    EXPECT_EQ(d.appearance.background, (ImageInk{{0.12, 0.13, 0.14, 1}}));
    EXPECT_TRUE(d.posterText); // kept
    for (CollageTemplate t : ImageEnums::allCases<CollageTemplate>()) EXPECT_FALSE(CollageKinds::title(t).isEmpty());

    // Only the exact raw values decode; PosterText needs all three keys.
    EXPECT_EQ(ImageEnums::fromRawValue<CollageMode>(QStringLiteral("布局")), CollageMode::layout);
    EXPECT_FALSE(ImageEnums::fromRawValue<CollageMode>(QStringLiteral("layout")));
    EXPECT_EQ(ImageEnums::rawValue(PosterStyle::editorial), QStringLiteral("留白叙事"));
    EXPECT_EQ(ImageEnums::rawValue(CollageTemplate::twoColumns), QStringLiteral("twoColumns"));
    ImageDocument stored = collage(2, CollageMode::poster);
    stored.posterText = PosterText{QStringLiteral("e"), QStringLiteral("h"), QStringLiteral("s")};
    stored.collageTracks = CollageTracks{{1, 2}, {}};
    const QByteArray bytes = ImageProjectCoding::encode(stored);
    EXPECT_EQ(ImageProjectCoding::decode(bytes), stored);
    QJsonObject o = QJsonDocument::fromJson(bytes).object();
    QJsonObject text = o.value(QStringLiteral("posterText")).toObject();
    text.remove(QStringLiteral("subtitle"));
    o.insert(QStringLiteral("posterText"), text);
    EXPECT_THROW(ImageProjectCoding::decode(QJsonDocument(o).toJson()), std::exception);
}

TEST(CollageFrames, GridDivisionAndTemplates) {
    const auto grid = CollageFrames::gridFrames(5, 3, QRectF(0, 0, 300, 200), 10);
    ASSERT_EQ(grid.frames.size(), 5u);
    EXPECT_NEAR(grid.rowHeight, 95, eps);
    expectRect(grid.frames[3], QRectF(0, 105, 145, 95));
    expectRect(grid.frames[4], QRectF(155, 105, 145, 95));

    const QSizeF box(876, 651);
    for (CollageTemplate t : ImageEnums::allCases<CollageTemplate>())
        for (int n = 1; n <= 16; ++n)
            expectTiling(CollageFrames::templateFrames(n, t, box, 8), n, box,
                         ImageEnums::rawValue(t) + QString::number(n));
    // One piece covers the box; the main piece of leading is first, of trailing last.
    expectRect(CollageFrames::templateFrames(1, CollageTemplate::leading, box, 8)[0], QRectF(QPointF(), box));
    const double d = 8, mw = 0.56 * (876 - d);
    expectRect(CollageFrames::templateFrames(4, CollageTemplate::leading, box, 8)[0], QRectF(0, 0, mw, 651));
    expectRect(CollageFrames::templateFrames(4, CollageTemplate::trailing, box, 8)[3], QRectF(876 - mw, 0, mw, 651));
    // Side columns: 1 for five pieces, 2 for six.
    auto columnsOf = [](const std::vector<QRectF> &f) {
        std::set<int> xs;
        for (size_t i = 1; i < f.size(); ++i) xs.insert(int(std::lround(f[i].x())));
        return xs.size();
    };
    EXPECT_EQ(columnsOf(CollageFrames::templateFrames(5, CollageTemplate::leading, box, 8)), 1u);
    EXPECT_EQ(columnsOf(CollageFrames::templateFrames(6, CollageTemplate::leading, box, 8)), 2u);
    const auto three = CollageFrames::templateFrames(2, CollageTemplate::threeColumns, box, 8);
    EXPECT_NEAR(three[0].width(), (876 - 8) / 2.0, eps);
    // The spacing never exceeds the shorter side / 3n, whatever the gap asks.
    const auto wide = CollageFrames::templateFrames(4, CollageTemplate::columns, QSizeF(400, 120), 200);
    EXPECT_NEAR(wide[1].x() - wide[0].right(), 10, eps);
}

TEST(CollageFrames, PosterFramesLeaveTheTitleArea) {
    const QSizeF box(800, 1000);
    for (PosterStyle s : ImageEnums::allCases<PosterStyle>())
        for (int n = 1; n <= 16; ++n) {
            const auto p = CollageFrames::posterFrames(n, s, box, 10);
            expectTiling(p.frames, n, box, ImageEnums::rawValue(s) + QString::number(n));
            for (const QRectF &f : p.frames) EXPECT_LT(overlapArea(f, p.title), 1e-6);
        }
    const auto editorial = CollageFrames::posterFrames(2, PosterStyle::editorial, box, 10);
    expectRect(editorial.frames[0], QRectF(0, 0, 0.55 * 790, 680));
    expectRect(editorial.title, QRectF(0, 690, 0.55 * 790, 310));
    expectRect(CollageFrames::posterFrames(1, PosterStyle::editorial, box, 10).title, QRectF(0, 0, 800, 130));
    expectRect(CollageFrames::posterFrames(3, PosterStyle::feature, box, 10).title, QRectF(0, 860, 800, 140));
    EXPECT_TRUE(CollageFrames::posterFrames(0, PosterStyle::journal, box, 10).frames.empty());
}

TEST(CollageFrames, PackingFollowsTheImages) {
    const double W = 876;
    // A tall image puts the grid into one piece per row, each the full width.
    const auto tall = CollageFrames::packedFrames({{100, 300}, {400, 200}, {400, 200}}, CollageTemplate::grid, W, 8);
    ASSERT_EQ(tall.size(), 3u);
    for (const QRectF &f : tall) EXPECT_NEAR(f.width(), W, eps);
    // Every row of a packing spans the width.
    for (CollageTemplate t : ImageEnums::allCases<CollageTemplate>())
        for (int n = 1; n <= 16; ++n) {
            std::vector<QSizeF> sizes;
            for (int i = 0; i < n; ++i) sizes.emplace_back(800 + 40 * i, 600 - 20 * (i % 3));
            const auto frames = CollageFrames::packedFrames(sizes, t, W, 8);
            ASSERT_EQ(int(frames.size()), n);
            double right = 0;
            for (const QRectF &f : frames) right = std::max(right, f.right());
            EXPECT_NEAR(right, W, 1e-6) << ImageEnums::rawValue(t).toStdString() << n;
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_NEAR(frames[i].width() / frames[i].height(), sizes[i].width() / sizes[i].height(), 1e-9);
        }
    // Leading: main on the left, the others stacked at one width.
    const auto leading =
        CollageFrames::packedFrames({{1200, 900}, {800, 600}, {800, 600}}, CollageTemplate::leading, W, 8);
    EXPECT_NEAR(leading[0].x(), 0, eps);
    EXPECT_NEAR(leading[1].x(), leading[0].right() + 8, eps);
    EXPECT_NEAR(leading[1].width(), leading[2].width(), eps);
    EXPECT_NEAR(leading[0].height(), leading[2].bottom(), 1e-6);
    // A very wide main image with narrow tall others falls back to rows.
    std::vector<QSizeF> fallback = {{4000, 500}};
    for (int i = 0; i < 6; ++i) fallback.emplace_back(200, 800);
    const auto rows = CollageFrames::packedFrames(fallback, CollageTemplate::leading, W, 8);
    EXPECT_NEAR(rows[0].y(), rows[2].y(), eps); // first row of three
    EXPECT_NEAR(rows[3].y(), rows[4].y(), eps);
    // Trailing mirrors leading and keeps piece order: the last piece is the main one on the right.
    const auto trailing =
        CollageFrames::packedFrames({{800, 600}, {800, 600}, {1200, 900}}, CollageTemplate::trailing, W, 8);
    EXPECT_NEAR(trailing[2].right(), W, eps);
    EXPECT_NEAR(trailing[0].x(), 0, eps);
    EXPECT_NEAR(trailing[2].width(), leading[0].width(), 1e-6);
}

TEST(RatioCollage, SearchBoundsAndChoices) {
    // One piece: the baseline stays.
    const auto one = RatioCollage::frames({{1600, 1000}}, CollageTemplate::grid, QSizeF(876, 876), 8);
    expectRect(one[0], QRectF(0, (876 - 547.5) / 2, 876, 547.5));
    // Two landscapes in a tall box: stacked beats side by side.
    const auto two = RatioCollage::frames({{1600, 1000}, {1600, 1000}}, CollageTemplate::columns, QSizeF(600, 1000), 8);
    EXPECT_NEAR(two[0].x(), two[1].x(), eps);
    EXPECT_GT(two[1].y(), two[0].bottom());
    // At most 48 candidates, rows of one to five that use every piece.
    for (int n = 1; n <= 16; ++n) {
        const std::vector<QSizeF> sizes(size_t(n), QSizeF(1000, 700));
        const auto list = RatioCollage::candidates(sizes, QSizeF(876, 651), 8);
        EXPECT_LE(list.size(), size_t(RatioCollage::candidateLimit));
        EXPECT_FALSE(list.empty());
        for (const auto &groups : list) {
            int sum = 0;
            for (int k : groups) {
                EXPECT_GE(k, 1);
                EXPECT_LE(k, 5);
                sum += k;
            }
            EXPECT_EQ(sum, n);
        }
        expectTiling(RatioCollage::frames(sizes, CollageTemplate::grid, QSizeF(876, 651), 8), n, QSizeF(876, 651),
                     QString::number(n));
    }
    EXPECT_EQ(RatioCollage::candidates(std::vector<QSizeF>(16, QSizeF(1000, 700)), QSizeF(876, 651), 8).size(), 48u);
    // Ten wide pieces never make a row of six.
    const auto ten =
        RatioCollage::frames(std::vector<QSizeF>(10, QSizeF(4000, 500)), CollageTemplate::columns, QSizeF(876, 300), 8);
    std::map<int, int> perRow;
    for (const QRectF &f : ten) perRow[int(std::lround(f.y()))]++;
    for (const auto &[y, count] : perRow) EXPECT_LE(count, 5);
    // A gap larger than W / 3n is reduced to it (before fitting the rows are W wide).
    const auto rows = RatioCollage::rows({2}, {1, 1}, 300, 50);
    expectRect(rows[1], QRectF(175, 0, 125, 125));
    const auto capped = RatioCollage::frames({{100, 100}, {100, 100}}, CollageTemplate::columns, QSizeF(300, 150), 500);
    EXPECT_NEAR(capped[1].x() - capped[0].right(), 50 * capped[0].width() / 125, 1e-6);
    // Scoring: covered share plus the reward of the smallest piece.
    EXPECT_NEAR(RatioCollage::score({QRectF(0, 0, 10, 10), QRectF(10, 0, 10, 10)}, QSizeF(20, 10)), 1.06, eps);
}

TEST(LinkedCollage, CellsTracksAndDividers) {
    // One piece: one cell over the content box, no dividers.
    ImageDocument single = collage(1, CollageMode::layout);
    single.collageTracks = CollageTracks{};
    const auto alone = LinkedCollage::solve(single);
    ASSERT_EQ(alone.layout.pieces.size(), 1u);
    EXPECT_TRUE(alone.dividers.empty());
    EXPECT_NEAR(alone.layout.pieces[0].image.width(), alone.layout.contentSize.width(), eps);

    // Five on the grid: 3 x 2; the fifth spans columns 1 and 2; boundary 2 only in row 0.
    ImageDocument five = collage(5, CollageMode::layout);
    five.collageTracks = CollageTracks{};
    const auto cells = LinkedCollage::defaultCells(five);
    EXPECT_EQ(cells.columns, 3);
    EXPECT_EQ(cells.rows, 2);
    EXPECT_EQ(cells.cells[4], (LinkedCollage::Cell{1, 1, 1, 2}));
    const auto solved = LinkedCollage::solve(five);
    ASSERT_EQ(solved.dividers.size(), 3u);
    EXPECT_TRUE(solved.dividers[0].vertical);
    EXPECT_EQ(solved.dividers[0].segments.size(), 2u);
    EXPECT_EQ(solved.dividers[1].index, 1);
    ASSERT_EQ(solved.dividers[1].segments.size(), 1u);
    EXPECT_NEAR(solved.dividers[1].segments[0].bottom(), solved.layout.pieces[0].image.bottom(), eps);
    EXPECT_FALSE(solved.dividers[2].vertical);
    EXPECT_EQ(solved.dividers[2].segments.size(), 3u);

    // Cells of the templates for 1...16 pieces tile the content box.
    for (CollageTemplate t : ImageEnums::allCases<CollageTemplate>())
        for (int n = 1; n <= 16; ++n) {
            ImageDocument d = collage(n, CollageMode::layout);
            d.collageTemplate = t;
            d.collageTracks = CollageTracks{};
            const auto r = LinkedCollage::solve(d);
            std::vector<QRectF> frames;
            for (const ImagePlacement &p : r.layout.pieces) frames.push_back(p.image);
            expectTiling(frames, n, r.layout.size, ImageEnums::rawValue(t) + QString::number(n));
        }

    // Stored weights of the wrong count are ignored.
    ImageDocument two = collage(2, CollageMode::layout);
    two.collageTracks = CollageTracks{{1, 2, 3}, {}};
    const auto even = LinkedCollage::solve(two);
    EXPECT_NEAR(even.columns[0], even.columns[1], eps);

    // Dragging far right stops at min(15 % of the pair, 36).
    two.collageTracks = CollageTracks{};
    const auto start = LinkedCollage::solve(two);
    const double pair = start.columns[0] + start.columns[1];
    const CollageTracks moved = LinkedCollage::moveDivider(two, true, 0, 5000);
    ASSERT_EQ(moved.columns.size(), 2u);
    EXPECT_NEAR(moved.columns[1], std::min(0.15 * pair, 36.0), eps);
    EXPECT_NEAR(moved.columns[0] + moved.columns[1], pair, eps);
    EXPECT_TRUE(moved.rows.empty());
    const CollageTracks left = LinkedCollage::moveDivider(two, true, 0, -50);
    EXPECT_NEAR(left.columns[0], start.columns[0] - 50, eps);
    two.collageTracks = left;
    EXPECT_NEAR(LinkedCollage::solve(two).columns[0], start.columns[0] - 50, 1e-6); // weights in points
    EXPECT_EQ(LinkedCollage::moveDivider(two, true, 3, 10), left);                  // no such divider

    // Very wide stitched images: aspect 20, a 900 x 45 canvas; other modes stop at 1.6.
    ImageDocument strip = collage(2, CollageMode::stitch, QSizeF(8000, 100));
    strip.collageTracks = CollageTracks{};
    strip.arrangement = ImageArrangement::horizontal;
    EXPECT_NEAR(LinkedCollage::solve(strip).layout.size.height(), 45, eps);
    ImageDocument wideLayout = collage(2, CollageMode::layout, QSizeF(8000, 100));
    wideLayout.collageTracks = CollageTracks{};
    wideLayout.collageTemplate = CollageTemplate::columns;
    EXPECT_NEAR(LinkedCollage::solve(wideLayout).layout.size.height(), 900 / 1.6, eps);

    // A magazine poster: title only when showsCanvasTitle is true; main row weighs 1.7.
    ImageDocument magazine = collage(4, CollageMode::poster);
    magazine.posterStyle = PosterStyle::magazine;
    magazine.collageTracks = CollageTracks{};
    EXPECT_FALSE(LinkedCollage::solve(magazine).layout.title);
    magazine.showsCanvasTitle = true;
    const auto titled = LinkedCollage::solve(magazine);
    ASSERT_TRUE(titled.layout.title);
    EXPECT_NEAR(titled.rows[0] / titled.rows[1], 1.7, 1e-9);
    const auto mcells = LinkedCollage::defaultCells(magazine);
    EXPECT_EQ(mcells.rows, 3);
    EXPECT_EQ(mcells.cells[0], (LinkedCollage::Cell{0, 0, 1, 2}));
    EXPECT_EQ(mcells.cells[3], (LinkedCollage::Cell{2, 0, 1, 2})); // the last alone spans both
    ImageDocument minimal = magazine;
    minimal.posterStyle = PosterStyle::minimal;
    EXPECT_EQ(LinkedCollage::defaultCells(minimal).cells[3], (LinkedCollage::Cell{2, 0, 1, 2}));
    EXPECT_EQ(LinkedCollage::defaultCells(minimal).cells[2], (LinkedCollage::Cell{1, 0, 1, 2}));
}

TEST(CompositionLayout, ModesMarginsAndTitles) {
    // One piece has no gap; template frames cover the working box.
    ImageDocument one = collage(1, CollageMode::layout);
    one.appearance.ratio = QStringLiteral("1:1");
    one.pieces[0].fitsImageInFrame = false;
    const ImageLayout l1 = CompositionLayout::layout(one);
    expectRect(l1.pieces[0].image, QRectF(12, 12, 876, 876));

    // A free document with the original look and no filling piece has no margin; report adds it.
    ImageDocument free = document({{400, 300}, {200, 100}});
    free.collageMode = CollageMode::free;
    free.appearance.padding = 20;
    free.gap = 10;
    const ImageLayout plain = CompositionLayout::layout(free);
    EXPECT_EQ(plain.size, QSizeF(400, 410));
    expectRect(plain.pieces[1].image, QRectF(100, 310, 200, 100));
    free.appearance.look = ImageLook::report;
    free.appearance.padding = 20;
    EXPECT_EQ(CompositionLayout::layout(free).size, QSizeF(440, 450));
    // Grid columns take the widest source, rows the tallest plus a caption reserve.
    ImageDocument grid = document({{400, 300}, {200, 100}, {300, 300}, {100, 50}});
    grid.arrangement = ImageArrangement::grid;
    grid.gap = 10;
    grid.pieces[0].caption = QStringLiteral("First");
    const ImageLayout gl = CompositionLayout::layout(grid);
    expectRect(gl.pieces[1].image, QRectF(410, 0, 200, 100));
    expectRect(gl.pieces[2].image, QRectF(50, 374, 300, 300));
    ASSERT_TRUE(gl.pieces[0].caption);
    expectRect(*gl.pieces[0].caption, QRectF(0, 308, 400, 48));
    EXPECT_FALSE(gl.pieces[1].caption);

    // A stitched strip at 1:1 keeps its proportions, centred on a square.
    ImageDocument strip = document({{800, 200}, {200, 400}});
    strip.collageMode = CollageMode::stitch;
    strip.arrangement = ImageArrangement::horizontal;
    strip.appearance.ratio = QStringLiteral("1:1");
    strip.appearance.padding = 10;
    strip.gap = 0;
    EXPECT_EQ(CompositionLayout::layout(strip).size, QSizeF(1800, 1800)); // original look: no margin
    strip.appearance.look = ImageLook::report;
    const ImageLayout sl = CompositionLayout::layout(strip);
    EXPECT_EQ(sl.size, QSizeF(1820, 1820));
    expectRect(sl.pieces[0].image, QRectF(10, 710, 1600, 400));
    expectRect(sl.pieces[1].image, QRectF(1610, 710, 200, 400));

    // Poster at 4:3 with a piece that does not fit and no title: the style's template frames, no title.
    ImageDocument poster = collage(3, CollageMode::poster);
    poster.posterStyle = PosterStyle::feature;
    poster.appearance.ratio = QStringLiteral("4:3");
    poster.showsCanvasTitle = false;
    poster.pieces[1].fitsImageInFrame = false;
    const ImageLayout pl = CompositionLayout::layout(poster);
    EXPECT_FALSE(pl.title);
    const auto expected = CollageFrames::templateFrames(3, CollageTemplate::top, QSizeF(876, 651), 8);
    for (size_t i = 0; i < 3; ++i) expectRect(pl.pieces[i].image, expected[i].translated(12, 12));
    // With its title: the poster frames and their title rectangle.
    poster.showsCanvasTitle = true;
    const ImageLayout titled = CompositionLayout::layout(poster);
    ASSERT_TRUE(titled.title);
    expectRect(*titled.title,
               CollageFrames::posterFrames(3, PosterStyle::feature, QSizeF(876, 651), 8).title.translated(12, 12));
    // Automatic ratio with a title block: frames move down by T + g.
    poster.appearance.ratio = QStringLiteral("自动");
    const ImageLayout automatic = CompositionLayout::layout(poster);
    const double H = 900 / 0.75 - 24, T = std::min(0.15 * H, 100.0);
    expectRect(*automatic.title, QRectF(12, 12, 876, T));
    EXPECT_NEAR(automatic.pieces[0].image.y(), 12 + T + 8, eps);

    // The card look: a 54-point header, the title 40 high starting 54 above the content.
    ImageDocument card = collage(2, CollageMode::layout);
    card.appearance.look = ImageLook::card;
    const ImageLayout cl = CompositionLayout::layout(card);
    ASSERT_TRUE(cl.title);
    EXPECT_NEAR(cl.title->height(), 40, eps);
    EXPECT_NEAR(cl.title->y(), cl.contentOrigin.y() - 54, eps);
    EXPECT_NEAR(cl.size.height(), cl.contentSize.height() + 24 + 54, eps);

    // Captions never appear in layout and poster modes.
    ImageDocument captioned = collage(2, CollageMode::layout);
    captioned.pieces[0].caption = QStringLiteral("caption");
    captioned.pieces[0].fillsFrame = false;
    EXPECT_FALSE(CompositionLayout::layout(captioned).pieces[0].caption);

    // Invalid documents throw.
    ImageDocument many = collage(16, CollageMode::layout);
    EXPECT_NO_THROW(CompositionLayout::layout(many));
    many.pieces.push_back(makeImagePiece(QSizeF(10, 10), QString()));
    EXPECT_THROW(CompositionLayout::layout(many), ImageEditingError);
    ImageDocument ratio = collage(2, CollageMode::layout);
    ratio.appearance.ratio = QStringLiteral("5:4");
    EXPECT_THROW(CompositionLayout::layout(ratio), ImageEditingError);

    // Every mode and template lays out 1...16 pieces with one placement each, inside the canvas.
    for (CollageMode mode : ImageEnums::allCases<CollageMode>())
        for (const QString &r : imageRatioTexts())
            for (int n = 1; n <= 16; n += 5) {
                ImageDocument d = collage(n, mode, QSizeF(1200 + 10 * n, 900));
                d.appearance.ratio = r;
                d.posterStyle = PosterStyle::magazine;
                const ImageLayout l = CompositionLayout::layout(d);
                ASSERT_EQ(int(l.pieces.size()), n);
                for (const ImagePlacement &p : l.pieces) {
                    EXPECT_GE(p.image.left(), -eps);
                    EXPECT_LE(p.image.right(), l.size.width() + 1e-6);
                    EXPECT_LE(p.image.bottom(), l.size.height() + 1e-6);
                }
            }
}

TEST(StepGuide, TextsAndGeometry) {
    ImageDocument d = document({{1000, 500}, {400, 800}});
    d.collageMode = CollageMode::steps;
    d.title = QStringLiteral("Guide");
    d.pieces[0].stepTitle = QStringLiteral("  Open  ");
    d.pieces[0].caption = QStringLiteral(" spaced ");
    d.pieces[1].stepTitle = QStringLiteral("   ");
    EXPECT_EQ(StepGuide::stepText(d.pieces[0], 0), QStringLiteral("Step 1 · Open\n spaced "));
    EXPECT_EQ(StepGuide::stepText(d.pieces[1], 1), QStringLiteral("Step 2"));
    const BoardText step = StepGuide::attributedText(StepGuide::stepText(d.pieces[0], 0), false);
    EXPECT_EQ(step.labelLength, 6);
    EXPECT_EQ(step.labelColor, QColor(217, 54, 62));
    EXPECT_FALSE(StepGuide::attributedText(QStringLiteral("Title"), true).labelColor);

    const LineMeasurer lines;
    const ImageLayout vertical = CompositionLayout::layout(d, lines);
    const double title = std::ceil(20.5) + 4;
    expectRect(*vertical.title, QRectF(32, 32, 836, title));
    double top = 32 + title + 28;
    expectRect(vertical.pieces[0].image, QRectF(32, top, 836, 418));
    expectRect(*vertical.pieces[0].caption, QRectF(32, top + 418 + 16, 836, 45));
    top += 418 + 16 + 45 + 40;
    expectRect(vertical.pieces[1].image, QRectF(32, top, 836, 1672));
    EXPECT_NEAR(vertical.size.height(), top + 1672 + 16 + 25 + 40, eps);

    // Side by side: a text taller than its image pushes the next step.
    d.stepLayout = StepGuideLayout::compact;
    d.pieces[0].caption = QStringLiteral("a\nb\nc\nd\ne\nf\ng");
    const ImageLayout compact = CompositionLayout::layout(d, lines);
    expectRect(compact.pieces[0].image, QRectF(32, 32 + title + 28, 260, 130));
    const QRectF text = *compact.pieces[0].caption;
    expectRect(text, QRectF(320, 32 + title + 28 + 4, 548, std::ceil(8 * 20.5) + 4));
    EXPECT_NEAR(compact.pieces[1].image.y(), text.bottom() + 24, eps);
    // A cropped piece takes its height from the crop.
    d.pieces[1].crop = QRectF(0, 0, 400, 200);
    EXPECT_NEAR(CompositionLayout::layout(d, lines).pieces[1].image.height(), 130, eps);

    // With the bundled fonts: one semibold 19-point line of the CJK sans face.
    const BoardText label = StepGuide::attributedText(QStringLiteral("Step 1"), false);
    const double measured = BoardTextMeasurer::standard().height(label, 548);
    EXPECT_NEAR(measured, 19 * 1.448, 0.05);
    const BoardText twoLines = StepGuide::attributedText(QStringLiteral("Step 1\ncaption"), false);
    EXPECT_NEAR(BoardTextMeasurer::standard().height(twoLines, 548), 19 * 1.448 + 6 + 17 * 1.448, 0.05);
}

TEST(PosterText, FittingCountsDown) {
    const QFont serif = BoardFonts::serif(58, QFont::DemiBold);
    // A short headline keeps its size; one that cannot fit ends at half the start.
    EXPECT_EQ(PosterTextDrawing::fittedSize(QStringLiteral("Hi"), serif, 58, 0, Qt::AlignLeft, QRectF(0, 0, 800, 88)),
              58);
    const QString longText = QString(QStringLiteral("Headline words ")).repeated(20);
    EXPECT_EQ(PosterTextDrawing::fittedSize(longText, serif, 58, 0, Qt::AlignLeft, QRectF(0, 0, 300, 88)), 29);
    // A size already under the floor of 8 is drawn as it is.
    EXPECT_EQ(PosterTextDrawing::fittedSize(longText, BoardFonts::system(6), 6, 1, Qt::AlignLeft, QRectF(0, 0, 30, 12)),
              6);
}
