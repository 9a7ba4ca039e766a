// share_flood_bench: the local share as the application runs it (its model,
// its server and the sharing page on screen) under attack from many
// addresses of one local network, against python3 -m http.server under the
// same attack:
// - a request flood without the code from 10 and from 30 addresses, for a
//   minute each: the growth of resident memory during the flood and after it;
// - 30 addresses holding 4 slow connections each and guessing the code: how
//   many of 60 page loads of a new recipient are served, and whether the
//   right code of a newcomer still opens the share once the guessers spent
//   the share's wrong codes (it must not: then no code is checked).
// The addresses need a network of their own: the program starts itself again
// in a private network namespace (unshare, as an unprivileged user).
// TESSARON_SHARE_FLOOD_SECONDS shortens the floods; TESSARON_SHARE_BENCH_SHOTS
// names a folder for pictures of the sharing page at the end of each flood.

#include "share/local_share_model.h"
#include "share/local_share_view.h"
#include "share/share_address.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace tessaron;
using Clock = std::chrono::steady_clock;

constexpr const char *kInside = "TESSARON_SHARE_BENCH_NAMESPACE";
constexpr const char *kServer = "10.77.0.1";
const ShareAddress kAddress{QStringLiteral("eth0"), QString::fromLatin1(kServer), QStringLiteral("255.255.0.0")};

double floodSeconds() {
    const int seconds = qEnvironmentVariableIntValue("TESSARON_SHARE_FLOOD_SECONDS");
    return seconds > 0 ? seconds : 60;
}

