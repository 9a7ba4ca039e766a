// The alignment search written out the plain way, one pair at a time: the
// tests hold the fast search in capture/scrolling to the same answers.
#include "capture/tests/scroll_alignment_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace tessaron::reference {

namespace {

using Plane = std::vector<std::uint8_t>;

std::vector<std::uint8_t> smoothVertically(const std::vector<std::uint8_t> &p, int w, int h) {
    std::vector<std::uint8_t> out = p;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 0; x < w; ++x) {
            auto v = [&](int yy) { return int(p[std::size_t(yy) * std::size_t(w) + std::size_t(x)]); };
            out[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                std::uint8_t((v(y - 2) + 4 * v(y - 1) + 6 * v(y) + 4 * v(y + 1) + v(y + 2)) / 16);
        }
    return out;
}

struct RowStats {
    long long sum = 0;
    int count = 0;
    int edges = 0;
};

struct ShiftResult {
    int offset = 0;
    double score = 0;
    double mismatch = 0;
};

struct Verdict {
    double score = 0;
    double mismatch = 0;
};

// Collects the pairs of one shift and gives its score after all rows.
class RowTally {
  public:
    void beginRow() { row_ = RowStats{}; }
    void visit() { ++visited_; }
    void attempt() { ++attempted_; }
    void count(int value, bool edge, bool mismatch) {
        row_.sum += value;
        ++row_.count;
        row_.edges += edge;
        counted_ += 1;
        mismatches_ += mismatch;
    }
    void endRow() {
        if (row_.count > 0) rows_.push_back(row_);
    }
    std::optional<Verdict> verdict() {
        if (counted_ == 0 || attempted_ * 2 < visited_) return std::nullopt;
        std::stable_sort(rows_.begin(), rows_.end(), [](const RowStats &l, const RowStats &r) {
            return double(l.sum) / l.count < double(r.sum) / r.count;
        });
        const std::size_t n = rows_.size();
        const std::size_t keep = n - n / 10;
        long long sum = 0;
        long long count = 0;
        long long edges = 0;
        for (std::size_t i = 0; i < keep; ++i) {
            sum += rows_[i].sum;
            count += rows_[i].count;
            edges += rows_[i].edges;
        }
        if (edges < 40 || count == 0) return std::nullopt;
        return Verdict{double(sum) / double(count), double(mismatches_) / double(counted_)};
    }

  private:
    RowStats row_;
    std::vector<RowStats> rows_;
    long long visited_ = 0, attempted_ = 0, counted_ = 0, mismatches_ = 0;
};

class Aligner {
  public:
    Aligner(const ScrollFrameSample &a, const ScrollFrameSample &b, ScrollAlignOptions options,
            const ScrollMotionRegions *ra, const ScrollMotionRegions *rb, ScrollAlignTrace *trace)
        : a_(a), b_(b), options_(options), ra_(ra), rb_(rb), trace_(trace), w_(a.width), h_(a.height) {}

    std::optional<ScrollAlignment> run() {
        p_ = reference::preparePlane(a_, options_.gradient);
        q_ = reference::preparePlane(b_, options_.gradient);
        left_ = w_ >= 40 ? w_ / 40 : 1;
        const int right = w_ >= 80 ? w_ / 40 : 2;
        limit_ = w_ - right;
        for (int x = left_; x < limit_; x += 2) candidates_.push_back(x);
        selectColumns();
        if (!options_.stillOnly && h_ >= 3) findBars();
        if (trace_) {
            trace_->header = header_;
            trace_->footer = footer_;
        }
        window_ = h_ >= 576 ? h_ / 12 : 48;
        maxShift_ = h_ - header_ - footer_ - window_;
        if (maxShift_ < 1) return std::nullopt;
        if (options_.stillOnly) return stillTest();
        return search();
    }

  private:
    int P(int x, int y) const { return p_[std::size_t(y) * std::size_t(w_) + std::size_t(x)]; }
    int Q(int x, int y) const { return q_[std::size_t(y) * std::size_t(w_) + std::size_t(x)]; }

