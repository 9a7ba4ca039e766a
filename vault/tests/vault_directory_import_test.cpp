#include "vault/import/vault_directory_importer.h"
#include "vault/import/vault_directory_source.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessaron::vault;

namespace {

void put(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList paths(const VaultImportPlan &plan) {
    QStringList out;
    for (const VaultImportItem &item : plan.items) out.append(item.components.join(u'/'));
    return out;
}

} // namespace

TEST(VaultDirectoryImport, ScanRefusesLinksAndImportsEveryScriptTwiceWithoutCopies) {
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("Trip"));
    const QStringList names{QStringLiteral("日本語のメモ.txt"), QStringLiteral("Ελληνικά.md"),
                            QStringLiteral("русский.txt"),      QStringLiteral("עברית.txt"),
                            QStringLiteral("العربية.txt"),      QStringLiteral("हिन्दी.txt"),
                            QStringLiteral("한국어 2.txt"),     QStringLiteral("emoji 👍🏽.txt")};
    for (const QString &n : names) put(root + u'/' + n, n.toUtf8());
    put(root + QStringLiteral("/Day 10/b.txt"), "b");
    put(root + QStringLiteral("/Day 2/a.txt"), "a");
    put(root + QStringLiteral("/.hidden"), "h");
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(root + QStringLiteral("/Day 2/photo.JPG"), "JPG"));
    put(tmp.filePath(QStringLiteral("outside/secret.txt")), "outside");
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("outside/secret.txt")).constData(),
                        QFile::encodeName(root + QStringLiteral("/link.txt")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("outside")).constData(),
                        QFile::encodeName(root + QStringLiteral("/linked folder")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    put(root + QStringLiteral("/a/b/c/d/e/f/deep.txt"), "deep");
    put(root + QStringLiteral("/a/b/c/d/e/in-e.txt"), "six levels");

    // A chosen folder reached through a link is refused outright.
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(tmp.filePath("via")).constData()), 0);
    EXPECT_THROW(VaultDirectorySource::makePlan(tmp.filePath("via"), 6), VaultSourceError);

    const VaultImportPlan plan = VaultDirectorySource::makePlan(root, 6);
    EXPECT_EQ(plan.name, QStringLiteral("Trip"));
    const QStringList planned = paths(plan);
    EXPECT_EQ(planned.size(), names.size() + 4) << planned.join(u',').toStdString();
    EXPECT_LT(planned.indexOf(QStringLiteral("Day 2/a.txt")), planned.indexOf(QStringLiteral("Day 10/b.txt")));
    EXPECT_FALSE(planned.contains(QStringLiteral("link.txt")));
    QStringList skipped;
    for (const VaultImportIssue &issue : plan.skipped) skipped.append(issue.path);
    for (const char *s : {".hidden", "link.txt", "linked folder", "pipe", "a/b/c/d/e/f"})
        EXPECT_TRUE(skipped.contains(QString::fromUtf8(s))) << s;
    // The ids do not change between scans.
    EXPECT_EQ(VaultDirectorySource::makePlan(root, 6).items[0].id, plan.items[0].id);

    VaultStore store(tmp.filePath("PrivateVault"));
    const QUuid s = store.create(QStringLiteral("Correct-Horse-7"));
    int reports = 0;
    VaultImportProgress progress =
        VaultDirectoryImporter::run(plan, store, s, std::nullopt, {}, [&](const VaultImportProgress &) { ++reports; });
    EXPECT_TRUE(progress.failures.isEmpty()) << progress.failures.values().join(u';').toStdString();
    EXPECT_EQ(progress.completed.size(), planned.size());
    EXPECT_GT(reports, planned.size());
    const QList<VaultRecord> records = store.list(s);
    ASSERT_EQ(records.size(), planned.size());
    QStringList folderNames;
    for (const VaultFolder &f : store.listFolders(s)) folderNames.append(f.name);
    folderNames.sort();
    EXPECT_EQ(folderNames, (QStringList{QStringLiteral("Day 10"), QStringLiteral("Day 2"), QStringLiteral("Trip"),
                                        QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                        QStringLiteral("d"), QStringLiteral("e")}));
    EXPECT_FALSE(planned.contains(QStringLiteral("a/b/c/d/e/f/deep.txt")));
    int images = 0;
    qsizetype namedFiles = 0;
    for (const VaultRecord &r : records) {
        if (r.isImage()) {
            ++images;
            EXPECT_EQ(r.name, QStringLiteral("photo"));
            EXPECT_EQ(r.width, 20);
        } else {
            // Shown and exported under the file's own name, its extension once.
            EXPECT_FALSE(r.fileName().endsWith(u'.' + r.file->fileExtension + u'.' + r.file->fileExtension))
                << r.fileName().toStdString();
            if (names.contains(r.fileName())) {
                ++namedFiles;
                EXPECT_EQ(store.fileBytes(r.id, 0, r.byteCount, s), r.fileName().toUtf8());
            }
        }
    }
    EXPECT_EQ(images, 1);
    EXPECT_EQ(namedFiles, names.size());

    // Resuming skips what is done; a new scan reuses what is stored, and a
    // file changed between scan and import fails alone.
    progress = VaultDirectoryImporter::run(plan, store, s, std::nullopt, progress);
    EXPECT_EQ(store.list(s).size(), planned.size());
    EXPECT_TRUE(progress.failures.isEmpty());
    put(root + QStringLiteral("/Day 2/a.txt"), "changed after the scan");
    const VaultImportPlan again = VaultDirectorySource::makePlan(root, 6);
    VaultImportProgress second = VaultDirectoryImporter::run(again, store, s, std::nullopt, {});
    EXPECT_EQ(second.reused.size(), planned.size() - 1);
    EXPECT_EQ(store.list(s).size(), planned.size() + 1); // the changed file is a new item
    const VaultImportPlan stale = VaultDirectorySource::makePlan(root, 6);
    put(root + QStringLiteral("/Day 10/b.txt"), "changed between scan and import");
    VaultImportProgress third = VaultDirectoryImporter::run(stale, store, s, std::nullopt, {});
    EXPECT_EQ(third.failures.size(), 1);
}
