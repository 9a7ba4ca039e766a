#include "recording/engine/tempo_stretch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaron {

namespace {
// 20 ms windows at 44.1 kHz, each half overlapping the next.
constexpr int windowLength = 882;
constexpr int hop = windowLength / 2;
// How far a window may move from its due place to continue the last one.
constexpr int search = 110;
} // namespace

TempoStretch::TempoStretch(double speed) : speed_(speed > 0 ? speed : 1) {
    window_.resize(windowLength);
    // Periodic Hann: windows half a window apart add up to one.
    for (int i = 0; i < windowLength; ++i)
        window_[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / windowLength));
    overlap_.assign(size_t(2 * hop), 0.f);
    reference_.resize(size_t(hop / 2));
    candidates_.resize(size_t(2 * search + hop));
}

float TempoStretch::at(int64_t position, int channel) const {
    const int64_t i = position - inputStart_;
    if (i < 0 || i >= int64_t(input_.size() / 2)) return 0.f;
    return input_[size_t(2 * i + channel)];
}

void TempoStretch::push(const float *samples, int count, std::vector<float> &out) {
    if (count <= 0) return;
    input_.insert(input_.end(), samples, samples + 2 * count);
    inputCount_ += count;
    frames(out, false);
}

void TempoStretch::finish(std::vector<float> &out) {
    frames(out, true);
}

void TempoStretch::frames(std::vector<float> &out, bool ending) {
    const int64_t total = std::llround(double(inputCount_) / speed_);
    while (true) {
        if (ending && written_ >= total && frame_ >= 0) break;
        // The window whose centre is output time (frame * hop + half) is
        // taken centred on that time times the speed.
        const double outputCentre = double(frame_ * hop) + windowLength / 2.0;
        const int64_t due = std::llround(outputCentre * speed_) - windowLength / 2;
        // It needs the input up to its end and the search beyond.
        if (!ending && due + search + windowLength > inputCount_) break;
        int64_t from = due;
        if (hasPrevious_) {
            // The place near the due one that best continues the last window:
            // the most alike over the half where the two overlap, compared
            // on every second sample of both channels together.
            const int64_t natural = previous_ + hop;
            for (int i = 0; i < hop / 2; ++i) reference_[size_t(i)] = at(natural + 2 * i, 0) + at(natural + 2 * i, 1);
            const int span = 2 * search + hop;
            for (int i = 0; i < span; ++i) candidates_[size_t(i)] = at(due - search + i, 0) + at(due - search + i, 1);
            const auto fit = [&](int d) {
                const float *c = candidates_.data() + (d + search);
                double sum = 0;
                for (int i = 0; i < hop / 2; ++i) sum += double(c[2 * i]) * reference_[size_t(i)];
                return sum;
            };
            // Coarse steps first, then the samples around the best of them.
            int bestShift = 0;
            double best = fit(0);
            for (int d = -search; d <= search; d += 4) {
                const double f = fit(d);
                if (f > best + 1e-12) best = f, bestShift = d;
            }
            const int around = bestShift;
            for (int d = std::max(-search, around - 3); d <= std::min(search, around + 3); ++d) {
                const double f = fit(d);
                if (f > best + 1e-12) best = f, bestShift = d;
            }
            // Silence either side leaves the due place itself (shift 0 wins ties).
            from = due + bestShift;
        }
        std::vector<float> frame(size_t(2 * windowLength));
        for (int i = 0; i < windowLength; ++i) {
            frame[size_t(2 * i)] = at(from + i, 0) * window_[size_t(i)];
            frame[size_t(2 * i + 1)] = at(from + i, 1) * window_[size_t(i)];
        }
        // The first half completes the overlap and goes out; the second waits.
        // The window before the first only fills the overlap.
        int64_t emit = frame_ < 0 ? 0 : hop;
        if (ending) emit = std::min<int64_t>(emit, total - written_);
        for (int64_t i = 0; i < emit; ++i) {
            out.push_back(overlap_[size_t(2 * i)] + frame[size_t(2 * i)]);
            out.push_back(overlap_[size_t(2 * i + 1)] + frame[size_t(2 * i + 1)]);
        }
        written_ += emit;
        std::copy(frame.begin() + 2 * hop, frame.end(), overlap_.begin());
        previous_ = from;
        hasPrevious_ = true;
        ++frame_;
        // Input no later window can reach goes.
        const double nextCentre = double(frame_ * hop) + windowLength / 2.0;
        const int64_t keepFrom =
            std::min<int64_t>(previous_ + hop, std::llround(nextCentre * speed_) - windowLength / 2 - search);
        if (keepFrom > inputStart_) {
            const int64_t drop = std::min<int64_t>(keepFrom - inputStart_, int64_t(input_.size() / 2));
            input_.erase(input_.begin(), input_.begin() + 2 * drop);
            inputStart_ += drop;
        }
    }
}

} // namespace tessaron
