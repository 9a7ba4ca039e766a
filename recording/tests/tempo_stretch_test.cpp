// The sound of a faster or slower recording: each click where its picture
// goes, the length the pictures have, and the pitch it had.
#include "recording/engine/tempo_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace tessaron;

namespace {

constexpr int rate = 44100;

// Stretches `input` in blocks of `block` samples, as the export hands it over.
std::vector<float> stretch(const std::vector<float> &input, double speed, int block) {
    TempoStretch tempo(speed);
    std::vector<float> out;
    const int frames = int(input.size() / 2);
    for (int i = 0; i < frames; i += block) tempo.push(input.data() + 2 * i, std::min(block, frames - i), out);
    tempo.finish(out);
    return out;
}

} // namespace

TEST(TempoStretch, ClicksLandWhereTheirPicturesGoAtEverySpeed) {
    std::vector<double> clicks;
    for (int i = 0; 0.3 + i * 0.77 < 19.5; ++i) clicks.push_back(0.3 + i * 0.77 + 0.0031 * (i % 6));
    std::vector<float> input(size_t(2 * 20 * rate), 0.f);
    // A quiet tone under the clicks, so that the windows have something to match.
    for (size_t i = 0; i < input.size() / 2; ++i)
        input[2 * i] = input[2 * i + 1] = 0.05f * float(std::sin(2 * std::numbers::pi * 220 * double(i) / rate));
    for (double c : clicks)
        for (int i = 0; i < 441; ++i) input[size_t(2 * (std::lround(c * rate) + i))] = 0.8f;
    for (const double speed : {0.5, 1.5, 2.0}) {
        for (const int block : {4096, 333}) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << ", blocks of " << block);
            const std::vector<float> out = stretch(input, speed, block);
            EXPECT_NEAR(double(out.size() / 2), 20.0 * rate / speed, 1);
            std::vector<double> found;
            int64_t lastLoud = -rate;
            for (size_t i = 0; i < out.size() / 2; ++i) {
                if (std::abs(out[2 * i]) <= 0.3f) continue;
                if (int64_t(i) - lastLoud > rate / 10) found.push_back(double(i) / rate);
                lastLoud = int64_t(i);
            }
            ASSERT_EQ(found.size(), clicks.size());
            // A click's onset shows in each window that holds it; slowed down,
            // the earliest copy comes up to half a window (10 ms) early.
            for (size_t i = 0; i < clicks.size(); ++i)
                EXPECT_NEAR(found[i], clicks[i] / speed, 0.012) << "click at " << clicks[i] << " s";
        }
    }
}

TEST(TempoStretch, ATonesPitchIsKept) {
    std::vector<float> input(size_t(2 * 4 * rate));
    for (size_t i = 0; i < input.size() / 2; ++i)
        input[2 * i] = input[2 * i + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(i) / rate));
    for (const double speed : {0.5, 1.5, 2.0}) {
        SCOPED_TRACE(speed);
        const std::vector<float> out = stretch(input, speed, 4096);
        int crossings = 0;
        const size_t from = rate / 2, to = out.size() / 2 - rate / 2; // away from both ends
        for (size_t i = from + 1; i < to; ++i)
            if ((out[2 * (i - 1)] < 0) != (out[2 * i] < 0)) ++crossings;
        const double hz = crossings / 2.0 / (double(to - from) / rate);
        EXPECT_NEAR(hz, 440, 440 * 0.03);
    }
}
