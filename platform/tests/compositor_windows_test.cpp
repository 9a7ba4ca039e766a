#include "platform/wayland/compositor_windows.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace tessaron::platform;

namespace {

// A compositor's IPC socket that answers one request with `tree`.
class StandInIpc {
  public:
    StandInIpc(const QString &path, QByteArray tree) : tree_(std::move(tree)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        ready_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 1) == 0;
        if (ready_) server_ = std::thread([this] { serve(); });
    }
    ~StandInIpc() {
        if (server_.joinable()) server_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ready() const { return ready_; }

  private:
    void serve() {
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
        QByteArray reply("i3-ipc", 6);
        const quint32 size = quint32(tree_.size());
        reply.append(reinterpret_cast<const char *>(&size), 4);
        reply.append(reinterpret_cast<const char *>(&type), 4);
        reply.append(tree_);
        (void)!::write(client, reply.constData(), size_t(reply.size()));
        ::close(client);
    }

    QByteArray tree_;
    int fd_ = -1;
    bool ready_ = false;
    std::thread server_;
};

struct FocusCase {
    const char *what;
    const char *tree;
    std::optional<qint64> pid;
};

} // namespace

// The process whose window has the keyboard, wherever the compositor's tree
// holds that window; none where a workspace or a surface of no window has it.
TEST(CompositorWindows, TheFocusedProcessIsTheFocusedViewsWherePlaced) {
    const FocusCase cases[] = {
        {"a tiled window",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace",
             "focused":false,"nodes":[{"id":4,"pid":101,"focused":false},{"id":5,"pid":202,"focused":true}],
             "floating_nodes":[]}]}]})",
         202},
        {"a floating window beside a tiled one",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace",
             "focused":false,"nodes":[{"id":4,"pid":101,"focused":false}],
             "floating_nodes":[{"id":6,"pid":303,"focused":true}]}]}]})",
         303},
        {"a window split in a container",
         R"({"id":1,"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace",
             "focused":false,"nodes":[{"id":7,"focused":false,"nodes":[{"id":8,"pid":404,"focused":false},
             {"id":9,"pid":505,"focused":true}]}]}]}]})",
         505},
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
    const QByteArray saved = qgetenv("SWAYSOCK");
    for (const FocusCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ipc.sock"));
        StandInIpc ipc(path, QByteArray(c.tree));
        ASSERT_TRUE(ipc.ready());
        qputenv("SWAYSOCK", path.toLocal8Bit());
        EXPECT_EQ(focusedCompositorProcess(), c.pid);
    }
    // No compositor answers at all.
    {
        QTemporaryDir dir;
        qputenv("SWAYSOCK", dir.filePath(QStringLiteral("none.sock")).toLocal8Bit());
        EXPECT_EQ(focusedCompositorProcess(), std::nullopt);
    }
    if (saved.isEmpty())
        qunsetenv("SWAYSOCK");
    else
        qputenv("SWAYSOCK", saved);
}