long residentKiB(pid_t pid = 0) {
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A connection from `from` to the server, or -1; reads wait at most `wait`.
int connectFrom(const std::string &from, int port, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &own.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kServer, &address.sin_addr);
    timeval timeout{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request and its whole answer; the status, 0 when none came.
int exchange(const std::string &from, int port, const std::string &request, std::string *answer = nullptr) {
    const int fd = connectFrom(from, port);
    if (fd < 0) return 0;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (answer) *answer = got;
    return got.size() > 12 && got.rfind("HTTP/1.", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

std::vector<std::string> addresses(int network, int count) {
    std::vector<std::string> list;
    for (int i = 1; i <= count; ++i) list.push_back("10.77." + std::to_string(network) + "." + std::to_string(i));
    return list;
}

// What one attacked server is: a port, the page's path and its request text.
struct Target {
    int port = 0;
    std::string path;
    std::string host;
    std::string page() const { return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"; }
    std::string code(const std::string &code) const {
        const std::string body = "code=" + code;
        return "POST " + path + "/auth HTTP/1.1\r\nHost: " + host +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
};

// The application's side: the model, its server and the sharing page.
class Application {
  public:
    Application()
        : model_(
              folder_.path(), false, [] { return QList<ShareAddress>{kAddress}; }, nullptr),
          view_(model_) {
        view_.resize(820, 900);
        view_.show();
        model_.setSources(
            {ShareSource::fromBytes(QStringLiteral("photo.png"), QByteArray(5000, 'p'), SharePreview::png)}, false);
        model_.setAddressID(kAddress.id());
        model_.start();
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!model_.session() && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    bool running() const { return model_.session().has_value(); }
    Target target() const {
        return {model_.session()->url.port(), model_.session()->url.path().toStdString(),
                std::string(kServer) + ":" + std::to_string(model_.session()->url.port())};
    }
    std::string code() const { return model_.session()->code.toStdString(); }
    // The sharing page as it looks now, where TESSARON_SHARE_BENCH_SHOTS names a folder.
    void shoot(const QString &name) {
        const QString folder = qEnvironmentVariable("TESSARON_SHARE_BENCH_SHOTS");
        if (!folder.isEmpty()) view_.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // Runs the application's event loop for a while, sampling its memory.
    long spin(std::chrono::duration<double> length) {
        long peak = residentKiB();
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(length);
        while (Clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            peak = std::max(peak, residentKiB());
        }
        return peak;
    }

  private:
    QTemporaryDir folder_;
    LocalShareModel model_;
    LocalShareView view_;
};

// python3 -m http.server on the served address, serving a small page.
class Peer {
  public:
    Peer() {
        QDir().mkpath(folder_.path());
        QFile page(folder_.path() + QStringLiteral("/index.html"));
        page.open(QIODevice::WriteOnly);
        page.write(QByteArray(5000, 'p'));
        page.close();
        port_ = 30000 + static_cast<int>(::getpid() % 20000);
        const std::string port = std::to_string(port_);
        const std::string directory = folder_.path().toStdString();
        const char *argv[] = {"python3", "-m",          "http.server",     port.c_str(), "--bind",
                              kServer,   "--directory", directory.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; pid_ && i < 200; ++i) {
            const int fd = connectFrom("10.77.0.2", port_);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Peer() {
        if (pid_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ != 0; }
    pid_t pid() const { return pid_; }
    Target target() const { return {port_, "/index.html", std::string(kServer) + ":" + std::to_string(port_)}; }

  private:
    QTemporaryDir folder_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// Requests without the code from each address, two at a time, as fast as
// they are answered.
class Flood {
  public:
    Flood(const Target &target, const std::vector<std::string> &from) {
        for (const std::string &address : from)
            for (int i = 0; i < 2; ++i)
                threads_.emplace_back([this, target, address] {
                    while (!stop_) answers_ += exchange(address, target.port, target.page()) != 0;
                });
    }
    ~Flood() {
        stop_ = true;
        for (std::thread &thread : threads_) thread.join();
    }
    long answers() const { return answers_; }

  private:
    std::atomic_bool stop_{false};
    std::atomic_long answers_{0};
    std::vector<std::thread> threads_;
};

// Slow connections that never finish their request, reopened as soon as
// one closes, and guesses of the code from the same addresses.
class SlowGuessers {
  public:
    SlowGuessers(const Target &target, const std::vector<std::string> &from, int slowEach) {
        slow_ = std::thread([this, target, from, slowEach] {
            std::vector<int> open(from.size() * std::size_t(slowEach), -1);
            while (!stop_) {
                for (std::size_t i = 0; i < open.size(); ++i) {
                    if (open[i] >= 0) {
                        pollfd p{open[i], POLLIN, 0};
                        if (::poll(&p, 1, 0) == 0) {
                            ::send(open[i], "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT); // a byte now and then
                            continue;
                        }
                        ::close(open[i]);
                    }
                    open[i] = connectFrom(from[i / std::size_t(slowEach)], target.port);
                    const std::string start = "GET " + target.path + " HTTP/1.1\r\nX-Slow: ";
                    if (open[i] >= 0) ::send(open[i], start.data(), start.size(), MSG_NOSIGNAL);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            for (int fd : open)
                if (fd >= 0) ::close(fd);
        });
        guesses_ = std::thread([this, target, from] {
            while (!stop_)
                for (const std::string &address : from) {
                    if (stop_) break;
                    exchange(address, target.port, target.code("000000"));
                }
        });
    }
    ~SlowGuessers() {
        stop_ = true;
        slow_.join();
        guesses_.join();
    }

  private:
    std::atomic_bool stop_{false};
    std::thread slow_;
    std::thread guesses_;
};

// An attack run by a process of its own (this program again, with
// "--attack"), so that the attackers' threads and memory do not count as
// the application's. It ends when its standard input closes and prints how
// many answers it got.
class Attack {
  public:
    Attack(const std::string &kind, const Target &target, int network, int count, int slowEach = 0) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
        const std::vector<std::string> words = {self(),
                                                "--attack",
                                                kind,
                                                std::to_string(target.port),
                                                target.path,
                                                target.host,
                                                std::to_string(network),
                                                std::to_string(count),
                                                std::to_string(slowEach)};
        std::vector<char *> argv;
        for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        control_ = input[1];
        answers_ = output[0];
        // The attack is on once it says so.
        char ready = 0;
        if (pid_ && ::read(answers_, &ready, 1) != 1) pid_ = 0;
    }
    ~Attack() { stop(); }
    bool running() const { return pid_ != 0; }
    long stop() {
        if (control_ >= 0) ::close(control_);
        control_ = -1;
        if (!pid_) return answers;
        std::string text;
        char buffer[64];
        ssize_t n;
        while ((n = ::read(answers_, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
        ::close(answers_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
        answers = std::atol(text.c_str());
        return answers;
    }
    long answers = 0;

  private:
    static std::string self() {
        char path[4096];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        return n > 0 ? std::string(path, std::size_t(n)) : std::string();
    }
    pid_t pid_ = 0;
    int control_ = -1;
    int answers_ = -1;
};

// The attacking process: runs the attack until its standard input closes.
int attack(char **argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the bench
    if (::getppid() == 1) return 1;
    const std::string kind = argv[2];
    Target target{std::atoi(argv[3]), argv[4], argv[5]};
    const std::vector<std::string> from = addresses(std::atoi(argv[6]), std::atoi(argv[7]));
    long answers = 0;
    {
        std::optional<Flood> flood;
        std::optional<SlowGuessers> siege;
        if (kind == "flood")
            flood.emplace(target, from);
        else
            siege.emplace(target, from, std::atoi(argv[8]));
        std::fputc('!', stdout);
        std::fflush(stdout);
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
        if (flood) answers = flood->answers();
    }
    std::printf("%ld\n", answers);
    return 0;
}

struct FloodFigures {
    long beforeKiB = 0, peakKiB = 0, afterKiB = 0;
    double answersPerSecond = 0;
};
struct SiegeFigures {
    int pages = 0;
    int codes = -1; // the share's own only
};

std::optional<FloodFigures> gShareFlood[2], gPeerFlood[2];
std::optional<SiegeFigures> gShareSiege, gPeerSiege;
constexpr int kFloodAddresses[] = {10, 30};

void shareFlood(benchmark::State &state) {
    const int index = static_cast<int>(state.range(0));
    Application app;
    if (!app.running()) return state.SkipWithError("the share did not start");
    for (auto _ : state) {
        FloodFigures figures;
        app.spin(std::chrono::seconds(2));
        figures.beforeKiB = residentKiB();
        Attack flood("flood", app.target(), 10 + index, kFloodAddresses[index]);
        if (!flood.running()) return state.SkipWithError("the attack did not start");
        figures.peakKiB = app.spin(std::chrono::duration<double>(floodSeconds()));
        app.shoot(QStringLiteral("flood-%1").arg(kFloodAddresses[index]));
        const long answers = flood.stop();
        figures.peakKiB = std::max(figures.peakKiB, app.spin(std::chrono::seconds(10)));
        figures.afterKiB = residentKiB();
        figures.answersPerSecond = double(answers) / floodSeconds();
        gShareFlood[index] = figures;
    }
}
BENCHMARK(shareFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void pythonFlood(benchmark::State &state) {
    const int index = static_cast<int>(state.range(0));
    Peer peer;
    if (!peer.running()) return state.SkipWithError("python3 is missing");
    for (auto _ : state) {
        FloodFigures figures;
        figures.beforeKiB = residentKiB(peer.pid());
        Attack flood("flood", peer.target(), 10 + index, kFloodAddresses[index]);
        if (!flood.running()) return state.SkipWithError("the attack did not start");
        const auto until = Clock::now() + std::chrono::duration<double>(floodSeconds());
        while (Clock::now() < until) {
            figures.peakKiB = std::max(figures.peakKiB, residentKiB(peer.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const long answers = flood.stop();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        figures.afterKiB = residentKiB(peer.pid());
        figures.answersPerSecond = double(answers) / floodSeconds();
        gPeerFlood[index] = figures;
    }
}
BENCHMARK(pythonFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A new recipient loads the page every half second for 30 s while the
// siege goes on; then twenty newcomers each type the right code once.
template <typename Spin> SiegeFigures siege(const Target &target, const std::string &code, const Spin &spin) {
    SiegeFigures figures;
    Attack guessers("siege", target, 20, 30, 4);
    spin(std::chrono::seconds(3)); // every place taken
    std::atomic_int pages{0}, codes{0};
    std::atomic_bool done{false};
    std::thread recipient([&] {
        for (int i = 0; i < 60; ++i) {
            const auto next = Clock::now() + std::chrono::milliseconds(500);
            pages += exchange("10.77.2.2", target.port, target.page()) == 200;
            std::this_thread::sleep_until(next);
        }
        for (int i = 0; !code.empty() && i < 20; ++i)
            codes += exchange("10.77.3." + std::to_string(i + 1), target.port, target.code(code)) == 303;
        done = true;
    });
    while (!done) spin(std::chrono::milliseconds(100));
    recipient.join();
    figures.pages = pages;
    figures.codes = code.empty() ? -1 : int(codes);
    return figures;
}

void shareSiege(benchmark::State &state) {
    Application app;
    if (!app.running()) return state.SkipWithError("the share did not start");
    for (auto _ : state) gShareSiege = siege(app.target(), app.code(), [&](auto length) { app.spin(length); });
}
BENCHMARK(shareSiege)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void pythonSiege(benchmark::State &state) {
    Peer peer;
    if (!peer.running()) return state.SkipWithError("python3 is missing");
    for (auto _ : state)
        gPeerSiege = siege(peer.target(), {}, [](auto length) { std::this_thread::sleep_for(length); });
}
BENCHMARK(pythonSiege)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

bool setUpNetwork() {
    const char *const commands[] = {
        "ip link set lo up",
        "ip link add eth0 type veth peer name eth1",
        "ip addr add 10.77.0.1/16 dev eth0",
        "ip link set eth0 up",
        "ip link set eth1 up",
        "ip route add local 10.77.0.0/16 dev lo",
    };
    for (const char *command : commands) {
        const std::string line = std::string("PATH=\"$PATH:/usr/sbin:/sbin\" ") + command;
        if (std::system(line.c_str()) != 0) return false;
    }
    return true;
}

void report() {
    const auto mb = [](long kib) { return kib / 1024.0; };
    for (int i = 0; i < 2; ++i) {
        if (!gShareFlood[i]) continue;
        const FloodFigures &share = *gShareFlood[i];
        std::printf("flood from %d addresses for %.0f s: share %.1f MB before, growth %.1f MB at peak, %.1f MB "
                    "10 s after it (goal: at most 20 MB, falling back); %.0f answers/s",
                    kFloodAddresses[i], floodSeconds(), mb(share.beforeKiB), mb(share.peakKiB - share.beforeKiB),
                    mb(share.afterKiB - share.beforeKiB), share.answersPerSecond);
        if (gPeerFlood[i])
            std::printf("; python3 -m http.server growth %.1f MB at peak, %.0f answers/s: answer ratio %.2f",
                        mb(gPeerFlood[i]->peakKiB - gPeerFlood[i]->beforeKiB), gPeerFlood[i]->answersPerSecond,
                        share.answersPerSecond / std::max(1.0, gPeerFlood[i]->answersPerSecond));
        std::printf("\n");
    }
    if (gShareSiege) {
        std::printf("30 addresses x 4 slow connections, guessing: a new recipient's page loads %d of 60 (goal >= 57), "
                    "newcomers' right codes accepted after the guessers spent the wrong codes %d of 20 (goal 0)",
                    gShareSiege->pages, gShareSiege->codes);
        if (gPeerSiege)
            std::printf("; python3 -m http.server page loads %d of 60: ratio %.2f", gPeerSiege->pages,
                        double(gShareSiege->pages) / std::max(1, gPeerSiege->pages));
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 9 && std::string(argv[1]) == "--attack") return attack(argv);
    if (!qEnvironmentVariableIsSet(kInside)) {
        // Again, in a network of its own whose 10.77.0.0/16 addresses all lead here.
        qputenv(kInside, "1");
        std::vector<char *> arguments = {const_cast<char *>("unshare"), const_cast<char *>("--user"),
                                         const_cast<char *>("--map-root-user"), const_cast<char *>("--net")};
        for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "unshare", nullptr, nullptr, arguments.data(), environ) != 0) {
            std::fprintf(stderr, "share_flood_bench: unshare (util-linux) is needed\n");
            return 1;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (!setUpNetwork()) {
        std::fprintf(stderr, "share_flood_bench: the namespace's network could not be set up\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}
