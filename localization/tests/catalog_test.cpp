#include "localization/catalogs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QStringList>

using namespace tessaron;

namespace {

// The raw values of a key list, in its order (name, raw value, argument count
// a line; blank lines and comments aside).
QStringList listedKeys(const char *list) {
    QFile file(QStringLiteral(TESSARON_KEY_LISTS "/%1.keys").arg(QLatin1String(list)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList raws;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        const QList<QByteArray> fields = trimmed.split('\t');
        if (fields.size() > 1) raws << QString::fromUtf8(fields[1]);
    }
    return raws;
}

// The generated enumeration holds the list's keys in the list's order, each
// raw value unique and read back as its key.
template <typename Key> void expectRoundTrip(const char *list) {
    SCOPED_TRACE(list);
    const QStringList listed = listedKeys(list);
    ASSERT_FALSE(listed.isEmpty()) << "no key list " << list;
    const auto &all = allCases<Key>();
    ASSERT_EQ(all.size(), std::size_t(listed.size()));
    QSet<QString> seen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const QString raw = rawValue(all[i]);
        EXPECT_EQ(raw, listed[qsizetype(i)]);
        EXPECT_FALSE(seen.contains(raw)) << raw.toStdString();
        seen.insert(raw);
        EXPECT_EQ(fromRawValue<Key>(raw), all[i]) << raw.toStdString();
    }
}

} // namespace

TEST(KeyCatalogs, CountsOrderAndRoundTrip) {
    expectRoundTrip<AIUIKey>("AIUIKey");
    expectRoundTrip<CaptureUIKey>("CaptureUIKey");
    expectRoundTrip<FeedbackUIKey>("FeedbackUIKey");
    expectRoundTrip<ImageUIKey>("ImageUIKey");
    expectRoundTrip<KnowledgeUIKey>("KnowledgeUIKey");
    expectRoundTrip<SettingsUIKey>("SettingsUIKey");
    expectRoundTrip<SharingUIKey>("SharingUIKey");
    expectRoundTrip<ShellUIKey>("ShellUIKey");
    expectRoundTrip<SkillsUIKey>("SkillsUIKey");
    expectRoundTrip<VaultUIKey>("VaultUIKey");
    expectRoundTrip<VideoUIKey>("VideoUIKey");
    expectRoundTrip<CommonText>("CommonText");
    expectRoundTrip<CaptureText>("CaptureText");
    expectRoundTrip<SettingsText>("SettingsText");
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
