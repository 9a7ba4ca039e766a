#include "platform/wayland/compositor_windows.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

using namespace tessaron::platform;

namespace {

// A compositor's IPC socket that answers each request with `answer`, up to
// `requests` of them, and keeps what each asked (its type and payload).
class StandInIpc {
  public:
    // `commandAnswer`, where given, answers the commands (the rest get `answer`).
    StandInIpc(const QString &path, QByteArray answer, int requests = 1, QByteArray commandAnswer = {})
        : answer_(std::move(answer)), commandAnswer_(std::move(commandAnswer)), requests_(requests) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        ready_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                 ::listen(fd_, requests) == 0;
        if (ready_) server_ = std::thread([this] { serve(); });
    }
    ~StandInIpc() { finish(); }
    bool ready() const { return ready_; }
    // Waits for the requests still expected, then what was asked.
    std::vector<std::pair<quint32, QByteArray>> asked() {
        finish();
        return asked_;
    }

  private:
    void finish() {
        if (server_.joinable()) server_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void serve() {
        for (int served = 0; served < requests_; ++served) {
            // Never stuck for good where a request does not come.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char header[14];
            size_t got = 0;
            while (got < sizeof header) {
                const ssize_t n = ::read(client, header + got, sizeof header - got);
                if (n <= 0) break;
                got += size_t(n);
            }
            quint32 length = 0, type = 0;
            std::memcpy(&length, header + 6, 4);
            std::memcpy(&type, header + 10, 4);
            QByteArray payload(qsizetype(length), '\0');
            for (size_t read = 0; read < length;) {
                const ssize_t n = ::read(client, payload.data() + read, length - read);
                if (n <= 0) break;
                read += size_t(n);
            }
            asked_.emplace_back(type, payload);
            const QByteArray &answer = type == 0 && !commandAnswer_.isEmpty() ? commandAnswer_ : answer_;
            QByteArray reply("i3-ipc", 6);
            const quint32 size = quint32(answer.size());
            reply.append(reinterpret_cast<const char *>(&size), 4);
            reply.append(reinterpret_cast<const char *>(&type), 4);
            reply.append(answer);
            (void)!::write(client, reply.constData(), size_t(reply.size()));
            ::close(client);
        }
    }

    QByteArray answer_;
    QByteArray commandAnswer_;
    int requests_;
    int fd_ = -1;
    bool ready_ = false;
    std::thread server_;
    std::vector<std::pair<quint32, QByteArray>> asked_;
};

// SWAYSOCK as the test found it, once the test is over.
class SavedSocket {
  public:
    SavedSocket() : saved_(qgetenv("SWAYSOCK")) {}
    ~SavedSocket() {
        if (saved_.isEmpty())
            qunsetenv("SWAYSOCK");
        else
            qputenv("SWAYSOCK", saved_);
    }

  private:
    QByteArray saved_;
};

struct FocusCase {
    const char *what;
    const char *tree;
    std::optional<qint64> pid;
    qint64 id = 0; // the focused window's own number, where one is
    const char *title = "";
};

} // namespace

