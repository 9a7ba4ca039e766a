// The boot-time deadline: driven by an injected clock that jumps forward as
// a suspend would, with the real timer waking it; and once on the real clock.

#include "core/boot_clock_deadline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>

using namespace tessaron;
using namespace std::chrono;

namespace {

template <typename P> bool waitUntil(P done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A clock that only moves when the test moves it, counting its readings so the
// test can let the timer wake a few times without looking at the real time.
struct FakeClock {
    nanoseconds now = seconds(5000);
    int readings = 0;
    BootClockDeadline::Clock clock() {
        return [this] {
            ++readings;
            return now;
        };
    }
    // Lets the deadline wake (and read the clock) at least `n` more times.
    bool letWake(int n = 3) {
        const int target = readings + n;
        return waitUntil([&] { return readings >= target; });
    }
};

struct Step {
    const char *what;
    seconds jump;      // the clock moves this far, then the timer wakes
    bool restart;      // start() again before the jump, as new progress does
    bool fired;        // has it fired after this step
    seconds remaining; // what is left afterwards
};

struct Case {
    const char *name;
    std::vector<Step> steps;
};

} // namespace

TEST(BootClockDeadline, FiresWhenTheBootClockReachesTheDeadlineAndNotBefore) {
    const std::vector<Case> cases = {
        {"time passes in steps, then a suspend covers the rest",
         {{"untouched", seconds(0), false, false, seconds(100)},
          {"forty seconds awake", seconds(40), false, false, seconds(60)},
          {"a suspend of an hour", seconds(3600), false, true, seconds(0)}}},
        {"one suspend longer than the whole deadline",
         {{"a suspend of ten minutes", seconds(600), false, true, seconds(0)}}},
        {"just short of the deadline, then exactly on it",
         {{"99 seconds", seconds(99), false, false, seconds(1)},
          {"the last second", seconds(1), false, true, seconds(0)}}},
        {"new progress starts the time over",
         {{"99 seconds", seconds(99), false, false, seconds(1)},
          {"progress, then 99 more seconds", seconds(99), true, false, seconds(1)},
          {"the hundredth second after the progress", seconds(1), false, true, seconds(0)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fake;
        BootClockDeadline deadline(fake.clock(), milliseconds(1));
        int fired = 0;
        auto arm = [&] { ASSERT_TRUE(deadline.start(seconds(100), [&] { ++fired; })); };
        arm();
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.what);
            if (step.restart) arm();
            fake.now += step.jump;
            if (step.fired)
                ASSERT_TRUE(waitUntil([&] { return fired > 0; }));
            else
                ASSERT_TRUE(fake.letWake());
            EXPECT_EQ(fired, step.fired ? 1 : 0);
            EXPECT_EQ(deadline.armed(), !step.fired);
            EXPECT_EQ(deadline.remaining(), step.remaining);
        }
        // It fires once: a second deadline on the clock wakes meanwhile.
        BootClockDeadline witness(fake.clock(), milliseconds(1));
        ASSERT_TRUE(witness.start(seconds(1000), [] {}));
        ASSERT_TRUE(fake.letWake(5));
        EXPECT_EQ(fired, 1);
    }
}

TEST(BootClockDeadline, CancelledOrRestartedFromItsCallback) {
    FakeClock fake;
    BootClockDeadline deadline(fake.clock(), milliseconds(1));
    int fired = 0;
    ASSERT_TRUE(deadline.start(seconds(10), [&] { ++fired; }));
    deadline.cancel();
    EXPECT_FALSE(deadline.armed());
    fake.now += seconds(60);
    // A second deadline on the same clock keeps waking: the cancelled one had
    // as many chances to fire.
    BootClockDeadline witness(fake.clock(), milliseconds(1));
    ASSERT_TRUE(witness.start(seconds(1000), [] {}));
    ASSERT_TRUE(fake.letWake(5));
    EXPECT_EQ(fired, 0);
    witness.cancel();

    // The callback arms the next deadline, as a repeating check would.
    std::function<void()> again = [&] {
        ++fired;
        if (fired < 3) deadline.start(seconds(10), again);
    };
    ASSERT_TRUE(deadline.start(seconds(10), again));
    for (int round = 1; round <= 3; ++round) {
        fake.now += seconds(10);
        ASSERT_TRUE(waitUntil([&] { return fired >= round; }));
    }
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(deadline.armed());
}

TEST(BootClockDeadline, ARealDeadlineFiresOnTheBootClock) {
    BootClockDeadline deadline;
    const nanoseconds started = BootClockDeadline::bootTime();
    bool fired = false;
    nanoseconds at{0};
    ASSERT_TRUE(deadline.start(milliseconds(30), [&] {
        fired = true;
        at = BootClockDeadline::bootTime();
    }));
    EXPECT_GT(deadline.remaining(), milliseconds(0));
    EXPECT_LE(deadline.remaining(), milliseconds(30));
    ASSERT_TRUE(waitUntil([&] { return fired; }));
    // Never early by the clock it measures on.
    EXPECT_GE(at - started, milliseconds(30));
    EXPECT_EQ(deadline.remaining(), milliseconds(0));
}
