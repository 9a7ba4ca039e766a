#pragma once

// The desktop's settings through the settings portal
// (org.freedesktop.portal.Settings on the session bus): one value read when
// asked, changes followed through SettingChanged. Without a bus or portal a
// read gives nothing and no change comes.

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

    // One value, out of the variants the portal wraps it in (older versions
    // of Read wrap it twice); invalid without a portal or such a key. Waits
    // at most half a second.
    QVariant read(const QString &group, const QString &key) const;

    // The desktop's animation switch (GNOME's "enable-animations"), none
    // where the desktop says nothing.
    std::optional<bool> animationsEnabled() const { return animations_; }
    // The desktop's colour scheme: true when the user prefers dark.
    bool prefersDark() const;

  signals:
    void settingChanged(const QString &group, const QString &key, const QVariant &value);
    void animationsEnabledChanged(bool enabled);

  private slots:
    void changed(const QDBusMessage &message);

  private:
    QDBusConnection bus_;
    std::optional<bool> animations_;
};

} // namespace tessaron::platform
