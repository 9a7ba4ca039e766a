#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/store/vault_authentication.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_password_policy.h"
#include "vault/store/vault_record.h"
#include "vault/store/vault_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tessaron::vault;

namespace {

const QString kPassword = QStringLiteral("Correct-Horse-7");
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("a tiny stand-in image body");

// The kind of the error `f` throws: a VaultError kind, or 100 + a folder kind,
// 200 for the throttle's wait, 300 for a stop, 0 for none.
int kindOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return e.kind();
    } catch (const VaultFolderError &e) {
        return 100 + e.kind();
    } catch (const VaultAuthenticationError &) {
        return 200;
    } catch (const VaultCancelled &) {
        return 300;
    }
    return 0;
}

QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString writeSource(const QString &path, const QByteArray &bytes) {
    put(path, bytes);
    return path;
}

QByteArray pattern(qint64 size, int seed) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) out[i] = char((i * 131 + seed * 7 + (i >> 20)) & 0xff);
    return out;
}

QString itemPath(const QString &dir, const QUuid &id) {
    return dir + u'/' + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".sealed");
}

QByteArray readAll(VaultStore &store, const VaultRecord &r, const QUuid &s) {
    QByteArray out;
    for (qint64 offset = 0; offset < r.byteCount || (offset == 0 && r.byteCount == 0);
         offset += VaultStore::fileChunkBytes) {
        out += store.fileBytes(r.id, offset, std::min(VaultStore::fileChunkBytes, r.byteCount - offset), s);
        if (r.byteCount == 0) break;
    }
    return out;
}

struct Fixture : ::testing::Test {
    QTemporaryDir tmp;
    QString dir() const { return tmp.filePath(QStringLiteral("PrivateVault")); }
};

} // namespace

using VaultStoreTest = Fixture;

TEST_F(VaultStoreTest, CreateUnlockLockAndItemsOfEveryKind) {
    VaultStore store(dir());
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(kindOf([&] { store.unlock(kPassword); }), VaultError::io); // no directory
    EXPECT_EQ(kindOf([&] { store.create(QStringLiteral("short")); }), VaultError::weakPassword);

    // An old throttle state is cleared by creating a vault.
    QDir().mkpath(dir());
    put(dir() + QStringLiteral("/.auth-attempts"), R"({"failures":3,"retryAfter":0})");
    const QUuid first = store.create(kPassword);
    EXPECT_TRUE(store.exists());
    EXPECT_FALSE(QFile::exists(dir() + QStringLiteral("/.auth-attempts")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second store cannot open the held directory.
    VaultStore other(dir());
    EXPECT_EQ(kindOf([&] { other.exists(); }), VaultError::io);

    const QByteArray empty;
    const QByteArray exact = pattern(VaultStore::fileChunkBytes, 1);
    const QByteArray longer = pattern(VaultStore::fileChunkBytes * 2 + 5, 2);
    const VaultRecord image = store.add(kPng, QStringLiteral("  shot\t"), 8000, 5000, first);
    EXPECT_EQ(image.name, QStringLiteral("shot"));
    QList<std::pair<qint64, qint64>> reports;
    const VaultRecord none = store.addFile(VaultFileSource(writeSource(tmp.filePath("e"), empty)), QStringLiteral("e"),
                                           QStringLiteral(".TXT"), first, {}, {}, [&](qint64 done, qint64 total) {
                                               reports.append({done, total});
                                           });
    EXPECT_EQ(reports, (QList<std::pair<qint64, qint64>>{{0, 0}}));
    EXPECT_EQ(none.file->fileExtension, QStringLiteral("txt"));
    EXPECT_EQ(QFile(itemPath(dir(), none.id)).size(), 28);
    const VaultRecord one = store.addFile(VaultFileSource(writeSource(tmp.filePath("o"), exact)), QStringLiteral("o"),
                                          QStringLiteral("tar.gz"), first);
    EXPECT_EQ(one.file->fileExtension, QStringLiteral("targz"));
    reports.clear();
    const VaultRecord two = store.addFile(VaultFileSource(writeSource(tmp.filePath("t"), longer)), QStringLiteral("t"),
                                          QString(), first, {}, {}, [&](qint64 done, qint64 total) {
                                              reports.append({done, total});
                                          });
    EXPECT_EQ(reports.size(), 3);
    EXPECT_EQ(reports.last(), (std::pair<qint64, qint64>{longer.size(), longer.size()}));
    EXPECT_EQ(QFile(itemPath(dir(), two.id)).size(), longer.size() + 3 * 28);

    store.lock();
    EXPECT_EQ(kindOf([&] { store.list(first); }), VaultError::locked);
    EXPECT_EQ(kindOf([&] { store.unlock(QStringLiteral("Wrong-Horse-7")); }), VaultError::wrongPasswordOrDamaged);
    const QUuid second = store.unlock(kPassword);
    EXPECT_EQ(kindOf([&] { store.list(first); }), VaultError::locked);
    const QList<VaultRecord> records = store.list(second);
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0], image);
    EXPECT_EQ(records[3], two);
    EXPECT_EQ(store.image(image.id, second), kPng);
    EXPECT_EQ(readAll(store, none, second), empty);
    EXPECT_EQ(readAll(store, one, second), exact);
    EXPECT_EQ(readAll(store, two, second), longer);
    EXPECT_EQ(store.fileBytes(two.id, VaultStore::fileChunkBytes - 1, 2, second),
              longer.mid(VaultStore::fileChunkBytes - 1, 2));
    EXPECT_EQ(store.fileBytes(one.id, VaultStore::fileChunkBytes, 0, second), QByteArray());

    // Bad requests.
    struct Case {
        const char *what;
        std::function<void()> call;
        int kind;
    };
    const QUuid nobody = QUuid::createUuid();
    const Case cases[] = {
        {"range over 1 MiB", [&] { store.fileBytes(two.id, 0, VaultStore::fileChunkBytes + 1, second); },
         VaultError::invalid},
        {"range past the end", [&] { store.fileBytes(two.id, longer.size(), 1, second); }, VaultError::invalid},
        {"negative offset", [&] { store.fileBytes(two.id, -1, 1, second); }, VaultError::invalid},
        {"image read as a file", [&] { store.fileBytes(image.id, 0, 1, second); }, VaultError::invalid},
        {"file read as an image", [&] { store.image(two.id, second); }, VaultError::invalid},
        {"unknown record range", [&] { store.fileBytes(nobody, 0, 1, second); }, VaultError::invalid},
        {"unknown image", [&] { store.image(nobody, second); }, VaultError::missing},
        {"JPEG bytes", [&] { store.add("\xff\xd8\xff\xe0", "j", 1, 1, second); }, VaultError::limit},
        {"too many pixels", [&] { store.add(kPng, "p", 8001, 5000, second); }, VaultError::limit},
        {"unknown folder", [&] { store.add(kPng, "p", 1, 1, second, {}, nobody); }, VaultError::missing},
        {"a create over a vault", [&] { store.create(QStringLiteral("An0ther-Passw0rd!")); }, VaultError::exists},
    };
    for (const Case &c : cases) EXPECT_EQ(kindOf(c.call), c.kind) << c.what;
    // A failed create locks the store, as every create does first.
    EXPECT_FALSE(store.isUnlocked());
}

