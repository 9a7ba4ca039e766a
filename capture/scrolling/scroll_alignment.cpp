#include "capture/scrolling/scroll_alignment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaron {

namespace {

using Plane = std::vector<std::uint8_t>;

// The pair loops run over tables of 16-byte blocks: sixteen pairs at a
// time in one vector register.
constexpr int kLanes = 16;
constexpr std::uint8_t kSet = 0xFF; // a true byte of the mask tables

int padded(int n) {
    return (n + kLanes - 1) / kLanes * kLanes;
}

Plane smoothVertically(const Plane &p, int w, int h) {
    Plane out = p;
    for (int y = 2; y < h - 2; ++y) {
        const std::uint8_t *r0 = p.data() + std::size_t(y - 2) * std::size_t(w);
        const std::uint8_t *r1 = r0 + w, *r2 = r1 + w, *r3 = r2 + w, *r4 = r3 + w;
        std::uint8_t *o = out.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) o[x] = std::uint8_t((r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x]) >> 4);
    }
    return out;
}

// The values of one plane at a list of columns, and at the column right of
// each, row after row. Columns past the list are 0 on both sides, so a pair
// there is flat and matching and never counted.
struct ColumnTable {
    int stride = 0;
    std::vector<std::uint8_t> value, right;

    ColumnTable(const Plane &plane, int w, int h, const std::vector<int> &columns)
        : stride(padded(int(columns.size()))), value(std::size_t(stride) * std::size_t(h), 0),
          right(std::size_t(stride) * std::size_t(h), 0) {
        const int n = int(columns.size());
        // Every second column, as when all candidate columns are used: the
        // two tables are the even and the odd bytes of one stretch of row.
        bool everySecond = n > 0;
        for (int k = 1; k < n && everySecond; ++k) everySecond = columns[std::size_t(k)] == columns[0] + 2 * k;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t *line = plane.data() + std::size_t(y) * std::size_t(w);
            std::uint8_t *v = value.data() + std::size_t(y) * std::size_t(stride);
            std::uint8_t *r = right.data() + std::size_t(y) * std::size_t(stride);
            int k = 0;
#if defined(__SSE2__)
            if (everySecond) {
                const std::uint8_t *from = line + columns[0];
                const __m128i even = _mm_set1_epi16(0x00FF);
                for (; k + kLanes <= n; k += kLanes) {
                    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 2 * k));
                    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 2 * k + kLanes));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(v + k),
                                     _mm_packus_epi16(_mm_and_si128(lo, even), _mm_and_si128(hi, even)));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(r + k),
                                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
                }
            }
#endif
            for (; k < n; ++k) {
                v[k] = line[columns[std::size_t(k)]];
                r[k] = line[columns[std::size_t(k)] + 1];
            }
        }
    }
    const std::uint8_t *valueRow(int y) const {
        return value.data() + std::size_t(y) * std::size_t(stride);
    }
    const std::uint8_t *rightRow(int y) const {
        return right.data() + std::size_t(y) * std::size_t(stride);
    }
};

// kSet where a pair at (column, row) is left out: the pair's cell, or with
// `reach` 2 any of the cells of the rows two above to two below, is changed
// or outside the regions. Columns past the list are always left out.
std::vector<std::uint8_t> exclusionTable(const ScrollMotionRegions *regions, const std::vector<int> &columns, int h,
                                         int stride, int reach) {
    std::vector<std::uint8_t> out(std::size_t(stride) * std::size_t(h), kSet);
    for (int y = 0; y < h; ++y) {
        std::uint8_t *row = out.data() + std::size_t(y) * std::size_t(stride);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            bool left = false;
            if (regions)
                for (int yy = y - reach; yy <= y + reach && !left; ++yy) left = regions->excludes(columns[k], yy);
            row[k] = left ? kSet : 0;
        }
    }
    return out;
}

