#include "settings/storage/storage_backup.h"

#include "core/files.h"
#include "core/json_coding.h"
#include "tests/support/test_disks.h"
#include "tests/support/test_environment.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace SB = tessaron::StorageBackup;

namespace {

void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every regular file under a folder, relative path -> bytes.
QMap<QString, QByteArray> tree(const QString &folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), read(path));
    }
    return files;
}

QStringList entries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

int mode(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// A profile like the application's: data folder "Corvane" beside "Tovik",
// a screenshot library, notes with images and hidden editor files, the
// workspace store, chats, recordings, and a knowledge library elsewhere.
struct Profile {
    QTemporaryDir temp{tessaron::testing::testHome() + QStringLiteral("/backup-XXXXXX")};
    QString data() const { return temp.filePath(QStringLiteral("Corvane")); }
    QString external() const { return temp.filePath(QStringLiteral("Notes Vault")); }
    QString out() const { return temp.filePath(QStringLiteral("out")); }

    explicit Profile(bool large = false) {
        QImage image(64, 40, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
        put(data() + "/library/index.json",
            QStringLiteral(R"([{"id":"8A0C","image":"%1.png","text":"Invoice 42"}])").arg(sha).toUtf8());
        put(data() + "/library/images/" + sha + ".png", png);
        put(data() + "/library/empty.bin", QByteArray());
        // Several copy chunks, only where the chunking is what is tested.
        QByteArray bytes(large ? 3 * 1048576 + 17 : 4000, '\0');
        for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31) ^ (i >> 9));
        put(data() + "/library/images/large.raw", bytes);
        put(data() + QStringLiteral("/Knowledge/Tessaron/收件箱/2026-01-02 Capture/笔记.md"),
            QByteArray("# Capture\n\n![](image.png)\n"));
        put(data() + QStringLiteral("/Knowledge/Tessaron/收件箱/2026-01-02 Capture/image.png"), png);
        // An NFD name ("é" as e + combining accent) must come back as written.
        put(data() + QString::fromUtf8("/Knowledge/Caf\x65\xcc\x81.md"), "coffee");
        put(data() + "/Knowledge/.obsidian/app.json", "{}");
        put(data() + "/Knowledge/.DS_Store", "finder");
        put(data() + "/workspace/workspace.json", R"({"items":[]})");
        put(data() + "/chat/conversations/7F.json", R"({"messages":[{"role":"user","text":"hi"}]})");
        put(data() + "/chat/blobs/" + sha, png);
        put(temp.filePath("Tovik/Recordings/clip.mp4"), QByteArray(5000, 'v'));
        put(external() + "/Daily/2026-01-03.md", "today");
        QDir().mkpath(out());
    }

    std::vector<SB::Root> roots() const { return SB::roots(data(), external()); }
    QStringList made(const QString &prefix) const {
        return QDir(out()).entryList({prefix + "*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

SB::Failure::Case failureOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const SB::Failure &failure) {
        return failure.kind();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected error " << e.what();
        return SB::Failure::Case(-1);
    }
    ADD_FAILURE() << "no failure";
    return SB::Failure::Case(-1);
}

SB::BackupResult backupOf(const Profile &p) {
    return SB::backup(p.roots(), p.out(), {}, 1000, SB::defaultMaxManifestBytes);
}

void writeManifest(const QString &folder, const std::function<void(QJsonObject &)> &edit) {
    const QString path = folder + "/manifest.json";
    QJsonObject object = QJsonDocument::fromJson(read(path)).object();
    edit(object);
    QFile::remove(path);
    put(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Gives `path` in a backup a second name of `target` (a hard link) and lists
// it in the manifest with the target's size and digest, as a crafted backup
// would: only the link itself can tell it apart.
void hardLink(const QString &backup, const QString &path, const QString &target) {
    QFile::remove(backup + "/" + path);
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(backup + "/" + path).constData()), 0);
    const QByteArray bytes = read(target);
    writeManifest(backup, [&](QJsonObject &o) {
        QJsonArray files = o["files"].toArray();
        for (qsizetype i = 0; i < files.size(); ++i) {
            QJsonObject f = files[i].toObject();
            if (f["path"].toString() != path) continue;
            f["size"] = double(bytes.size());
            f["sha256"] = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            files[i] = f;
        }
        o["files"] = files;
    });
}

} // namespace

TEST(StorageBackup, RoundTripRestoresEveryByteIntoANewFolder) {
    Profile p(true);
    QMap<QString, QByteArray> before;
    for (const char *name : {"library", "Knowledge", "workspace", "chat"})
        for (auto [k, v] : tree(p.data() + "/" + QString::fromLatin1(name)).asKeyValueRange())
            before.insert(QString::fromLatin1(name) + "/" + k, v);
    before.insert("recordings/clip.mp4", read(p.temp.filePath("Tovik/Recordings/clip.mp4")));
    before.insert("external-knowledge/Daily/2026-01-03.md", "today");

    std::vector<SB::Phase> phases;
    std::vector<double> progress;
    SB::Handlers handlers{[&](SB::Phase ph) { phases.push_back(ph); }, [&](double v) { progress.push_back(v); }, {}};
    const SB::BackupResult result = SB::backup(p.roots(), p.out(), {}, 1000, SB::defaultMaxManifestBytes, handlers);
    EXPECT_TRUE(result.skipped.isEmpty());
    EXPECT_TRUE(QFileInfo(result.folder).fileName().startsWith("Tessaron-Backup-"));
    EXPECT_EQ(mode(result.folder), 0700);
    EXPECT_EQ(mode(result.folder + "/library/index.json"), 0600);
    EXPECT_EQ(mode(result.folder + "/library/images"), 0700);
    EXPECT_EQ((std::vector<SB::Phase>{SB::Phase::scanning, SB::Phase::copying, SB::Phase::verifying}), phases);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // The manifest is compact, escapes "/", lists files in path order with their digests.
    const QByteArray manifestBytes = read(result.folder + "/manifest.json");
    EXPECT_TRUE(manifestBytes.startsWith(R"({"version":1,"created":)"));
    EXPECT_TRUE(manifestBytes.contains(R"("path":"library\/index.json")"));
    EXPECT_FALSE(manifestBytes.contains("excludedRoots"));
    const SB::Manifest manifest = SB::readManifest(result.folder, 1000, SB::defaultMaxManifestBytes);
    ASSERT_EQ(manifest.files.size(), size_t(before.size()));
    for (const SB::File &f : manifest.files) {
        ASSERT_TRUE(before.contains(f.path)) << f.path.toStdString();
        EXPECT_EQ(f.size, before[f.path].size());
        EXPECT_EQ(f.sha256, QCryptographicHash::hash(before[f.path], QCryptographicHash::Sha256).toHex());
    }
    EXPECT_EQ(manifest.files.front().path, "Knowledge/.DS_Store"); // upper case sorts first
    EXPECT_EQ(tree(result.folder).size(), before.size() + 1);

    // Wipe the live data, then restore into a folder of the user's choice.
    ASSERT_TRUE(QDir(p.data()).removeRecursively());
    ASSERT_TRUE(QDir(p.external()).removeRecursively());
    const QString destination = p.temp.filePath("restore here");
    QDir().mkpath(destination);
    progress.clear();
    phases.clear();
    const QString restored = SB::restore(result.folder, destination, 1000, SB::defaultMaxManifestBytes, handlers);
    EXPECT_TRUE(QFileInfo(restored).fileName().startsWith("Tessaron-Restored-"));
    EXPECT_EQ(QFileInfo(restored).absolutePath(), QFileInfo(destination).absoluteFilePath());
    EXPECT_EQ(tree(restored), before);
    EXPECT_EQ(mode(restored + QStringLiteral("/Knowledge/Tessaron/收件箱")), 0700);
    EXPECT_EQ((std::vector<SB::Phase>{SB::Phase::scanning, SB::Phase::copying}), phases);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_FALSE(QFileInfo::exists(restored + "/manifest.json"));

    const auto rows = SB::categories(manifest);
    QStringList ids;
    for (const auto &r : rows) ids << r.id;
    EXPECT_EQ(ids, (QStringList{"Knowledge", "chat", "external-knowledge", "library", "recordings", "workspace"}));
    EXPECT_EQ(rows[0].files, 5);
}

TEST(StorageBackup, RootsPlaceTheKnowledgeLibrary) {
    Profile p;
    const auto outside = SB::roots(p.data(), p.external());
    ASSERT_EQ(outside.size(), 12u);
    EXPECT_EQ(outside.back().name, "external-knowledge");
    EXPECT_EQ(outside[9].url, p.temp.filePath("Tovik/Recordings"));
    const auto inside = SB::roots(p.data(), p.data() + "/Knowledge/Tessaron");
    ASSERT_EQ(inside.size(), 11u);
    EXPECT_TRUE(inside[1].selectedLibrary.has_value());
    // A sibling whose name only begins like a root is no match.
    EXPECT_EQ(SB::roots(p.data(), p.data() + "/Knowledge2").size(), 12u);
    EXPECT_EQ(SB::roots(p.data(), std::nullopt).size(), 11u);
}

TEST(StorageBackup, LinksAreSkippedInTheKnowledgeFolderAndRefusedElsewhere) {
    Profile p;
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(p.data() + "/Knowledge/passwd").constData()), 0);
    ASSERT_EQ(::symlink("../Daily", QFile::encodeName(p.external() + "/Linked").constData()), 0);
    const SB::BackupResult result = backupOf(p);
    EXPECT_EQ(result.skipped, (QStringList{"Knowledge/passwd", "external-knowledge/Linked"}));
    EXPECT_FALSE(QFileInfo::exists(result.folder + "/Knowledge/passwd"));
    EXPECT_TRUE(QFileInfo::exists(result.folder + "/Knowledge/.obsidian/app.json"));

    // A link inside our own data (even to a file of the same root) stops the backup.
    Profile q;
    ASSERT_EQ(::symlink("7F.json", QFile::encodeName(q.data() + "/chat/conversations/alias.json").constData()), 0);
    EXPECT_EQ(failureOf([&] { backupOf(q); }), SB::Failure::unsafe);
    EXPECT_TRUE(q.made("Tessaron-Backup-").isEmpty());
}

