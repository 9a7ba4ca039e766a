#include "image/board/linked_collage.h"

#include "image/board/collage_kinds.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaron::LinkedCollage {

namespace {

CollageTemplate templateFor(const ImageDocument &d) {
    const CollageMode mode = d.collageMode.value_or(CollageMode::free);
    if (mode == CollageMode::stitch)
        return d.arrangement == ImageArrangement::horizontal ? CollageTemplate::columns : CollageTemplate::rows;
    if (mode == CollageMode::poster) {
        if (!d.posterStyle) return CollageTemplate::grid;
        if (*d.posterStyle == PosterStyle::compare) return CollageTemplate::twoColumns;
        return CollageKinds::templateOf(*d.posterStyle);
    }
    return d.collageTemplate.value_or(CollageTemplate::grid);
}

bool isMode(const ImageDocument &d, CollageMode mode) {
    return d.collageMode && *d.collageMode == mode;
}

std::optional<std::pair<double, double>> ratioParts(const QString &ratio) {
    std::vector<double> numbers;
    for (const QString &part : ratio.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double v = part.toDouble(&ok);
        if (ok) numbers.push_back(v);
    }
    if (numbers.size() != 2) return std::nullopt;
    return std::make_pair(numbers[0], numbers[1]);
}

double sum(const std::vector<double> &v, size_t from, size_t to) {
    return std::accumulate(v.begin() + long(from), v.begin() + long(to), 0.0);
}

} // namespace

Cells defaultCells(const ImageDocument &d) {
    const int n = int(d.pieces.size());
    const CollageTemplate templ = templateFor(d);
    Cells out;
    if (n < 2) {
        out.cells = {Cell{}};
        return out;
    }
    if (isMode(d, CollageMode::poster) && d.posterStyle &&
        (*d.posterStyle == PosterStyle::magazine || *d.posterStyle == PosterStyle::minimal) && n >= 3) {
        const bool magazine = *d.posterStyle == PosterStyle::magazine;
        out.columns = 2;
        out.rows = n / 2 + 1;
        out.cells.resize(size_t(n));
        const int main = magazine ? 0 : n - 1;
        out.cells[size_t(main)] = Cell{magazine ? 0 : n / 2, 0, 1, 2};
        std::vector<int> others;
        for (int i = 0; i < n; ++i)
            if (i != main) others.push_back(i);
        const int firstRow = magazine ? 1 : 0;
        for (size_t k = 0; k < others.size(); ++k) {
            const int row = firstRow + int(k) / 2, column = int(k) % 2;
            const bool alone = column == 0 && k + 1 == others.size();
            out.cells[size_t(others[k])] = Cell{row, column, 1, alone ? 2 : 1};
        }
        return out;
    }
    out.cells.resize(size_t(n));
    switch (templ) {
    case CollageTemplate::leading:
    case CollageTemplate::trailing: {
        const bool leading = templ == CollageTemplate::leading;
        out.columns = 2;
        out.rows = n - 1;
        const int main = leading ? 0 : n - 1;
        out.cells[size_t(main)] = Cell{0, leading ? 0 : 1, n - 1, 1};
        int row = 0;
        for (int i = 0; i < n; ++i)
            if (i != main) out.cells[size_t(i)] = Cell{row++, leading ? 1 : 0, 1, 1};
        return out;
    }
    case CollageTemplate::top:
    case CollageTemplate::bottom: {
        const bool top = templ == CollageTemplate::top;
        out.columns = n - 1;
        out.rows = 2;
        const int main = top ? 0 : n - 1;
        out.cells[size_t(main)] = Cell{top ? 0 : 1, 0, 1, n - 1};
        int column = 0;
        for (int i = 0; i < n; ++i)
            if (i != main) out.cells[size_t(i)] = Cell{top ? 1 : 0, column++, 1, 1};
        return out;
    }
    default:
        break;
    }
    int k = 1;
    switch (templ) {
    case CollageTemplate::rows:
        k = 1;
        break;
    case CollageTemplate::columns:
        k = n;
        break;
    case CollageTemplate::twoColumns:
        k = 2;
        break;
    case CollageTemplate::threeColumns:
        k = std::min(n, 3);
        break;
    default:
        k = std::min(int(std::ceil(std::sqrt(double(n)))), 3);
        break;
    }
    for (int i = 0; i < n; ++i) {
        const int column = i % k;
        out.cells[size_t(i)] = Cell{i / k, column, 1, i == n - 1 ? k - column : 1};
    }
    out.columns = k;
    out.rows = (n + k - 1) / k;
    return out;
}

std::vector<double> trackSizes(const std::vector<double> &weights, int count, double length, double gap) {
    std::vector<double> w = weights;
    if (int(w.size()) != count) w.assign(size_t(std::max(count, 0)), 1.0);
    const double total = std::accumulate(w.begin(), w.end(), 0.0);
    std::vector<double> out;
    for (double v : w) out.push_back(v * (length - gap * (count - 1)) / total);
    return out;
}

std::vector<ImagePlacement> placements(const std::vector<ImagePiece> &pieces, const std::vector<QRectF> &frames) {
    std::vector<ImagePlacement> out;
    for (size_t i = 0; i < pieces.size() && i < frames.size(); ++i) out.push_back({pieces[i].id, frames[i], {}});
    return out;
}