struct RowStats {
    long long sum = 0;
    int count = 0;
    int edges = 0;
    double mean = 0; // set by the verdict
    int order = 0;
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

// Collects the rows of one shift and gives its score after all rows.
class RowTally {
  public:
    explicit RowTally(std::vector<RowStats> &rows) : rows_(rows) { rows_.clear(); }
    void add(const RowStats &row, int mismatches, long long visited, long long attempted) {
        visited_ += visited;
        attempted_ += attempted;
        counted_ += row.count;
        mismatches_ += mismatches;
        if (row.count > 0) rows_.push_back(row);
    }
    std::optional<Verdict> verdict() {
        if (counted_ == 0 || attempted_ * 2 < visited_) return std::nullopt;
        // The worst tenth by mean difference goes, equal means in row order:
        // only which rows stay matters, so a partition does what a stable
        // sort would.
        const std::size_t n = rows_.size();
        const std::size_t keep = n - n / 10;
        for (std::size_t i = 0; i < n; ++i) {
            rows_[i].mean = double(rows_[i].sum) / rows_[i].count;
            rows_[i].order = int(i);
        }
        if (keep < n)
            std::nth_element(rows_.begin(), rows_.begin() + std::ptrdiff_t(keep), rows_.end(),
                             [](const RowStats &l, const RowStats &r) {
                                 return l.mean < r.mean || (l.mean == r.mean && l.order < r.order);
                             });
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
    std::vector<RowStats> &rows_;
    long long visited_ = 0, attempted_ = 0, counted_ = 0, mismatches_ = 0;
};

// Rows of the tables that one row of the pair test reads: A at y + s to
// y + s + 2, B at y to y + 2, and the exclusions of both, if any.
struct PairRows {
    const std::uint8_t *a0, *a1, *a2, *ar0, *ar1;
    const std::uint8_t *b0, *b1, *b2, *br0, *br1;
    const std::uint8_t *leftA, *leftB;
};

struct PairSums {
    int sum = 0, count = 0, edges = 0, mismatches = 0, attempted = 0;
};

#if defined(__SSE2__)

__m128i load(const std::uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
__m128i absDiff(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// All ones in the bytes above n.
__m128i above(__m128i v, int n) {
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(char(n))), _mm_setzero_si128()),
                         _mm_set1_epi8(-1));
}
// (x0 * w0 + x1 * w1) / 4 in every byte, with w0 + w1 = 4.
__m128i interpolate(__m128i x0, __m128i x1, __m128i w0, __m128i w1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x0, zero), w0),
                                                    _mm_mullo_epi16(_mm_unpacklo_epi8(x1, zero), w1)),
                                      2);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x0, zero), w0),
                                                    _mm_mullo_epi16(_mm_unpackhi_epi8(x1, zero), w1)),
                                      2);
    return _mm_packus_epi16(lo, hi);
}
// Sum of the 16 bytes, added to the two 64-bit halves of an accumulator.
__m128i addBytes(__m128i acc, __m128i v) {
    return _mm_add_epi64(acc, _mm_sad_epu8(v, _mm_setzero_si128()));
}
int total(__m128i acc) {
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc));
}

#endif

