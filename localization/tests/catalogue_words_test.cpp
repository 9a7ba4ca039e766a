// The check of shipped words and marks: each rule fires on the texts users
// met and stays quiet on the honest forms, and the tool fails on a bundle that
// breaks a rule.

#include "localization/catalogue_words.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

struct Case {
    const char *language;
    const char *key;
    const char *text;
    bool fault;
};

void writeTable(const QString &folder, const QByteArray &json) {
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("Test.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}

} // namespace

TEST(CatalogueWords, EachRuleFiresOnTheOtherDesktopsWordsAndHalfWidthMarks) {
    const Case cases[] = {
        // English: words of another desktop.
        {"en", "a", "Permission Granted but Not Working?", true},
        {"en", "a", "You can change permissions at any time in Privacy & Permissions.", true},
        {"en", "a", "Tessaron needs the Screen Recording permission to capture.", true},
        {"en", "a", "Open System Settings", true},
        {"en", "a", "Move it to the Dock", true},
        {"en", "a", "Press ⌘K", true},
        {"en", "a", "Saved in the Keychain", true},
        {"en", "a", "Show in Finder", true},
        {"en", "a", "Works on macOS", true},
        {"en", "a", "Done。", true},
        // English: honest forms.
        {"en", "a", "Capturing Still Doesn't Work?", false},
        {"en", "a", "You can check this at any time under Privacy in Settings.", false},
        {"en", "a", "Screen Recording", false}, // the recorder's own name
        {"en", "a", "Show in File Manager", false},
        {"en", "a", "Press Ctrl+K", false},
        // Chinese: another desktop's words.
        {"zh-Hans", "a", "已授权但仍无效？", true},
        {"zh-Hans", "a", "可随时在“隐私与权限”中更改。", true},
        {"zh-Hans", "a", "移到废纸篓", true},
        {"zh-Hans", "a", "在访达中显示", true},
        // Chinese: half-width marks in a sentence, before and after a character.
        {"zh-Hans", "a", "仍然无法截图?", true},
        {"zh-Hans", "a", "完成,继续", true},
        {"zh-Hans", "a", "注意:请保存", true},
        {"zh-Hans", "a", "文件(草稿)", true},
        {"zh-Hans", "a", "已保存.", true},
        {"zh-Hans", "a", "好!", true},
        // Chinese: honest forms; numbers, names and codes keep their own marks.
        {"zh-Hans", "a", "仍然无法截图？", false},
        {"zh-Hans", "a", "已加载 %@ 个模型。", false},
        {"zh-Hans", "a", "按 Ctrl+K 打开", false},
        {"zh-Hans", "a", "版本 1.2.3 已发布。", false},
        {"zh-Hans", "a", "https://example.org/a?b=1", false},
        {"zh-Hans", "a", "移到回收站", false},
        // Texts that are not sentences stay as they are.
        {"zh-Hans", "ai.chat.exportFilename", "对话.md", false},
        {"zh-Hans", "knowledge.templateSource.mindmap", "mindmap\n  root((主题))", false},
    };
    for (const Case &c : cases) {
        const auto faults = CatalogueWords::check(QString::fromLatin1(c.language), QString::fromLatin1(c.key),
                                                  QString::fromUtf8(c.text));
        EXPECT_EQ(!faults.isEmpty(), c.fault) << c.language << ": " << c.text;
    }
}

TEST(CatalogueWords, TheToolFailsOnABrokenBundleAndPassesACleanOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto run = [&](const QString &bundle) {
        QProcess process;
        process.start(QStringLiteral(TESSARON_L10N_TOOL), {QStringLiteral("--check-words"), bundle});
        EXPECT_TRUE(process.waitForFinished(30000));
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    };
    const QString clean = dir.filePath(QStringLiteral("clean"));
    writeTable(clean + QStringLiteral("/en"), R"({"a.b": "Show in File Manager"})");
    writeTable(clean + QStringLiteral("/zh-Hans"), R"({"a.b": "在文件管理器中显示"})");
    EXPECT_EQ(run(clean).first, 0);

    const QString broken = dir.filePath(QStringLiteral("broken"));
    writeTable(broken + QStringLiteral("/en"), R"({"a.b": "Show in File Manager"})");
    writeTable(broken + QStringLiteral("/zh-Hans"), R"({"a.b": "已授权但仍无效?"})");
    const auto [status, out] = run(broken);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.contains(QStringLiteral("zh-Hans/a.b"))) << out.toStdString();

    // A bundle with no tables at all is no pass.
    EXPECT_EQ(run(dir.filePath(QStringLiteral("missing"))).first, 1);
}