TEST(StorageBackup, BackupRefusals) {
    struct Case {
        const char *name;
        std::function<void(Profile &, std::vector<SB::Root> &, QString &, int &)> setup;
        SB::Failure::Case expected;
    };
    const std::vector<Case> cases = {
        {"destination inside a root",
         [](Profile &p, auto &, QString &dest, int &) { dest = p.data() + "/chat/conversations"; },
         SB::Failure::unsafe},
        {"destination inside the external library",
         [](Profile &p, auto &, QString &dest, int &) { dest = p.external() + "/Daily"; }, SB::Failure::unsafe},
        {"two roots with one name", [](Profile &, auto &roots, QString &, int &) { roots[3].name = "chat"; },
         SB::Failure::unsafe},
        {"a root name with a slash", [](Profile &, auto &roots, QString &, int &) { roots[3].name = "a/b"; },
         SB::Failure::unsafe},
        {"a pipe in a root",
         [](Profile &p, auto &, QString &, int &) {
             ::mkfifo(QFile::encodeName(p.data() + "/workspace/pipe").constData(), 0600);
         },
         SB::Failure::unsafe},
        {"more files than allowed", [](Profile &, auto &, QString &, int &max) { max = 5; }, SB::Failure::limit},
        {"the external library gone",
         [](Profile &p, auto &, QString &, int &) { QDir(p.external()).removeRecursively(); },
         SB::Failure::externalUnavailable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        auto roots = p.roots();
        QString destination = p.out();
        int maxFiles = 1000;
        c.setup(p, roots, destination, maxFiles);
        EXPECT_EQ(failureOf([&] { SB::backup(roots, destination, {}, maxFiles, SB::defaultMaxManifestBytes); }),
                  c.expected);
        EXPECT_TRUE(p.made("Tessaron-Backup-").isEmpty());
        EXPECT_TRUE(QDir(destination).entryList({"Tessaron-Backup-*"}, QDir::Dirs).isEmpty());
    }
    // The data folder itself is no root, so it may hold a backup.
    Profile p;
    EXPECT_NO_THROW(SB::backup(p.roots(), p.data(), {}, 1000, SB::defaultMaxManifestBytes));
}

TEST(StorageBackup, ChangesDuringTheBackupAndCancellationLeaveNothing) {
    struct Case {
        const char *name;
        std::function<void(Profile &)> duringCopy; // once, at the first progress report
        bool cancel;
    };
    const std::vector<Case> cases = {
        {"a file grows", [](Profile &p) { put(p.data() + "/workspace/workspace.json", "{\"items\":[1,2,3]}"); }, false},
        {"a file appears", [](Profile &p) { put(p.data() + "/cards/new.json", "{}"); }, false},
        {"a file disappears", [](Profile &p) { QFile::remove(p.data() + "/library/images/large.raw"); }, false},
        {"cancelled while copying", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        bool fired = false, cancelled = false;
        SB::Handlers handlers;
        handlers.progress = [&](double) {
            if (fired) return;
            fired = true;
            if (c.duringCopy) c.duringCopy(p);
            cancelled = c.cancel;
        };
        handlers.isCancelled = [&] { return cancelled; };
        try {
            SB::backup(p.roots(), p.out(), {}, 1000, SB::defaultMaxManifestBytes, handlers);
            ADD_FAILURE() << "backup succeeded";
        } catch (const SB::Cancelled &) {
            EXPECT_TRUE(c.cancel);
        } catch (const SB::Failure &f) {
            EXPECT_FALSE(c.cancel);
            EXPECT_EQ(f.kind(), SB::Failure::changed);
        } catch (const tessaron::core::FileError &e) {
            EXPECT_EQ(e.code(), ENOENT); // deleted before its own copy
        }
        EXPECT_TRUE(p.made("Tessaron-Backup-").isEmpty());
    }
    // A cancellation after the manifest was written still removes the folder.
    Profile p;
    bool late = false;
    SB::Handlers handlers;
    handlers.progress = [&](double v) { late = v >= 1.0; };
    handlers.isCancelled = [&] {
        const QStringList made = p.made("Tessaron-Backup-");
        return !made.isEmpty() && QFileInfo::exists(p.out() + "/" + made[0] + "/manifest.json");
    };
    EXPECT_THROW(SB::backup(p.roots(), p.out(), {}, 1000, SB::defaultMaxManifestBytes, handlers), SB::Cancelled);
    EXPECT_FALSE(late);
    EXPECT_TRUE(p.made("Tessaron-Backup-").isEmpty());
}

TEST(StorageBackup, EmptyDataBacksUpAndRestoresAsEmpty) {
    QTemporaryDir temp(tessaron::testing::testHome() + "/empty-XXXXXX");
    QDir().mkpath(temp.filePath("out"));
    const auto result = SB::backup(SB::roots(temp.filePath("Corvane"), std::nullopt), temp.filePath("out"),
                                   {"external-knowledge"}, 10, SB::defaultMaxManifestBytes);
    EXPECT_EQ(entries(result.folder), QStringList{"manifest.json"});
    const SB::Manifest manifest = SB::readManifest(result.folder, 10, SB::defaultMaxManifestBytes);
    EXPECT_TRUE(manifest.files.empty());
    EXPECT_EQ(manifest.excludedRoots, QStringList{"external-knowledge"});
    QDir().mkpath(temp.filePath("back"));
    const QString restored = SB::restore(result.folder, temp.filePath("back"), 10, SB::defaultMaxManifestBytes);
    EXPECT_TRUE(entries(restored).isEmpty());
}

TEST(StorageBackup, HostileOrDamagedBackupsAreRefusedWithoutALeftover) {
    struct Case {
        const char *name;
        std::function<void(const QString &backup, const QString &outside)> damage;
        int expected; // a Failure case, or -1 for success
    };
    auto editFirst = [](const std::function<void(QJsonObject &)> &edit) {
        return [edit](const QString &backup, const QString &) {
            writeManifest(backup, [&](QJsonObject &o) {
                QJsonArray files = o["files"].toArray();
                QJsonObject first = files[0].toObject();
                edit(first);
                files[0] = first;
                o["files"] = files;
            });
        };
    };
    const std::vector<Case> cases = {
        {"path climbing out", editFirst([](QJsonObject &f) { f["path"] = "../../escape.txt"; }), SB::Failure::invalid},
        {"absolute path", editFirst([](QJsonObject &f) { f["path"] = "/tmp/escape.txt"; }), SB::Failure::invalid},
        {"backslash path", editFirst([](QJsonObject &f) { f["path"] = "chat\\..\\x"; }), SB::Failure::invalid},
        {"path naming the manifest", editFirst([](QJsonObject &f) { f["path"] = "manifest.json"; }),
         SB::Failure::invalid},
        {"negative size", editFirst([](QJsonObject &f) { f["size"] = -1; }), SB::Failure::invalid},
        {"upper-case digest", editFirst([](QJsonObject &f) { f["sha256"] = f["sha256"].toString().toUpper(); }),
         SB::Failure::invalid},
        {"short digest", editFirst([](QJsonObject &f) { f["sha256"] = "abc"; }), SB::Failure::invalid},
        {"version 2",
         [](const QString &b, const QString &) { writeManifest(b, [](QJsonObject &o) { o["version"] = 2; }); },
         SB::Failure::invalid},
        {"duplicate path",
         [](const QString &b, const QString &) {
             writeManifest(b, [](QJsonObject &o) {
                 QJsonArray files = o["files"].toArray();
                 files.append(files[0]);
                 o["files"] = files;
             });
         },
         SB::Failure::invalid},
        {"a file replaced by a link",
         [](const QString &b, const QString &outside) {
             QFile::remove(b + "/workspace/workspace.json");
             EXPECT_EQ(
                 ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(b + "/workspace/workspace.json")),
                 0);
         },
         SB::Failure::unsafe},
        {"a folder replaced by a link",
         [](const QString &b, const QString &outside) {
             QDir(b + "/chat/blobs").removeRecursively();
             EXPECT_EQ(::symlink(QFile::encodeName(QFileInfo(outside).absolutePath()).constData(),
                                 QFile::encodeName(b + "/chat/blobs")),
                       0);
         },
         SB::Failure::unsafe},
        {"manifest as a link",
         [](const QString &b, const QString &) {
             QFile::rename(b + "/manifest.json", b + "/real.json");
             EXPECT_EQ(::symlink("real.json", QFile::encodeName(b + "/manifest.json")), 0);
         },
         SB::Failure::unsafe},
        {"a pipe",
         [](const QString &b, const QString &) { ::mkfifo(QFile::encodeName(b + "/chat/p").constData(), 0600); },
         SB::Failure::unsafe},
        {"a hard link to a file outside, listed with its digest",
         [](const QString &b, const QString &outside) { hardLink(b, "workspace/workspace.json", outside); },
         SB::Failure::unsafe},
        {"a hard link to another file of the backup",
         [](const QString &b, const QString &) { hardLink(b, "workspace/workspace.json", b + "/library/index.json"); },
         SB::Failure::unsafe},
        {"the manifest as a hard link",
         [](const QString &b, const QString &outside) {
             const QString elsewhere = outside + ".manifest";
             ASSERT_TRUE(QFile::copy(b + "/manifest.json", elsewhere));
             QFile::remove(b + "/manifest.json");
             ASSERT_EQ(
                 ::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(b + "/manifest.json").constData()),
                 0);
         },
         SB::Failure::unsafe},
        {"an extra file", [](const QString &b, const QString &) { put(b + "/library/extra.txt", "x"); },
         SB::Failure::invalid},
        {"a missing file", [](const QString &b, const QString &) { QFile::remove(b + "/library/index.json"); },
         SB::Failure::invalid},
        {"same size, other bytes",
         [](const QString &b, const QString &) {
             QByteArray bytes = read(b + "/workspace/workspace.json");
             bytes[0] = '[';
             QFile::remove(b + "/workspace/workspace.json");
             put(b + "/workspace/workspace.json", bytes);
         },
         SB::Failure::invalid},
        {"a file grown far past its entry",
         [](const QString &b, const QString &) {
             QFile f(b + "/chat/conversations/7F.json");
             f.open(QIODevice::Append);
             f.write(QByteArray(4 * 1048576, 'x'));
         },
         SB::Failure::invalid},
        {"a size the file does not have", editFirst([](QJsonObject &f) { f["size"] = 1e15; }), SB::Failure::invalid},
        {"manifest cut off",
         [](const QString &b, const QString &) {
             QFile::remove(b + "/manifest.json");
             put(b + "/manifest.json", "{\"version\":1,");
         },
         SB::Failure::invalid},
        {"manifest that is no JSON",
         [](const QString &b, const QString &) {
             QFile::remove(b + "/manifest.json");
             put(b + "/manifest.json", "PK\x03\x04 not a manifest");
         },
         SB::Failure::invalid},
        {"manifest that is a JSON array",
         [](const QString &b, const QString &) {
             QFile::remove(b + "/manifest.json");
             put(b + "/manifest.json", "[1,2,3]");
         },
         SB::Failure::invalid},
        {"files not a list",
         [](const QString &b, const QString &) { writeManifest(b, [](QJsonObject &o) { o["files"] = "all"; }); },
         SB::Failure::invalid},
        {"no creation date",
         [](const QString &b, const QString &) { writeManifest(b, [](QJsonObject &o) { o.remove("created"); }); },
         SB::Failure::invalid},
        {"a size given as text", editFirst([](QJsonObject &f) { f["size"] = "12"; }), SB::Failure::invalid},
        {"an entry that is a number",
         [](const QString &b, const QString &) {
             writeManifest(b, [](QJsonObject &o) {
                 QJsonArray files = o["files"].toArray();
                 files[0] = 7;
                 o["files"] = files;
             });
         },
         SB::Failure::invalid},
        {"no manifest at all", [](const QString &b, const QString &) { QFile::remove(b + "/manifest.json"); },
         SB::Failure::invalid},
        // The manifest names the file in one Unicode form, the disk holds it
        // in the other (a copy through another system): still the same file.
        {"a file renamed on disk to NFC",
         [](const QString &b, const QString &) {
             ASSERT_TRUE(QFile::rename(b + QString::fromUtf8("/Knowledge/Caf\x65\xcc\x81.md"),
                                       b + QString::fromUtf8("/Knowledge/Caf\xc3\xa9.md")));
         },
         -1},
        {"the manifest's name changed to NFC",
         [](const QString &b, const QString &) {
             writeManifest(b, [](QJsonObject &o) {
                 QJsonArray files = o["files"].toArray();
                 for (qsizetype i = 0; i < files.size(); ++i) {
                     QJsonObject f = files[i].toObject();
                     f["path"] = f["path"].toString().normalized(QString::NormalizationForm_C);
                     files[i] = f;
                 }
                 o["files"] = files;
             });
         },
         -1},
        {"file manager litter beside the files",
         [](const QString &b, const QString &) {
             put(b + "/.directory", "[Dolphin]");
             put(b + "/library/Thumbs.db", "x");
             put(b + "/chat/.DS_Store", "x");
         },
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        const QString backup = backupOf(p).folder;
        const QString outside = p.temp.filePath("secret.txt");
        put(outside, "secret");
        c.damage(backup, outside);
        const QString destination = p.temp.filePath("dest");
        QDir().mkpath(destination);
        if (c.expected == -1) {
            const QString restored = SB::restore(backup, destination, 1000, SB::defaultMaxManifestBytes);
            EXPECT_FALSE(QFileInfo::exists(restored + "/.directory"));
            EXPECT_FALSE(QFileInfo::exists(restored + "/library/Thumbs.db"));
            EXPECT_TRUE(QFileInfo::exists(restored + "/Knowledge/.DS_Store")); // backed up, so restored
            const QStringList notes = QDir(restored + "/Knowledge").entryList({"Caf*.md"}, QDir::Files);
            ASSERT_EQ(notes.size(), 1);
            EXPECT_EQ(notes[0].normalized(QString::NormalizationForm_C), QString::fromUtf8("Caf\xc3\xa9.md"));
            EXPECT_EQ(read(restored + "/Knowledge/" + notes[0]), "coffee");
            continue;
        }
        EXPECT_EQ(failureOf([&] { SB::restore(backup, destination, 1000, SB::defaultMaxManifestBytes); }),
                  SB::Failure::Case(c.expected));
        EXPECT_TRUE(entries(destination).isEmpty());
        EXPECT_EQ(read(outside), "secret");
        EXPECT_FALSE(QFileInfo::exists(p.temp.filePath("escape.txt")));
    }
}

namespace {

constexpr const char *kChildKillPoint = "TESSARON_RESTORE_KILL_POINT";

// The checks for cancellation a restore of `backup` makes once it copies.
SB::Handlers countingChecks(int &checks, const std::function<void(int)> &atCheck = {}) {
    auto copying = std::make_shared<bool>(false);
    SB::Handlers handlers;
    handlers.phase = [copying](SB::Phase phase) { *copying = phase == SB::Phase::copying; };
    handlers.isCancelled = [copying, &checks, atCheck] {
        if (*copying) {
            ++checks;
            if (atCheck) atCheck(checks);
        }
        return false;
    };
    return handlers;
}

} // namespace

// The restore of the kill test below, run in a process of its own: it says
// when it reached its check and waits there to be killed.
TEST(StorageBackupChild, RestoresUntilKilled) {
    if (!qEnvironmentVariableIsSet(kChildKillPoint)) GTEST_SKIP() << "runs as the child of the kill test";
    const int point = qEnvironmentVariableIntValue(kChildKillPoint);
    int checks = 0;
    const SB::Handlers handlers = countingChecks(checks, [point](int at) {
        if (at != point) return;
        std::printf("reached\n");
        std::fflush(stdout);
        // Killed here, or told to go on by a line on its input.
        if (!qEnvironmentVariableIsSet("TESSARON_RESTORE_GOES_ON"))
            for (;;) ::pause();
        char line[8];
        if (!std::fgets(line, sizeof line, stdin)) ::_exit(2);
    });
    const QString folder =
        SB::restore(qEnvironmentVariable("TESSARON_RESTORE_BACKUP"), qEnvironmentVariable("TESSARON_RESTORE_INTO"),
                    1000, SB::defaultMaxManifestBytes, handlers, qEnvironmentVariable("TESSARON_RESTORE_LEDGER"));
    if (!qEnvironmentVariableIsSet("TESSARON_RESTORE_GOES_ON"))
        ADD_FAILURE() << "the restore ended before its kill point";
    std::printf("restored %s\n", QFile::encodeName(folder).constData());
    std::fflush(stdout);
}

// A restore killed with SIGKILL at its first file, half-way and after its
// last file was checked leaves a folder named as unfinished, never one that
// looks restored; the next start removes it, and only it.
TEST(StorageBackup, AKilledRestoreLeavesOnlyAnUnfinishedFolderThatTheNextStartRemoves) {
    Profile p(true);
    const QString backup = backupOf(p).folder;
    const QString ledger = p.temp.filePath("ledger");
    // How many checks a whole restore makes; a restore of this process is
    // left alone by the sweep, even while it runs.
    int total = 0;
    const QString trial = p.temp.filePath("trial");
    QDir().mkpath(trial);
    const QString whole =
        SB::restore(backup, trial, 1000, SB::defaultMaxManifestBytes,
                    countingChecks(total, [&](int) { SB::removeUnfinishedRestores(ledger); }), ledger);
    EXPECT_EQ(tree(whole).size(), tree(backup).size() - 1);
    EXPECT_FALSE(QFileInfo::exists(ledger)) << "a finished restore leaves no note";
    ASSERT_GT(total, 4);

    for (const int point : {1, total / 2, total}) {
        SCOPED_TRACE(point);
        const QString destination = p.temp.filePath("dest-" + QString::number(point));
        QDir().mkpath(destination);
        put(destination + "/mine.txt", "the user's own");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildKillPoint), QString::number(point));
        environment.insert("TESSARON_RESTORE_BACKUP", backup);
        environment.insert("TESSARON_RESTORE_INTO", destination);
        environment.insert("TESSARON_RESTORE_LEDGER", ledger);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StorageBackupChild.*"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray said;
        while (!said.contains("reached") && child.state() == QProcess::Running && child.waitForReadyRead(60000))
            said += child.readAllStandardOutput();
        ASSERT_TRUE(said.contains("reached")) << said.toStdString() << child.readAllStandardError().toStdString();
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(20000);

        const QStringList left = entries(destination);
        ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();
        EXPECT_TRUE(left.contains("mine.txt"));
        const QStringList unfinished = QDir(destination).entryList({SB::unfinishedRestorePrefix + "*"}, QDir::Dirs);
        ASSERT_EQ(unfinished.size(), 1);
        EXPECT_TRUE(QDir(destination).entryList({SB::restoredPrefix + "*"}, QDir::Dirs).isEmpty());
        if (point == total) {
            EXPECT_EQ(tree(destination + "/" + unfinished[0]).size(), tree(whole).size()) << "every file was in";
        }
        EXPECT_TRUE(read(ledger).contains(unfinished[0].toUtf8()));

        SB::removeUnfinishedRestores(ledger); // what the next start does
        EXPECT_EQ(entries(destination), QStringList{"mine.txt"});
        EXPECT_FALSE(QFileInfo::exists(ledger));
    }
    // The finished restore of the trial stays as it was.
    EXPECT_EQ(tree(whole).size(), tree(backup).size() - 1);
}

