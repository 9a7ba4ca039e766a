#include "share/local_share_server.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using namespace tessaron;

constexpr qint64 kItemBytes = 512LL << 20;
const QString kData = QStringLiteral(BENCH_DATA_DIR);
const ShareAddress kLoopback{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")};

double gShareSeconds = 0;
double gPeerSeconds = 0;
double gEightSeconds = 0;
long gBaselineKiB = 0;
long gPeakKiB = 0;
int gEightFinished = 0;

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the request and reads the whole answer; returns the bytes after the head.
qint64 fetch(int port, const std::string &request) {
    const int fd = connectTo(port);
    if (fd < 0) return -1;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<char> buffer(1 << 20);
    std::string head;
    qint64 body = 0;
    bool inBody = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (inBody) {
            body += n;
            continue;
        }
        head.append(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            inBody = true;
            body = static_cast<qint64>(head.size() - end - 4);
        }
    }
    ::close(fd);
    return body;
}

std::string header(const std::string &response, const std::string &name) {
    const std::size_t at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return response.substr(start, response.find("\r\n", start) - start);
}

struct Share {
    LocalShareServer server;
    LocalShareServer::Session session;
    std::string host;
    std::string fileRequest;

    Share() {
        const QString file = kData + QStringLiteral("/item.bin");
        auto bundle = ShareBundle::prepare({ShareSource::fromFile(QUrl::fromLocalFile(file))},
                                           kData + QStringLiteral("/staging"));
        session = server.startAndWait(bundle, kLoopback, 3600, std::nullopt, {});
        const int port = session.url.port();
        host = "127.0.0.1:" + std::to_string(port);
        const std::string prefix = session.url.path().toStdString();
        const std::string body = "code=" + session.code.toStdString();
        const std::string post =
            "POST " + prefix + "/auth HTTP/1.1\r\nHost: " + host +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        const int fd = connectTo(port);
        ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
        std::string answer(4096, '\0');
        answer.resize(
            static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(fd, answer.data(), answer.size(), MSG_WAITALL))));
        ::close(fd);
        const std::string cookie = header(answer, "Set-Cookie");
        fileRequest = "GET " + prefix + "/file/" +
                      session.items.front().id.toString(QUuid::WithoutBraces).toUpper().toStdString() +
                      " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie.substr(0, cookie.find(';')) + "\r\n\r\n";
    }
    int port() const { return session.url.port(); }
};

void prepareData() {
    QDir().mkpath(kData);
    QFile file(kData + QStringLiteral("/item.bin"));
    if (file.exists() && file.size() == kItemBytes) return;
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < kItemBytes; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block);
    }
}

void shareDownload(benchmark::State &state) {
    Share share;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const qint64 got = fetch(share.port(), share.fileRequest);
        gShareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (got != kItemBytes) state.SkipWithError("incomplete download");
    }
    state.SetBytesProcessed(state.iterations() * kItemBytes);
}
BENCHMARK(shareDownload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

void pythonDownload(benchmark::State &state) {
    const int port = freePort();
    const std::string portText = std::to_string(port);
    const std::string directory = kData.toStdString();
    const char *argv[] = {"python3",   "-m",          "http.server",     portText.c_str(), "--bind",
                          "127.0.0.1", "--directory", directory.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char **>(argv), environ) != 0) {
        state.SkipWithError("python3 is missing");
        return;
    }
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string request =
        "GET /item.bin HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const qint64 got = fetch(port, request);
        gPeerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (got != kItemBytes) state.SkipWithError("incomplete download");
    }
    state.SetBytesProcessed(state.iterations() * kItemBytes);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(pythonDownload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void eightClients(benchmark::State &state) {
    Share share;
    for (auto _ : state) {
        gBaselineKiB = residentKiB();
        std::atomic_bool done{false};
        std::thread sampler([&] {
            while (!done) {
                gPeakKiB = std::max(gPeakKiB, residentKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        std::atomic_int finished{0};
        for (int i = 0; i < 8; ++i)
            clients.emplace_back([&] { finished += fetch(share.port(), share.fileRequest) == kItemBytes ? 1 : 0; });
        for (std::thread &client : clients) client.join();
        gEightSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        done = true;
        sampler.join();
        gEightFinished = finished;
    }
    state.SetBytesProcessed(state.iterations() * kItemBytes * 8);
}
BENCHMARK(eightClients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    prepareData();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double mb = static_cast<double>(kItemBytes) / 1e6;
    std::printf("share server %.0f MB/s, python3 -m http.server %.0f MB/s: ratio %.2f (goal >= 0.5)\n",
                mb / gShareSeconds, mb / gPeerSeconds, gPeerSeconds / gShareSeconds);
    std::printf("eight clients at once: %d of 8 finished in %.1f s; resident memory %.1f MB before, peak %.1f MB "
                "(growth %.1f MB, goal: under 64 MB)\n",
                gEightFinished, gEightSeconds, gBaselineKiB / 1024.0, gPeakKiB / 1024.0,
                (gPeakKiB - gBaselineKiB) / 1024.0);
    QDir(kData + QStringLiteral("/staging")).removeRecursively();
    return 0;
}