// The pair test of one row over all columns. `qa` and `qb` are the quarter
// rows A and B are moved by (at most one of them nonzero); `clamp` caps each
// counted difference, 0 leaves it as it is.
template <bool kMasked, bool kQuarter> PairSums pairRow(const PairRows &r, int stride, int qa, int qb, int clamp) {
    const int limit = clamp > 0 ? std::min(clamp, 255) : 255;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1), cap = _mm_set1_epi8(char(limit));
    const __m128i wa0 = _mm_set1_epi16(short(4 - qa)), wa1 = _mm_set1_epi16(short(qa));
    const __m128i wb0 = _mm_set1_epi16(short(4 - qb)), wb1 = _mm_set1_epi16(short(qb));
    __m128i sum = _mm_setzero_si128(), count = sum, edges = sum, mismatches = sum, attempted = sum;
    for (int j = 0; j < stride; j += kLanes) {
        __m128i va, vax, vay, vb, vbx, vby;
        if constexpr (kQuarter) {
            const __m128i a1 = load(r.a1 + j), b1 = load(r.b1 + j);
            va = interpolate(load(r.a0 + j), a1, wa0, wa1);
            vax = interpolate(load(r.ar0 + j), load(r.ar1 + j), wa0, wa1);
            vay = interpolate(a1, load(r.a2 + j), wa0, wa1);
            vb = interpolate(load(r.b0 + j), b1, wb0, wb1);
            vbx = interpolate(load(r.br0 + j), load(r.br1 + j), wb0, wb1);
            vby = interpolate(b1, load(r.b2 + j), wb0, wb1);
        } else {
            va = load(r.a0 + j), vax = load(r.ar0 + j), vay = load(r.a1 + j);
            vb = load(r.b0 + j), vbx = load(r.br0 + j), vby = load(r.b1 + j);
        }
        const __m128i d = absDiff(va, vb);
        const __m128i edge = _mm_max_epu8(_mm_max_epu8(absDiff(va, vax), absDiff(va, vay)),
                                          _mm_max_epu8(absDiff(vb, vbx), absDiff(vb, vby)));
        const __m128i isEdge = above(edge, 8);
        __m128i counted = _mm_or_si128(isEdge, above(d, 3));
        if constexpr (kMasked) {
            const __m128i open = _mm_xor_si128(_mm_or_si128(load(r.leftA + j), load(r.leftB + j)), _mm_set1_epi8(-1));
            counted = _mm_and_si128(counted, open);
            attempted = addBytes(attempted, _mm_and_si128(open, one));
        }
        sum = addBytes(sum, _mm_and_si128(_mm_min_epu8(d, cap), counted));
        const __m128i countedOnes = _mm_and_si128(counted, one);
        count = addBytes(count, countedOnes);
        edges = addBytes(edges, _mm_and_si128(isEdge, countedOnes));
        mismatches = addBytes(mismatches, _mm_and_si128(above(d, 8), countedOnes));
    }
    return {total(sum), total(count), total(edges), total(mismatches), total(attempted)};
#else
    PairSums out;
    const int wa0 = 4 - qa, wb0 = 4 - qb;
    for (int j = 0; j < stride; ++j) {
        int va, vax, vay, vb, vbx, vby;
        if constexpr (kQuarter) {
            va = (r.a0[j] * wa0 + r.a1[j] * qa) >> 2;
            vax = (r.ar0[j] * wa0 + r.ar1[j] * qa) >> 2;
            vay = (r.a1[j] * wa0 + r.a2[j] * qa) >> 2;
            vb = (r.b0[j] * wb0 + r.b1[j] * qb) >> 2;
            vbx = (r.br0[j] * wb0 + r.br1[j] * qb) >> 2;
            vby = (r.b1[j] * wb0 + r.b2[j] * qb) >> 2;
        } else {
            va = r.a0[j], vax = r.ar0[j], vay = r.a1[j];
            vb = r.b0[j], vbx = r.br0[j], vby = r.b1[j];
        }
        const int d = std::abs(va - vb);
        const int edge = std::max(std::max(std::abs(va - vax), std::abs(va - vay)),
                                  std::max(std::abs(vb - vbx), std::abs(vb - vby)));
        bool open = true;
        if constexpr (kMasked) open = (r.leftA[j] | r.leftB[j]) == 0;
        out.attempted += open;
        if (!open || (edge < 9 && d <= 3)) continue;
        out.sum += std::min(d, limit);
        ++out.count;
        out.edges += edge >= 9;
        out.mismatches += d >= 9;
    }
    return out;
#endif
}