    void selectColumns() {
        if (options_.stillOnly) {
            selected_ = candidates_;
            return;
        }
        const int step = h_ >= 180 ? h_ / 180 : 1;
        for (int x : candidates_) {
            int differing = 0;
            for (int y = 0; y < h_ && differing < 2; y += step) differing += std::abs(a_.at(x, y) - b_.at(x, y)) >= 5;
            if (differing >= 2) selected_.push_back(x);
        }
        if (selected_.size() < 6) selected_ = candidates_;
    }

    bool rowIdentical(int y) const {
        for (int x : selected_)
            if (std::abs(a_.at(x, y) - b_.at(x, y)) >= 5) return false;
        return true;
    }

    bool bandHasDetail(int y0, int y1) const {
        int pairs = 0;
        for (int y = y0; y < y1; ++y)
            for (int x : selected_)
                if (std::abs(P(x, y) - P(x + 1, y)) >= 9 && ++pairs >= 20) return true;
        return false;
    }

    void findBars() {
        while (header_ < h_ / 3 && rowIdentical(header_)) ++header_;
        const int maxFooter = std::max(1, h_ / 3);
        while (footer_ < maxFooter && rowIdentical(h_ - 1 - footer_)) ++footer_;
        if (header_ > 0 && !bandHasDetail(0, header_)) header_ = 0;
        if (footer_ > 0 && !bandHasDetail(h_ - footer_, h_)) footer_ = 0;
    }

    int hi(int s) const { return h_ - footer_ - s - 3; }
    int lo(int s) const {
        if (!options_.lowerBand) return header_ + 2;
        return std::max(header_ + 2, std::min(hi(s) - window_, h_ / 3));
    }
    int start(int s) const { return std::max(2, lo(s)); }
    int fineStep(int s) const { return std::max(1, (hi(s) - lo(s)) / 72); }

    static bool regionBlocks(const ScrollMotionRegions *regions, int x, int y0, int y1) {
        if (!regions) return false;
        for (int y = y0; y <= y1; ++y)
            if (regions->excludes(x, y)) return true;
        return false;
    }

    // The pair test of one shift, at whole or quarter rows. `clamp` caps each
    // difference (the still test), 0 leaves it as it is.
    std::optional<Verdict> scoreShift(int s, int quarter, int clamp, const std::vector<int> &columns, int step) const {
        const int qa = std::max(quarter, 0), qb = std::max(-quarter, 0);
        auto av = [&](int x, int y) { return (P(x, y + s) * (4 - qa) + P(x, y + s + 1) * qa) / 4; };
        auto bv = [&](int x, int y) { return (Q(x, y) * (4 - qb) + Q(x, y + 1) * qb) / 4; };
        RowTally tally;
        for (int y = start(s); y < hi(s); y += step) {
            tally.beginRow();
            for (int x : columns) {
                tally.visit();
                if (regionBlocks(ra_, x, y + s - 2, y + s + 2) || regionBlocks(rb_, x, y - 2, y + 2)) continue;
                tally.attempt();
                const int va = av(x, y), vb = bv(x, y);
                const int d = std::abs(va - vb);
                const int edge = std::max({std::abs(va - av(x + 1, y)), std::abs(va - av(x, y + 1)),
                                           std::abs(vb - bv(x + 1, y)), std::abs(vb - bv(x, y + 1))});
                if (edge < 9 && d <= 3) continue;
                tally.count(clamp > 0 ? std::min(d, clamp) : d, edge >= 9, d >= 9);
            }
            tally.endRow();
        }
        return tally.verdict();
    }

    std::optional<ScrollAlignment> stillTest() const {
        const auto verdict = scoreShift(0, 0, 16, candidates_, fineStep(0));
        if (trace_ && verdict) trace_->verdicts.push_back({0, verdict->score, verdict->mismatch});
        if (verdict && verdict->score <= 2.5 && verdict->mismatch <= 0.08) return ScrollAlignment{0, 0};
        return std::nullopt;
    }

    double coarseScore(int s, const std::vector<int> &columns) const {
        const int span = hi(s) - lo(s);
        const int step = span >= 24 ? span / 24 : 1;
        long long sum = 0;
        int count = 0;
        for (int y = start(s); y < hi(s); y += step)
            for (int x : columns) {
                if ((ra_ && ra_->excludes(x, y + s)) || (rb_ && rb_->excludes(x, y))) continue;
                const int d = std::abs(P(x, y + s) - Q(x, y));
                if (d <= 3 && std::abs(P(x, y + s) - P(x + 1, y + s)) <= 8 && std::abs(Q(x, y) - Q(x + 1, y)) <= 8)
                    continue;
                sum += std::min(d, 48);
                ++count;
            }
        return count < 24 ? std::numeric_limits<double>::infinity() : double(sum) / count;
    }