TEST(StorageBackup, RestoreLimitsAndDestinations) {
    Profile p;
    const QString backup = backupOf(p).folder;
    EXPECT_EQ(failureOf([&] { SB::restore(backup, p.out(), 3, SB::defaultMaxManifestBytes); }), SB::Failure::limit);
    EXPECT_EQ(failureOf([&] { SB::restore(backup, p.out(), 1000, 200); }), SB::Failure::invalid);
    EXPECT_EQ(failureOf([&] { SB::restore(backup, backup + "/library", 1000, SB::defaultMaxManifestBytes); }),
              SB::Failure::unsafe);
    const QString linked = p.temp.filePath("linked-backup");
    ASSERT_EQ(::symlink(QFile::encodeName(backup).constData(), QFile::encodeName(linked).constData()), 0);
    EXPECT_EQ(failureOf([&] { SB::restore(linked, p.out(), 1000, SB::defaultMaxManifestBytes); }), SB::Failure::unsafe);
    EXPECT_EQ(p.made("Tessaron-Restored-").size(), 0);
    EXPECT_THROW(SB::encodeManifest(SB::readManifest(backup, 1000, SB::defaultMaxManifestBytes), 1000, 100),
                 SB::Failure);
}

TEST(StorageBackup, CanonicalPathsAndSafeRelativePaths) {
    QTemporaryDir temp(tessaron::testing::testHome() + "/canon-XXXXXX");
    QDir().mkpath(temp.filePath("real/inner"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(temp.filePath("real")).constData(), QFile::encodeName(temp.filePath("alias"))), 0);
    const QString real = SB::canonicalPath(temp.filePath("real"));
    EXPECT_EQ(SB::canonicalPath(temp.filePath("alias/inner")), real + "/inner");
    EXPECT_EQ(SB::canonicalPath(temp.filePath("alias/missing/deeper")), real + "/missing/deeper");
    for (const char *bad : {"", "/a", "a//b", "a/./b", "a/../b", "..", "a/", "a\\b"})
        EXPECT_FALSE(SB::isSafeRelativePath(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(SB::isSafeRelativePath(QStringLiteral("a") + QChar(0) + "b"));
    for (const char *good : {"a", "a/b", ".hidden/..x", "...", "Knowledge/收件箱"})
        EXPECT_TRUE(SB::isSafeRelativePath(QString::fromUtf8(good))) << good;
}

namespace {

using tessaron::test::TestDisk;

// The restore child of the tests below, started on `destination` and waiting
// at its check `point` until it is told to go on or killed.
struct RestoreChild {
    QProcess process;
    QByteArray said;

    RestoreChild(const QString &backup, const QString &destination, const QString &ledger, int point, bool goesOn) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildKillPoint), QString::number(point));
        environment.insert("TESSARON_RESTORE_BACKUP", backup);
        environment.insert("TESSARON_RESTORE_INTO", destination);
        environment.insert("TESSARON_RESTORE_LEDGER", ledger);
        if (goesOn) environment.insert("TESSARON_RESTORE_GOES_ON", "1");
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StorageBackupChild.*"});
    }
    bool reached() {
        if (!process.waitForStarted(60000)) return false;
        while (!said.contains("reached") && process.state() == QProcess::Running && process.waitForReadyRead(60000))
            said += process.readAllStandardOutput();
        return said.contains("reached");
    }
    void kill() {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(20000);
    }
    // Lets it go on; the folder it says it restored.
    QString finish() {
        process.write("go\n");
        process.closeWriteChannel();
        process.waitForFinished(120000);
        said += process.readAllStandardOutput();
        const qsizetype at = said.indexOf("restored ");
        if (process.exitCode() != 0 || at < 0) return {};
        const qsizetype end = said.indexOf('\n', at);
        return QString::fromUtf8(said.mid(at + 9, end < 0 ? -1 : end - at - 9).trimmed());
    }
};

