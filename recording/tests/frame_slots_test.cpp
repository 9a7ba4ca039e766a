// The slots of a recording at ten frames a second and the frames a screen
// cast delivered for them, on times of the test's own: which frame each slot
// shows must not depend on when the recorder looked, on time at every slot
// or late by several on a busy machine.
#include "recording/capture/frame_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaron::FrameSlots;

namespace {

constexpr double kFps = 10;

// The frames (numbered from 1 in the order they came) each slot shows, from
// slot 0; 0 where no slot was written yet. The recorder looks at `looks`.
std::vector<int> shown(const std::vector<double> &came, const std::vector<double> &looks) {
    FrameSlots<int> beat(kFps);
    std::vector<int> written;
    size_t next = 0;
    int before = 0;
    for (double look : looks) {
        for (; next < came.size() && came[next] <= look; ++next) beat.delivered(int(next) + 1, came[next]);
        beat.fill(look, [&](std::int64_t slot, int frame, bool fresh) {
            EXPECT_EQ(fresh, frame != before) << "slot " << slot;
            before = frame;
            written.resize(size_t(slot) + 1, 0);
            written[size_t(slot)] = frame;
        });
    }
    return written;
}

std::vector<double> onEverySlot(double until) {
    std::vector<double> looks;
    for (int i = 0; i * 0.1 <= until + 1e-9; ++i) looks.push_back(i * 0.1 + 0.001);
    return looks;
}

} // namespace

TEST(FrameSlots, EachDeliveredFrameTakesTheSlotItCameByWhenEverTheRecorderLooks) {
    const struct {
        const char *name;
        std::vector<double> came;
        std::vector<int> frames; // shown from slot 0 on
    } cases[] = {
        {"a frame before each slot", {0.05, 0.15, 0.25, 0.35}, {0, 1, 2, 3, 4}},
        {"one before the start shows in the first slot", {-0.02, 0.08, 0.18, 0.28, 0.38}, {1, 2, 3, 4, 5}},
        {"of those before the start only the newest", {-0.5, -0.3, -0.02, 0.05}, {3, 4, 4, 4, 4}},
        {"two close together take two slots", {0.05, 0.15, 0.18, 0.35}, {0, 1, 2, 3, 4}},
        {"three in one slot: none lost, the next ones a slot later",
         {0.05, 0.11, 0.13, 0.19, 0.45},
         {0, 1, 2, 3, 4, 5}},
        {"a still screen holds the frame before", {0.05, 0.35}, {0, 1, 1, 1, 2}},
        {"a source twice the rate: every other, never far behind",
         {0.01, 0.06, 0.11, 0.16, 0.21, 0.26, 0.31, 0.36, 0.41, 0.46},
         {0, 1, 2, 3, 4, 6}},
    };
    const std::vector<std::vector<double>> late = {{0.0, 0.451, 0.501}, {0.251, 0.501}, {0.501}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double end = 0.1 * double(c.frames.size() - 1);
        EXPECT_EQ(shown(c.came, onEverySlot(end)), c.frames) << "looking on every slot";
        for (const std::vector<double> &looks : late) {
            std::vector<double> until;
            for (double look : looks)
                if (look <= end + 0.05) until.push_back(look);
            until.push_back(end + 0.001);
            EXPECT_EQ(shown(c.came, until), c.frames) << "looking late, last at " << until.front();
        }
    }
}