    bool fitsExactly(int s) const {
        const int last = h_ - footer_ - s - 1;
        if (last - header_ + 1 < window_) return false;
        for (int y = header_; y <= last; ++y)
            for (int x = left_; x < limit_; ++x)
                if (a_.at(x, y + s) != b_.at(x, y)) return false;
        return true;
    }

    // Another shift, three rows or more away, fits pixel for pixel: rows
    // that repeat leave more than one overlap, whatever the scores chose
    // (a shift of little detail gets no score at all).
    bool anotherFitsExactly(int best) const {
        for (int s = 1; s <= maxShift_; ++s)
            if (std::abs(s - best) >= 3 && fitsExactly(s)) return true;
        return false;
    }

    bool exactOverlap(int s) const {
        const int last = h_ - footer_ - s - 1;
        if (last - header_ + 1 < window_) return false;
        int edges = 0;
        for (int y = header_; y <= last; ++y)
            for (int x = left_; x < limit_; ++x) {
                if (a_.at(x, y + s) != b_.at(x, y)) return false;
                edges += std::abs(b_.at(x, y) - b_.at(x + 1, y)) >= 9;
            }
        return edges >= 200;
    }

    std::optional<ScrollAlignment> search() const {
        // Coarse pass over every shift on a few columns and rows.
        const std::size_t n = selected_.size();
        const std::size_t k = n >= 20 ? n / 20 : 1;
        std::vector<int> coarseColumns;
        for (std::size_t i = 0; i < n; i += k) coarseColumns.push_back(selected_[i]);
        std::vector<std::pair<double, int>> coarse;
        for (int s = 1; s <= maxShift_; ++s) {
            const double score = coarseScore(s, coarseColumns);
            if (std::isfinite(score)) coarse.emplace_back(score, s);
        }
        if (trace_)
            for (const auto &[score, s] : coarse) trace_->coarse.emplace_back(s, score);
        std::stable_sort(coarse.begin(), coarse.end(), [](const auto &l, const auto &r) { return l.first < r.first; });
        std::vector<int> seeds;
        for (const auto &[score, s] : coarse) {
            if (seeds.size() >= 16) break;
            if (std::none_of(seeds.begin(), seeds.end(), [&](int seed) { return std::abs(seed - s) < 5; }))
                seeds.push_back(s);
        }
        std::set<int> candidates; // ascending, so equal scores resolve to the smaller offset
        for (int seed : seeds)
            for (int c = std::max(1, seed - 2); c <= std::min(seed + 2, maxShift_); ++c) candidates.insert(c);

        // Fine pass on every candidate.
        std::vector<ShiftResult> results;
        for (int c : candidates)
            if (const auto verdict = scoreShift(c, 0, 0, selected_, fineStep(c)))
                results.push_back({c, verdict->score, verdict->mismatch});

        // Quarter-row refinement around the six best.
        auto byScore = [](const ShiftResult &l, const ShiftResult &r) { return l.score < r.score; };
        std::vector<ShiftResult> sorted = results;
        std::stable_sort(sorted.begin(), sorted.end(), byScore);
        std::set<int> refine;
        for (std::size_t i = 0; i < std::min<std::size_t>(6, sorted.size()); ++i)
            for (int c = std::max(1, sorted[i].offset - 1); c <= std::min(sorted[i].offset + 1, maxShift_); ++c)
                refine.insert(c);
        for (int c : refine)
            for (int quarter : {-3, -2, -1, 1, 2, 3}) {
                const int offset = quarter <= -2 ? c - 1 : quarter >= 2 ? c + 1 : c;
                if (offset < 1) continue;
                if (const auto verdict = scoreShift(c, quarter, 0, selected_, fineStep(c)))
                    results.push_back({offset, verdict->score, verdict->mismatch});
            }

        // Decision.
        if (trace_)
            for (const ShiftResult &r : results) trace_->verdicts.push_back({r.offset, r.score, r.mismatch});
        std::stable_sort(results.begin(), results.end(), byScore);
        if (results.empty()) return std::nullopt;
        const ShiftResult &best = results.front();
        if (best.score > 6 || best.mismatch > 0.25) return std::nullopt;
        const double threshold = std::max(best.score + 0.75, 2 * best.score);
        const auto runnerUp = std::find_if(results.begin(), results.end(),
                                           [&](const ShiftResult &r) { return std::abs(r.offset - best.offset) >= 3; });
        if (runnerUp == results.end() || runnerUp->score >= threshold) {
            if (anotherFitsExactly(best.offset)) return std::nullopt;
            return ScrollAlignment{best.offset, footer_};
        }
        if (options_.gradient || ra_ || rb_) return std::nullopt;
        if (!exactOverlap(best.offset)) return std::nullopt;
        if (anotherFitsExactly(best.offset)) return std::nullopt;
        return ScrollAlignment{best.offset, footer_};
    }