// Files of a restored folder, with names compared as a case-folding disk does not.
QMap<QString, QByteArray> restoredTree(const QString &folder) {
    QMap<QString, QByteArray> files;
    const QMap<QString, QByteArray> all = tree(folder);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        files.insert(it.key().normalized(QString::NormalizationForm_C), it.value());
    return files;
}

} // namespace

// Every disk a user restores to takes the restore to its end: FUSE refuses
// RENAME_NOREPLACE, and the finished folder is named all the same, with
// every file in it. A disk whose driver renames a folder as an empty one
// (fusefat) is told before anything is copied.
TEST(StorageBackup, RestoresLandOnEveryDisk) {
    using Kind = TestDisk::Kind;
    const Kind kinds[] = {Kind::bindfs, Kind::otherOwner, Kind::exfat, Kind::fat};
    for (const Kind kind : kinds)
        if (const QString lacking = TestDisk::missing(kind); !lacking.isEmpty())
            GTEST_SKIP() << "this machine lacks " << lacking.toStdString() << " (./dev deps installs it)";
    if (!tessaron::test::insidePrivateMounts()) {
        EXPECT_TRUE(tessaron::test::runInPrivateMounts());
        return;
    }
    for (const Kind kind : kinds) {
        SCOPED_TRACE(TestDisk::name(kind));
        Profile p;
        const QString backup = backupOf(p).folder;
        TestDisk disk(kind, p.temp.filePath("disk"), 48);
        const QString mount = p.temp.filePath("media/STICK");
        ASSERT_TRUE(disk.mount(mount)) << disk.lastOutput().toStdString();
        if (kind == Kind::fat) {
            try {
                SB::restore(backup, mount, 1000, SB::defaultMaxManifestBytes);
                ADD_FAILURE() << "a restore was named on a disk that empties renamed folders";
            } catch (const SB::Failure &failure) {
                EXPECT_EQ(failure.kind(), SB::Failure::renameLoses);
                EXPECT_TRUE(failure.errorDescription().value_or(QString()).contains(u'“' + mount + u'”'));
            }
        } else {
            const QString restored = SB::restore(backup, mount, 1000, SB::defaultMaxManifestBytes);
            EXPECT_TRUE(QFileInfo(restored).fileName().startsWith(SB::restoredPrefix));
            QMap<QString, QByteArray> expected = restoredTree(backup);
            expected.remove("manifest.json");
            EXPECT_EQ(restoredTree(restored), expected);
            QDir(restored).removeRecursively();
        }
        EXPECT_TRUE(entries(mount).isEmpty()) << entries(mount).join(' ').toStdString();
        ASSERT_TRUE(disk.unmount());
    }
}