TEST_F(VaultStoreTest, RepeatedSourcesAndTamperedItems) {
    VaultStore store(dir());
    const QUuid s = store.create(kPassword);
    const QUuid source = QUuid::createUuid(), fileSource = QUuid::createUuid();
    const VaultRecord a = store.add(kPng, "a", 2, 2, s, source);
    EXPECT_EQ(store.add(kPng, "again", 2, 2, s, source), a);
    EXPECT_EQ(kindOf([&] { store.add(kPng + "x", "b", 2, 2, s, source); }), VaultError::invalid);
    EXPECT_EQ(kindOf([&] { store.add(kPng, "b", 2, 3, s, source); }), VaultError::invalid);

    const QByteArray body = pattern(3 * VaultStore::fileChunkBytes, 3);
    const QString path = writeSource(tmp.filePath("f"), body);
    const VaultRecord f = store.addFile(VaultFileSource(path), "f", "bin", s, fileSource);
    EXPECT_EQ(store.addFile(VaultFileSource(path), "other", "x", s, fileSource), f);
    const QString changed = writeSource(tmp.filePath("g"), pattern(3 * VaultStore::fileChunkBytes, 4));
    EXPECT_EQ(kindOf([&] { store.addFile(VaultFileSource(changed), "g", "", s, fileSource); }), VaultError::invalid);
    const VaultRecord g = store.addFile(VaultFileSource(changed), "g", "", s);
    EXPECT_EQ(store.list(s).size(), 3);

    const QString fItem = itemPath(dir(), f.id), gItem = itemPath(dir(), g.id);
    const QByteArray fSealed = contents(fItem), gSealed = contents(gItem);
    const qint64 sealedChunk = VaultStore::fileChunkBytes + 28;
    QByteArray flipped = fSealed;
    flipped[sealedChunk + 40] = char(flipped[sealedChunk + 40] ^ 1);
    const QByteArray swapped =
        fSealed.mid(sealedChunk, sealedChunk) + fSealed.left(sealedChunk) + fSealed.mid(2 * sealedChunk);
    struct Case {
        const char *what;
        QByteArray bytes;
        qint64 goodOffset; // a chunk that still reads, or -1
    };
    const Case cases[] = {
        {"a flipped bit in chunk 1", flipped, 0}, {"chunks 0 and 1 exchanged", swapped, 2 * VaultStore::fileChunkBytes},
        {"a byte appended", fSealed + "x", -1},   {"the last byte cut", fSealed.chopped(1), -1},
        {"another record's item", gSealed, -1},
    };
    for (const Case &c : cases) {
        put(fItem, c.bytes);
        EXPECT_EQ(kindOf([&] { store.fileBytes(f.id, VaultStore::fileChunkBytes, 10, s); }), VaultError::invalid)
            << c.what;
        if (c.goodOffset >= 0) {
            EXPECT_EQ(store.fileBytes(f.id, c.goodOffset, 10, s), body.mid(c.goodOffset, 10)) << c.what;
        }
    }
    put(fItem, fSealed);
    EXPECT_EQ(store.fileBytes(f.id, VaultStore::fileChunkBytes, 10, s), body.mid(VaultStore::fileChunkBytes, 10));
    // An image's item under another image's name.
    const VaultRecord b = store.add(kPng, "b", 2, 2, s);
    QFile::remove(itemPath(dir(), b.id));
    QFile::copy(itemPath(dir(), a.id), itemPath(dir(), b.id));
    EXPECT_EQ(kindOf([&] { store.image(b.id, s); }), VaultError::invalid);

    // A tampered header is refused without counting an attempt; a swapped
    // vault id or salt reads as a wrong password.
    store.lock();
    const QString state = dir() + QStringLiteral("/vault.state");
    const QByteArray header = contents(state);
    put(state, QByteArray(header).replace("\"memory\":65536", "\"memory\":65535"));
    EXPECT_EQ(kindOf([&] { store.unlock(kPassword); }), VaultError::invalid);
    EXPECT_FALSE(QFile::exists(dir() + QStringLiteral("/.auth-attempts")));
    const QByteArray id = header.mid(header.indexOf("\"id\":\"") + 6, 36);
    put(state, QByteArray(header).replace(id, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1()));
    EXPECT_EQ(kindOf([&] { store.unlock(kPassword); }), VaultError::wrongPasswordOrDamaged);
    EXPECT_TRUE(QFile::exists(dir() + QStringLiteral("/.auth-attempts")));
    put(state, header);
    const QUuid again = store.unlock(kPassword);
    EXPECT_EQ(store.list(again).size(), 4);
}