    const ScrollFrameSample &a_;
    const ScrollFrameSample &b_;
    ScrollAlignOptions options_;
    const ScrollMotionRegions *ra_;
    const ScrollMotionRegions *rb_;
    ScrollAlignTrace *trace_;
    int w_, h_;
    Plane p_, q_;
    int left_ = 1, limit_ = 0;
    std::vector<int> candidates_, selected_;
    int header_ = 0, footer_ = 0, window_ = 48, maxShift_ = 0;
};

} // namespace

std::vector<std::uint8_t> preparePlane(const ScrollFrameSample &sample, bool gradient) {
    const int w = sample.width, h = sample.height;
    if (!gradient) return smoothVertically(sample.pixels, w, h);
    std::vector<std::uint8_t> plane(sample.pixels.size(), 128);
    for (int y = 0; y < h; ++y)
        for (int x = 1; x <= w - 2; ++x)
            plane[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                std::uint8_t((sample.at(x + 1, y) - sample.at(x - 1, y)) / 2 + 128);
    return smoothVertically(plane, w, h);
}

double meanDifference(const ScrollFrameSample &a, const ScrollFrameSample &b) {
    if (a.width != b.width || a.height != b.height) return std::numeric_limits<double>::infinity();
    const std::size_t total = a.pixels.size();
    if (total == 0) return 0;
    long long sum = 0, n = 0;
    for (std::size_t i = 0; i < total; i += 3, ++n) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return double(sum) / double(n);
}

bool differencesSpread(const ScrollFrameSample &a, const ScrollFrameSample &b) {
    if (a.width != b.width || a.height != b.height || a.height < 1) return false;
    int marked[16] = {};
    for (int y = 0; y < a.height; ++y) {
        int strong = 0;
        for (int x = 0; x < a.width; ++x) strong += std::abs(a.at(x, y) - b.at(x, y)) >= 9;
        if (strong >= 2) ++marked[y * 16 / a.height];
    }
    int bands = 0;
    for (int rows : marked) bands += rows >= 3;
    return bands >= 5;
}

bool frameChanged(const ScrollFrameSample &a, const ScrollFrameSample &b) {
    if (a.width != b.width || a.height != b.height) return true;
    if (reference::differencesSpread(a, b)) return true;
    if (reference::meanDifference(a, b) <= 0.35) return false;
    const std::size_t total = a.pixels.size();
    long long differing = 0, n = 0;
    for (std::size_t i = 0; i < total; i += 3, ++n) differing += std::abs(int(a.pixels[i]) - int(b.pixels[i])) >= 9;
    if (n > 0 && double(differing) / double(n) < 0.008) return false;
    return !reference::alignFrames(a, b, ScrollAlignOptions{false, true, false}).has_value();
}

std::optional<ScrollAlignment> alignFrames(const ScrollFrameSample &a, const ScrollFrameSample &b,
                                           ScrollAlignOptions options, const ScrollMotionRegions *regionsA,
                                           const ScrollMotionRegions *regionsB, ScrollAlignTrace *trace) {
    if (a.width != b.width || a.height != b.height || a.width < 3 || a.height < 1) return std::nullopt;
    return Aligner(a, b, options, regionsA, regionsB, trace).run();
}

} // namespace tessaron::reference
