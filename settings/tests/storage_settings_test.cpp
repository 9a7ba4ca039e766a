#include "settings/storage/storage_settings.h"
#include "library/store/library_store.h"
#include "settings/storage/storage_settings_view.h"
#include "settings/tasks/task_center.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "tasks/task_log.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <sys/stat.h>
#include <unistd.h>
#include "tests/support/wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Processes events until the condition holds (generous: the machine may be loaded).
bool waitFor(const std::function<bool()> &condition) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(60000));
}

struct Fixture {
    QTemporaryDir temp{tessaron::testing::testHome() + QStringLiteral("/storage-XXXXXX")};
    QString data() const { return temp.filePath(QStringLiteral("Corvane")); }
    ExperienceTasks tasks{temp.filePath(QStringLiteral("tasks.json"))};
    std::deque<QString> chosen;
    std::optional<QString> knowledge;
    bool busyWork = false;
    QStringList connected;

    Fixture() {
        put(data() + "/library/index.json", "[]");
        put(data() + "/library/images/a.png", QByteArray(2048, 'p'));
        put(data() + "/Knowledge/Tessaron/note.md", "# Note");
        put(data() + "/cards/card.json", "{}");
        put(data() + "/chat/empty.json", "");
        QDir().mkpath(temp.filePath("out"));
    }

    StorageSettingsServices services() {
        StorageSettingsServices s;
        s.knowledgeLocation = [this] { return knowledge; };
        s.accessibleKnowledgeRoot = [this]() -> QString {
            if (!knowledge) throw Error(QStringLiteral("knowledge"), 1, QStringLiteral("unavailable"));
            return *knowledge;
        };
        s.connectKnowledgeFolder = [this](const QString &f) { connected << f; };
        s.chooseFolder = [this](const QString &) {
            std::optional<QString> next;
            if (!chosen.empty()) {
                next.emplace(chosen.front());
                chosen.pop_front();
            }
            return next;
        };
        s.hasActiveWork = [this] { return busyWork; };
        return s;
    }
};

QString settingsText(SettingsUIKey key) {
    return L10n::settings(key);
}

} // namespace

