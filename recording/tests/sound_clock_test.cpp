// A sound source whose device clock runs apart from the system's, read in
// blocks at uneven moments as a busy machine reads them: every click must
// stay where the picture's clock has it, through minutes of drift.
#include "recording/capture/sound_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace tessaron;

namespace {

constexpr int rate = 44100;

struct ClockCase {
    const char *name;
    double ppm;         // the device's clock against the system's
    double firstTaken;  // when the device's first sample was taken, seconds after the picture's zero
    double jitter;      // how far a read's reported time is off, at most, in seconds
    double skipAt = -1; // a stretch of the device's sound that never arrives, from here
    double skipSeconds = 0;
};

// Where each click lands on the track, less where the picture's clock has it, in seconds.
std::vector<double> clickErrors(const ClockCase &c, double seconds, const std::vector<double> &clicks) {
    SoundClock clock(rate);
    const double deviceRate = rate * (1 + c.ppm * 1e-6);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-c.jitter, c.jitter);
    std::vector<int64_t> clickSamples;
    for (double t : clicks) clickSamples.push_back(std::llround((t - c.firstTaken) * deviceRate));
    std::vector<float> track, block;
    const int blockFrames = 1024;
    const int64_t total = int64_t((seconds - c.firstTaken) * deviceRate);
    const int64_t skipFrom = c.skipAt >= 0 ? int64_t((c.skipAt - c.firstTaken) * deviceRate) : -1;
    const int64_t skipTo = skipFrom + int64_t(c.skipSeconds * deviceRate);
    for (int64_t n = 0; n + blockFrames <= total; n += blockFrames) {
        if (skipFrom >= 0 && n + blockFrames > skipFrom && n < skipTo) continue;
        block.assign(size_t(2 * blockFrames), 0.f);
        for (int i = 0; i < blockFrames; ++i)
            for (int64_t s : clickSamples)
                if (n + i >= s && n + i < s + 441) block[size_t(2 * i)] = block[size_t(2 * i + 1)] = 0.8f;
        const double takenEnd = c.firstTaken + double(n + blockFrames) / deviceRate + noise(random);
        clock.add(block.data(), blockFrames, takenEnd, track);
    }
    EXPECT_EQ(clock.written(), int64_t(track.size() / 2));
    std::vector<double> errors;
    size_t next = 0;
    int64_t lastLoud = -rate;
    for (size_t i = 0; i < track.size() / 2 && next < clicks.size(); ++i) {
        if (std::abs(track[2 * i]) <= 0.3f) continue;
        if (int64_t(i) - lastLoud > rate / 10) {
            errors.push_back(double(i) / rate - clicks[next]);
            ++next;
        }
        lastLoud = int64_t(i);
    }
    return errors;
}

} // namespace

TEST(SoundClock, ClicksStayOnThePicturesClockWhateverTheDeviceClock) {
    const std::vector<ClockCase> cases = {
        {"a device on time, quiet", 0, 0.0, 0.001},
        {"fast device, quiet", 542, 0.0, 0.001},
        {"fast device, loaded", 542, 0.0, 0.025},
        {"fastest seen, loaded", 739, -0.3, 0.025},
        {"slow device, quiet", -310, 0.04, 0.001},
        {"slowest seen, loaded", -739, 0.04, 0.025},
        {"a sound taken before the picture started", 310, -0.6, 0.004},
        {"a source that skipped half a second", 542, 0.0, 0.01, 47.3, 0.5},
    };
    std::vector<double> clicks;
    for (int i = 0; 1.0 + i * 2.71 < 158; ++i) clicks.push_back(1.0 + i * 2.71 + 0.013 * (i % 4));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> expected = clicks;
        if (c.skipAt >= 0)
            std::erase_if(expected, [&](double t) { return t + 0.02 > c.skipAt && t < c.skipAt + c.skipSeconds; });
        const std::vector<double> errors = clickErrors(c, 160, expected);
        ASSERT_EQ(errors.size(), expected.size());
        double worst = 0;
        for (size_t i = 0; i < errors.size(); ++i) {
            worst = std::max(worst, std::abs(errors[i]));
            // Placed on the clock from the first read, as well as the server
            // tells the time, and kept there after.
            EXPECT_LE(std::abs(errors[i]), c.jitter + 0.005) << "click at " << expected[i] << " s";
        }
        RecordProperty(c.name, std::to_string(worst));
    }
}

// Without drift the ratio stays at 1 within what the noise moves it, so that a
// quiet source is not resampled audibly.
TEST(SoundClock, ASteadyDeviceIsBarelyResampled) {
    SoundClock clock(rate);
    std::vector<float> block(2048, 0.25f), track;
    for (int n = 0; n < 3000; ++n) {
        clock.add(block.data(), 1024, double((n + 1) * 1024) / rate, track);
        if (n > 100) {
            EXPECT_NEAR(clock.ratio(), 1, 1e-4);
        }
    }
    EXPECT_NEAR(double(clock.written()), 3000.0 * 1024, 64);
    // Nothing added but the source.
    for (size_t i = 0; i < track.size(); ++i) {
        ASSERT_FLOAT_EQ(track[i], 0.25f);
    }
}
