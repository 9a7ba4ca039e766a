#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

// "--help": every command-line action (the global actions a desktop
// shortcut can run), the page flags and the options, in the interface
// language.
QString commandLineHelp();
// "--version": "Tessaron <version>".
QString commandLineVersion();
// The first argument that looks like an option ("--name") and is neither
// the program's (whole) nor Qt's own (Qt takes "--style=x" as "-style=x");
// none when every option is known. Other arguments (values,
// "-x") are left to the program and Qt.
std::optional<QString> unknownCommandLineOption(const QStringList &arguments);
// What to write to standard error for such an option.
QString unknownCommandLineOptionMessage(const QString &option);

} // namespace tessaron
