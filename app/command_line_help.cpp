#include "app/command_line_help.h"

#include "analytics/bundle_info.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/login_item.h"
#include "shortcuts/app_shortcut.h"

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

QString commandLineVersion() {
    return QStringLiteral("Tessaron ") +
           mainBundleInfoDictionary().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

} // namespace tessaron
