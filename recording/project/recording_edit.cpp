#include "recording/project/recording_edit.h"

#include "recording/project/recording_error.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tessaron {

void RecordingEdit::validateOverlays(double duration) const {
    if (overlays.size() > 100) throw RecordingError::invalidEdit();
    std::set<QUuid> ids;
    for (const auto &overlay : overlays)
        if (!ids.insert(overlay.id).second) throw RecordingError::invalidEdit();
    for (const auto &overlay : overlays) overlay.validate(duration);
}

std::pair<double, double> RecordingEdit::range(double duration) const {
    validateOverlays(duration);
    const double e = end.value_or(duration);
    const bool ok = std::isfinite(duration) && std::isfinite(start) && std::isfinite(e) && std::isfinite(speed) &&
                    start >= 0 && e <= duration + 0.01 && e - start >= 0.099999 &&
                    (speed == 0.5 || speed == 1 || speed == 1.5 || speed == 2);
    if (!ok) throw RecordingError::invalidEdit();
    return {start, std::min(duration, e)};
}

void RecordingEdit::moveStart(double t, double d) {
    if (!std::isfinite(t) || !std::isfinite(d) || d < 0.1) return;
    const double e = end.value_or(d);
    start = std::min(std::max(e - 0.1, 0.0), std::max(t, 0.0));
}

void RecordingEdit::moveEnd(double t, double d) {
    if (!std::isfinite(t) || !std::isfinite(d) || d < 0.1) return;
    end = std::max(start + 0.1, std::min(t, d));
}

std::vector<RecordingSpan> RecordingTimeMap::normalized(const std::vector<RecordingSpan> &ranges, double duration) {
    if (!std::isfinite(duration) || duration < 0 || ranges.size() > 1000) throw RecordingError::invalidEdit();
    for (const auto &r : ranges)
        if (!std::isfinite(r.start) || !std::isfinite(r.end) || r.start < 0 || r.start >= r.end || r.end > duration)
            throw RecordingError::invalidEdit();
    auto sorted = ranges;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RecordingSpan &a, const RecordingSpan &b) { return a.start < b.start; });
    std::vector<RecordingSpan> merged;
    for (const auto &r : sorted) {
        if (!merged.empty() && merged.back().end >= r.start)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    return merged;
}

RecordingTimeMap::RecordingTimeMap(const RecordingEdit &edit, double duration) {
    const auto [lo, hi] = edit.range(duration);
    const auto removed = normalized(edit.removedRanges, duration);
    if (edit.splitPoints.size() > 1000) throw RecordingError::invalidEdit();
    for (double p : edit.splitPoints)
        if (!std::isfinite(p) || p <= 0 || p >= duration) throw RecordingError::invalidEdit();
    double cursor = lo;
    for (const auto &r : removed) {
        const double s = std::max(lo, r.start);
        const double e = std::min(r.end, hi);
        if (e <= s) continue;
        if (s > cursor) spans.emplace_back(cursor, s);
        cursor = std::max(cursor, e);
    }
    if (hi > cursor) spans.emplace_back(cursor, hi);
    double total = 0;
    for (const auto &s : spans) total += s.duration();
    if (spans.empty() || total < 0.099999) throw RecordingError::invalidEdit();
    speed = edit.speed;
}

double RecordingTimeMap::duration() const {
    double total = 0;
    for (const auto &s : spans) total += s.duration();
    return total / speed;
}

double RecordingTimeMap::sourceTime(double t) const {
    if (!std::isfinite(t)) return spans.empty() ? 0 : spans.front().start;
    if (spans.empty()) return 0;
    double r = std::max(t, 0.0) * speed;
    for (const auto &s : spans) {
        if (s.duration() - 1e-7 > r) return s.start + r;
        r -= s.duration();
    }
    return spans.back().end;
}

double RecordingTimeMap::outputTime(double s) const {
    if (!std::isfinite(s)) return 0;
    double acc = 0;
    for (const auto &span : spans) {
        if (s < span.start) break;
        if (s < span.end) return (acc + s - span.start) / speed;
        acc += span.duration();
    }
    return acc / speed;
}

std::vector<RecordingSpan> RecordingTimeMap::clips(const std::vector<double> &splitPoints) const {
    std::vector<RecordingSpan> result;
    for (const auto &span : spans) {
        std::vector<double> inside;
        for (double p : splitPoints)
            if (span.start < p && p < span.end) inside.push_back(p);
        std::sort(inside.begin(), inside.end());
        inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
        double from = span.start;
        for (double p : inside) {
            result.emplace_back(from, p);
            from = p;
        }
        result.emplace_back(from, span.end);
    }
    return result;
}

} // namespace tessaron
