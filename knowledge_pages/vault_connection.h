#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace tessaron {

namespace platform {
class UserDefaults;
}

// The knowledge folder in use: a folder the user chose (remembered by its
// path; a moved or renamed folder shows as unavailable until chosen again) or
// the managed "Corvane/Knowledge". Main thread.
class VaultConnection : public QObject {
    Q_OBJECT
  public:
    // `managedDirectory` empty: "Corvane/Knowledge" in the application-support folder.
    explicit VaultConnection(platform::UserDefaults &defaults, const QString &managedDirectory = {},
                             QObject *parent = nullptr);

    const std::optional<QString> &location() const { return location_; }
    const QString &message() const { return message_; }
    bool hasError() const { return hasError_; }
    bool isManaged() const { return isManaged_; }
    const QString &managedDirectory() const { return managedDirectory_; }

    // Reconnects from the remembered folder, or uses the managed one.
    void restoreBookmark();
    // Switches to the managed folder and forgets the chosen one.
    void useManagedDirectory();
    // The folder chooser; a confirmed folder is connected.
    void choose();
    // Remembers a folder and reconnects; throws VaultError when it is unusable.
    void connect(const QString &folder);
    // The folder in use after checking it; throws VaultError(unavailable) with
    // the reason, also the reason the last connection failed when none is in use.
    QString accessibleRoot() const;
    // A directory, no symbolic link, readable and writable; else throws VaultError(unavailable).
    static void validateDirectory(const QString &folder);

  signals:
    // Any published value changed.
    void changed();
    // `location` changed.
    void locationChanged();

  private:
    void setLocation(const std::optional<QString> &location);

    platform::UserDefaults &defaults_;
    QString managedDirectory_;
    std::optional<QString> location_;
    QString message_;
    std::exception_ptr failure_; // why the last connection failed
    bool hasError_ = false;
    bool isManaged_ = false;
};

} // namespace tessaron