// What is written into a new folder on a disk that folds case or holds
// fewer names (FAT through fusefat, exFAT through exfat-fuse): a name the
// disk takes for an earlier one is told with both names instead of
// replacing it, a name it cannot hold by that name, and nothing half-made
// stays. FAT is written by a backup (fusefat cannot take a restore), exFAT
// by a backup and a restore.
TEST(StorageBackup, NamesACaseFoldingOrFatDiskCannotKeepAreToldByName) {
    using Kind = TestDisk::Kind;
    for (const Kind kind : {Kind::fat, Kind::exfat})
        if (const QString lacking = TestDisk::missing(kind); !lacking.isEmpty())
            GTEST_SKIP() << "this machine lacks " << lacking.toStdString() << " (./dev deps installs it)";
    if (!tessaron::test::insidePrivateMounts()) {
        EXPECT_TRUE(tessaron::test::runInPrivateMounts());
        return;
    }
    const struct {
        const char *name;
        QStringList files;
        SB::Failure::Case expected;
        QStringList named;
        bool fatRefuses; // fusefat, which folds ASCII case and holds ASCII names only
    } rows[] = {
        {"names differing only in case",
         {"Notes/Plan.md", "notes/plan.md"},
         SB::Failure::nameClash,
         {"chat/Notes/Plan.md", "chat/notes/plan.md"},
         true},
        {"files differing only in case in one folder",
         {"todo.TXT", "todo.txt"},
         SB::Failure::nameClash,
         {"chat/todo.TXT", "chat/todo.txt"},
         true},
        {"a folder after a file of the same name in other case",
         {"Draft", "DRAFT/a.md"},
         SB::Failure::nameClash,
         {"chat/DRAFT", "chat/Draft"},
         true},
        {"a colon and a question mark", {"what: now?.md"}, SB::Failure::nameRefused, {"chat/what: now?.md"}, true},
        {"Chinese letters",
         {QString::fromUtf8("\xe7\xac\x94\xe8\xae\xb0.md")},
         SB::Failure::nameRefused,
         {QString::fromUtf8("chat/\xe7\xac\x94\xe8\xae\xb0.md")},
         true},
    };
    for (const Kind kind : {Kind::fat, Kind::exfat}) {
        for (const bool restoring : {false, true}) {
            if (restoring && kind == Kind::fat) continue;
            for (const auto &row : rows) {
                SCOPED_TRACE(std::string(TestDisk::name(kind)) + (restoring ? ", restore: " : ", backup: ") + row.name);
                QTemporaryDir temp(tessaron::testing::testHome() + QStringLiteral("/names-XXXXXX"));
                const QString data = temp.filePath("Corvane");
                for (const QString &f : row.files) put(data + "/chat/" + f, f.toUtf8());
                const std::vector<SB::Root> roots{SB::Root{"chat", data + "/chat", std::nullopt}};
                const QString backup = restoring ? SB::backup(roots, temp.path(), {}, 1000, 1000000).folder : QString();
                TestDisk disk(kind, temp.filePath("disk"), 16);
                const QString mount = temp.filePath("media/STICK");
                ASSERT_TRUE(disk.mount(mount)) << disk.lastOutput().toStdString();
                try {
                    const QString made = restoring ? SB::restore(backup, mount, 1000, 1000000)
                                                   : SB::backup(roots, mount, {}, 1000, 1000000).folder;
                    EXPECT_FALSE(kind == Kind::fat && row.fatRefuses) << "fusefat took every name";
                    // Kept: then every file with its own bytes.
                    for (const QString &f : row.files)
                        EXPECT_EQ(read(made + "/chat/" + f), f.toUtf8()) << f.toStdString();
                    QDir(made).removeRecursively();
                } catch (const SB::Failure &failure) {
                    EXPECT_EQ(failure.kind(), row.expected);
                    EXPECT_EQ(failure.names(), row.named);
                    const QString sentence = failure.errorDescription().value_or(QString());
                    for (const QString &name : row.named)
                        EXPECT_TRUE(sentence.contains(u'“' + name + u'”')) << sentence.toStdString();
                } catch (const std::exception &e) {
                    ADD_FAILURE() << "not told by name: " << e.what();
                }
                EXPECT_TRUE(entries(mount).isEmpty()) << entries(mount).join(' ').toStdString();
                ASSERT_TRUE(disk.unmount());
            }
        }
    }
}

