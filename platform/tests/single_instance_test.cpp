#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tessaron::platform::SingleInstance;

namespace {
template <typename Pred> bool waitFor(Pred pred, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}
} // namespace

TEST(SingleInstance, SecondCopyAsksTheFirstToComeForward) {
    SingleInstance first(QStringLiteral("tessaron-test-instance"));
    EXPECT_FALSE(first.activateRunningInstance(200)); // nobody runs yet
    ASSERT_TRUE(first.listen());
    int reopened = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopened; });

    std::atomic<int> answered{-1};
    std::thread second([&] {
        SingleInstance copy(QStringLiteral("tessaron-test-instance"));
        answered = copy.activateRunningInstance(3000) ? 1 : 0;
    });
    EXPECT_TRUE(waitFor([&] { return reopened == 1 && answered >= 0; }));
    second.join();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(reopened, 1);
}

TEST(SingleInstance, StaleSocketFileIsReplaced) {
    SingleInstance crashed(QStringLiteral("tessaron-test-stale"));
    QFile stale(crashed.socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance fresh(QStringLiteral("tessaron-test-stale"));
    EXPECT_FALSE(fresh.activateRunningInstance(200));
    EXPECT_TRUE(fresh.listen());
}
