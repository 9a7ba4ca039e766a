#include "recording/capture/sound_clock.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
// A track further than this from the clock is put right at once (a source
// that stalled or skipped); nearer, it is brought back by resampling.
constexpr double jumpSeconds = 0.2;
// How long a lag is averaged over: a single late read under load moves it little.
constexpr double smoothingSeconds = 2.0;
// A lag is made up over about this long, at most by `maxCorrection`.
constexpr double catchUpSeconds = 4.0;
constexpr double maxCorrection = 0.005;
} // namespace

SoundClock::SoundClock(int rate) : rate_(rate) {}

void SoundClock::emitSilence(int64_t frames, std::vector<float> &out) {
    if (frames <= 0) return;
    out.insert(out.end(), size_t(2 * frames), 0.f);
    written_ += frames;
}

void SoundClock::add(const float *samples, int frames, double takenEnd, std::vector<float> &out) {
    if (frames <= 0) return;
    const double chunk = double(frames) / rate_;
    // Where the first of these samples belongs on the track.
    const double due = (takenEnd - chunk) * rate_;
    if (!placed_) {
        placed_ = true;
        const int64_t at = std::llround(due);
        if (at > 0)
            emitSilence(at, out); // the picture ran on first: silence until the sound came
        else
            drop_ = -at; // taken before the picture's first frame
    } else {
        // Input still to drop comes before the track.
        const double lag = due - double(written_ - drop_);
        if (std::abs(lag) > jumpSeconds * rate_) {
            if (lag > 0)
                emitSilence(std::llround(lag), out);
            else
                drop_ += std::llround(-lag);
            error_ = 0;
        } else {
            const double weight = std::min(1.0, chunk / smoothingSeconds);
            error_ += weight * (lag - error_);
        }
        ratio_ = 1 + std::clamp(error_ / (catchUpSeconds * rate_), -maxCorrection, maxCorrection);
    }
    if (drop_ > 0) {
        const int64_t n = std::min<int64_t>(drop_, frames);
        drop_ -= n;
        samples += 2 * n;
        frames -= int(n);
        if (frames == 0) return;
    }
    resample(samples, frames, out);
}

void SoundClock::resample(const float *samples, int frames, std::vector<float> &out) {
    // Linear between neighbours: the ratio stays within half a percent of 1,
    // where that is as good as any filter to the ear.
    const double step = 1 / ratio_;
    // position_ runs over [-1, frames): -1 is the sample kept from before.
    const auto at = [&](int i, int channel) { return i < 0 ? last_[channel] : samples[2 * i + channel]; };
    while (position_ < frames - 1) {
        const int i = int(std::floor(position_));
        const float f = float(position_ - i);
        out.push_back(at(i, 0) + f * (at(i + 1, 0) - at(i, 0)));
        out.push_back(at(i, 1) + f * (at(i + 1, 1) - at(i, 1)));
        ++written_;
        position_ += step;
    }
    last_[0] = samples[2 * (frames - 1)];
    last_[1] = samples[2 * (frames - 1) + 1];
    position_ -= frames;
}

} // namespace tessaron
