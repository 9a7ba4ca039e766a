#include "vault/store/chunk_pipeline.h"
#include "vault/store/sealed_file.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <functional>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

using namespace tessaron::vault;
namespace cp = tessaron::vault::chunk_pipeline;

namespace {

const QString kPassword = QStringLiteral("Correct-Horse-7");
constexpr qint64 kChunk = VaultStore::fileChunkBytes;

QByteArray pattern(qint64 size, int seed) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) out[i] = char((i * 131 + seed * 7 + (i >> 12)) & 0xff);
    return out;
}

QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList entries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString itemPath(const QString &dir, const QUuid &id) {
    return dir + u'/' + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".sealed");
}

int kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return e.kind();
    } catch (const VaultCancelled &) {
        return 300;
    }
    return 0;
}

// Drops a file's pages from the page cache, so the next read goes to the disk.
void evict(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Files may grow to `bytes` only, as on a disk that fills up: writes past it
// fail (EFBIG) instead of raising the signal.
struct FileSizeLimit {
    struct rlimit saved {};
    void (*handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
};

struct Fixture : ::testing::Test {
    QTemporaryDir tmp;
    QString dir() const { return tmp.filePath(QStringLiteral("PrivateVault")); }
};

} // namespace

using VaultPipelineTest = Fixture;

// Chunks of every awkward size go into the file in order and in full, with
// the descriptor left at the end, around the cache or through it.
TEST_F(VaultPipelineTest, AppenderWritesEveryChunkInOrder) {
    const std::size_t sealed = std::size_t(sealed_file::kSealedChunkBytes);
    struct statfs fs {};
    const bool onExt4 = ::statfs(QFile::encodeName(tmp.path()).constData(), &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
    const std::vector<std::vector<std::size_t>> runs = {
        {},
        {0},
        {1},
        {cp::kAlignment - 1, 1},
        {cp::kAlignment},
        {sealed, sealed, sealed, 28},
        {5000, 3000, 0, 10000, 4096 * 3 + 1},
        {sealed, 1, sealed - 1, sealed},
    };
    // Direct I/O allowed or refused, so both the way around the page cache and
    // the fall-back through it are taken on any file system.
    for (const bool allowed : {true, false}) {
        for (std::size_t r = 0; r < runs.size(); ++r) {
            SCOPED_TRACE(testing::Message() << (allowed ? "direct" : "cached") << " run " << r);
            const QString path = tmp.filePath(QStringLiteral("out-%1").arg(r));
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            qint64 total = 0;
            for (const std::size_t size : runs[r]) total += qint64(size);
            QByteArray expected;
            {
                // Every other run knows its size up front and has the file
                // allocated first; every third goes through the cache.
                const bool through = r % 3 == 2;
                cp::Appender out(fd, sealed, r % 2 == 0, {}, r % 2 ? total : -1,
                                 through ? cp::Appender::Cache::through : cp::Appender::Cache::around, allowed);
                int seed = 0;
                for (const std::size_t size : runs[r]) {
                    const QByteArray chunk = pattern(qint64(size), ++seed);
                    std::memcpy(out.acquire(), chunk.constData(), size);
                    out.submit(size);
                    expected += chunk;
                }
                out.finish();
                if (!allowed || through) {
                    EXPECT_FALSE(out.direct());
                } else if (onExt4 && total >= qint64(cp::kAlignment)) {
                    EXPECT_TRUE(out.direct());
                }
            }
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), expected.size());
            // The descriptor goes back to cached writes for whatever follows.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_DIRECT, 0);
            ::close(fd);
            EXPECT_EQ(contents(path), expected);
        }
    }
}

// Chunks come out in order whatever order the two readers finish in, and a
// read that fails surfaces at its own chunk, after every chunk before it.
TEST_F(VaultPipelineTest, PrefetcherKeepsOrderAndPlacesFailures) {
    struct Case {
        qint64 count;
        qint64 failing; // -1: none
    };
    const Case cases[] = {{1, -1}, {2, -1}, {9, -1}, {1, 0}, {9, 0}, {9, 5}, {9, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " chunks, failing " << c.failing);
        std::atomic<int> calls{0};
        cp::Prefetcher reader(c.count, 64, true, [&](qint64 i, std::span<unsigned char> slot) {
            ++calls;
            // Odd chunks take longer, so the readers overtake each other.
            if (i % 2) ::usleep(2000);
            if (i == c.failing) throw VaultError(VaultError::io, QStringLiteral("read"));
            std::memset(slot.data(), int(i), std::size_t(i + 1));
            return std::span<const unsigned char>(slot.data(), std::size_t(i + 1));
        });
        const qint64 good = c.failing < 0 ? c.count : c.failing;
        for (qint64 i = 0; i < good; ++i) {
            const std::span<const unsigned char> chunk = reader.next();
            ASSERT_EQ(qint64(chunk.size()), i + 1);
            EXPECT_EQ(chunk.front(), (unsigned char)i);
            EXPECT_EQ(chunk.back(), (unsigned char)i);
        }
        if (c.failing >= 0) {
            EXPECT_EQ(kindOf([&] { reader.next(); }), VaultError::io);
        } else {
            EXPECT_EQ(kindOf([&] { reader.next(); }), VaultError::invalid); // past the end
        }
        EXPECT_LE(calls.load(), int(c.count));
    }
}