// The process whose window has the keyboard, wherever the compositor's tree
// holds that window; none where a workspace or a surface of no window has it.
TEST(CompositorWindows, TheFocusedProcessIsTheFocusedViewsWherePlaced) {
    const FocusCase cases[] = {
        {"a tiled window",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace",
             "focused":false,"nodes":[{"id":4,"pid":101,"focused":false},{"id":5,"pid":202,"focused":true,"name":"Notes"}],
             "floating_nodes":[]}]}]})",
         202, 5, "Notes"},
        {"a floating window beside a tiled one",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace",
             "focused":false,"nodes":[{"id":4,"pid":101,"focused":false}],
             "floating_nodes":[{"id":6,"pid":303,"focused":true,"name":"Scrolling Capture \u2014 Tessaron"}]}]}]})",
         303, 6, "Scrolling Capture \u2014 Tessaron"},
        {"a window split in a container",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace",
             "focused":false,"nodes":[{"id":7,"focused":false,"nodes":[{"id":8,"pid":404,"focused":false},
             {"id":9,"pid":505,"focused":true}]}]}]}]})",
         505, 9},
        {"an empty workspace",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace",
             "focused":true,"nodes":[],"floating_nodes":[]}]}]})",
         std::nullopt},
        {"a layer surface (nothing in the tree focused)",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace",
             "focused":false,"nodes":[{"id":4,"pid":101,"focused":false}]}]}]})",
         std::nullopt},
        {"an answer that is no tree", R"(not json)", std::nullopt},
    };
    const SavedSocket saved;
    for (const FocusCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ipc.sock"));
        StandInIpc ipc(path, QByteArray(c.tree), 2);
        ASSERT_TRUE(ipc.ready());
        qputenv("SWAYSOCK", path.toLocal8Bit());
        EXPECT_EQ(focusedCompositorProcess(), c.pid);
        const std::optional<FocusedCompositorView> view = focusedCompositorView();
        EXPECT_EQ(view ? std::optional<qint64>(view->pid) : std::nullopt, c.pid);
        EXPECT_EQ(view ? view->id : 0, c.id);
        EXPECT_EQ(view ? view->title : QString(), QString::fromUtf8(c.title));
    }
    // No compositor answers at all.
    {
        QTemporaryDir dir;
        qputenv("SWAYSOCK", dir.filePath(QStringLiteral("none.sock")).toLocal8Bit());
        EXPECT_EQ(focusedCompositorProcess(), std::nullopt);
        EXPECT_FALSE(focusedCompositorView().has_value());
    }
}

namespace {
struct GiveCase {
    const char *what;
    qint64 id;
    const char *answer; // none: no compositor listens
    bool given;
};
} // namespace

// The keyboard handed to a window by the compositor's number for it: one
// command naming that number alone, and true only where every part of the
// compositor's answer says it was done.
TEST(CompositorWindows, TheKeyboardGoesBackToTheWindowOfTheNumberGiven) {
    const GiveCase cases[] = {
        {"done", 17, R"([{"success":true}])", true},
        {"a window gone since", 17, R"([{"success":false,"error":"No matching node."}])", false},
        {"one part of two refused", 17, R"([{"success":true},{"success":false}])", false},
        {"an empty answer", 17, R"([])", false},
        {"an answer that is no JSON", 17, R"(nothing)", false},
        {"an answer that is no list", 17, R"({"success":true})", false},
        {"no compositor listening", 17, nullptr, false},
        {"a number no compositor gives", 0, R"([{"success":true}])", false},
        {"a negative number", -3, R"([{"success":true}])", false},
    };
    const SavedSocket saved;
    for (const GiveCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ipc.sock"));
        qputenv("SWAYSOCK", path.toLocal8Bit());
        if (!c.answer) {
            EXPECT_FALSE(focusCompositorView(c.id));
            continue;
        }
        const bool asks = c.id > 0;
        StandInIpc ipc(path, QByteArray(c.answer));
        ASSERT_TRUE(ipc.ready());
        EXPECT_EQ(focusCompositorView(c.id), c.given);
        if (!asks) {
            // The one request the socket then sees is this question, not a command.
            (void)focusedCompositorView();
            const auto asked = ipc.asked();
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].first, 4u);
            continue;
        }
        const auto asked = ipc.asked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, 0u) << "not a command";
        EXPECT_EQ(asked[0].second, QByteArray("[con_id=17] focus"));
    }
}

namespace {
struct BareCase {
    const char *what;
    const char *tree;
    qint64 given; // the window handed the keyboard; 0: none
};
} // namespace

