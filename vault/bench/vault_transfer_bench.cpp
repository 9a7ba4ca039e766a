// Moving a 256 MiB file into the vault (import: read, seal in 1 MiB chunks,
// write, sync) and out again (export: read, open, write, sync) through the
// store, as the vault window does. Export should reach at least 0.8 times
// the import speed, and import at least 0.25 times the single-core
// AES-256-GCM throughput that `openssl speed` reports for 1 MiB blocks.
// Both are set beside `dd conv=fsync` copying the same file on the same
// disk, the bound a transfer that writes and syncs every byte meets; each
// transfer reads a file the page cache holds (the export right after the
// import, the item cached as the window's export would find it).
#include "vault/store/vault_files.h"
#include "vault/store/vault_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace tessaron::vault;

namespace {

constexpr qint64 kFileBytes = 256LL << 20;
double gImportSeconds = 0, gExportSeconds = 0;

std::string run(const char *command) {
    std::string out;
    if (FILE *p = ::popen(command, "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

void keepBest(double &best, double seconds) {
    if (best == 0 || seconds < best) best = seconds;
}

void transfer(benchmark::State &state) {
    QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/vault-bench-XXXXXX"));
    const QString source = tmp.filePath(QStringLiteral("source.bin"));
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i) block[i] = char((i * 131) & 0xff);
        for (qint64 done = 0; done < kFileBytes; done += block.size()) f.write(block);
    }
    VaultStore store(tmp.filePath(QStringLiteral("PrivateVault")));
    const QUuid session = store.create(QStringLiteral("Correct-Horse-7"));
    int round = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const VaultRecord record =
            store.addFile(VaultFileSource(source), QStringLiteral("big"), QStringLiteral("bin"), session);
        auto t1 = std::chrono::steady_clock::now();
        store.exportFile(record.id, tmp.filePath(QStringLiteral("out-%1.bin").arg(round++)), false, session);
        auto t2 = std::chrono::steady_clock::now();
        keepBest(gImportSeconds, std::chrono::duration<double>(t1 - t0).count());
        keepBest(gExportSeconds, std::chrono::duration<double>(t2 - t1).count());
        store.remove(record.id, session);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes * 2);
}
BENCHMARK(transfer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The peer: the last figure of openssl's table is the 1048576-byte column,
    // in kB/s; the best of three runs, as for the store's side.
    double peer = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string speed =
            run("openssl speed -elapsed -seconds 2 -bytes 1048576 -evp aes-256-gcm 2>/dev/null | tail -1");
        if (const auto at = speed.find_last_of(' '); at != std::string::npos)
            peer = std::max(peer, std::atof(speed.substr(at + 1).c_str()) * 1000.0);
    }
    // The disk's copy: dd of the same size, synced, best of three.
    QTemporaryDir disk(QDir::currentPath() + QStringLiteral("/vault-bench-dd-XXXXXX"));
    const std::string in = disk.filePath(QStringLiteral("in.bin")).toStdString(),
                      out = disk.filePath(QStringLiteral("out.bin")).toStdString();
    run(("dd if=/dev/urandom of='" + in + "' bs=1M count=" + std::to_string(kFileBytes >> 20) +
         " conv=fsync status=none")
            .c_str());
    double ddSeconds = 0;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run(("dd if='" + in + "' of='" + out + "' bs=1M conv=fsync status=none").c_str());
        keepBest(ddSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double import = double(kFileBytes) / gImportSeconds, exported = double(kFileBytes) / gExportSeconds;
    const double dd = ddSeconds > 0 ? double(kFileBytes) / ddSeconds : 0;
    std::printf("dd conv=fsync %.0f MB/s: import/dd %.2f, export/dd %.2f\n", dd / 1e6, dd > 0 ? import / dd : 0,
                dd > 0 ? exported / dd : 0);
    const double exportRatio = exported / import, importRatio = peer > 0 ? import / peer : 0;
    std::printf("import %.0f MB/s, export %.0f MB/s: export/import %.2f (goal >= 0.8, %s)\n", import / 1e6,
                exported / 1e6, exportRatio, exportRatio >= 0.8 ? "met" : "missed");
    std::printf("openssl speed aes-256-gcm 1 MiB %.0f MB/s: import/openssl %.2f (goal >= 0.25, %s)\n", peer / 1e6,
                importRatio, importRatio >= 0.25 ? "met" : "missed");
    return 0;
}
