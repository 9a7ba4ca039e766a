#include "platform/settings_schema.h"

#include "core/files.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron::platform;

namespace {

struct Store {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }
};

} // namespace

// Files written by earlier versions hold these names; a renamed key would
// silently lose the user's choice.
TEST(SettingsSchema, KeysKeepTheirStoredNames) {
    const struct {
        QString key;
        const char *stored;
    } cases[] = {
        {Settings::welcomeShown.key(), "corvane.welcomeShown"},
        {Settings::onboardingVersion.key(), "tessaron.onboarding.version"},
        {Settings::practiceStatus.key(), "tessaron.practice.status.v1"},
        {Settings::menuBarShowsName.key(), "corvane.menuBarShowsName"},
        {Settings::appearanceMode.key(), "tessaron.appearance.mode"},
        {Settings::interfaceLanguage.key(), "tessaron.interfaceLanguage"},
        {Settings::interfaceLanguageMigrated.key(), "tessaron.interfaceLanguage.migrated.v1"},
        {Settings::shortcuts.key(), "tessaron.shortcuts.v1"},
        {Settings::shortcutPreset.key(), "corvane.shortcutPreset"},
        {Settings::opensWorkspace.key(), "tessaron.runtime.workspace"},
        {Settings::automaticUpdates.key(), "tessaron.update.automatic"},
        {Settings::automaticDownloads.key(), "tessaron.update.downloads"},
        {Settings::restoreSelection.key(), "corvane.restoreSelection"},
        {Settings::selectionToolbar.key(), "tovik.selectionToolbar"},
        {Settings::selectionPausedUntil.key(), "tessaron.selection.pausedUntil"},
        {Settings::selectionTrigger.key(), "tessaron.selection.trigger"},
        {Settings::selectionExcluded.key(), "tessaron.selection.excluded"},
        {Settings::autoArchive.key(), "corvane.autoArchive"},
        {Settings::autoOCR.key(), "corvane.autoOCR"},
        {Settings::autoTag.key(), "corvane.autoTag"},
        {Settings::backgroundCloud.key(), "corvane.backgroundCloud"},
        {Settings::filterWatermarks.key(), "tovik.library.filterWatermarks"},
        {Settings::watermarkText.key(), "tovik.library.watermarkText"},
        {Settings::libraryListMode.key(), "tovik.library.listMode"},
        {Settings::libraryTileWidth.key(), "tovik.library.tileWidth"},
        {Settings::imagePreviewFrame.key(), "TovikImagePreview"},
        {Settings::watermarkLastStyle.key(), "watermark.lastStyle.v1"},
        {Settings::workspaceFrame.key(), "TovikUnifiedWorkspace"},
        {Settings::workspaceCompactWindow.key(), "tessaron.workspace.compactWindow.v1"},
        {Settings::workspaceSidebarCollapsed.key(), "tovik.workspace.sidebarCollapsed"},
        {Settings::yesterdayReviewAutomatic.key(), "tessaron.yesterdayReview.automatic"},
        {Settings::chatHistoryVisible.key(), "tovik.chat.historyVisible"},
        {Settings::vaultBookmark.key(), "tovik.vault.bookmark.v1"},
        {Settings::readingTypeface.key(), "knowledge.reading.typeface"},
        {Settings::readingFontSize.key(), "knowledge.reading.fontSize"},
        {Settings::readingInk.key(), "knowledge.reading.ink"},
        {Settings::provider.key(), "corvane.provider"},
        {Settings::ollamaModel.key(), "corvane.ollamaModel"},
        {Settings::openAIConnection.key(QStringLiteral("baseURL")), "corvane.baseURL"},
        {Settings::providerConnection.key(QStringLiteral("deepseek.baseURL")), "tovik.ai.deepseek.baseURL"},
        {Settings::endpointModel.key(QStringLiteral("llm-x")), "tovik.ai.endpoint-model.llm-x"},
        {Settings::regionBaseURL.key(QStringLiteral("deepseek.custom")), "tovik.ai.region-base.deepseek.custom"},
        {Settings::cliPath.key(QStringLiteral("codex")), "tessaron.ai.cli-path.codex"},
        {Settings::translationReadingLanguage.key(), "tovik.translation.readingLanguage"},
        {Settings::translationSecondLanguage.key(), "tovik.translation.secondLanguage"},
        {Settings::translationTarget.key(), "tovik.translation.target"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.key, QString::fromLatin1(c.stored));
}

// Absent values and values of another type read as the default; stored ones as stored.
TEST(SettingsSchema, ReadsGiveTheStoredValueOrTheDefault) {
    Store store;
    tessaron::core::writeFileAtomically(store.path(), R"({
        "corvane.autoArchive": "yes",
        "tovik.library.tileWidth": 220,
        "knowledge.reading.fontSize": "big",
        "tovik.translation.readingLanguage": 3,
        "tessaron.onboarding.version": 2,
        "tovik.chat.historyVisible": false,
        "tessaron.selection.excluded": {"org.example.editor": "Editor"}
    })");
    UserDefaults d(store.path());
    EXPECT_TRUE(Settings::autoArchive.read(d));
    EXPECT_FALSE(Settings::autoArchive.stored(d).has_value());
    EXPECT_EQ(Settings::libraryTileWidth.read(d), 220.0);
    EXPECT_EQ(Settings::readingFontSize.read(d), 12.0);
    EXPECT_EQ(Settings::translationReadingLanguage.read(d), QStringLiteral("interface"));
    EXPECT_EQ(Settings::translationSecondLanguage.read(d), QStringLiteral("system"));
    EXPECT_EQ(Settings::onboardingVersion.read(d), 2);
    EXPECT_FALSE(Settings::chatHistoryVisible.read(d));
    EXPECT_TRUE(Settings::opensWorkspace.read(d));
    EXPECT_EQ(Settings::ollamaModel.read(d), QStringLiteral("qwen3:8b"));
    EXPECT_EQ(Settings::readingTypeface.read(d), QStringLiteral("song"));
    EXPECT_EQ(Settings::interfaceLanguage.read(d), QStringLiteral("system"));
    EXPECT_EQ(Settings::selectionExcluded.read(d).toObject().value(QStringLiteral("org.example.editor")),
              QStringLiteral("Editor"));
    EXPECT_FALSE(Settings::vaultBookmark.stored(d).has_value());
    EXPECT_TRUE(Settings::vaultBookmark.read(d).isEmpty());
}