// Files whose sizes sit on and beside the chunk edges go in and come out
// unchanged through the pipelined import and export, with the item at its
// exact sealed size and every chunk readable at its place.
TEST_F(VaultPipelineTest, FilesAtChunkEdgesRoundTrip) {
    VaultStore(dir()).create(kPassword);
    const qint64 sizes[] = {0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk, 3 * kChunk + 4097};
    QDir().mkpath(tmp.filePath(QStringLiteral("out")));
    int seed = 0;
    for (const bool allowed : {true, false}) {
        VaultStore store(dir(), {.directIO = allowed});
        const QUuid s = store.unlock(kPassword);
        for (const qint64 size : sizes) {
            SCOPED_TRACE(testing::Message() << (allowed ? "direct " : "cached ") << size << " bytes");
            const QByteArray body = pattern(size, ++seed);
            const QString source = tmp.filePath(QStringLiteral("source"));
            put(source, body);
            QList<std::pair<qint64, qint64>> reports;
            const VaultRecord r = store.addFile(VaultFileSource(source), QStringLiteral("f"), QStringLiteral("bin"), s,
                                                {}, {}, [&](qint64 d, qint64 t) {
                                                    reports.append({d, t});
                                                });
            EXPECT_EQ(reports.size(), sealed_file::chunkCount(size));
            EXPECT_EQ(reports.last(), std::make_pair(size, size));
            EXPECT_EQ(QFileInfo(itemPath(dir(), r.id)).size(), sealed_file::sealedSize(size));
            // Every chunk opens where the format puts it.
            QByteArray back;
            for (qint64 o = 0; o < size || o == 0; o += kChunk) {
                back += store.fileBytes(r.id, o, std::min(kChunk, size - o), s);
                if (size == 0) break;
            }
            EXPECT_TRUE(back == body);
            // Half the exports find the item in the page cache, as after an
            // import; the other half read it from the disk.
            if (size % 2 == 0) evict(itemPath(dir(), r.id));
            const QString out = tmp.filePath(QStringLiteral("out/f.bin"));
            store.exportFile(r.id, out, true, s);
            EXPECT_TRUE(contents(out) == body);
            EXPECT_EQ(store.list(s).size(), 0);
            EXPECT_EQ(entries(tmp.filePath(QStringLiteral("out"))), QStringList{QStringLiteral("f.bin")});
        }
    }
    EXPECT_EQ(entries(dir()), QStringList{QStringLiteral("vault.state")});
}

// A disk that fills up or a source that turns unreadable half-way leaves no
// item, no temporary and no record behind; an export that fails half-way
// leaves the destination as it was.
TEST_F(VaultPipelineTest, FailuresHalfWayLeaveNothing) {
    const QByteArray body = pattern(6 * kChunk + 77, 3);
    const QString source = tmp.filePath(QStringLiteral("source"));
    put(source, body);
    VaultRecord kept;
    {
        VaultStore store(dir());
        const QUuid s = store.create(kPassword);
        kept = store.addFile(VaultFileSource(source), QStringLiteral("kept"), QStringLiteral("bin"), s);
    }
    const QString outFolder = tmp.filePath(QStringLiteral("out"));
    QDir().mkpath(outFolder);
    const QString out = outFolder + QStringLiteral("/f.bin");
    for (const bool allowed : {true, false}) {
        VaultStore store(dir(), {.directIO = allowed});
        const QUuid s = store.unlock(kPassword);
        const QStringList before = entries(dir());
        SCOPED_TRACE(allowed ? "direct" : "cached");
        {
            SCOPED_TRACE("disk full during an import");
            const FileSizeLimit full(2 * kChunk + 100);
            EXPECT_EQ(
                kindOf([&] { store.addFile(VaultFileSource(source), QStringLiteral("f"), QStringLiteral("bin"), s); }),
                VaultError::io);
        }
        {
            SCOPED_TRACE("source cut short during an import");
            const QString cut = tmp.filePath(QStringLiteral("cut"));
            put(cut, body);
            const VaultFileSource src(cut);
            EXPECT_EQ(kindOf([&] {
                          store.addFile(src, QStringLiteral("f"), QStringLiteral("bin"), s, {}, {},
                                        [&](qint64 done, qint64) {
                                            if (done == 2 * kChunk) {
                                                EXPECT_EQ(::truncate(QFile::encodeName(cut).constData(), 100), 0);
                                            }
                                        });
                      }),
                      VaultError::invalid);
        }
        EXPECT_EQ(entries(dir()), before);
        EXPECT_EQ(store.list(s).size(), 1);

        put(out, "old content");
        {
            SCOPED_TRACE("disk full during an export");
            const FileSizeLimit full(3 * kChunk + 5);
            EXPECT_EQ(kindOf([&] { store.exportFile(kept.id, out, false, s); }), VaultError::io);
        }
        EXPECT_EQ(contents(out), QByteArray("old content"));
        EXPECT_EQ(entries(outFolder), QStringList{QStringLiteral("f.bin")});
    }
    VaultStore store(dir());
    const QUuid s = store.unlock(kPassword);
    {
        SCOPED_TRACE("a damaged chunk in the middle of an export");
        QFile item(itemPath(dir(), kept.id));
        ASSERT_TRUE(item.open(QIODevice::ReadWrite));
        item.seek(4 * sealed_file::kSealedChunkBytes + 500);
        char c = 0;
        item.getChar(&c);
        item.seek(4 * sealed_file::kSealedChunkBytes + 500);
        item.putChar(char(c ^ 1));
        item.close();
        QList<qint64> reports;
        EXPECT_EQ(kindOf([&] {
                      store.exportFile(kept.id, out, true, s, [&](qint64 done, qint64) { reports.append(done); });
                  }),
                  VaultError::invalid);
        EXPECT_EQ(reports.size(), 4);
        EXPECT_EQ(contents(out), QByteArray("old content"));
        EXPECT_EQ(entries(outFolder), QStringList{QStringLiteral("f.bin")});
        EXPECT_EQ(store.list(s).size(), 1);
    }
    // What stayed is whole.
    EXPECT_EQ(store.fileBytes(kept.id, 6 * kChunk, 77, s), body.right(77));
}
