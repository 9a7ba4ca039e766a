#include "settings/ai/local_cli_settings_view.h"

#include "ai/ai_key_store.h"
#include "ai/ui/ai_connection_model.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, bool executable) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    if (executable) file.setPermissions(file.permissions() | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(LocalCLISettings, UnknownSelectionCountsAsCodexAndClickingTheSelectedAgentDoesNothing) {
    AIConnectionModel model(AIProviderKind::localCLI, std::make_shared<InMemoryAIKeyStore>());
    model.setSelectedModel(QStringLiteral("no-such-agent"));
    LocalCLISettingsView view(&model, true);
    QUrl opened;
    view.openURL = [&](const QUrl &url) { opened = url; };

    EXPECT_EQ(view.selectedTool(), LocalCLITool::codex);
    EXPECT_EQ(view.agentButton(LocalCLITool::codex)->accessibleDescription(), L10n::ai(AIUIKey::cli_selected));
    EXPECT_TRUE(view.agentButton(LocalCLITool::claude)->accessibleDescription().isEmpty());
    view.installLink()->click();
    EXPECT_EQ(opened, QUrl(documentationURL(LocalCLITool::codex)));

    int changes = 0;
    QObject::connect(&model, &AIConnectionModel::changed, [&] { ++changes; });
    view.agentButton(LocalCLITool::codex)->click();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(model.selectedModel(), QStringLiteral("no-such-agent"));

    view.agentButton(LocalCLITool::gemini)->click();
    EXPECT_EQ(model.selectedModel(), rawValue(LocalCLITool::gemini));
    EXPECT_EQ(view.agentButton(LocalCLITool::gemini)->accessibleDescription(), L10n::ai(AIUIKey::cli_selected));
}

TEST(LocalCLISettings, CustomPathDecidesDetectionTestButtonAndDetails) {
    QTemporaryDir dir;
    AIConnectionModel model(AIProviderKind::localCLI, std::make_shared<InMemoryAIKeyStore>());
    model.setSelectedModel(rawValue(LocalCLITool::claude));
    model.setBase(writeFile(dir, QStringLiteral("plain"), false));
    LocalCLISettingsView view(&model, true);

    // Not an executable: nothing else is searched while a custom path is set.
    EXPECT_EQ(view.agentStatus(LocalCLITool::claude), L10n::ai(AIUIKey::cli_notDetected));
    EXPECT_FALSE(view.testButton()->isEnabled());
    EXPECT_EQ(view.executableLabel(), nullptr);
    ASSERT_NE(view.autoDetectButton(), nullptr);

    const QString agent = writeFile(dir, QStringLiteral("claude"), true);
    view.chooseFile = [&] { return std::optional<QString>(agent); };
    view.chooseExecutable();
    EXPECT_EQ(model.base(), agent);
    EXPECT_EQ(view.agentStatus(LocalCLITool::claude), L10n::settings(SettingsUIKey::polish_cliUntested));
    EXPECT_TRUE(view.testButton()->isEnabled());
    ASSERT_NE(view.executableLabel(), nullptr);
    EXPECT_EQ(view.executableLabel()->text(), agent);

    view.chooseFile = [] { return std::optional<QString>(); }; // cancelled
    view.chooseExecutable();
    EXPECT_EQ(model.base(), agent);

    view.autoDetectButton()->click();
    EXPECT_TRUE(model.base().isEmpty());
    EXPECT_EQ(view.autoDetectButton(), nullptr);

    // An agent that appears later is found when its entry is drawn again.
    const QUuid before = view.refreshID();
    view.refreshButton()->click();
    EXPECT_NE(view.refreshID(), before);
}

TEST(LocalCLISettings, WithoutTestControlsOnlyTheInstallLinkAndNoStatusLine) {
    AIConnectionModel model(AIProviderKind::localCLI, std::make_shared<InMemoryAIKeyStore>());
    model.setSelectedModel(rawValue(LocalCLITool::codex));
    model.setStatus(QStringLiteral("Something happened"));
    LocalCLISettingsView quiet(&model, false);
    EXPECT_EQ(quiet.testButton(), nullptr);
    EXPECT_EQ(quiet.stopButton(), nullptr);
    EXPECT_EQ(quiet.statusLabel(), nullptr);
    EXPECT_NE(quiet.installLink(), nullptr);

    LocalCLISettingsView full(&model, true);
    ASSERT_NE(full.statusLabel(), nullptr);
    EXPECT_TRUE(full.statusLabel()->text().contains(QStringLiteral("Something happened")));
    full.stopTest();
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.isError());
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::connection_stopped));
    ASSERT_NE(full.statusLabel(), nullptr);
    EXPECT_TRUE(full.statusLabel()->text().contains(L10n::ai(AIUIKey::connection_stopped)));
}
