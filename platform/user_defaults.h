#pragma once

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

  private:
    void set(const QString &key, const QJsonValue &value);
    void loadLocked() const;
    void saveLocked();

    QString path_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable QJsonObject values_;
};

} // namespace tessaron::platform