// One row of the coarse pass: the sum of the capped differences of the
// counted pairs and their number. `leftA` and `leftB` are null without regions.
void coarseRow(const std::uint8_t *va, const std::uint8_t *vb, const std::uint8_t *flatA, const std::uint8_t *flatB,
               const std::uint8_t *leftA, const std::uint8_t *leftB, int stride, int &sum, int &count) {
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1), cap = _mm_set1_epi8(48);
    __m128i sums = _mm_setzero_si128(), counts = sums;
    for (int j = 0; j < stride; j += kLanes) {
        const __m128i d = absDiff(load(va + j), load(vb + j));
        __m128i skip = _mm_andnot_si128(above(d, 3), _mm_and_si128(load(flatA + j), load(flatB + j)));
        if (leftA) skip = _mm_or_si128(skip, _mm_or_si128(load(leftA + j), load(leftB + j)));
        sums = addBytes(sums, _mm_andnot_si128(skip, _mm_min_epu8(d, cap)));
        counts = addBytes(counts, _mm_andnot_si128(skip, one));
    }
    sum += total(sums);
    count += total(counts);
#else
    for (int j = 0; j < stride; ++j) {
        const int d = std::abs(va[j] - vb[j]);
        if (d <= 3 && flatA[j] && flatB[j]) continue;
        if (leftA && (leftA[j] | leftB[j])) continue;
        sum += std::min(d, 48);
        ++count;
    }
#endif
}

class Aligner {
  public:
    Aligner(const ScrollFrameSample &a, const ScrollFrameSample &b, ScrollAlignOptions options,
            const ScrollMotionRegions *ra, const ScrollMotionRegions *rb, ScrollAlignTrace *trace)
        : a_(a), b_(b), options_(options), ra_(ra), rb_(rb), trace_(trace), w_(a.width), h_(a.height) {}

    std::optional<ScrollAlignment> run() {
        left_ = w_ >= 40 ? w_ / 40 : 1;
        const int right = w_ >= 80 ? w_ / 40 : 2;
        limit_ = w_ - right;
        for (int x = left_; x < limit_; x += 2) candidates_.push_back(x);
        selectColumns();
        if (!options_.stillOnly && h_ >= 3) {
            // Only the bars' detail test reads the plane of A here.
            p_ = preparePlane(a_, options_.gradient);
            findBars();
        }
        if (trace_) {
            trace_->header = header_;
            trace_->footer = footer_;
        }
        window_ = h_ >= 576 ? h_ / 12 : 48;
        maxShift_ = h_ - header_ - footer_ - window_;
        if (maxShift_ < 1) return std::nullopt;
        if (p_.empty()) p_ = preparePlane(a_, options_.gradient);
        q_ = preparePlane(b_, options_.gradient);
        if (options_.stillOnly) return stillTest();
        return search();
    }

  private:
    int P(int x, int y) const { return p_[std::size_t(y) * std::size_t(w_) + std::size_t(x)]; }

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
        const std::uint8_t *ra = a_.pixels.data() + std::size_t(y) * std::size_t(w_);
        const std::uint8_t *rb = b_.pixels.data() + std::size_t(y) * std::size_t(w_);
        for (int x : selected_)
            if (std::abs(ra[x] - rb[x]) >= 5) return false;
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

    // Tables of the columns the pair test reads, made once per call.
    void prepareTables() {
        pa_.emplace(p_, w_, h_, selected_);
        qb_.emplace(q_, w_, h_, selected_);
        if (ra_ || rb_) {
            leftA_ = exclusionTable(ra_, selected_, h_, pa_->stride, 2);
            leftB_ = exclusionTable(rb_, selected_, h_, pa_->stride, 2);
        }
    }

