#include "localization/catalogue_words.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tessaron {

namespace {

struct Rule {
    const char *pattern;
    const char *instead;
};

// Words of another desktop in English texts.
const QList<Rule> &englishRules() {
    static const QList<Rule> rules{
        {R"(Recently Deleted)", "the Trash"},
        {R"(\b[Mm]enu [Bb]ar\b)", "the panel"},
        {R"(\b[Pp]inch)", "Ctrl+scroll"},
        {R"(\bFinder\b)", "the file manager"},
        {R"(\bDock\b)", "the taskbar"},
        {R"(\bLaunchpad\b)", "the application menu"},
        {R"(\bCommand[- ]?(key|click|\+))", "Ctrl"},
        {R"([⌘⌥⌃])", "Ctrl, Alt, Super"},
        {R"(\bOption[- ]?(key|click|\+))", "Alt"},
        {R"(\bControl-click)", "right-click"},
        {R"(System Preferences|System Settings)", "the desktop's settings"},
        {R"(Login Items)", "autostart"},
        {R"(\biCloud\b)", "a synced folder"},
        {R"(\bKeychain\b)", "the keyring"},
        {R"(\bmacOS\b|\bMac\b)", "Linux"},
        {R"([Tt]rackpad)", "touchpad"},
        {R"(Screen Recording permission)", "no such permission on Linux: access to the screen"},
        {R"(Privacy & Permissions)", "the tab is Privacy"},
        {R"([Pp]ermission [Gg]ranted but)", "no permission to grant on X11: say what does not work"},
        {R"(\.lproj\b|\.bundle\b)", "no bundle names in what a user reads"},
        {R"([。，：；！？（）「」、])", "Chinese punctuation in an English line"},
    };
    return rules;
}

// Words of another desktop in Chinese texts.
const QList<Rule> &chineseRules() {
    static const QList<Rule> rules{
        {R"(最近删除)", "回收站"},
        {R"(废纸篓)", "回收站"},
        {R"(菜单栏)", "面板"},
        {R"(访达)", "文件管理器"},
        {R"(程序坞)", "任务栏"},
        {R"(双指|捏合)", "Ctrl+滚动"},
        {R"(钥匙串)", "密钥环"},
        {R"(触控板)", "触摸板"},
        {R"(系统偏好设置)", "桌面的设置"},
        {R"(隐私与权限)", "标签页名为“隐私”"},
        {R"(屏幕录制权限)", "Linux 没有这项权限"},
        {R"(已授权但)", "X11 上没有可授予的权限"},
        {R"([⌘⌥⌃])", "Ctrl、Alt、Super"},
        // A half-width mark touching a Chinese character: the sentence's own
        // punctuation, which Chinese writes full-width.
        {R"((?<=[\x{3400}-\x{9FFF}\x{F900}-\x{FAFF}])[,.?!:;()]|[,?!:;(](?=[\x{3400}-\x{9FFF}\x{F900}-\x{FAFF}]))",
         "full-width punctuation in a Chinese sentence (，。？！：；（）)"},
    };
    return rules;
}

// Texts that are not sentences (file names, Markdown and diagram sources) or
// that the program never shows on this system.
bool exempt(const QString &key) {
    static const QStringList keys{
        QStringLiteral("shell.menu.hide"),
        QStringLiteral("shell.menu.showAll"),
        QStringLiteral("ai.chat.exportFilename"),
        QStringLiteral("knowledge.ocr.imageSection"),
    };
    return keys.contains(key) || key.startsWith(QLatin1String("knowledge.templateSource."));
}

} // namespace

QList<CatalogueWordFault> CatalogueWords::check(const QString &language, const QString &key, const QString &text) {
    QList<CatalogueWordFault> faults;
    if (exempt(key)) return faults;
    const QList<Rule> &rules = language == QLatin1String("en") ? englishRules() : chineseRules();
    for (const Rule &rule : rules) {
        const QRegularExpression pattern(QString::fromUtf8(rule.pattern));
        if (pattern.match(text).hasMatch()) faults.append({language, key, text, QString::fromUtf8(rule.instead)});
    }
    return faults;
}

QList<CatalogueWordFault> CatalogueWords::checkBundle(const QString &bundleFolder) {
    QList<CatalogueWordFault> faults;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        const QDir folder(QDir(bundleFolder).filePath(language));
        const QStringList tables = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        if (tables.isEmpty())
            faults.append({language, QString(), QString(), QStringLiteral("no string tables in ") + folder.path()});
        for (const QString &table : tables) {
            QFile file(folder.filePath(table));
            if (!file.open(QIODevice::ReadOnly)) {
                faults.append({language, table, QString(), QStringLiteral("unreadable")});
                continue;
            }
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it)
                faults.append(check(language, it.key(), it.value().toString()));
        }
    }
    return faults;
}

} // namespace tessaron
