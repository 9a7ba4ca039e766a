#pragma once

// The vaults Obsidian has registered, the one that holds a note, and opening
// the note there.

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tessaron {

struct RegisteredVault {
    static constexpr qint64 registryLimit = 2'000'000;

    QString id;
    QString url; // the vault folder, cleaned
    bool operator==(const RegisteredVault &) const = default;

    // "~/.config/obsidian/obsidian.json".
    static QString registryPath();
    // Sorted by path; throws Error("json") when the bytes are no registry.
    static QList<RegisteredVault> registered(const QByteArray &bytes);
    // The registry file; a missing, oversized or malformed one has no vaults.
    static QList<RegisteredVault> read(const QString &path = registryPath());
    // The innermost vault holding the note (links resolved on both sides).
    static std::optional<RegisteredVault> containing(const QString &notePath, const QList<RegisteredVault> &vaults);
    static std::optional<QString> relativePath(const QString &notePath, const RegisteredVault &vault);
};

// What opening a note in Obsidian needs of the knowledge folder connection.
struct ObsidianConnection {
    std::optional<QString> location;              // the knowledge folder in use
    std::function<void(const QString &)> connect; // switches the knowledge folder; throws on failure
};

// Opens the note in the registered vault holding it (xdg-open of the
// obsidian:// link); else explains it in an alert that may offer to copy the
// note into the one vault inside the knowledge folder. `done` gets the note
// opened (if any) and the outcome text.
void openInObsidian(const QString &notePath, const ObsidianConnection &connection, QWidget *parent = nullptr,
                    std::function<void(std::optional<QString>, QString)> done = {},
                    const QString &registry = RegisteredVault::registryPath());

} // namespace tessaron
