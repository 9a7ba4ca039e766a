#include "image/board/collage_frames.h"

#include "image/board/collage_kinds.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaron::CollageFrames {

Grid gridFrames(int count, int columns, const QRectF &rect, double s) {
    Grid out;
    if (count <= 0) return out;
    const int k = std::max(columns, 1);
    const int rows = (count + k - 1) / k;
    out.rowHeight = (rect.height() - (rows - 1) * s) / rows;
    for (int i = 0; i < count; ++i) {
        const int column = i % k, row = i / k;
        const int m = std::min(count - row * k, k);
        const double iw = (rect.width() - (m - 1) * s) / m;
        out.frames.emplace_back(rect.x() + column * (iw + s), rect.y() + row * (out.rowHeight + s), iw, out.rowHeight);
    }
    return out;
}

namespace {

int ceilSqrt(int n) {
    return int(std::ceil(std::sqrt(double(n))));
}

void append(std::vector<QRectF> &to, const std::vector<QRectF> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

std::vector<QRectF> templateFrames(int n, CollageTemplate templ, const QSizeF &size, double gap) {
    const double W = size.width(), H = size.height();
    if (n <= 0) return {};
    if (n == 1) return {QRectF(0, 0, W, H)};
    const double d = std::min(std::min(W, H) / (3.0 * n), std::max(gap, 0.0));
    const double mw = 0.56 * (W - d), mh = 0.56 * (H - d);
    const int others = n - 1;
    const int sideColumns = n < 6 ? 1 : 2;
    const int bandColumns = std::min(others, 3);
    const QRectF whole(0, 0, W, H);
    std::vector<QRectF> out;
    switch (templ) {
    case CollageTemplate::rows:
        return gridFrames(n, 1, whole, d).frames;
    case CollageTemplate::columns:
        return gridFrames(n, n, whole, d).frames;
    case CollageTemplate::grid:
        return gridFrames(n, ceilSqrt(n), whole, d).frames;
    case CollageTemplate::twoColumns:
        return gridFrames(n, 2, whole, d).frames;
    case CollageTemplate::threeColumns:
        return gridFrames(n, std::min(n, 3), whole, d).frames;
    case CollageTemplate::leading:
        out.emplace_back(0, 0, mw, H);
        append(out, gridFrames(others, sideColumns, QRectF(mw + d, 0, W - mw - d, H), d).frames);
        return out;
    case CollageTemplate::top:
        out.emplace_back(0, 0, W, mh);
        append(out, gridFrames(others, bandColumns, QRectF(0, mh + d, W, H - mh - d), d).frames);
        return out;
    case CollageTemplate::trailing:
        out = gridFrames(others, sideColumns, QRectF(0, 0, W - mw - d, H), d).frames;
        out.emplace_back(W - mw, 0, mw, H);
        return out;
    case CollageTemplate::bottom:
        out = gridFrames(others, bandColumns, QRectF(0, 0, W, H - mh - d), d).frames;
        out.emplace_back(0, H - mh, W, mh);
        return out;
    }
    return out;
}

Poster posterFrames(int n, PosterStyle style, const QSizeF &size, double gap) {
    const double W = size.width(), H = size.height();
    const double g = std::min(std::min(W, H) / (3.0 * std::max(n, 1)), std::max(gap, 0.0));
    Poster out;
    if (style == PosterStyle::feature) {
        out.title = QRectF(0, 0.86 * H, W, 0.14 * H);
        const double A = 0.86 * H - g;
        if (n <= 0) return out;
        if (n == 1) {
            out.frames = {QRectF(0, 0, W, A)};
            return out;
        }
        const double s = std::min(std::min(A, W) / (3.0 * n), g);
        const double mh = 0.56 * (A - s);
        out.frames = {QRectF(0, 0, W, mh)};
        append(out.frames, gridFrames(n - 1, std::min(n - 1, 3), QRectF(0, mh + s, W, A - mh - s), s).frames);
        return out;
    }
    if (style == PosterStyle::editorial && n >= 2) {
        const double mw = 0.55 * (W - g), mainHeight = 0.68 * H;
        out.frames = {QRectF(0, 0, mw, mainHeight)};
        out.title = QRectF(0, mainHeight + g, mw, H - mainHeight - g);
        const double cw = W - mw - g;
        const QRectF column(mw + g, 0, cw, H);
        if (n == 2) {
            out.frames.push_back(column);
        } else {
            const double s = std::min(std::min(H, cw) / (3.0 * (n - 1)), g);
            append(out.frames, gridFrames(n - 1, 1, column, s).frames);
        }
        return out;
    }
    out.title = QRectF(0, 0, W, 0.13 * H);
    const double top = 0.13 * H + g, A = 0.87 * H - g;
    if (n <= 0) return out;
    if (n == 1) {
        out.frames = {QRectF(0, top, W, A)};
        return out;
    }
    const double s = std::min(std::min(W, A) / (3.0 * n), g);
    out.frames = gridFrames(n, ceilSqrt(n), QRectF(0, top, W, A), s).frames;
    return out;
}

std::vector<QRectF> justifiedRows(const std::vector<std::vector<int>> &rows, const std::vector<double> &aspects,
                                  double width, double gap) {
    std::vector<QRectF> out;
    double y = 0;
    for (const std::vector<int> &row : rows) {
        double sum = 0;
        for (int i : row) sum += aspects[size_t(i)];
        const double rh = (width - (double(row.size()) - 1) * gap) / sum;
        double x = 0;
        for (int i : row) {
            const double w = aspects[size_t(i)] * rh;
            out.emplace_back(x, y, w, rh);
            x += w + gap;
        }
        y += rh + gap;
    }
    return out;
}

std::vector<std::vector<int>> chunked(const std::vector<int> &indices, int size) {
    std::vector<std::vector<int>> out;
    const size_t k = size_t(std::max(size, 1));
    for (size_t i = 0; i < indices.size(); i += k)
        out.emplace_back(indices.begin() + long(i), indices.begin() + long(std::min(indices.size(), i + k)));
    return out;
}

namespace {

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

std::vector<QRectF> leadingPacking(const std::vector<double> &a, double W, double s) {
    const int n = int(a.size());
    if (n < 2) return justifiedRows({{0}}, a, W, s);
    double S = 0;
    for (int i = 1; i < n; ++i) S += 1 / a[size_t(i)];
    const double Hm = (W - s + (n - 2) * s / S) / (a[0] + 1 / S);
    const double cw = (Hm - (n - 2) * s) / S;
    if (cw >= 0.12 * W && a[0] * Hm >= 0.12 * W) {
        std::vector<QRectF> out = {QRectF(0, 0, a[0] * Hm, Hm)};
        const double x = a[0] * Hm + s;
        double y = 0;
        for (int i = 1; i < n; ++i) {
            const double h = cw / a[size_t(i)];
            out.emplace_back(x, y, cw, h);
            y += h + s;
        }
        return out;
    }
    return justifiedRows(chunked(range(0, n), std::min(ceilSqrt(n), 3)), a, W, s);
}

} // namespace

std::vector<QRectF> packedFrames(const std::vector<QSizeF> &sizes, CollageTemplate templ, double W, double gap) {
    const int n = int(sizes.size());
    if (n == 0) return {};
    std::vector<double> a;
    for (const QSizeF &size : sizes) a.push_back(size.width() / size.height());
    const double s = std::min(W / (3.0 * n), std::max(gap, 0.0));
    const std::vector<int> all = range(0, n);
    switch (templ) {
    case CollageTemplate::rows:
        return justifiedRows(chunked(all, 1), a, W, s);
    case CollageTemplate::columns:
        return justifiedRows({all}, a, W, s);
    case CollageTemplate::grid: {
        const bool tall = std::any_of(a.begin(), a.end(), [](double v) { return v < 0.55; });
        return justifiedRows(chunked(all, tall ? 1 : std::min(ceilSqrt(n), 3)), a, W, s);
    }
    case CollageTemplate::twoColumns:
        return justifiedRows(chunked(all, 2), a, W, s);
    case CollageTemplate::threeColumns:
        return justifiedRows(chunked(all, 3), a, W, s);
    case CollageTemplate::top: {
        const int k = n == 1 ? 1 : n < 4 ? n - 1 : 3;
        std::vector<std::vector<int>> rows = {{0}};
        for (auto &group : chunked(range(1, n), k)) rows.push_back(group);
        return justifiedRows(rows, a, W, s);
    }
    case CollageTemplate::bottom: {
        const int k = n == 1 ? 1 : std::min(n - 1, 3);
        std::vector<std::vector<int>> rows = chunked(range(0, n - 1), k);
        rows.push_back({n - 1});
        return justifiedRows(rows, a, W, s);
    }
    case CollageTemplate::leading:
        return leadingPacking(a, W, s);
    case CollageTemplate::trailing: {
        std::vector<double> reordered = {a.back()};
        reordered.insert(reordered.end(), a.begin(), a.end() - 1);
        std::vector<QRectF> frames = leadingPacking(reordered, W, s);
        for (QRectF &f : frames) f.moveLeft(W - f.right());
        std::rotate(frames.begin(), frames.begin() + 1, frames.end());
        return frames;
    }
    }
    return {};
}

} // namespace tessaron::CollageFrames

namespace tessaron::RatioCollage {

std::vector<QRectF> fit(const std::vector<QRectF> &frames, const QSizeF &box) {
    double X = 1, Y = 1;
    if (!frames.empty()) {
        X = Y = 0;
        for (const QRectF &f : frames) {
            X = std::max(X, f.right());
            Y = std::max(Y, f.bottom());
        }
    }
    const double W = box.width(), H = box.height();
    const double f = std::min(H / Y, W / X);
    const double dx = (W - X * f) / 2, dy = (H - Y * f) / 2;
    std::vector<QRectF> out;
    for (const QRectF &r : frames) out.emplace_back(r.x() * f + dx, r.y() * f + dy, r.width() * f, r.height() * f);
    return out;
}

double score(const std::vector<QRectF> &frames, const QSizeF &box) {
    double total = 0, smallest = 0;
    bool first = true;
    for (const QRectF &f : frames) {
        const double area = f.width() * f.height();
        total += area;
        smallest = first ? area : std::min(smallest, area);
        first = false;
    }
    const double mean = std::max(frames.empty() ? 0.0 : total / double(frames.size()), 1.0);
    return total / (box.width() * box.height()) + 0.06 * smallest / mean;
}

std::vector<QRectF> rows(const std::vector<int> &counts, const std::vector<double> &aspects, double width, double gap) {
    std::vector<std::vector<int>> groups;
    int next = 0;
    for (int k : counts) {
        std::vector<int> row;
        for (int i = 0; i < k; ++i) row.push_back(next++);
        groups.push_back(std::move(row));
    }
    return CollageFrames::justifiedRows(groups, aspects, width, gap);
}

namespace {

struct Candidate {
    std::vector<int> groups;
    double height = 0;
};

void sortByHeight(std::vector<Candidate> &list, double target) {
    std::stable_sort(list.begin(), list.end(), [target](const Candidate &a, const Candidate &b) {
        return std::abs(a.height - target) < std::abs(b.height - target);
    });
}

std::vector<Candidate> search(const std::vector<double> &aspects, const QSizeF &size, double s) {
    const int n = int(aspects.size());
    const double W = size.width(), H = size.height();
    std::vector<std::vector<Candidate>> best(size_t(n) + 1);
    best[0] = {Candidate{}};
    for (int t = 1; t <= n; ++t) {
        std::vector<Candidate> &here = best[size_t(t)];
        for (int k = 1; k <= std::min(t, longestRow); ++k) {
            double sum = 0;
            for (int i = t - k; i < t; ++i) sum += aspects[size_t(i)];
            const double r = (W - (k - 1) * s) / sum;
            for (const Candidate &c : best[size_t(t - k)]) {
                Candidate next = c;
                next.groups.push_back(k);
                next.height = c.height + r + (c.groups.empty() ? 0 : s);
                here.push_back(std::move(next));
            }
        }
        sortByHeight(here, H * t / n);
        if (here.size() > size_t(candidateLimit)) here.resize(size_t(candidateLimit));
    }
    return best[size_t(n)];
}

double spacing(double gap, double width, int n) {
    return std::min(std::max(gap, 0.0), width / (3.0 * n));
}

} // namespace

std::vector<std::vector<int>> candidates(const std::vector<QSizeF> &sizes, const QSizeF &size, double gap) {
    if (sizes.empty()) return {};
    std::vector<double> aspects;
    for (const QSizeF &s : sizes) aspects.push_back(s.width() / s.height());
    std::vector<std::vector<int>> out;
    for (const Candidate &c : search(aspects, size, spacing(gap, size.width(), int(sizes.size()))))
        out.push_back(c.groups);
    return out;
}

std::vector<QRectF> frames(const std::vector<QSizeF> &sizes, CollageTemplate templ, const QSizeF &size, double gap) {
    const int n = int(sizes.size());
    if (n == 0) return {};
    std::vector<double> aspects;
    for (const QSizeF &s : sizes) aspects.push_back(s.width() / s.height());
    const double s = spacing(gap, size.width(), n);
    std::vector<QRectF> best = fit(CollageFrames::packedFrames(sizes, templ, size.width(), s), size);
    double threshold = score(best, size) + 0.035;
    for (const Candidate &c : search(aspects, size, s)) {
        std::vector<QRectF> framed = fit(rows(c.groups, aspects, size.width(), s), size);
        const double value = score(framed, size);
        if (value > threshold) {
            best = std::move(framed);
            threshold = value;
        }
    }
    return best;
}

} // namespace tessaron::RatioCollage