// A restore killed on a disk that is away at the next start keeps its note,
// and its unfinished folder goes once the disk is back, under any device name.
TEST(StorageBackup, AKilledRestoresFolderOnADiskThatIsAwayGoesWhenTheDiskReturns) {
    using Kind = TestDisk::Kind;
    const Kind kinds[] = {Kind::bindfs, Kind::otherOwner, Kind::exfat};
    for (const Kind kind : kinds)
        if (const QString lacking = TestDisk::missing(kind); !lacking.isEmpty())
            GTEST_SKIP() << "this machine lacks " << lacking.toStdString() << " (./dev deps installs it)";
    if (!tessaron::test::insidePrivateMounts()) {
        EXPECT_TRUE(tessaron::test::runInPrivateMounts());
        return;
    }
    for (const Kind kind : kinds) {
        for (const bool anotherName : {false, true}) {
            if (anotherName && kind != Kind::exfat) continue;
            SCOPED_TRACE(std::string(TestDisk::name(kind)) + (anotherName ? ", back under another name" : ""));
            Profile p;
            const QString backup = backupOf(p).folder;
            const QString ledger = p.data() + "/.unfinished-restores";
            TestDisk disk(kind, p.temp.filePath("disk"), 48);
            const QString mount = p.temp.filePath("media/STICK");
            ASSERT_TRUE(disk.mount(mount)) << disk.lastOutput().toStdString();
            RestoreChild child(backup, mount, ledger, 3, false);
            ASSERT_TRUE(child.reached()) << child.process.readAllStandardError().toStdString();
            child.kill();
            ASSERT_EQ(QDir(mount).entryList({SB::unfinishedRestorePrefix + "*"}, QDir::Dirs).size(), 1);

            ASSERT_TRUE(disk.unmount());
            SB::removeUnfinishedRestores(ledger); // a start with the disk away
            EXPECT_TRUE(read(ledger).contains(SB::unfinishedRestorePrefix.toUtf8())) << "the note stays";
            QDir().rmdir(mount); // a desktop removes the mount point too
            SB::removeUnfinishedRestores(ledger);
            EXPECT_TRUE(read(ledger).contains(SB::unfinishedRestorePrefix.toUtf8()));

            ASSERT_TRUE(disk.mount(mount, anotherName)) << disk.lastOutput().toStdString();
            SB::removeUnfinishedRestores(ledger); // a start with the disk back
            EXPECT_TRUE(entries(mount).isEmpty()) << entries(mount).join(' ').toStdString();
            EXPECT_FALSE(QFileInfo::exists(ledger));
            ASSERT_TRUE(disk.unmount());
        }
    }
}