TEST(StorageSettings, UsageSkipsEmptyRootsAndWarnsAboutUnlistableOnes) {
    Fixture f;
    StorageSettings model(f.data(), f.tasks, f.services());
    bool done = false;
    model.refreshUsage([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    std::vector<StorageSettings::Usage> expected = {{"library", 2050}, {"Knowledge", 6}, {"cards", 2}};
    EXPECT_EQ(model.usage(), expected);
    EXPECT_TRUE(model.scanWarning().isEmpty());

    // A link in our own data makes that root count for nothing; the others stay.
    ASSERT_EQ(::symlink("index.json", QFile::encodeName(f.data() + "/library/alias.json").constData()), 0);
    // Two overlapping scans: only the newest publishes.
    int finished = 0;
    model.refreshUsage([&] { ++finished; });
    model.refreshUsage([&] { ++finished; });
    ASSERT_TRUE(waitFor([&] { return finished == 2; }));
    expected = {{"Knowledge", 6}, {"cards", 2}};
    EXPECT_EQ(model.usage(), expected);
    EXPECT_EQ(model.scanWarning(), settingsText(SettingsUIKey::experience_storageScanFailed));
}

TEST(StorageSettings, BackupWithoutKnowledgeFolderOffersLocalOnlyThenRestoreReportsWhatCameBack) {
    Fixture f;
    StorageSettings model(f.data(), f.tasks, f.services());
    LibraryStore library(f.temp.filePath("library"), tessaron::testing::testOcr());
    ExperienceCenter center(f.tasks, library, {});
    StorageSettingsView view(model, center);

    model.backup(false);
    EXPECT_TRUE(model.backupNeedsLocalChoice());
    EXPECT_EQ(model.message(), settingsText(SettingsUIKey::reliability_backupLocalNotice));
    EXPECT_FALSE(view.localChoiceRow()->isHidden());
    EXPECT_TRUE(f.tasks.entries().empty());

    f.chosen = {f.temp.filePath("out")};
    model.backup(true);
    EXPECT_TRUE(model.busy());
    EXPECT_FALSE(view.progressBlock()->isHidden());
    EXPECT_FALSE(view.backupButton()->isEnabled());
    EXPECT_TRUE(view.tasksButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isEnabled());
    ASSERT_EQ(f.tasks.entries().size(), 1u);
    EXPECT_EQ(f.tasks.entries().front().kind, "storage");
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    ASSERT_TRUE(model.result().has_value()) << model.message().toStdString();
    EXPECT_EQ(model.message(), settingsText(SettingsUIKey::experience_backupComplete));
    EXPECT_TRUE(model.summary().endsWith("\n" + settingsText(SettingsUIKey::reliability_backupExcluded)));
    EXPECT_TRUE(model.summary().contains(" 5 ")) << model.summary().toStdString();
    EXPECT_EQ(f.tasks.entries().front().state, "done");
    EXPECT_FALSE(model.backupNeedsLocalChoice());
    const QString backupFolder = *model.result();

    // Restore refuses destinations inside the live data, accepts a look-alike sibling.
    for (const QString &bad : {f.data(), f.data() + "/library", f.data() + "/Knowledge/Tessaron"}) {
        f.chosen = {backupFolder, bad};
        model.restore();
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(model.message(), settingsText(SettingsUIKey::experience_restoreUnsafe)) << bad.toStdString();
    }
    EXPECT_EQ(f.tasks.entries().size(), 1u);
    const QString sibling = f.data() + "-restored";
    QDir().mkpath(sibling);
    f.chosen = {backupFolder, sibling};
    model.restore();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(model.message(), settingsText(SettingsUIKey::polish_restoreComplete));
    EXPECT_TRUE(model.restored());
    ASSERT_EQ(model.restoredCategories().size(), 4u);
    EXPECT_EQ(model.restoredCategories()[0], (StorageBackup::RestoredCategory{"Knowledge", 1, 6}));
    EXPECT_EQ(model.restoredCategories()[1].id, "cards");
    EXPECT_EQ(model.restoredNotes(), QStringList{*model.result() + "/Knowledge"});
    EXPECT_FALSE(view.restoredBlock()->isHidden());
    ASSERT_EQ(view.connectButtons().size(), 1);
    EXPECT_TRUE(view.connectButtons()[0]->text().endsWith(settingsText(SettingsUIKey::polish_notes)));

    model.connectRestored(f.temp.filePath("elsewhere"));
    EXPECT_TRUE(f.connected.isEmpty());
    view.connectButtons()[0]->click();
    EXPECT_EQ(f.connected, QStringList{*model.result() + "/Knowledge"});
    EXPECT_EQ(model.message(), settingsText(SettingsUIKey::polish_connected));
}

TEST(StorageSettings, ActiveWorkCancellationAndFailures) {
    Fixture f;
    StorageSettings model(f.data(), f.tasks, f.services());

    // Running work refuses a backup before any folder is asked for; a
    // restore, which only makes a new folder, goes on and asks for both.
    f.busyWork = true;
    f.chosen = {f.temp.filePath("out"), f.temp.filePath("out")};
    model.backup(true);
    EXPECT_EQ(model.message(), settingsText(SettingsUIKey::experience_backupBusy));
    EXPECT_EQ(f.chosen.size(), 2u);
    QDir().mkpath(f.temp.filePath("out"));
    model.restore();
    EXPECT_TRUE(f.chosen.empty());
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_NE(model.message(), settingsText(SettingsUIKey::experience_backupBusy));
    f.busyWork = false;

    // Cancelled at once (through the task log, as the task center does); the
    // large file keeps the job running well past the cancellation.
    put(f.data() + "/library/images/large.raw", QByteArray(48 * 1048576, 'L'));
    f.chosen = {f.temp.filePath("out")};
    model.backup(true);
    ASSERT_TRUE(model.busy());
    f.tasks.cancel(f.tasks.entries().front().id);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(model.message(), L10n::capture(CaptureUIKey::ocr_cancelled));
    EXPECT_FALSE(model.result().has_value());
    EXPECT_EQ(f.tasks.entries().front().state, "cancelled");
    EXPECT_TRUE(QDir(f.temp.filePath("out")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    // A failing job shows the failure's own text and records it.
    QFile::remove(f.data() + "/library/images/large.raw");
    ASSERT_EQ(::symlink("card.json", QFile::encodeName(f.data() + "/cards/alias.json").constData()), 0);
    f.chosen = {f.temp.filePath("out")};
    model.backup(true);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(model.message(), settingsText(SettingsUIKey::experience_backupUnsafe));
    EXPECT_EQ(f.tasks.entries().front().state, "failed");

    // A folder that is no backup.
    f.chosen = {f.data() + "/cards", f.temp.filePath("out")};
    model.restore();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_FALSE(model.message().isEmpty());
    EXPECT_FALSE(model.restored());

    // A backup holding a link is refused as damaged, not as a backup that stopped.
    QFile::remove(f.data() + "/cards/alias.json");
    f.chosen = {f.temp.filePath("out")};
    model.backup(true);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    ASSERT_TRUE(model.result().has_value()) << model.message().toStdString();
    const QString backup = *model.result();
    ASSERT_EQ(::symlink("manifest.json", QFile::encodeName(backup + "/alias.json").constData()), 0);
    const QString restoreInto = f.temp.filePath("restore");
    QDir().mkpath(restoreInto);
    f.chosen = {backup, restoreInto};
    model.restore();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(model.message(), settingsText(SettingsUIKey::experience_backupDamaged));
    EXPECT_TRUE(QDir(restoreInto).isEmpty());
}

// Each way a restore fails is told with its real cause: a backup holding a
// link, a second name of a file or a pipe is damaged; one whose list gives a
// file a size it does not have is no valid backup (not short of disk space);
// a destination inside the backup is the destination's fault.
TEST(StorageSettings, RestoreFailuresNameTheirRealCause) {
    struct Case {
        const char *name;
        std::function<void(const QString &backup)> damage;
        bool intoBackup;
        SettingsUIKey expected;
    };
    const std::vector<Case> cases = {
        {"a symbolic link",
         [](const QString &b) {
             EXPECT_EQ(::symlink("manifest.json", QFile::encodeName(b + "/alias.json").constData()), 0);
         },
         false, SettingsUIKey::experience_backupDamaged},
        {"a second name of a file",
         [](const QString &b) {
             EXPECT_EQ(::link(QFile::encodeName(b + "/cards/card.json").constData(),
                              QFile::encodeName(b + "/library/card.json").constData()),
                       0);
         },
         false, SettingsUIKey::experience_backupDamaged},
        {"a pipe",
         [](const QString &b) { EXPECT_EQ(::mkfifo(QFile::encodeName(b + "/library/pipe").constData(), 0600), 0); },
         false, SettingsUIKey::experience_backupDamaged},
        {"an entry of 10^15 bytes",
         [](const QString &b) {
             QFile file(b + "/manifest.json");
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             QByteArray manifest = file.readAll();
             file.close();
             manifest.replace("\"size\":2048", "\"size\":1000000000000000");
             QFile::remove(b + "/manifest.json");
             put(b + "/manifest.json", manifest);
         },
         false, SettingsUIKey::experience_backupInvalid},
        {"a destination inside the backup", [](const QString &) {}, true, SettingsUIKey::experience_restoreUnsafe},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        StorageSettings model(f.data(), f.tasks, f.services());
        f.chosen = {f.temp.filePath("out")};
        model.backup(true);
        ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
        ASSERT_TRUE(model.result().has_value()) << model.message().toStdString();
        const QString backup = *model.result();
        c.damage(backup);
        const QString into = c.intoBackup ? backup + "/library" : f.temp.filePath("restore");
        QDir().mkpath(into);
        const QStringList before = QDir(into).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        f.chosen = {backup, into};
        model.restore();
        ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
        EXPECT_EQ(model.message(), settingsText(c.expected));
        EXPECT_EQ(f.tasks.entries().front().state, "failed");
        EXPECT_EQ(QDir(into).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    }
}

// The page says what a backup holds: the folder of every root, and no settings.
TEST(StorageSettings, ScopeTextNamesWhatABackupHolds) {
    const std::vector<StorageBackup::Root> roots = StorageBackup::roots(QStringLiteral("/data/Corvane"), std::nullopt);
    const std::map<QString, QString> words = {{"library", "screenshots"},
                                              {"Knowledge", "knowledge folder"},
                                              {"workspace", "notes"},
                                              {"cards", "capture cards"},
                                              {"chat", "chats"},
                                              {"content-drafts", "studio drafts"},
                                              {"image-projects", "image projects"},
                                              {"knowledge-trash", "deleted notes"},
                                              {"skills", "skills"},
                                              {"recordings", "recordings"},
                                              {"video-stickers", "video stickers"}};
    const QString scope = settingsText(SettingsUIKey::polish_storageScope);
    ASSERT_EQ(roots.size(), words.size());
    for (const StorageBackup::Root &root : roots) {
        ASSERT_TRUE(words.count(root.name)) << root.name.toStdString();
        EXPECT_TRUE(scope.contains(words.at(root.name))) << root.name.toStdString();
        EXPECT_FALSE(root.url.contains(QStringLiteral("config"))) << root.url.toStdString();
    }
    // No root is the settings file's folder, and the text does not claim it.
    EXPECT_FALSE(scope.contains(QStringLiteral("and settings")));
    EXPECT_TRUE(scope.contains(QStringLiteral("Settings are not included")));
}

TEST(StorageSettings, CategoriesAndRestoredKnowledgeFolders) {
    EXPECT_EQ(StorageSettings::categoryName("Knowledge"), L10n::shell(ShellUIKey::page_archived));
    EXPECT_EQ(StorageSettings::categoryName("knowledge"), settingsText(SettingsUIKey::polish_other));
    EXPECT_EQ(StorageSettings::categoryName("external-knowledge"), settingsText(SettingsUIKey::polish_external));
    StorageBackup::Manifest m;
    const QString sha(64, 'a');
    m.files = {{"external-knowledge/a.md", 1, sha}, {"Knowledge", 1, sha}, {"library/x", 1, sha}};
    EXPECT_EQ(StorageSettings::restoredKnowledgeFolders(m, "/r"), QStringList{"/r/external-knowledge"});
    m.files.push_back({"Knowledge/b.md", 1, sha});
    EXPECT_EQ(StorageSettings::restoredKnowledgeFolders(m, "/r"),
              (QStringList{"/r/Knowledge", "/r/external-knowledge"}));
}

TEST(StorageSettings, WebCacheClearingRemovesOnlyCachesAndNeverFollowsLinks) {
    QTemporaryDir temp(tessaron::testing::testHome() + "/webcache-XXXXXX");
    const QString data = temp.filePath("data"), cache = temp.filePath("cache"), outside = temp.filePath("outside");
    auto file = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    file(cache + "/QtWebEngine/Default/Cache/data_0");
    file(data + "/QtWebEngine/Default/GPUCache/index");
    file(data + "/QtWebEngine/Default/Code Cache/js/index");
    file(data + "/QtWebEngine/Default/Cookies");
    file(data + "/QtWebEngine/Default/Local Storage/leveldb/000003.log");
    file(outside + "/Cache/keep");
    // A profile whose cache folder is a link elsewhere: the link goes, the target stays.
    QDir().mkpath(data + "/QtWebEngine/Other");
    ASSERT_TRUE(QFile::link(outside + "/Cache", data + "/QtWebEngine/Other/Cache"));
    ASSERT_TRUE(QFile::link(outside, data + "/QtWebEngine/Linked"));

    StorageSettings::removeWebCaches(data, cache);
    EXPECT_FALSE(QFileInfo::exists(cache + "/QtWebEngine"));
    EXPECT_FALSE(QFileInfo::exists(data + "/QtWebEngine/Default/GPUCache"));
    EXPECT_FALSE(QFileInfo::exists(data + "/QtWebEngine/Default/Code Cache"));
    EXPECT_TRUE(QFileInfo::exists(data + "/QtWebEngine/Default/Cookies"));
    EXPECT_TRUE(QFileInfo::exists(data + "/QtWebEngine/Default/Local Storage/leveldb/000003.log"));
    EXPECT_FALSE(QFileInfo(data + "/QtWebEngine/Other/Cache").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + "/Cache/keep"));
    // Nothing there at all is fine.
    StorageSettings::removeWebCaches(temp.filePath("none"), temp.filePath("none2"));
}