// The keyboard left with a bare workspace after a window of ours went: the
// window of another process that had it last on that workspace gets it,
// found down the focus order through containers and floating windows;
// nothing where a window has it, where only ours were there, or where the
// compositor tells no tree.
TEST(CompositorWindows, ABareWorkspacesKeyboardGoesToTheLastWindowOfAnotherProcess) {
    constexpr qint64 ours = 303;
    const BareCase cases[] = {
        {"a floating window, after ours",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":true,"focus":[6,5,4],"nodes":[{"id":4,"pid":101,"focused":false}],
             "floating_nodes":[{"id":6,"pid":303,"focused":false},{"id":5,"pid":202,"focused":false}]}]}]})",
         5},
        {"a tiled window in a container, beside ours",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":true,"focus":[7,4],"nodes":[{"id":4,"pid":101,"focused":false},{"id":7,"focused":false,
             "focus":[9,8],"nodes":[{"id":8,"pid":404,"focused":false},{"id":9,"pid":303,"focused":false}]}],
             "floating_nodes":[]}]}]})",
         8},
        {"only windows of ours",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":true,"focus":[6],"nodes":[],"floating_nodes":[{"id":6,"pid":303,"focused":false}]}]}]})",
         0},
        {"a window has the keyboard",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[5],"nodes":[],"floating_nodes":[{"id":5,"pid":202,"focused":true}]}]}]})",
         0},
        {"a layer surface has it (nothing in the tree focused)",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[5],"nodes":[],"floating_nodes":[{"id":5,"pid":202,"focused":false}]}]}]})",
         0},
        {"an answer that is no tree", R"(not json)", 0},
    };
    const SavedSocket saved;
    for (const BareCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ipc.sock"));
        StandInIpc ipc(path, QByteArray(c.tree), 2, QByteArray(R"([{"success":true}])"));
        ASSERT_TRUE(ipc.ready());
        qputenv("SWAYSOCK", path.toLocal8Bit());
        EXPECT_EQ(keyboardToLastWindowWhereNone(ours), c.given != 0);
        // Where nothing was commanded, the second request the socket sees is this question.
        if (c.given == 0) (void)focusedCompositorView();
        const auto asked = ipc.asked();
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].first, 4u);
        if (c.given == 0) {
            EXPECT_EQ(asked[1].first, 4u) << "a command: " << asked[1].second.constData();
        } else {
            EXPECT_EQ(asked[1].first, 0u);
            EXPECT_EQ(asked[1].second, QStringLiteral("[con_id=%1] focus").arg(c.given).toUtf8());
        }
    }
}

namespace {
struct LastCase {
    const char *what;
    const char *tree;
    std::optional<qint64> view;
};
} // namespace

// Where a window of ours has the keyboard, the user's window is the one of
// another process that had it last on the same workspace: down the focus
// order, through containers and floating windows, never on another
// workspace.
TEST(CompositorWindows, TheUsersWindowIsTheLastOfAnotherProcessOnTheWorkspaceWithTheKeyboard) {
    constexpr qint64 ours = 303;
    const LastCase cases[] = {
        {"ours floating with it, the user's before it",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[6,5,4],"nodes":[{"id":4,"pid":101,"focused":false}],
             "floating_nodes":[{"id":6,"pid":303,"focused":true},{"id":5,"pid":202,"focused":false}]}]}]})",
         5},
        {"ours tiled in a container with it",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[7,4],"nodes":[{"id":4,"pid":101,"focused":false},{"id":7,"focused":false,
             "focus":[9,8],"nodes":[{"id":8,"pid":404,"focused":false},{"id":9,"pid":303,"focused":true}]}],
             "floating_nodes":[]}]}]})",
         8},
        {"the user's window on another workspace only",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[5],"nodes":[{"id":5,"pid":202,"focused":false}],"floating_nodes":[]},
             {"id":10,"type":"workspace","focused":false,"focus":[11],"nodes":[],
             "floating_nodes":[{"id":11,"pid":303,"focused":true}]}]}]})",
         std::nullopt},
        {"a bare workspace with it",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":true,"focus":[5],"nodes":[{"id":5,"pid":202,"focused":false}],"floating_nodes":[]}]}]})",
         5},
        {"only windows of ours",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[6],"nodes":[],"floating_nodes":[{"id":6,"pid":303,"focused":true}]}]}]})",
         std::nullopt},
        {"a layer surface has it (nothing in the tree focused)",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[5],"nodes":[],"floating_nodes":[{"id":5,"pid":202,"focused":false}]}]}]})",
         std::nullopt},
        {"an answer that is no tree", R"(not json)", std::nullopt},
    };
    const SavedSocket saved;
    for (const LastCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ipc.sock"));
        StandInIpc ipc(path, QByteArray(c.tree));
        ASSERT_TRUE(ipc.ready());
        qputenv("SWAYSOCK", path.toLocal8Bit());
        EXPECT_EQ(lastCompositorViewNotOf(ours), c.view);
        // A question only: nothing is given the keyboard.
        const auto asked = ipc.asked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, 4u);
    }
}