TEST_F(VaultStoreTest, FoldersAndRecordOperations) {
    VaultStore store(dir());
    const QUuid s = store.create(kPassword);
    const VaultFolder top = store.createFolder(QStringLiteral("  Trips  "), std::nullopt, s);
    EXPECT_EQ(top.name, QStringLiteral("Trips"));
    QList<VaultFolder> chain{top};
    for (int depth = 2; depth <= 6; ++depth)
        chain.append(store.createFolder(QStringLiteral("L%1").arg(depth), chain.last().id, s));
    const VaultRecord item = store.add(kPng, "i", 1, 1, s, {}, chain[1].id);
    const VaultFolder other = store.createFolder(QStringLiteral("B"), std::nullopt, s);
    const QUuid nobody = QUuid::createUuid();
    struct Case {
        const char *what;
        std::function<void()> call;
        int kind;
    };
    const Case cases[] = {
        {"seventh level", [&] { store.createFolder("deep", chain[5].id, s); },
         100 + VaultFolderError::invalidHierarchy},
        {"unknown parent", [&] { store.createFolder("x", nobody, s); }, 100 + VaultFolderError::invalidHierarchy},
        {"same name other case", [&] { store.createFolder("TRIPS", std::nullopt, s); },
         100 + VaultFolderError::duplicateName},
        {"bad name", [&] { store.createFolder("a/b", std::nullopt, s); }, 100 + VaultFolderError::invalidName},
        {"child of its own child", [&] { store.updateFolder(top.id, "Trips", chain[1].id, s); },
         100 + VaultFolderError::invalidHierarchy},
        {"subtree too deep", [&] { store.updateFolder(top.id, "Trips", other.id, s); },
         100 + VaultFolderError::invalidHierarchy},
        {"update of no folder", [&] { store.updateFolder(nobody, "\n", std::nullopt, s); }, VaultError::missing},
        {"delete with an item", [&] { store.deleteFolder(chain[1].id, s); }, 100 + VaultFolderError::notEmpty},
        {"delete with a subfolder", [&] { store.deleteFolder(chain[4].id, s); }, 100 + VaultFolderError::notEmpty},
        {"move of no record", [&] { store.moveImage(nobody, std::nullopt, s); }, VaultError::missing},
        {"move into no folder", [&] { store.moveImage(item.id, nobody, s); }, VaultError::missing},
        {"rename of no record", [&] { store.rename(nobody, "x", s); }, VaultError::missing},
    };
    const QList<VaultFolder> before = store.listFolders(s);
    for (const Case &c : cases) EXPECT_EQ(kindOf(c.call), c.kind) << c.what;
    EXPECT_EQ(store.listFolders(s), before);

    store.createFolder("Trips", chain[1].id, s); // same name, other parent
    store.updateFolder(top.id, QStringLiteral("TRIPS"), std::nullopt, s);
    store.moveImage(item.id, std::nullopt, s);
    store.rename(item.id, QString(200, u'n'), s);
    EXPECT_EQ(store.list(s)[0].name.size(), 120);
    store.rename(item.id, QStringLiteral(" \u200b "), s);
    EXPECT_FALSE(store.list(s)[0].name.trimmed().isEmpty());
    store.deleteFolder(chain[5].id, s);

    // 256 folders at most; the count is checked before the name.
    for (int i = store.listFolders(s).size(); i < 256; ++i) store.createFolder(QString::number(i), std::nullopt, s);
    EXPECT_EQ(kindOf([&] { store.createFolder("/", std::nullopt, s); }), VaultError::limit);

    // Deleting: the record goes first, an already missing item is fine.
    QFile::remove(itemPath(dir(), item.id));
    store.remove(item.id, s);
    EXPECT_TRUE(store.list(s).isEmpty());
    store.lock();
    EXPECT_EQ(kindOf([&] { store.rename(item.id, "x", s); }), VaultError::locked);
    const QUuid t = store.unlock(kPassword);
    EXPECT_EQ(store.listFolders(t).size(), 256);
}

