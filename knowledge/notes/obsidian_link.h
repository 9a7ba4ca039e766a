#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessaron {

// "obsidian://open" links that show a note in the Obsidian application.
// Building a link opens nothing.
namespace ObsidianLink {

struct Vault {
    QString id;
    QString path; // the vault's root folder
};

QUrl open(const QString &vaultID, const QString &relativeFile);
QUrl open(const QString &notePath); // by absolute path

// Whether a handler for the scheme is registered with the desktop
// (`xdg-mime query default x-scheme-handler/obsidian`).
bool handlerInstalled();
// The vaults Obsidian knows, from its obsidian.json (by default under the
// user's configuration folder); unreadable or foreign content gives none.
QList<Vault> registeredVaults(const QString &configFile = {});
// The link through the registered vault that holds the note, else none.
std::optional<QUrl> linkForNote(const QString &notePath, const QList<Vault> &vaults);

} // namespace ObsidianLink

} // namespace tessaron
