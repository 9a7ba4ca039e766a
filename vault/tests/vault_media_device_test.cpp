#include "vault/media/vault_media_device.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron::vault;

TEST(VaultMediaDevice, SeeksAndReadsAcrossChunksUntilTheVaultLocks) {
    QTemporaryDir tmp;
    QByteArray body(VaultStore::fileChunkBytes * 2 + 300, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i) body[i] = char((i * 7 + i / 4096) & 0xff);
    QFile source(tmp.filePath("movie.mp4"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(body);
    source.close();
    auto store = std::make_shared<VaultStore>(tmp.filePath("PrivateVault"));
    const QUuid s = store->create(QStringLiteral("Correct-Horse-7"));
    const VaultRecord r = store->addFile(VaultFileSource(source.fileName()), "movie", "mp4", s);

    VaultMediaDevice device(store, s, r.id, r.byteCount);
    EXPECT_FALSE(device.isSequential());
    EXPECT_EQ(device.size(), body.size());
    EXPECT_EQ(device.readAll(), body);
    struct Case {
        qint64 offset, count;
    };
    for (const Case c : {Case{0, 10}, Case{VaultStore::fileChunkBytes - 3, 7}, Case{body.size() - 5, 100},
                         Case{VaultStore::fileChunkBytes * 2, 300}}) {
        ASSERT_TRUE(device.seek(c.offset));
        EXPECT_EQ(device.read(c.count), body.mid(c.offset, c.count)) << c.offset;
    }
    EXPECT_TRUE(device.seek(body.size()));
    EXPECT_TRUE(device.read(10).isEmpty());
    store->lock();
    ASSERT_TRUE(device.seek(5));
    EXPECT_EQ(device.read(10), QByteArray());
}
