#include "knowledge/search/knowledge_content_labels.h"
#include "knowledge/search/knowledge_paths.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

void makeNote(const QString &root, const QString &space, const QString &folder, const QByteArray &text = "# n\n") {
    const QString dir = root + "/" + space + "/收件箱/" + folder;
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile f(dir + "/笔记.md");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

template <typename F> int fileFailure(F &&f) {
    try {
        f();
    } catch (const StoreFileError &e) {
        return e.errorCase();
    }
    return 0;
}

} // namespace

TEST(KnowledgePaths, FindsNotesWithoutFollowingLinks) {
    QTemporaryDir temp;
    const QString root = temp.path();
    for (const char *bad : {"截图-a/b", "截图-a.b", "截图-a b", "note-abc", "截图-"})
        EXPECT_EQ(fileFailure([&] { KnowledgePaths::existingNote(root, QString::fromUtf8(bad)); }),
                  StoreFileError::unsafePath)
            << bad;
    EXPECT_FALSE(KnowledgePaths::existingNote(root, "截图-A1"));

    makeNote(root, "Ravoth", "截图-A1");
    EXPECT_EQ(KnowledgePaths::existingNote(root, "截图-A1"), KnowledgePaths::noteURL(root, "Ravoth", "截图-A1"));
    makeNote(root, "Tessaron", "截图-A1");
    EXPECT_EQ(KnowledgePaths::existingNote(root, "截图-A1"), KnowledgePaths::noteURL(root, "Tessaron", "截图-A1"));

    makeNote(root, "Tessaron", "摘录-E", "");
    EXPECT_EQ(fileFailure([&] { KnowledgePaths::existingNote(root, "摘录-E"); }), StoreFileError::conflict);

    QTemporaryDir other;
    makeNote(other.path(), "x", "import-L");
    ASSERT_TRUE(QFile::link(other.path() + "/x/收件箱/import-L", root + "/Tessaron/收件箱/import-L"));
    EXPECT_EQ(fileFailure([&] { KnowledgePaths::existingNote(root, "import-L"); }), StoreFileError::unsafePath);
    EXPECT_EQ(fileFailure([&] { KnowledgePaths::existingNote(root + "/missing", "import-L"); }),
              StoreFileError::unavailable);
}

TEST(KnowledgeContentLabels, MarkersInEveryLanguage) {
    const QStringList toAdd = KnowledgeContentLabels::variants(KnowledgeUIKey::draft_toAdd);
    ASSERT_GE(toAdd.size(), 2);
    for (const QString &marker : toAdd)
        EXPECT_TRUE(KnowledgeContentLabels::hasUnfinishedMarkers("before " + marker + " after"));
    EXPECT_FALSE(KnowledgeContentLabels::hasUnfinishedMarkers(QStringLiteral("a finished text")));
    EXPECT_EQ(KnowledgeContentLabels::variants(KnowledgeUIKey::search_fieldTitle).size(), toAdd.size());
}

TEST(KnowledgeContentLanguage, DetectsTheDominantLanguage) {
    struct Case {
        QString text;
        QString language;
    };
    const Case cases[] = {
        {QString(), L10n::languageID()},
        {QStringLiteral("12345 67890"), L10n::languageID()},
        {QStringLiteral("The quick brown fox jumps over the lazy dog while the farmer watches from the porch."),
         QStringLiteral("en")},
        {QStringLiteral("我们今天在图书馆里学习了很多关于数据库和索引结构的知识，收获很大。"),
         QStringLiteral("zh-Hans")},
        {QStringLiteral("Le renard brun rapide saute par-dessus le chien paresseux pendant que le fermier regarde."),
         QStringLiteral("fr")},
        {QStringLiteral("今日は図書館でデータベースについてたくさん勉強しました。とても楽しかったです。"),
         QStringLiteral("ja")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KnowledgeContentLanguage::identifier(c.text), c.language) << c.text.toStdString();
    EXPECT_TRUE(containsCJKIdeograph(QStringLiteral("abc 中")));
    EXPECT_TRUE(containsCJKIdeograph(QStringLiteral("\u3400")));
    EXPECT_FALSE(containsCJKIdeograph(QStringLiteral("\uF900 \U00020000 かな")));
    EXPECT_FALSE(containsCJKIdeograph(QString()));
}
