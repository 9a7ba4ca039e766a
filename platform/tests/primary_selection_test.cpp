// The primary selection of a headless sway, as another client sets it
// (wl-copy --primary), seen through the compositor's data-control protocol.
#include "platform/accessibility_bridge.h"
#include "platform/wayland/primary_selection_watcher.h"

#include "tests/support/wayland_session.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonObject>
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
        // Cleared, the wl-copy serving the selection ends and removes the
        // file it kept the data in (in /tmp, whatever TMPDIR says); killed,
        // it leaves it there.
        if (!copies_.empty()) {
            QProcess clear;
            clear.setProcessEnvironment(session_->clientEnvironment());
            clear.start(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), QStringLiteral("--clear")});
            clear.waitForFinished(5000);
        }
        for (auto &copy : copies_) {
            if (copy->waitForFinished(5000)) continue;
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
    // Another client takes the primary selection with `text` given on its
    // command line, which it serves from memory: killed, it leaves nothing
    // behind (one fed on its standard input keeps a file under /tmp).
    void copyArgument(const QString &text) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(session_->clientEnvironment());
        process->start(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), QStringLiteral("--foreground"), text});
        ASSERT_TRUE(process->waitForStarted(5000));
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

    // Its owner gone (its window closed), the selection is gone: an empty text.
    const QString last = QStringLiteral("the last words");
    copyArgument(last);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 3; }, kWaitMs));
    EXPECT_EQ(seen.at(2), last);
    copies_.back()->kill();
    copies_.back()->waitForFinished(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 4; }, kWaitMs));
    EXPECT_EQ(seen.at(3), QString());
}

namespace {
// The process of the window the compositor focused, 0 when none.
qint64 focusedPid(const QJsonObject &node) {
    if (node.value(QLatin1String("focused")).toBool() && node.contains(QLatin1String("pid")))
        return node.value(QLatin1String("pid")).toInteger();
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (const qint64 pid = focusedPid(child.toObject())) return pid;
    return 0;
}

// The test's own bridge, as the application makes one.
tessaron::platform::AccessibilityBridge &bridge() {
    static auto *bridge = new tessaron::platform::AccessibilityBridge();
    return *bridge;
}

// Runs `work` on the bridge's thread and waits for it.
template <typename T> std::optional<T> onBridge(std::function<T()> work) {
    auto result = std::make_shared<std::optional<T>>();
    bridge().post([work, result] { *result = work(); });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, kWaitMs)) return std::nullopt;
    return **result;
}
} // namespace

// AT-SPI is D-Bus, not the display: a Qt application on the Wayland desktop
// tells which of its windows is active and what is selected in it.
TEST_F(PrimarySelectionTest, AtSpiReadsTheActiveWaylandApplicationsSelection) {
    // The user turned the desktop's accessibility on.
    QDBusConnection bus = QDBusConnection::connectToBus(session_->busAddress(), QStringLiteral("a11y-test"));
    QDBusMessage set =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    if (bus.call(set, QDBus::Block, kWaitMs).type() != QDBusMessage::ReplyMessage)
        GTEST_SKIP() << "no accessibility bus on the session";
    const QDBusMessage address =
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    QDBusConnection::disconnectFromBus(QStringLiteral("a11y-test"));
    ASSERT_EQ(address.type(), QDBusMessage::ReplyMessage);

    const QString passage = QStringLiteral("words another client selected");
    QProcess editor;
    QProcessEnvironment environment = session_->clientEnvironment();
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    editor.setProcessEnvironment(environment);
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT),
                 {QStringLiteral("Some ") + passage + QStringLiteral(" and more."), passage});
    ASSERT_TRUE(editor.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedPid(session_->tree()) == editor.processId(); }, kWaitMs));
    // This process reads the session's accessibility bus, as the program in that session would.
    qputenv("AT_SPI_BUS_ADDRESS", address.arguments().value(0).toString().toUtf8());

    using Active = std::pair<qint64, QString>;
    std::optional<Active> active;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto found = onBridge<std::optional<Active>>([] { return bridge().activeApplication(1.0); });
            active = found ? *found : std::nullopt;
            return active && active->first == editor.processId();
        },
        kWaitMs));
    ASSERT_TRUE(active);
    EXPECT_EQ(active->second, QStringLiteral("wayland_text_client"));

    const qint64 pid = editor.processId();
    const auto read = onBridge<std::optional<tessaron::platform::AccessibleSelection>>([pid] {
        return bridge().readSelection(pid, QPointF(), 1.0,
                                      [](const QString &text) { return !text.trimmed().isEmpty(); });
    });
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->text, passage);
    EXPECT_EQ((*read)->windowTitle, QStringLiteral("notes.txt"));
    editor.terminate();
    editor.waitForFinished(5000);
}
