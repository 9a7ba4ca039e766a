#pragma once

// Keeps one sound source on the picture's clock. A source's samples come at
// the pace of its own device clock, which runs a little apart from the
// system's (hundreds of parts per million, more under load): laid end to end
// they drift from the pictures by tens of milliseconds a minute. Each read is
// placed by when its samples were taken, and the source is resampled by the
// small ratio that keeps it there.

#include <cstdint>
#include <vector>

namespace tessaron {

class SoundClock {
  public:
    // `rate`: samples a second of both the source and the track; stereo.
    explicit SoundClock(int rate);

    // `frames` interleaved stereo samples whose last one was taken `takenEnd`
    // seconds after the picture's time zero (negative: before it). Appends
    // what the track gets to `out`.
    void add(const float *samples, int frames, double takenEnd, std::vector<float> &out);

    // Samples of the track given out so far.
    int64_t written() const { return written_; }
    // The resampling ratio now in use (output samples per input sample).
    double ratio() const { return ratio_; }

  private:
    void resample(const float *samples, int frames, std::vector<float> &out);
    void emitSilence(int64_t frames, std::vector<float> &out);

    int rate_;
    bool placed_ = false;
    int64_t written_ = 0;
    double ratio_ = 1;
    double error_ = 0;       // smoothed lag of the track behind the clock, in samples
    double position_ = 0;    // read position into the pending input, in samples
    float last_[2] = {0, 0}; // the sample before the pending input
    int64_t drop_ = 0;       // input samples still to drop
};

} // namespace tessaron
