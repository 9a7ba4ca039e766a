// Sealing and opening a 1 GiB file (1,024 chunks of 1 MiB with their labels)
// should reach at least half the single-core AES-256-GCM throughput that
// `openssl speed` reports for 16 KB blocks; unlocking (Argon2id, t=3,
// m=64 MiB, p=1) should take at most 1.2 times the `argon2` command.
#include "vault/store/sealed_file.h"
#include "vault/store/vault_crypto.h"
#include "vault/store/vault_header.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace tessaron::vault;

namespace {

constexpr qint64 kFileBytes = 1LL << 30;
double gSealSeconds = 0, gOpenSeconds = 0, gArgonSeconds = 0;

std::string run(const char *command) {
    std::string out;
    if (FILE *p = ::popen(command, "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

void sealOpen(benchmark::State &state) {
    const SecretBytes master = crypto::randomKey();
    const QUuid vault = QUuid::createUuid(), record = QUuid::createUuid();
    const SecretBytes key = sealed_file::fileKey(master, vault, record);
    std::vector<unsigned char> plain(sealed_file::kChunkBytes, 0x5a), sealed(sealed_file::kSealedChunkBytes),
        back(sealed_file::kChunkBytes);
    const qint64 chunks = kFileBytes / sealed_file::kChunkBytes;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (qint64 i = 0; i < chunks; ++i)
            crypto::sealInto(plain.data(), plain.size(), key, sealed_file::chunkLabel(vault, record, kFileBytes, i),
                             sealed.data());
        auto t1 = std::chrono::steady_clock::now();
        for (qint64 i = 0; i < chunks; ++i)
            if (!crypto::openInto(sealed.data(), sealed.size(), key,
                                  sealed_file::chunkLabel(vault, record, kFileBytes, chunks - 1), back.data()))
                benchmark::DoNotOptimize(back.data());
        auto t2 = std::chrono::steady_clock::now();
        gSealSeconds = std::chrono::duration<double>(t1 - t0).count();
        gOpenSeconds = std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes * 2);
}
BENCHMARK(sealOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void unlockKey(benchmark::State &state) {
    QByteArray password("correct horse battery staple");
    const SecretBytes secret = SecretBytes::takeFrom(password);
    const QByteArray salt(32, 's');
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        SecretBytes kek = crypto::argon2id(secret, salt, 3, 65536, 1);
        benchmark::DoNotOptimize(kek.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The best of the runs on both sides: a loaded machine only adds noise.
        if (gArgonSeconds == 0 || seconds < gArgonSeconds) gArgonSeconds = seconds;
    }
}
BENCHMARK(unlockKey)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Peer 1: the last figure of openssl's table is the 16384-byte column, in
    // kB/s; the best of three runs.
    double peerBytes = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string speed = run("openssl speed -elapsed -seconds 2 -evp aes-256-gcm 2>/dev/null | tail -1");
        if (const auto at = speed.find_last_of(' '); at != std::string::npos)
            peerBytes = std::max(peerBytes, std::atof(speed.substr(at + 1).c_str()) * 1000.0);
    }
    const double seal = double(kFileBytes) / gSealSeconds, open = double(kFileBytes) / gOpenSeconds;
    const double sealRatio = peerBytes > 0 ? seal / peerBytes : 0, openRatio = peerBytes > 0 ? open / peerBytes : 0;
    std::printf(
        "seal %.0f MB/s, open %.0f MB/s, openssl speed 16 KB %.0f MB/s: ratios %.2f and %.2f (goal >= 0.5, %s)\n",
        seal / 1e6, open / 1e6, peerBytes / 1e6, sealRatio, openRatio,
        std::min(sealRatio, openRatio) >= 0.5 ? "met" : "missed");

    // Peer 2: argon2 prints "N.NNN seconds" for the hash.
    double peerSeconds = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string argon = run("echo -n 'correct horse battery staple' | argon2 "
                                      "ssssssssssssssssssssssssssssssss -id -t 3 -m 16 -p 1 -l 32 2>/dev/null | "
                                      "grep seconds");
        const double seconds = std::atof(argon.c_str());
        if (seconds > 0 && (peerSeconds == 0 || seconds < peerSeconds)) peerSeconds = seconds;
    }
    const double argonRatio = peerSeconds > 0 ? gArgonSeconds / peerSeconds : 0;
    std::printf("unlock Argon2id %.3f s, argon2 command %.3f s: ratio %.2f (goal <= 1.2, %s)\n", gArgonSeconds,
                peerSeconds, argonRatio, argonRatio > 0 && argonRatio <= 1.2 ? "met" : "missed");
    return 0;
}