// Two copies of the program on one home (sessions with their own runtime
// folders) share the data folder: the start of one never takes the other's
// running restore for a killed one, and that restore ends whole.
TEST(StorageBackup, AnotherCopysStartLeavesARunningRestoreAlone) {
    Profile p(true);
    const QString backup = backupOf(p).folder;
    const QString ledger = p.data() + "/.unfinished-restores";
    for (const int point : {1, 4}) {
        SCOPED_TRACE(point);
        const QString destination = p.temp.filePath("dest-" + QString::number(point));
        QDir().mkpath(destination);
        RestoreChild first(backup, destination, ledger, point, true);
        ASSERT_TRUE(first.reached()) << first.process.readAllStandardError().toStdString();
        // The second copy starts: once in this process, once in a process of its own.
        SB::removeUnfinishedRestores(ledger);
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSARON_SWEEP_LEDGER", ledger);
        second.setProcessEnvironment(environment);
        second.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StorageBackupChild.SweepsAtItsStart"});
        ASSERT_TRUE(second.waitForFinished(60000));
        EXPECT_EQ(second.exitCode(), 0);
        ASSERT_EQ(QDir(destination).entryList({SB::unfinishedRestorePrefix + "*"}, QDir::Dirs).size(), 1)
            << "the running restore's folder stays";
        const QString restored = first.finish();
        ASSERT_FALSE(restored.isEmpty()) << first.said.toStdString();
        EXPECT_EQ(tree(restored).size(), tree(backup).size() - 1) << "every file is in the finished folder";
        EXPECT_FALSE(QFileInfo::exists(ledger));
        // Once it ended, only the ledger's own lock is left in the data folder.
        EXPECT_EQ(QDir(p.data()).entryList({".unfinished-restores*"}, QDir::Files | QDir::Hidden),
                  QStringList{".unfinished-restores.lock"});
    }
}

