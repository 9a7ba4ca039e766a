// Counts as the user reads them: every text that counts things has its
// singular form beside it in both languages, and a count of one reads in it
// (no "1 screenshots"). Runs in English and in Chinese.
#include "localization/count_text.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_text.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

using Table = QMap<QString, QString>;

QMap<QString, Table> tables(const QString &languageFolder) {
    QMap<QString, Table> out;
    const QDir folder(QDir(localizationBundle()).filePath(languageFolder));
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        Table &table = out[name.chopped(5)];
        for (auto it = object.begin(); it != object.end(); ++it) table.insert(it.key(), it.value().toString());
    }
    return out;
}

// Texts with more than one count, or a count of a measure rather than of
// things ("%@ × %@ pixels", "%@ seconds"), keep one form.
const QSet<QString> kOneForm = {
    QStringLiteral("ai.chat.previewReference"),
    QStringLiteral("ai.chat.referenceSummary"),
    QStringLiteral("ai.chatImage.referenceSummary"),
    QStringLiteral("ai.scene.truncated"),
    QStringLiteral("capture.card.webReview"),
    QStringLiteral("capture.delay.seconds"),
    QStringLiteral("capture.loupe.selectionSize"),
    QStringLiteral("capture.ocr.tableNotice"),
    QStringLiteral("image.export.largeAction"),
    QStringLiteral("image.export.largePreview"),
    QStringLiteral("image.export.nativeLimit"),
    QStringLiteral("knowledge.compose.summary"),
    QStringLiteral("knowledge.obsidian.repairHint"),
    QStringLiteral("settings.polish.backupSummary"),
    QStringLiteral("sharing.status.completed"),
    QStringLiteral("shell.inbox.purgeHint"),
    QStringLiteral("shell.reuse.count"),
    QStringLiteral("vault.error.heldItems"), // %@ is a folder that "still holds" them
    QStringLiteral("vault.folder.contents"),
    QStringLiteral("vault.password.wait"),
    QStringLiteral("video.timeline.seconds"),
    QStringLiteral("vault.security.quarantineDetail"),
};

} // namespace

TEST(CountKeys, EveryCountingTextHasItsSingularInBothLanguages) {
    const QMap<QString, Table> english = tables(QStringLiteral("en"));
    const QMap<QString, Table> chinese = tables(QStringLiteral("zh-Hans"));
    ASSERT_FALSE(english.isEmpty());
    // A number followed by a plural noun, perhaps after one adjective.
    const QRegularExpression counting(QStringLiteral(R"(%(\d\$)?@ ([A-Za-z]+ )?[A-Za-z]+s\b)"));
    int counted = 0;
    for (auto table = english.begin(); table != english.end(); ++table) {
        for (auto it = table->begin(); it != table->end(); ++it) {
            const QString &key = it.key();
            if (key.endsWith(QLatin1String(".one")) || key.endsWith(QLatin1String(".other"))) continue;
            if (table->contains(key + QStringLiteral(".other"))) continue; // counted by its own pair
            const QRegularExpressionMatch match = counting.match(it.value());
            if (!match.hasMatch() || kOneForm.contains(key)) continue;
            const QString verb = match.captured(0).section(QLatin1Char(' '), -1);
            if (verb == QLatin1String("is") || verb == QLatin1String("was") || verb == QLatin1String("has")) continue;
            ++counted;
            // Its singular beside it: "<key>.one", filled like the key, or a
            // whole sentence of its own under "<key>One".
            EXPECT_TRUE(table->contains(key + QStringLiteral(".one")) || table->contains(key + QStringLiteral("One")))
                << key.toStdString() << ": " << it->toStdString();
        }
    }
    EXPECT_GT(counted, 40);
    // Every key, singular forms included, exists in both languages.
    for (auto table = english.begin(); table != english.end(); ++table)
        for (const QString &key : table->keys())
            EXPECT_TRUE(chinese.value(table.key()).contains(key)) << "zh-Hans lacks " << key.toStdString();
    for (auto table = chinese.begin(); table != chinese.end(); ++table)
        for (const QString &key : table->keys())
            EXPECT_TRUE(english.value(table.key()).contains(key)) << "en lacks " << key.toStdString();
}

TEST(CountKeys, OneReadsInTheSingularAndOtherCountsInTheKeysOwnText) {
    const LocalizedText &strings = L10n::strings();
    const QMap<QString, Table> own = tables(L10n::languageID());
    int checked = 0;
    for (auto table = own.begin(); table != own.end(); ++table) {
        for (auto it = table->begin(); it != table->end(); ++it) {
            if (!it.key().endsWith(QLatin1String(".one"))) continue;
            const QString key = it.key().chopped(4);
            if (!table->contains(key)) continue; // a pair of ".one" and ".other" keys
            ++checked;
            for (qint64 n : {0, 1, 2, 21}) {
                const QString expected =
                    formatLocalized(n == 1 ? it.value() : table->value(key),
                                    {QString::number(n), QStringLiteral("x"), QStringLiteral("y")});
                EXPECT_EQ(CountText::format(strings, key, table.key(), n,
                                            {QString::number(n), QStringLiteral("x"), QStringLiteral("y")}),
                          expected)
                    << key.toStdString() << " " << n;
            }
        }
    }
    EXPECT_GT(checked, 40);
}

// The texts the issue found, read as a user reads them.
TEST(CountKeys, TheCountsUsersMetReadCorrectly) {
    if (L10n::languageID() != QLatin1String("en")) {
        // Chinese has one form: the count of one reads like any other.
        EXPECT_EQ(L10n::count(ImageUIKey::library_imageCount, 1), QStringLiteral("1 张图片"));
        EXPECT_EQ(L10n::count(ShellUIKey::browser_count, 1), QStringLiteral("1 项"));
        return;
    }
    EXPECT_EQ(L10n::count(ImageUIKey::library_imageCount, 1), QStringLiteral("1 image"));
    EXPECT_EQ(L10n::count(ImageUIKey::library_imageCount, 3), QStringLiteral("3 images"));
    EXPECT_EQ(L10n::count(ImageUIKey::selection_deleteTitle, 1), QStringLiteral("Delete 1 screenshot?"));
    EXPECT_EQ(L10n::count(ShellUIKey::inbox_trashedCount, 1), QStringLiteral("1 item moved to the trash"));
    EXPECT_EQ(L10n::count(ImageUIKey::ocr_filteredCount, 1), QStringLiteral("1 watermark line hidden"));
    EXPECT_EQ(L10n::count(ShellUIKey::browser_count, 1), QStringLiteral("1 item"));
    EXPECT_EQ(L10n::count(ShellUIKey::browser_count, 0), QStringLiteral("0 items"));
    EXPECT_EQ(L10n::count(SettingsUIKey::content_searchCount, 1, {QStringLiteral("1"), QStringLiteral("1")}),
              QStringLiteral("Showing 1 of 1 result"));
    EXPECT_EQ(L10n::count(SettingsUIKey::content_searchCount, 120, {QStringLiteral("50"), QStringLiteral("120")}),
              QStringLiteral("Showing 50 of 120 results"));
}