TEST_F(VaultStoreTest, ItemsNoRecordNamesAreQuarantinedNotDeleted) {
    VaultStore store(dir());
    const QUuid s = store.create(kPassword);
    const VaultRecord kept = store.add(kPng, "k", 1, 1, s);
    const QByteArray older = contents(dir() + QStringLiteral("/vault.state"));
    QList<VaultRecord> added;
    for (int i = 0; i < 4; ++i)
        added.append(store.addFile(VaultFileSource(writeSource(tmp.filePath("src"), pattern(70000 + i, i))),
                                   QString::number(i), "bin", s));
    const QByteArray newer = contents(dir() + QStringLiteral("/vault.state"));
    store.lock();

    // An older state put back (a file restore, a sync conflict): the items
    // added since are set aside, never deleted; temporaries go, foreign files stay.
    put(dir() + QStringLiteral("/vault.state"), older);
    const QString temporary = dir() + QStringLiteral("/.write-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString foreign = dir() + QStringLiteral("/notes.txt");
    for (const QString &p : {temporary, foreign}) put(p, "x");
    QUuid t = store.unlock(kPassword);
    EXPECT_EQ(store.list(t).size(), 1);
    EXPECT_EQ(store.image(kept.id, t), kPng);
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_TRUE(QFile::exists(foreign));
    const auto aside = store.quarantined(t);
    ASSERT_EQ(aside.size(), 4);
    for (const VaultRecord &r : added) {
        EXPECT_FALSE(QFile::exists(itemPath(dir(), r.id)));
        const QString name = QFileInfo(itemPath(dir(), r.id)).fileName();
        EXPECT_TRUE(std::any_of(aside.cbegin(), aside.cend(), [&](const auto &e) {
            return e.name == name && e.byteCount == QFileInfo(itemPath(dir() + "/.quarantine", r.id)).size();
        }));
    }
    EXPECT_EQ(QFileInfo(dir() + QStringLiteral("/.quarantine")).permissions() & 0x0077, 0);
    store.lock();

    // The newer state back again: every item returns from the quarantine intact.
    put(dir() + QStringLiteral("/vault.state"), newer);
    t = store.unlock(kPassword);
    ASSERT_EQ(store.list(t).size(), 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(readAll(store, added[i], t), pattern(70000 + i, i));
    EXPECT_TRUE(store.quarantined(t).isEmpty());
    store.lock();

    // Deleting the set-aside items is the user's choice.
    put(dir() + QStringLiteral("/vault.state"), older);
    t = store.unlock(kPassword);
    EXPECT_EQ(store.quarantined(t).size(), 4);
    store.clearQuarantine(t);
    EXPECT_TRUE(store.quarantined(t).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir() + QStringLiteral("/.quarantine")));
    EXPECT_EQ(store.image(kept.id, t), kPng);
    store.lock();
    EXPECT_EQ(kindOf([&] { store.quarantined(t); }), VaultError::locked);
}

TEST_F(VaultStoreTest, ExportCopiesAndMovesOutOfTheVault) {
    VaultStore store(dir());
    const QUuid s = store.create(kPassword);
    const QByteArray body = pattern(VaultStore::fileChunkBytes + 9, 5);
    const VaultRecord f = store.addFile(VaultFileSource(writeSource(tmp.filePath("src"), body)), "f", "bin", s);
    const VaultRecord img = store.add(kPng, "i", 1, 1, s);
    QDir().mkpath(tmp.filePath("out"));
    QDir().mkpath(dir() + QStringLiteral("/inner"));
    QDir().mkpath(dir() + QStringLiteral("-sibling"));
    QFile::link(dir(), tmp.filePath("link"));
    struct Case {
        const char *what;
        QString destination;
        int kind;
    };
    const Case cases[] = {
        {"into the vault", dir() + QStringLiteral("/x"), VaultError::invalid},
        {"below the vault", dir() + QStringLiteral("/inner/x"), VaultError::invalid},
        {"through a link to the vault", tmp.filePath("link/x"), VaultError::invalid},
        {"a folder that is not there", tmp.filePath("none/x"), VaultError::io},
        {"a sibling with the vault's name as prefix", dir() + QStringLiteral("-sibling/x"), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kindOf([&] { store.exportFile(f.id, c.destination, false, s); }), c.kind) << c.what;
    const QString out = tmp.filePath("out/f.bin");
    put(out, "old content");
    QList<std::pair<qint64, qint64>> reports;
    store.exportFile(f.id, out, false, s, [&](qint64 d, qint64 t) { reports.append({d, t}); });
    EXPECT_EQ(contents(out), body);
    EXPECT_EQ(reports.size(), 2);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store.list(s).size(), 2);
    store.exportFile(img.id, tmp.filePath("out/i.png"), true, s);
    EXPECT_EQ(contents(tmp.filePath("out/i.png")), kPng);
    EXPECT_EQ(store.list(s).size(), 1);
    EXPECT_FALSE(QFile::exists(itemPath(dir(), img.id)));
    EXPECT_EQ(QDir(tmp.filePath("out")).entryList(QDir::Hidden | QDir::Files).size(), 2);
}

TEST_F(VaultStoreTest, BackupRestoreAndPasswordChange) {
    VaultStore store(dir());
    const QUuid s = store.create(kPassword);
    const VaultRecord img = store.add(kPng, "i", 1, 1, s);
    const QByteArray body = pattern(VaultStore::fileChunkBytes * 2, 6);
    const VaultRecord f = store.addFile(VaultFileSource(writeSource(tmp.filePath("src"), body)), "f", "bin", s);
    const QString backup = tmp.filePath("backups/one");
    store.backup(backup, s);
    EXPECT_EQ(kindOf([&] { store.backup(backup, s); }), VaultError::exists);
    EXPECT_EQ(QDir(backup).entryList(QDir::Files | QDir::Hidden).size(), 3);

    const QString newPassword = QStringLiteral("Brand-New-Secret9");
    EXPECT_EQ(kindOf([&] { store.changePassword(kPassword, "weak", s); }), VaultError::weakPassword);
    EXPECT_EQ(kindOf([&] { store.changePassword("Wrong-Horse-7", newPassword, s); }),
              VaultError::wrongPasswordOrDamaged);
    EXPECT_TRUE(store.isUnlocked());
    store.changePassword(kPassword, newPassword, s);
    store.add(kPng, "after", 1, 1, s);
    store.lock();
    EXPECT_EQ(kindOf([&] { store.unlock(kPassword); }), VaultError::wrongPasswordOrDamaged);
    const QUuid t = store.unlock(newPassword);
    EXPECT_EQ(store.list(t).size(), 3);

    // Overlapping sources are refused and leave the store locked.
    for (const QString &bad : {dir(), dir() + QStringLiteral("/x"), tmp.path()})
        EXPECT_EQ(kindOf([&] { store.restore(bad, kPassword); }), VaultError::invalid) << bad.toStdString();
    EXPECT_FALSE(store.isUnlocked());

    // The backup keeps its own password; the present vault is preserved.
    EXPECT_EQ(kindOf([&] { store.restore(backup, newPassword); }), VaultError::wrongPasswordOrDamaged);
    EXPECT_FALSE(store.preservedRestoreDirectory());
    const QUuid r = store.restore(backup, kPassword);
    EXPECT_EQ(store.list(r).size(), 2);
    EXPECT_EQ(store.image(img.id, r), kPng);
    EXPECT_EQ(readAll(store, f, r), body);
    ASSERT_TRUE(store.preservedRestoreDirectory());
    const QString preserved = *store.preservedRestoreDirectory();
    EXPECT_TRUE(preserved.startsWith(dir() + QStringLiteral("-preserved-")));
    EXPECT_TRUE(QFile::exists(preserved + QStringLiteral("/vault.state")));
    // The restore throttle counted the wrong password and was cleared.
    EXPECT_FALSE(QFile::exists(store.restoreThrottleDirectory() + QStringLiteral("/.auth-attempts")));

    // A tampered item in a backup: refused, no staging left, vault untouched.
    store.lock();
    QByteArray tampered = contents(itemPath(backup, f.id));
    ASSERT_FALSE(tampered.isEmpty());
    tampered.back() = char(tampered.back() ^ 0x01); // a fixed byte may already be the tag's last
    put(itemPath(backup, f.id), tampered);
    EXPECT_EQ(kindOf([&] { store.restore(backup, kPassword); }), VaultError::invalid);
    const QStringList siblings = QDir(tmp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(siblings.filter(QStringLiteral("-preserved-")).size(), 1);
    EXPECT_FALSE(store.isUnlocked());
    const QUuid u = store.unlock(kPassword);
    EXPECT_EQ(store.list(u).size(), 2);
}

TEST_F(VaultStoreTest, WrongPasswordsAreThrottled) {
    VaultStore store(dir());
    store.create(kPassword);
    store.lock();
    QDateTime now = QDateTime::currentDateTimeUtc();
    store.setClock([&] { return now; });
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(kindOf([&] { store.unlock(QString()); }), VaultError::wrongPasswordOrDamaged) << i;
    EXPECT_EQ(kindOf([&] { store.unlock(QString(1025, u'a')); }), 200);
    const auto wait = store.authenticationRetryAfter();
    ASSERT_TRUE(wait);
    EXPECT_EQ(now.secsTo(*wait), 60);
    EXPECT_EQ(kindOf([&] { store.unlock(kPassword); }), 200); // refused before deriving
    now = now.addSecs(61);
    EXPECT_FALSE(store.authenticationRetryAfter());
    store.unlock(kPassword);
    EXPECT_FALSE(QFile::exists(dir() + QStringLiteral("/.auth-attempts")));
}

TEST(VaultPasswordPolicy, Criteria) {
    using A = VaultPasswordPolicy::Assessment;
    auto bits = [](const A &a) {
        return QString::fromLatin1("%1%2%3%4%5%6%7")
            .arg(a.length)
            .arg(a.uppercase)
            .arg(a.lowercase)
            .arg(a.digit)
            .arg(a.symbol)
            .arg(a.variety)
            .arg(a.permitted);
    };
    struct Case {
        QString password;
        const char *expected; // length upper lower digit symbol variety permitted
    };
    const Case cases[] = {
        {QString(), "0000001"},
        {QStringLiteral("Abcdef1!x"), "0111111"},
        {QStringLiteral("Abcdef1!xy"), "1111111"},
        {QStringLiteral("ÄÖÜäöüßéèê"), "1000011"},
        {QStringLiteral("Abc!\uFF11\uFF12\uFF13xyzw"), "1110111"},
        {QStringLiteral("Abcd ef1!xy"), "1111110"},
        {QStringLiteral("Abcd\u200Bef1!xy"), "1111110"},
        {QStringLiteral("Ab1!Ab1!Ab1!"), "1111101"},
        {QStringLiteral("Ab1!Ab1!Ab"), "1111101"},
        {QStringLiteral("Aab1!cAab1!c"), "1111111"},
        {QStringLiteral("Aa1!bAa1!bAa1!b"), "1111101"},
        {QStringLiteral("P-a-s-s-w-o-r-d-1-2-3!"), "1111101"},
        {QStringLiteral("PASSWORD123!"), "1101101"},
        {QString(1024, u'a'), "1010001"},
        {QString(1025, u'a'), "0000000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bits(VaultPasswordPolicy::assess(c.password)), QLatin1String(c.expected)) << c.password.toStdString();
    EXPECT_TRUE(VaultPasswordPolicy::assess(kPassword).accepted());
}

TEST_F(VaultStoreTest, SeveralGigabytesStreamInConstantMemory) {
    const qint64 size = 3LL * 1024 * 1024 * 1024 + 123;
    const QString path = tmp.filePath("large.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size)); // sparse: zeros without disk blocks
        f.seek(size - 4);
        f.write("tail");
    }
    VaultStore store(dir());
    const QUuid s = store.create(kPassword);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    qint64 reports = 0;
    const VaultRecord r =
        store.addFile(VaultFileSource(path), "large", "bin", s, {}, {}, [&](qint64, qint64) { ++reports; });
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak memory grew";
    EXPECT_EQ(reports, (size + VaultStore::fileChunkBytes - 1) / VaultStore::fileChunkBytes);
    EXPECT_EQ(QFileInfo(itemPath(dir(), r.id)).size(), size + 28 * reports);
    EXPECT_EQ(store.fileBytes(r.id, size - 4, 4, s), QByteArray("tail"));
    EXPECT_EQ(store.fileBytes(r.id, 2LL * 1024 * 1024 * 1024, 3, s), QByteArray(3, '\0'));
    store.remove(r.id, s);
}

// A vault kept where earlier versions put it moves once to the default place.
TEST(VaultStoreLocation, AnEarlierVaultMovesToTheDefaultDirectoryOnce) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(VaultStore::defaultDirectory(), data + QStringLiteral("/Corvane/PrivateVault"));
    const QString earlier = data + QStringLiteral("/Tessaron/PrivateVault");
    QDir(VaultStore::defaultDirectory()).removeRecursively();
    EXPECT_FALSE(VaultStore::adoptEarlierDefaultDirectory()); // nothing to move
    VaultRecord kept;
    {
        VaultStore store(earlier);
        const QUuid s = store.create(kPassword);
        kept = store.add(kPng, "k", 1, 1, s);
    }
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Tessaron/.PrivateVault-restore-auth")));
    EXPECT_TRUE(VaultStore::adoptEarlierDefaultDirectory());
    EXPECT_FALSE(QFileInfo::exists(earlier));
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Corvane/.PrivateVault-restore-auth")));
    VaultStore moved(VaultStore::defaultDirectory());
    const QUuid s = moved.unlock(kPassword);
    EXPECT_EQ(moved.image(kept.id, s), kPng);
    moved.lock();
    // A vault at both places: the default one is kept, the other left alone.
    ASSERT_TRUE(QDir().mkpath(earlier));
    EXPECT_FALSE(VaultStore::adoptEarlierDefaultDirectory());
    EXPECT_TRUE(QFileInfo::exists(earlier));
    EXPECT_TRUE(QFileInfo::exists(VaultStore::defaultDirectory() + QStringLiteral("/vault.state")));
    QDir(data + QStringLiteral("/Tessaron")).removeRecursively();
    QDir(data + QStringLiteral("/Corvane")).removeRecursively();
}

// An item deleted or replaced behind an open vault says that it is gone or
// damaged, never that the disk failed, on every road that reads it.
TEST_F(VaultStoreTest, ItemsChangedBehindTheOpenVaultSayWhatHappened) {
    VaultStore store(dir());
    const QUuid s = store.create(kPassword);
    const QByteArray body = pattern(VaultStore::fileChunkBytes + 5, 2);
    auto addImage = [&] { return store.add(kPng, "i", 1, 1, s); };
    auto addFile = [&] {
        return store.addFile(VaultFileSource(writeSource(tmp.filePath("src"), body)), "f", "bin", s);
    };
    const VaultRecord other = addFile();
    QDir().mkpath(tmp.filePath("out"));
    struct Change {
        const char *what;
        std::function<void(const QString &item)> apply;
        VaultError::Kind kind;
    } changes[] = {
        {"deleted", [](const QString &item) { QFile::remove(item); }, VaultError::missing},
        {"replaced by a symbolic link",
         [&](const QString &item) {
             QFile::remove(item);
             QFile::link(itemPath(dir(), other.id), item);
         },
         VaultError::invalid},
        {"replaced by another item",
         [&](const QString &item) {
             QFile::remove(item);
             QFile::copy(itemPath(dir(), other.id), item);
         },
         VaultError::invalid},
        {"replaced by a folder",
         [](const QString &item) {
             QFile::remove(item);
             QDir().mkdir(item);
         },
         VaultError::invalid},
    };
    struct Road {
        const char *what;
        std::function<VaultRecord()> add;
        std::function<void(const VaultRecord &)> read;
    } roads[] = {
        {"image", addImage, [&](const VaultRecord &r) { store.image(r.id, s); }},
        {"image export", addImage,
         [&](const VaultRecord &r) { store.exportFile(r.id, tmp.filePath("out/x"), false, s); }},
        {"image added again from its source",
         [&] { return store.add(kPng, "i", 1, 1, s, QUuid(QStringLiteral("{5d8a1a2e-0000-4000-8000-000000000001}"))); },
         [&](const VaultRecord &r) { store.add(kPng, "i", 1, 1, s, r.sourceID); }},
        {"file bytes", addFile, [&](const VaultRecord &r) { store.fileBytes(r.id, 0, 10, s); }},
        {"file export", addFile,
         [&](const VaultRecord &r) { store.exportFile(r.id, tmp.filePath("out/y"), false, s); }},
        {"file move out", addFile,
         [&](const VaultRecord &r) { store.exportFile(r.id, tmp.filePath("out/z"), true, s); }},
    };
    for (const Road &road : roads) {
        for (const Change &change : changes) {
            SCOPED_TRACE(std::string(road.what) + ", " + change.what);
            const VaultRecord r = road.add();
            const QString item = itemPath(dir(), r.id);
            change.apply(item);
            try {
                road.read(r);
                ADD_FAILURE() << "read without error";
            } catch (const VaultError &e) {
                EXPECT_EQ(e.kind(), change.kind);
                EXPECT_NE(e.errorDescription(), VaultError(VaultError::io).errorDescription());
            }
            // The ghost record can still be deleted, whatever stands in its place.
            QDir(item).removeRecursively();
            QFile::remove(item);
            store.remove(r.id, s);
        }
    }
    EXPECT_EQ(store.list(s).size(), 1);
    EXPECT_EQ(readAll(store, other, s), body);
    EXPECT_EQ(VaultError(VaultError::missing).errorDescription(),
              tessaron::L10n::vault(tessaron::VaultUIKey::error_missing));
}

// A backup that lacks one of its items is a damaged backup.
TEST_F(VaultStoreTest, RestoreOfABackupWithoutAnItemIsRefusedAsDamaged) {
    VaultStore store(dir());
    const QUuid s = store.create(kPassword);
    const VaultRecord img = store.add(kPng, "i", 1, 1, s);
    const QString backup = tmp.filePath("backup");
    store.backup(backup, s);
    store.lock();
    QFile::remove(itemPath(backup, img.id));
    VaultStore other(tmp.filePath("Restored"));
    EXPECT_EQ(kindOf([&] { other.restore(backup, kPassword); }), VaultError::invalid);
    EXPECT_FALSE(other.isUnlocked());
}

// With "vault.state" gone, Create in a folder that still holds sealed items
// is refused with a sentence naming the folder, and nothing there changes;
// what holds no item of an earlier vault does not stand in its way.
TEST_F(VaultStoreTest, CreateRefusesAFolderHoldingAnEarlierVaultsItems) {
    QStringList items;
    {
        VaultStore store(dir());
        const QUuid s = store.create(kPassword);
        items.append(QFileInfo(itemPath(dir(), store.add(kPng, "i", 1, 1, s).id)).fileName());
        items.append(QFileInfo(itemPath(dir(), store.add(kPng, "j", 1, 1, s).id)).fileName());
    }
    const QString state = dir() + QStringLiteral("/vault.state");
    const QString aside = dir() + QStringLiteral("/.quarantine");
    auto listing = [&] {
        QStringList all;
        for (const QString &d : {dir(), aside})
            for (const QString &name : QDir(d).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                all.append(d + u'/' + name + u':' + QString::fromLatin1(contents(d + u'/' + name).toHex()));
        all.sort();
        return all;
    };
    struct Case {
        const char *what;
        std::function<void()> arrange;
        bool refused;
    } cases[] = {
        {"items in the folder", [] {}, true},
        {"one item in the folder, one set aside",
         [&] {
             QDir().mkpath(aside);
             QFile::rename(dir() + u'/' + items[1], aside + u'/' + items[1]);
         },
         true},
        {"items only set aside, one under a second name",
         [&] { QFile::rename(dir() + u'/' + items[0], aside + u'/' + items[0] + QStringLiteral(".0E5C")); }, true},
        {"nothing but a set-aside throttle state, a temporary and a foreign file",
         [&] {
             QDir(aside).removeRecursively();
             QDir().mkpath(aside);
             put(aside + QStringLiteral("/.auth-attempts"), "x");
             put(dir() + QStringLiteral("/.write-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                 "x");
             put(dir() + QStringLiteral("/notes.sealed.txt"), "x");
         },
         false},
    };
    QFile::remove(state);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const QStringList before = listing();
        VaultStore store(dir());
        try {
            store.create(kPassword);
            EXPECT_FALSE(c.refused);
        } catch (const VaultHeldItemsError &e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(e.directory(), dir());
            const QString sentence = e.errorDescription().value_or(QString());
            EXPECT_TRUE(sentence.contains(dir())) << sentence.toStdString();
            EXPECT_FALSE(sentence.contains(u'%'));
            EXPECT_FALSE(store.isUnlocked());
            EXPECT_EQ(listing(), before);
        }
    }
}