    // The pair test of one shift, at whole or quarter rows.
    std::optional<Verdict> scoreShift(int s, int quarter, int clamp) {
        const int qa = std::max(quarter, 0), qb = std::max(-quarter, 0);
        const int stride = pa_->stride;
        const auto columns = static_cast<long long>(selected_.size());
        const bool masked = !leftA_.empty();
        RowTally tally(rows_);
        const int step = fineStep(s);
        for (int y = start(s); y < hi(s); y += step) {
            // The third rows are read only for quarter rows; a whole shift
            // may sit at the last row.
            const int a2 = qa > 0 ? y + s + 2 : y + s + 1, b2 = qb > 0 ? y + 2 : y + 1;
            const PairRows rows{pa_->valueRow(y + s),
                                pa_->valueRow(y + s + 1),
                                pa_->valueRow(a2),
                                pa_->rightRow(y + s),
                                pa_->rightRow(qa > 0 ? y + s + 1 : y + s),
                                qb_->valueRow(y),
                                qb_->valueRow(y + 1),
                                qb_->valueRow(b2),
                                qb_->rightRow(y),
                                qb_->rightRow(qb > 0 ? y + 1 : y),
                                masked ? leftA_.data() + std::size_t(y + s) * std::size_t(stride) : nullptr,
                                masked ? leftB_.data() + std::size_t(y) * std::size_t(stride) : nullptr};
            const PairSums sums = masked ? (quarter != 0 ? pairRow<true, true>(rows, stride, qa, qb, clamp)
                                                         : pairRow<true, false>(rows, stride, qa, qb, clamp))
                                         : (quarter != 0 ? pairRow<false, true>(rows, stride, qa, qb, clamp)
                                                         : pairRow<false, false>(rows, stride, qa, qb, clamp));
            tally.add({sums.sum, sums.count, sums.edges, 0, 0}, sums.mismatches, columns,
                      masked ? sums.attempted : columns);
        }
        return tally.verdict();
    }

    std::optional<ScrollAlignment> stillTest() {
        prepareTables();
        const auto verdict = scoreShift(0, 0, 16);
        if (trace_ && verdict) trace_->verdicts.push_back({0, verdict->score, verdict->mismatch});
        if (verdict && verdict->score <= 2.5 && verdict->mismatch <= 0.08) return ScrollAlignment{0, 0};
        return std::nullopt;
    }

    // Every whole shift on a few columns and about 24 rows.
    std::vector<std::pair<double, int>> coarsePass() const {
        const std::size_t n = selected_.size();
        const std::size_t k = n >= 20 ? n / 20 : 1;
        std::vector<int> columns;
        for (std::size_t i = 0; i < n; i += k) columns.push_back(selected_[i]);
        const ColumnTable pa(p_, w_, h_, columns), qb(q_, w_, h_, columns);
        const int stride = pa.stride;
        // Flat where a pixel differs from its right neighbour by 8 or less.
        auto flatness = [&](const ColumnTable &t) {
            std::vector<std::uint8_t> flat(t.value.size());
            for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = std::abs(t.value[i] - t.right[i]) <= 8 ? kSet : 0;
            return flat;
        };
        const std::vector<std::uint8_t> flatA = flatness(pa), flatB = flatness(qb);
        std::vector<std::uint8_t> leftA, leftB;
        if (ra_ || rb_) {
            leftA = exclusionTable(ra_, columns, h_, stride, 0);
            leftB = exclusionTable(rb_, columns, h_, stride, 0);
        }
        std::vector<std::pair<double, int>> scores;
        for (int s = 1; s <= maxShift_; ++s) {
            const int span = hi(s) - lo(s);
            const int step = span >= 24 ? span / 24 : 1;
            int sum = 0, count = 0;
            for (int y = start(s); y < hi(s); y += step) {
                const std::size_t ia = std::size_t(y + s) * std::size_t(stride),
                                  ib = std::size_t(y) * std::size_t(stride);
                const std::uint8_t *va = pa.value.data() + ia, *vb = qb.value.data() + ib;
                const std::uint8_t *fa = flatA.data() + ia, *fb = flatB.data() + ib;
                const std::uint8_t *la = leftA.empty() ? nullptr : leftA.data() + ia;
                const std::uint8_t *lb = leftB.empty() ? nullptr : leftB.data() + ib;
                coarseRow(va, vb, fa, fb, la, lb, stride, sum, count);
            }
            if (count >= 24) scores.emplace_back(double(sum) / count, s);
        }
        return scores;
    }

