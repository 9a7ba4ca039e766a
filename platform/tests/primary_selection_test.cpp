// The primary selection of a headless sway, as another client sets it
// (wl-copy --primary), seen through the compositor's data-control protocol.
#include "platform/wayland/primary_selection_watcher.h"

#include "tests/support/wayland_session.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using tessaron::platform::PrimarySelectionWatcher;
using tessaron::testing::WaylandSession;

namespace {
constexpr int kWaitMs = 15000;
} // namespace

class PrimarySelectionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new WaylandSession(QSize(640, 480));
        if (!session_->start()) return;
        up_ = true;
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
        up_ = false;
    }
    void SetUp() override {
        if (!up_) GTEST_SKIP() << "no Wayland session: " << qPrintable(session_->skipReason());
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            GTEST_SKIP() << "wl-copy is missing (./dev deps installs wl-clipboard)";
    }
    void TearDown() override {
        for (auto &copy : copies_) {
            copy->kill();
            copy->waitForFinished(5000);
        }
    }

    // Another client takes the primary selection with `data` of `type` and
    // serves it until a newer one replaces it.
    void copy(const QByteArray &data, const QString &type = QStringLiteral("text/plain;charset=utf-8")) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(session_->clientEnvironment());
        process->start(QStringLiteral("wl-copy"),
                       {QStringLiteral("--primary"), QStringLiteral("--foreground"), QStringLiteral("--type"), type});
        ASSERT_TRUE(process->waitForStarted(5000));
        process->write(data);
        process->closeWriteChannel();
        copies_.push_back(std::move(process));
    }
    // What a client reading the primary selection gets now.
    QByteArray paste() const {
        QProcess process;
        process.setProcessEnvironment(session_->clientEnvironment());
        process.start(QStringLiteral("wl-paste"), {QStringLiteral("--primary"), QStringLiteral("--no-newline")});
        if (!process.waitForFinished(5000)) return {};
        return process.readAllStandardOutput();
    }

    static WaylandSession *session_;
    static bool up_;
    std::vector<std::unique_ptr<QProcess>> copies_;
};
WaylandSession *PrimarySelectionTest::session_ = nullptr;
bool PrimarySelectionTest::up_ = false;

TEST_F(PrimarySelectionTest, TheCompositorOffersItAndAMissingOneDoesNot) {
    EXPECT_TRUE(PrimarySelectionWatcher::offered(session_->waylandDisplay()));
    EXPECT_FALSE(PrimarySelectionWatcher::offered(session_->runtimeDir() + QStringLiteral("/no-such-compositor")));
    EXPECT_EQ(PrimarySelectionWatcher::start({}, session_->runtimeDir() + QStringLiteral("/no-such-compositor")),
              nullptr);
}

TEST_F(PrimarySelectionTest, EachNewSelectionArrivesWithItsTextAndOnlyText) {
    // A selection made before watching is the desktop's state, not a new one.
    copy("there before");
    ASSERT_TRUE(QTest::qWaitFor([&] { return paste() == "there before"; }, kWaitMs));
    QStringList seen;
    auto watcher =
        PrimarySelectionWatcher::start([&](const QString &text) { seen << text; }, session_->waylandDisplay());
    ASSERT_NE(watcher, nullptr);

    const QString words = QStringLiteral("Grüße, 世界 — selected words");
    copy(words.toUtf8());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, kWaitMs));
    EXPECT_EQ(seen, QStringList{words});

    // A picture is no text; the text after it shows it was passed over.
    copy(QByteArray("\x89PNG\r\n\x1a\n", 8), QStringLiteral("image/png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paste().startsWith("\x89PNG"); }, kWaitMs));
    // Larger than any one read of the pipe, and arriving in pieces.
    QByteArray long_;
    for (int i = 0; long_.size() < 600 * 1024; ++i) long_ += "line " + QByteArray::number(i) + "\n";
    copy(long_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, kWaitMs));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.at(1).toUtf8(), long_);
}