namespace {
struct UsersCase {
    const char *what;
    const char *tree;
    bool known, ours;
    std::optional<qint64> view;
};
} // namespace

// Where the keyboard is, for a window of ours that maps and may take it:
// the user's window is the one with it where that is another program's,
// else the one of another program that had it last on that workspace; a
// bare workspace or a layer surface gives no window to hand it to.
TEST(CompositorWindows, TheUsersKeyboardIsTheirWindowWithItOrTheLastBeforeOurs) {
    constexpr qint64 ours = 303;
    const UsersCase cases[] = {
        {"another program's floating window has it",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[5,6],"nodes":[],
             "floating_nodes":[{"id":6,"pid":303,"focused":false},{"id":5,"pid":202,"focused":true}]}]}]})",
         true, false, 5},
        {"another program's window tiled in a container, ours focused before it",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[7,4],"nodes":[{"id":4,"pid":303,"focused":false},{"id":7,"focused":false,
             "focus":[8,9],"nodes":[{"id":8,"pid":404,"focused":true},{"id":9,"pid":101,"focused":false}]}],
             "floating_nodes":[]}]}]})",
         true, false, 8},
        {"ours floating with it, the user's before it",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[6,5,4],"nodes":[{"id":4,"pid":101,"focused":false}],
             "floating_nodes":[{"id":6,"pid":303,"focused":true},{"id":5,"pid":202,"focused":false}]}]}]})",
         true, true, 5},
        {"ours tiled in a container with the user's",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[7,4],"nodes":[{"id":4,"pid":101,"focused":false},{"id":7,"focused":false,
             "focus":[9,8],"nodes":[{"id":8,"pid":404,"focused":false},{"id":9,"pid":303,"focused":true}]}],
             "floating_nodes":[]}]}]})",
         true, true, 8},
        {"ours with it, the user's window on another workspace only",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[5],"nodes":[{"id":5,"pid":202,"focused":false}],"floating_nodes":[]},
             {"id":10,"type":"workspace","focused":false,"focus":[11],"nodes":[],
             "floating_nodes":[{"id":11,"pid":303,"focused":true}]}]}]})",
         true, true, std::nullopt},
        {"only windows of ours",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[6],"nodes":[],"floating_nodes":[{"id":6,"pid":303,"focused":true}]}]}]})",
         true, true, std::nullopt},
        {"a bare workspace with it",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":true,"focus":[5],"nodes":[{"id":5,"pid":202,"focused":false}],"floating_nodes":[]}]}]})",
         true, false, std::nullopt},
        {"a layer surface has it (nothing in the tree focused)",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"id":3,"type":"workspace",
             "focused":false,"focus":[5],"nodes":[],"floating_nodes":[{"id":5,"pid":202,"focused":false}]}]}]})",
         true, false, std::nullopt},
        {"an answer that is no tree", R"(not json)", false, false, std::nullopt},
    };
    const SavedSocket saved;
    for (const UsersCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ipc.sock"));
        StandInIpc ipc(path, QByteArray(c.tree));
        ASSERT_TRUE(ipc.ready());
        qputenv("SWAYSOCK", path.toLocal8Bit());
        const UsersKeyboard keyboard = usersKeyboard(ours);
        EXPECT_EQ(keyboard.known, c.known);
        EXPECT_EQ(keyboard.ours, c.ours);
        EXPECT_EQ(keyboard.view, c.view);
        // One question, and nothing is given the keyboard.
        const auto asked = ipc.asked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, 4u);
    }
    // No compositor answers at all.
    QTemporaryDir dir;
    qputenv("SWAYSOCK", dir.filePath(QStringLiteral("none.sock")).toLocal8Bit());
    EXPECT_FALSE(usersKeyboard(ours).known);
}