TEST(SettingsSchema, WritesRoundTripThroughTheFileAndRemoveClears) {
    Store store;
    {
        UserDefaults d(store.path());
        Settings::vaultBookmark.write(QByteArray("/home/u/Notes"), d);
        Settings::selectionPausedUntil.write(1.5e9, d);
        Settings::shortcutPreset.write(QStringLiteral("modified"), d);
        Settings::cliPath.write(QStringLiteral("claude"), QStringLiteral("/usr/bin/claude"), d);
        Settings::welcomeShown.write(true, d);
        Settings::welcomeShown.remove(d);
    }
    UserDefaults d(store.path());
    EXPECT_EQ(Settings::vaultBookmark.stored(d), QByteArray("/home/u/Notes"));
    EXPECT_EQ(Settings::selectionPausedUntil.stored(d), 1.5e9);
    EXPECT_EQ(Settings::shortcutPreset.read(d), QStringLiteral("modified"));
    EXPECT_EQ(Settings::cliPath.stored(QStringLiteral("claude"), d), QStringLiteral("/usr/bin/claude"));
    EXPECT_FALSE(Settings::cliPath.stored(QStringLiteral("codex"), d).has_value());
    EXPECT_FALSE(d.contains(QStringLiteral("corvane.welcomeShown")));
}
