#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>
#include <optional>

namespace tessaron::platform {

// The application's standard defaults domain: typed values kept in one JSON
// file under $XDG_CONFIG_HOME/Tessaron/, written atomically on every change.
// Typed reads treat a value of another type as absent. Safe across threads.
//
// Several processes may share the file: a write takes an exclusive lock on
// "<file>.lock", re-reads the file when it changed since it was read, applies
// only this store's own changes and writes the result atomically; a read
// re-reads the file first when it changed. A file that cannot be read (bad
// JSON, not an object, too large) is kept as "<file>.unreadable-<UTC time>"
// before a new one is written. The file may be a symbolic link to a regular
// file the user owns; it is read through the link and its target is written.
class UserDefaults {
  public:
    static UserDefaults &standard();

    // A store over a given file (tests and tools); `standard()` uses defaultPath().
    explicit UserDefaults(QString path);
    static QString defaultPath();

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QStringList> stringListValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const; // stored as base64 under a marker object
    std::optional<QJsonValue> jsonValue(const QString &key) const;
    bool contains(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void setData(const QString &key, const QByteArray &value);
    void setJson(const QString &key, const QJsonValue &value);
    void remove(const QString &key);

    // Re-reads the file (another process or a test changed it).
    void reload();

    // Every write syncs the file to disk. While writes are held, changes are
    // read back at once but reach the file together when the hold ends (or
    // when the store goes): the launch holds the settings it writes until
    // its first frame is out.
    void holdWrites(bool held);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // Identity and change time of the file as last read; equal stamps mean an
    // unchanged file.
    struct Stamp {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedNs = 0, changedNs = 0;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };

  private:
    void set(const QString &key, const std::optional<QJsonValue> &value);
    void loadLocked() const;
    void readBaseLocked(const Stamp &stamp) const;
    void saveLocked();

    QString path_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable Stamp stamp_;
    mutable bool baseUnreadable_ = false;
    bool held_ = false;
    mutable QJsonObject base_;                          // the file's content as last read or written
    mutable QJsonObject values_;                        // base_ with this store's unsaved changes on top
    QHash<QString, std::optional<QJsonValue>> pending_; // changes not yet in the file (none = removed)
};

} // namespace tessaron::platform