TEST(StorageBackupChild, SweepsAtItsStart) {
    if (!qEnvironmentVariableIsSet("TESSARON_SWEEP_LEDGER")) GTEST_SKIP() << "runs as the second copy of a test";
    SB::removeUnfinishedRestores(qEnvironmentVariable("TESSARON_SWEEP_LEDGER"));
}

// What a restore that cannot go on says: the real cause, with the names.
TEST(StorageBackup, FailuresNameTheirCause) {
    const struct {
        SB::Failure failure;
        QStringList named;
    } rows[] = {
        {SB::Failure::naming(SB::Failure::nameClash, {"chat/Plan.md", "chat/plan.md"}),
         {"chat/Plan.md", "chat/plan.md"}},
        {SB::Failure::naming(SB::Failure::nameRefused, {"chat/what?.md"}), {"chat/what?.md"}},
        {SB::Failure::naming(SB::Failure::noFileEntries, {"/media/STICK/Tessaron-Restore-Unfinished-X"}),
         {"/media/STICK/Tessaron-Restore-Unfinished-X"}},
    };
    QSet<QString> sentences;
    for (const auto &row : rows) {
        const QString sentence = row.failure.errorDescription().value_or(QString());
        for (const QString &name : row.named) EXPECT_TRUE(sentence.contains(name)) << sentence.toStdString();
        EXPECT_FALSE(sentence.contains("couldn")) << sentence.toStdString();
        sentences.insert(sentence);
    }
    EXPECT_EQ(sentences.size(), qsizetype(std::size(rows)));
}

// A disk out of file entries (inodes) with bytes to spare: the restore says
// so, naming the folder, and leaves nothing half-made.
TEST(StorageBackup, ARestoreOutOfFileEntriesSaysSo) {
    if (!QFileInfo::exists("/dev/fuse") || QStandardPaths::findExecutable("unshare").isEmpty() || ::geteuid() != 0)
        GTEST_SKIP() << "needs unshare and root for a tmpfs of its own";
    if (!tessaron::test::insidePrivateMounts()) {
        EXPECT_TRUE(tessaron::test::runInPrivateMounts());
        return;
    }
    Profile p;
    const QString backup = backupOf(p).folder;
    const QString disk = p.temp.filePath("few-inodes");
    QDir().mkpath(disk);
    ASSERT_TRUE(tessaron::test::runTool("mount", {"-t", "tmpfs", "-o", "size=64m,nr_inodes=8", "tmpfs", disk}).ok);
    try {
        SB::restore(backup, disk, 1000, SB::defaultMaxManifestBytes);
        ADD_FAILURE() << "eight file entries held the whole backup";
    } catch (const SB::Failure &failure) {
        EXPECT_EQ(failure.kind(), SB::Failure::noFileEntries);
        EXPECT_TRUE(failure.errorDescription().value_or(QString()).contains("“" + disk + "”"));
    }
    EXPECT_TRUE(entries(disk).isEmpty());
    EXPECT_TRUE(tessaron::test::runTool("umount", {disk}).ok);
}
