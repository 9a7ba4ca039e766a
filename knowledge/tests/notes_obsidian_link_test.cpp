#include "knowledge/notes/obsidian_link.h"
#include "notes_test_files.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

using namespace tessaron;
using namespace tessaron::notes_test;

TEST(ObsidianLink, BuildsLinksThatDecodeBack) {
    const QString relative = QString::fromUtf8("Tessaron/收件箱/摘录-x/笔记 a&b=c+d.md");
    const QUrl link = ObsidianLink::open("vault id", relative);
    EXPECT_EQ(link.scheme(), "obsidian");
    EXPECT_EQ(link.host(), "open");
    const QByteArray encoded = link.toEncoded();
    EXPECT_TRUE(encoded.startsWith("obsidian://open?vault=vault%20id&file=")) << encoded.constData();
    EXPECT_FALSE(encoded.contains(' '));
    const QUrlQuery query(link);
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
              (QList<std::pair<QString, QString>>{{"vault", "vault id"}, {"file", relative}}));
    EXPECT_EQ(QUrlQuery(ObsidianLink::open("/home/u/a b.md")).queryItemValue("path", QUrl::FullyDecoded),
              "/home/u/a b.md");
}

TEST(ObsidianLink, FindsTheVaultHoldingANote) {
    QTemporaryDir dir;
    const QString config = dir.filePath("obsidian.json");
    put(config, R"({"vaults":{"a1":{"path":"/home/u/notes","ts":1},"b2":{"path":"/home/u/notes/inner"},
                   "c3":{"path":"relative"},"d4":"junk"}})");
    const QList<ObsidianLink::Vault> vaults = ObsidianLink::registeredVaults(config);
    ASSERT_EQ(vaults.size(), 2);
    const auto link = ObsidianLink::linkForNote("/home/u/notes/inner/x/笔记.md", vaults);
    ASSERT_TRUE(link);
    EXPECT_EQ(QUrlQuery(*link).queryItemValue("vault"), "b2");
    EXPECT_EQ(QUrlQuery(*link).queryItemValue("file", QUrl::FullyDecoded), QString::fromUtf8("x/笔记.md"));
    EXPECT_FALSE(ObsidianLink::linkForNote("/home/u/notes-other/a.md", vaults));
    EXPECT_TRUE(ObsidianLink::registeredVaults(dir.filePath("missing.json")).isEmpty());
    put(config, "not json");
    EXPECT_TRUE(ObsidianLink::registeredVaults(config).isEmpty());
}

// The desktop's handler for obsidian links, looked up in folders of the
// test's own: the machine's applications (an installed Obsidian) stay out,
// and so does the session's desktop, whose own tools (gio, KDE's service
// cache) xdg-mime would ask instead of the folders.
TEST(ObsidianLink, TheHandlerIsFoundWhereTheDesktopRegistersIt) {
    if (QStandardPaths::findExecutable("xdg-mime").isEmpty()) GTEST_SKIP() << "xdg-mime is not installed";
    QTemporaryDir dir;
    const char *names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS",
                           "XDG_DATA_DIRS",   "HOME",          "XDG_CURRENT_DESKTOP"};
    QList<std::optional<QByteArray>> saved;
    for (const char *name : names) {
        saved << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (qstrcmp(name, "XDG_CURRENT_DESKTOP") == 0) {
            qunsetenv(name);
            continue;
        }
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder + "/applications");
        qputenv(name, QFile::encodeName(folder));
    }
    const auto restore = qScopeGuard([&] {
        for (int i = 0; i < saved.size(); ++i) saved.at(i) ? qputenv(names[i], *saved.at(i)) : qunsetenv(names[i]);
    });
    EXPECT_FALSE(ObsidianLink::handlerInstalled());
    put(dir.filePath("XDG_DATA_HOME/applications/vault.desktop"),
        "[Desktop Entry]\nType=Application\nName=Vault\nExec=true %u\nMimeType=x-scheme-handler/obsidian;\n");
    EXPECT_TRUE(ObsidianLink::handlerInstalled());
}