Result solve(const ImageDocument &d) {
    const Cells table = defaultCells(d);
    const int C = table.columns, R = table.rows;
    double est = 0;
    for (size_t i = 0; i < d.pieces.size() && i < table.cells.size(); ++i) {
        const Cell &cell = table.cells[i];
        const QSizeF source = CompositionLayout::sourceSize(d.pieces[i]);
        est += (double(cell.columns) / C) * (source.height() / source.width()) / cell.rows;
    }
    est /= C;
    const bool poster = isMode(d, CollageMode::poster);
    const bool large = poster && d.posterStyle && CollageKinds::usesLargeTitle(*d.posterStyle);
    double h;
    if (isMode(d, CollageMode::stitch))
        h = 1 / std::max(est, 0.05);
    else if (large)
        h = 0.75;
    else
        h = est < 0.05 ? 1.6 : std::clamp(1 / est, 0.7, 1.6);
    const auto parts = ratioParts(d.appearance.ratio);
    const double W = CompositionLayout::baseWidth;
    const double H0 = parts ? W * parts->second / parts->first : W / h;
    const double m = std::min({0.2 * H0, 180.0, d.collageOuterInset.value_or(d.gap)});
    double T = 0;
    if (poster && d.showsCanvasTitle.value_or(false))
        T = large ? std::min(0.3 * (H0 - 2 * m), 176.0) : std::min(0.15 * (H0 - 2 * m), 100.0);
    const double s = std::min({(H0 - 2 * m - T) / (3.0 * R + 1), (W - 2 * m) / (3.0 * C), d.gap});
    const double H = T > 0 && !parts ? H0 + T + s : H0;
    const double header = T > 0 ? T + s : 0;
    const QRectF box(m, m + header, W - 2 * m, H - 2 * m - header);

    const std::vector<double> columns =
        trackSizes(d.collageTracks ? d.collageTracks->columns : std::vector<double>{}, C, box.width(), s);
    std::vector<double> rowWeights = d.collageTracks ? d.collageTracks->rows : std::vector<double>{};
    if (rowWeights.empty()) {
        rowWeights.assign(size_t(R), 1.0);
        if (large && R > 1) {
            if (*d.posterStyle == PosterStyle::magazine) rowWeights.front() = 1.7;
            if (*d.posterStyle == PosterStyle::minimal) rowWeights.back() = 1.7;
        }
    }
    const std::vector<double> rows = trackSizes(rowWeights, R, box.height(), s);

    std::vector<QRectF> frames;
    for (const Cell &cell : table.cells) {
        const double x = box.x() + sum(columns, 0, size_t(cell.column)) + cell.column * s;
        const double y = box.y() + sum(rows, 0, size_t(cell.row)) + cell.row * s;
        const double w = sum(columns, size_t(cell.column), size_t(cell.column + cell.columns)) + (cell.columns - 1) * s;
        const double hh = sum(rows, size_t(cell.row), size_t(cell.row + cell.rows)) + (cell.rows - 1) * s;
        frames.emplace_back(x, y, w, hh);
    }

    Result out;
    for (int pass = 0; pass < 2; ++pass) {
        const bool vertical = pass == 0;
        const int count = vertical ? C : R;
        for (int b = 1; b < count; ++b) {
            Divider divider{vertical, b - 1, {}};
            for (size_t i = 0; i < table.cells.size(); ++i) {
                const Cell &a = table.cells[i];
                const int aStart = vertical ? a.column : a.row, aSpan = vertical ? a.columns : a.rows;
                if (aStart + aSpan != b) continue;
                for (size_t j = 0; j < table.cells.size(); ++j) {
                    const Cell &c = table.cells[j];
                    if ((vertical ? c.column : c.row) != b) continue;
                    const QRectF &fa = frames[i], &fc = frames[j];
                    if (vertical) {
                        const double top = std::max(fa.top(), fc.top()), bottom = std::min(fa.bottom(), fc.bottom());
                        if (bottom > top) divider.segments.emplace_back(fa.right() + s / 2, top, 0, bottom - top);
                    } else {
                        const double left = std::max(fa.left(), fc.left()), right = std::min(fa.right(), fc.right());
                        if (right > left) divider.segments.emplace_back(left, fa.bottom() + s / 2, right - left, 0);
                    }
                }
            }
            if (!divider.segments.empty()) out.dividers.push_back(std::move(divider));
        }
    }
    out.layout.size = QSizeF(W, H);
    out.layout.pieces = placements(d.pieces, frames);
    if (T > 0) out.layout.title = QRectF(m, m, box.width(), T);
    out.layout.contentOrigin = QPointF(m, m);
    out.layout.contentSize = QSizeF(box.width(), H - 2 * m);
    out.columns = columns;
    out.rows = rows;
    return out;
}

CollageTracks moveDivider(const ImageDocument &d, bool vertical, int index, double distance) {
    const Result solved = solve(d);
    const CollageTracks current = d.collageTracks.value_or(CollageTracks{});
    std::vector<double> sizes = vertical ? solved.columns : solved.rows;
    if (index < 0 || index > int(sizes.size()) - 2) return current;
    const double a = sizes[size_t(index)], b = sizes[size_t(index) + 1], P = a + b;
    const double minimum = std::min(0.15 * P, 36.0);
    const double moved = std::clamp(a + distance, minimum, P - minimum);
    sizes[size_t(index)] = moved;
    sizes[size_t(index) + 1] = P - moved;
    CollageTracks out = current;
    (vertical ? out.columns : out.rows) = sizes;
    return out;
}

} // namespace tessaron::LinkedCollage
