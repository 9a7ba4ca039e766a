#include "import/obsidian_vault_registry.h"

#include "core/error.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace tessaron {
namespace {

QByteArray registry(const QList<std::pair<QString, QString>> &vaults) {
    QByteArray json = "{\"vaults\":{";
    for (qsizetype i = 0; i < vaults.size(); ++i)
        json +=
            (i ? "," : "") + ("\"" + vaults[i].first + "\":{\"path\":\"" + vaults[i].second + "\",\"ts\":1}").toUtf8();
    return json + "},\"other\":true}";
}

TEST(ObsidianVaultRegistryTest, RegistryIsReadStrictlyAndWithinItsLimit) {
    const auto vaults = RegisteredVault::registered(registry({{"b", "/A/B/"}, {"a", "/A"}}));
    EXPECT_EQ(vaults, (QList<RegisteredVault>{{"a", "/A"}, {"b", "/A/B"}}));
    for (const QByteArray &bad : {QByteArray("{}"), QByteArray("{\"vaults\":{\"x\":{}}}"), QByteArray("[1]"),
                                  QByteArray("{\"vaults\":{\"x\":{\"path\":3}}}")})
        EXPECT_THROW(RegisteredVault::registered(bad), Error) << bad.constData();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("obsidian.json"));
    for (const auto &[size, count] : std::vector<std::pair<qint64, int>>{{1'999'999, 1}, {2'000'000, 0}}) {
        QByteArray bytes = registry({{"a", "/A"}});
        bytes += QByteArray(size - bytes.size(), ' ');
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        EXPECT_EQ(RegisteredVault::read(path).size(), count) << size;
    }
    EXPECT_TRUE(RegisteredVault::read(dir.filePath(QStringLiteral("missing.json"))).isEmpty());
}

TEST(ObsidianVaultRegistryTest, TheInnermostVaultHoldsANote) {
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    QDir(root).mkpath(QStringLiteral("A/B/n"));
    QDir(root).mkpath(QStringLiteral("A/Bx"));
    QFile::link(root + QStringLiteral("/A/B"), root + QStringLiteral("/linked"));
    const QString note = root + QStringLiteral("/A/B/n/note.md");
    QFile(note).open(QIODevice::WriteOnly);
    const QList<RegisteredVault> vaults = {{"a", root + "/A"}, {"b", root + "/A/B"}, {"bx", root + "/A/Bx"}};

    const auto found = RegisteredVault::containing(note, vaults);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, QStringLiteral("b"));
    EXPECT_EQ(RegisteredVault::relativePath(note, *found), QStringLiteral("n/note.md"));
    EXPECT_FALSE(RegisteredVault::containing(note, {{"bx", root + "/A/Bx"}}));
    const auto throughLink = RegisteredVault::containing(note, {{"l", root + "/linked"}});
    ASSERT_TRUE(throughLink);
    EXPECT_EQ(RegisteredVault::relativePath(note, *throughLink), QStringLiteral("n/note.md"));
}

TEST(ObsidianVaultRegistryTest, ANoteOutsideEveryVaultGetsTheRightAlert) {
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    QDir(root).mkpath(QStringLiteral("K/Vault"));
    QDir(root).mkpath(QStringLiteral("K/Other"));
    const QString note = root + QStringLiteral("/K/note.md");
    const QString registryFile = root + QStringLiteral("/obsidian.json");
    const auto writeRegistry = [&](const QList<std::pair<QString, QString>> &vaults) {
        QFile file(registryFile);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(registry(vaults));
    };
    const auto alertText = [&](const ObsidianConnection &connection) {
        QString seen;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) return;
            seen = box->informativeText();
            box->reject();
        });
        bool called = false;
        openInObsidian(
            note, connection, nullptr, [&](auto, auto) { called = true; }, registryFile);
        EXPECT_FALSE(called);
        return seen;
    };
    ObsidianConnection connection{root + QStringLiteral("/K"), {}};
    writeRegistry({{"v", root + "/K/Vault"}});
    EXPECT_EQ(alertText(connection), L10n::knowledge(KnowledgeUIKey::obsidian_repairHint,
                                                     {QStringLiteral("Vault"), root + QStringLiteral("/K/Vault")}));
    writeRegistry({{"v", root + "/K/Vault"}, {"o", root + "/K/Other"}});
    EXPECT_EQ(alertText(connection), L10n::knowledge(KnowledgeUIKey::obsidian_registerHint));
    writeRegistry({{"v", root + "/K/Vault"}});
    EXPECT_EQ(alertText({std::nullopt, {}}), L10n::knowledge(KnowledgeUIKey::obsidian_registerHint));
}

} // namespace
} // namespace tessaron
