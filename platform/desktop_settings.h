#pragma once

// The desktop's settings through the settings portal
// (org.freedesktop.portal.Settings on the session bus): the animation switch
// and the colour scheme asked without waiting when made (a portal that is
// still starting, or never answers, holds up nothing), both followed through
// SettingChanged. Until the portal answers, or without a bus or portal, they
// are unknown and no change comes.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariant>

#include <optional>

namespace tessaron::platform {

class DesktopSettings : public QObject {
    Q_OBJECT
  public:
    // Main thread only.
    explicit DesktopSettings(QDBusConnection bus, QObject *parent = nullptr);
    // Connects to the session bus on a thread of its own (a bus that is not
    // set starts the desktop's bus launcher first), so that preparedSessionBus()
    // waits only for what is left of it.
    static void prepare();
    // The session bus prepare() reached, or reached now when it was not asked.
    static QDBusConnection preparedSessionBus();

    // The desktop's animation switch (GNOME's "enable-animations"), none
    // where the desktop has said nothing (yet).
    std::optional<bool> animationsEnabled() const { return animations_; }
    // The desktop's colour scheme: true when the user prefers dark; false
    // until the portal says so.
    bool prefersDark() const { return prefersDark_; }

  signals:
    void settingChanged(const QString &group, const QString &key, const QVariant &value);
    void animationsEnabledChanged(bool enabled);
    void prefersDarkChanged(bool dark);

  private slots:
    void changed(const QDBusMessage &message);

  private:
    void ask(const QString &group, const QString &key);
    void take(const QString &group, const QString &key, const QVariant &value);

    QDBusConnection bus_;
    std::optional<bool> animations_;
    bool prefersDark_ = false;
    // Keys a change was heard for: an answer to the first ask is older.
    QStringList heard_;
};

} // namespace tessaron::platform