    // The sample's rows fit shift s pixel for pixel over their overlap,
    // with or without detail.
    bool fitsExactly(int s) const {
        const int last = h_ - footer_ - s - 1;
        if (last - header_ + 1 < window_) return false;
        const std::size_t span = std::size_t(limit_ - left_);
        for (int y = header_; y <= last; ++y)
            if (std::memcmp(a_.pixels.data() + std::size_t(y + s) * std::size_t(w_) + left_,
                            b_.pixels.data() + std::size_t(y) * std::size_t(w_) + left_, span) != 0)
                return false;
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
        const std::size_t span = std::size_t(limit_ - left_);
        for (int y = header_; y <= last; ++y) {
            const std::uint8_t *ra = a_.pixels.data() + std::size_t(y + s) * std::size_t(w_) + left_;
            const std::uint8_t *rb = b_.pixels.data() + std::size_t(y) * std::size_t(w_) + left_;
            if (std::memcmp(ra, rb, span) != 0) return false;
            for (std::size_t x = 0; x < span; ++x) edges += std::abs(rb[x] - rb[x + 1]) >= 9;
        }
        return edges >= 200;
    }

    std::optional<ScrollAlignment> search() {
        std::vector<std::pair<double, int>> coarse = coarsePass();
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
        if (candidates.empty()) return std::nullopt;
        prepareTables();

        // Fine pass on every candidate.
        std::vector<ShiftResult> results;
        for (int c : candidates)
            if (const auto verdict = scoreShift(c, 0, 0)) results.push_back({c, verdict->score, verdict->mismatch});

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
                if (const auto verdict = scoreShift(c, quarter, 0))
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
    std::optional<ColumnTable> pa_, qb_;
    std::vector<std::uint8_t> leftA_, leftB_;
    std::vector<RowStats> rows_;
};

} // namespace

std::vector<std::uint8_t> preparePlane(const ScrollFrameSample &sample, bool gradient) {
    const int w = sample.width, h = sample.height;
    if (!gradient) return smoothVertically(sample.pixels, w, h);
    std::vector<std::uint8_t> plane(sample.pixels.size(), 128);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *in = sample.pixels.data() + std::size_t(y) * std::size_t(w);
        std::uint8_t *out = plane.data() + std::size_t(y) * std::size_t(w);
        for (int x = 1; x <= w - 2; ++x) out[x] = std::uint8_t((in[x + 1] - in[x - 1]) / 2 + 128);
    }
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
    constexpr int kBands = 16;
    std::array<int, kBands> markedRows{};
    for (int y = 0; y < a.height; ++y) {
        const std::uint8_t *ra = a.pixels.data() + std::size_t(y) * std::size_t(a.width);
        const std::uint8_t *rb = b.pixels.data() + std::size_t(y) * std::size_t(b.width);
        int strong = 0;
        for (int x = 0; x < a.width && strong < 2; ++x) strong += std::abs(ra[x] - rb[x]) >= 9;
        if (strong >= 2) ++markedRows[std::size_t(y * kBands / a.height)];
    }
    return std::count_if(markedRows.begin(), markedRows.end(), [](int rows) { return rows >= 3; }) >= 5;
}

bool frameChanged(const ScrollFrameSample &a, const ScrollFrameSample &b) {
    if (a.width != b.width || a.height != b.height) return true;
    if (differencesSpread(a, b)) return true;
    if (meanDifference(a, b) <= 0.35) return false;
    const std::size_t total = a.pixels.size();
    long long differing = 0, n = 0;
    for (std::size_t i = 0; i < total; i += 3, ++n) differing += std::abs(int(a.pixels[i]) - int(b.pixels[i])) >= 9;
    if (n > 0 && double(differing) / double(n) < 0.008) return false;
    return !alignFrames(a, b, ScrollAlignOptions{false, true, false}).has_value();
}

std::optional<ScrollAlignment> alignFrames(const ScrollFrameSample &a, const ScrollFrameSample &b,
                                           ScrollAlignOptions options, const ScrollMotionRegions *regionsA,
                                           const ScrollMotionRegions *regionsB, ScrollAlignTrace *trace) {
    if (a.width != b.width || a.height != b.height || a.width < 3 || a.height < 1) return std::nullopt;
    return Aligner(a, b, options, regionsA, regionsB, trace).run();
}

} // namespace tessaron
