#include "localization/catalogs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

using namespace tessaron;

namespace {

template <typename Key> void expectRoundTrip(std::size_t count, const char *first, const char *last) {
    const auto &all = allCases<Key>();
    ASSERT_EQ(all.size(), count);
    EXPECT_EQ(rawValue(all.front()), QLatin1String(first));
    EXPECT_EQ(rawValue(all.back()), QLatin1String(last));
    QSet<QString> seen;
    for (Key key : all) {
        const QString raw = rawValue(key);
        EXPECT_FALSE(seen.contains(raw)) << raw.toStdString();
        seen.insert(raw);
        EXPECT_EQ(fromRawValue<Key>(raw), key) << raw.toStdString();
    }
}

} // namespace

TEST(KeyCatalogs, CountsOrderAndRoundTrip) {
    expectRoundTrip<AIUIKey>(543, "ai.action.cancel", "ai.vision.unverified");
    expectRoundTrip<CaptureUIKey>(663, "capture.accessibility.canvas", "capture.window.panelPrefix");
    expectRoundTrip<FeedbackUIKey>(24, "feedback.feedback.acknowledge", "feedback.library.unreadable");
    expectRoundTrip<ImageUIKey>(576, "image.action.addFile", "image.zoom.widthHint");
    expectRoundTrip<KnowledgeUIKey>(894, "knowledge.action.close", "knowledge.workspace.readOnly");
    expectRoundTrip<SettingsUIKey>(506, "settings.ai.autoTags", "settings.update.validationFailed");
    expectRoundTrip<SharingUIKey>(106, "sharing.action.cancel", "sharing.web.subtitle");
    expectRoundTrip<ShellUIKey>(561, "shell.about.ai", "shell.workspace.warningCount");
    expectRoundTrip<SkillsUIKey>(54, "skills.action.add", "skills.title");
    expectRoundTrip<VaultUIKey>(261, "vault.action.back", "vault.welcomeDetail");
    expectRoundTrip<VideoUIKey>(359, "video.action.edit", "video.zoom.title");
    expectRoundTrip<CommonText>(10, "common.action.cancel", "common.action.settings");
    expectRoundTrip<CaptureText>(21, "capture.action.capture", "capture.tool.eraser");
    expectRoundTrip<SettingsText>(6, "settings.language.title", "settings.language.finishWorkFirst");
}

TEST(KeyCatalogs, TablesAndCaseNames) {
    EXPECT_EQ(table<AIUIKey>(), QStringLiteral("AIUI"));
    EXPECT_EQ(table<VideoUIKey>(), QStringLiteral("VideoUI"));
    EXPECT_EQ(table<CommonText>(), QStringLiteral("Common"));
    EXPECT_EQ(rawValue(AIUIKey::model_snapshot20250728), QStringLiteral("ai.model.snapshot20250728"));
    EXPECT_EQ(rawValue(FeedbackUIKey::system_diskFull), QStringLiteral("feedback.system.diskFull"));
    EXPECT_EQ(rawValue(SharingUIKey::web_denied_hint), QStringLiteral("sharing.web.denied.hint"));
    EXPECT_EQ(rawValue(SharingUIKey::title), QStringLiteral("sharing.title"));
    EXPECT_EQ(rawValue(ImageUIKey::framingFill), QStringLiteral("image.framingFill"));
    EXPECT_EQ(rawValue(ShellUIKey::shared_knowledge_shared_settings_page_knowledge),
              QStringLiteral("shell.shared.knowledge.shared.settings.page.knowledge"));
    EXPECT_EQ(rawValue(CommonText::delete_), QStringLiteral("common.action.delete")); // C++ keyword gets "_"
    EXPECT_NE(fromRawValue<AIUIKey>(QStringLiteral("ai.chatImage.referenceSummary")),
              fromRawValue<AIUIKey>(QStringLiteral("ai.chat.referenceSummary")));
}

TEST(KeyCatalogs, FromRawValueRejectsNearMisses) {
    const char *const rejected[] = {
        "ai.retry",          // prefix and group alone
        "ai.retry.Partial",  // other letter case
        "retry_partial",     // a case name
        "ai.retry.partial ", // trailing blank
        "knowledge.share.defaultTitle.",
        "shell.knowledge.shared.settings.page.knowledge",
        "sharing.web.denied_hint", // last full stop written as "_"
        "",
    };
    for (const char *raw : rejected) {
        const QString s = QString::fromLatin1(raw);
        EXPECT_FALSE(fromRawValue<AIUIKey>(s)) << raw;
        EXPECT_FALSE(fromRawValue<KnowledgeUIKey>(s)) << raw;
        EXPECT_FALSE(fromRawValue<ShellUIKey>(s)) << raw;
        EXPECT_FALSE(fromRawValue<SharingUIKey>(s)) << raw;
    }
    EXPECT_EQ(fromRawValue<AIUIKey>(QStringLiteral("ai.retry.partial")), AIUIKey::retry_partial);
}

TEST(KeyCatalogs, KnowledgeKeysFollowByteOrder) {
    const auto &all = allCases<KnowledgeUIKey>();
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(rawValue(all[i - 1]).toUtf8(), rawValue(all[i]).toUtf8());
    // "." sorts before letters: the share group comes before shareStyle.
    EXPECT_EQ(static_cast<int>(KnowledgeUIKey::share_unavailable) + 1,
              static_cast<int>(KnowledgeUIKey::shareStyle_clean));
}

TEST(KeyCatalogs, ArgumentCountsFromTheKeyLists) {
    EXPECT_EQ(LocalizedTextKeyTraits<CaptureUIKey>::argumentCount(CaptureUIKey::ruler_freeReading), 5);
    EXPECT_EQ(LocalizedTextKeyTraits<AIUIKey>::argumentCount(AIUIKey::content_fileProgress), 3);
    EXPECT_EQ(LocalizedTextKeyTraits<SharingUIKey>::argumentCount(SharingUIKey::web_countdown), 2);
    EXPECT_EQ(LocalizedTextKeyTraits<SkillsUIKey>::argumentCount(SkillsUIKey::count_custom), 1);
    EXPECT_EQ(LocalizedTextKeyTraits<ShellUIKey>::argumentCount(ShellUIKey::menu_quit), 0);
}
