#include "app/command_line_help.h"

#include "analytics/bundle_info.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "app/command_line_modes.h"
#include "platform/login_item.h"
#include "shortcuts/app_shortcut.h"
#include "shortcuts/command_line_flags.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace tessaron {

namespace {
QString rows(const std::vector<std::pair<QString, QString>> &entries) {
    qsizetype width = 0;
    for (const auto &[flag, text] : entries) width = std::max(width, flag.size());
    QStringList lines;
    for (const auto &[flag, text] : entries) lines << QStringLiteral("  ") + flag.leftJustified(width + 2) + text;
    return lines.join(QLatin1Char('\n'));
}
} // namespace

QString commandLineHelp() {
    std::vector<std::pair<QString, QString>> actions;
    for (AppShortcut action : allAppShortcuts())
        if (const QString flag = commandLineFlag(action); !flag.isEmpty()) actions.emplace_back(flag, title(action));
    const std::vector<std::pair<QString, QString>> pages{
        {QStringLiteral("--settings"), L10n::shell(ShellUIKey::cli_settings)},
        {QStringLiteral("--knowledge"), L10n::shell(ShellUIKey::cli_knowledge)},
        {QStringLiteral("--videos"), L10n::shell(ShellUIKey::cli_videos)},
        {QStringLiteral("--onboarding"), L10n::shell(ShellUIKey::cli_onboarding)},
        {QString::fromLatin1(platform::LoginItem::kArgument), L10n::shell(ShellUIKey::cli_loginItem)}};
    const std::vector<std::pair<QString, QString>> options{
        {QStringLiteral("--help"), L10n::shell(ShellUIKey::cli_help)},
        {QStringLiteral("--version"), L10n::shell(ShellUIKey::cli_version)}};
    return L10n::shell(ShellUIKey::cli_usage) + QStringLiteral("\n\n") + L10n::shell(ShellUIKey::cli_actions) +
           QLatin1Char('\n') + rows(actions) + QStringLiteral("\n\n") + L10n::shell(ShellUIKey::cli_pages) +
           QLatin1Char('\n') + rows(pages) + QStringLiteral("\n\n") + L10n::shell(ShellUIKey::cli_options) +
           QLatin1Char('\n') + rows(options) + QLatin1Char('\n');
}

std::optional<QString> unknownCommandLineOption(const QStringList &arguments) {
    // Qt's own options, which it reads with one dash or two.
    static const char *const qtOptions[] = {"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qwindowgeometry",
                                            "qwindowicon",
                                            "qwindowtitle",
                                            "reverse",
                                            "session",
                                            "style",
                                            "stylesheet",
                                            "widgetcount",
                                            "display",
                                            "geometry",
                                            "name",
                                            "title",
                                            "visual",
                                            "ncols",
                                            "cmap",
                                            "nograb",
                                            "dograb",
                                            "sync",
                                            "qmljsdebugger",
                                            "testability"};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1String("--")) || argument == QLatin1String("--")) continue;
        // The program's own compared whole, as the launch compares them.
        bool known = argument == QLatin1String(platform::LoginItem::kArgument);
        for (const char *mode : kWindowlessModes) known = known || argument == QLatin1String(mode);
        for (const CommandLineName &entry : kActionFlags) known = known || argument == QLatin1String(entry.flag);
        for (const CommandLineName &entry : kPageFlags) known = known || argument == QLatin1String(entry.flag);
        known = known || argument == QLatin1String("--onboarding");
        const QString name = argument.section(QLatin1Char('='), 0, 0).mid(2);
        for (const char *option : qtOptions) known = known || name == QLatin1String(option);
        if (!known) return argument;
    }
    return std::nullopt;
}

QString unknownCommandLineOptionMessage(const QString &option) {
    return L10n::shell(ShellUIKey::cli_unknownOption, {option}) + QLatin1Char('\n');
}

QString commandLineVersion() {
    return QStringLiteral("Tessaron ") +
           mainBundleInfoDictionary().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

} // namespace tessaron
