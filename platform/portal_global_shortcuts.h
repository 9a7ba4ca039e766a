#pragma once

// Global shortcuts through the desktop portal's GlobalShortcuts interface,
// where the installed portal offers it (older portals do not): one session
// for the run, the actions bound with their descriptions and preferred
// triggers, the desktop's press of one reported by its id, and the triggers
// the desktop actually bound. Every call is asynchronous, so a slow portal
// never stalls the interface. Main thread only.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class QDBusMessage;

namespace tessaron::platform {

struct DesktopShortcut {
    QString id;
    QString description;
    // Asked for: the preferred trigger ("CTRL+SHIFT+a"), empty for none.
    // Bound: the desktop's own words for the trigger, empty when it bound none.
    QString trigger;

    friend bool operator==(const DesktopShortcut &, const DesktopShortcut &) = default;
};

class PortalGlobalShortcuts : public QObject {
    Q_OBJECT
  public:
    enum class State {
        idle,    // not started
        probing, // asking whether the portal offers the interface
        absent,  // no portal, or one without global shortcuts
        opening, // creating the session
        open,    // the desktop holds the session (and whatever it bound)
        failed,  // the portal refused or failed the session
    };

    explicit PortalGlobalShortcuts(QDBusConnection bus, QObject *parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Asks the portal for the interface, opens a session and binds `shortcuts`.
    void start(const QList<DesktopShortcut> &shortcuts);
    // Binds again when the asked set changed (the user chose other triggers).
    void bind(const QList<DesktopShortcut> &shortcuts);

    State state() const { return state_; }
    uint version() const { return version_; }
    QString sessionPath() const { return session_; }
    // What the desktop bound, as it last said.
    const QList<DesktopShortcut> &bound() const { return bound_; }

    // The trigger in the portal's form: modifiers SHIFT, CTRL, ALT, LOGO and
    // the key's keysym name, joined by "+". `functionKey` names F1... keys;
    // otherwise `character` is the key's character. Empty when it has no name.
    static QString trigger(bool shift, bool ctrl, bool alt, bool logo, std::optional<int> functionKey,
                           const QString &character);

  signals:
    void stateChanged();
    void boundChanged();
    // The desktop's trigger of a bound shortcut was pressed.
    void activated(const QString &id);

  private slots:
    void handleResponse(uint response, const QVariantMap &results, const QDBusMessage &message);
    void handleActivated(const QDBusMessage &message);
    void handleShortcutsChanged(const QDBusMessage &message);

  private:
    enum class Step { create, bind, list };
    void setState(State state);
    QString requestPath(const QString &token) const;
    // Calls a portal method that answers through a request.
    void callWithRequest(Step step, const QString &method, QList<QVariant> arguments, QVariantMap options);
    void forget(const QString &path);
    void sendBind();
    void list();
    void takeBound(const QVariantMap &results);

    QDBusConnection bus_;
    State state_ = State::idle;
    uint version_ = 0;
    QString session_;
    QList<DesktopShortcut> asked_;
    std::optional<QList<DesktopShortcut>> boundRequest_; // the set of the last bind sent
    bool binding_ = false;
    QList<DesktopShortcut> bound_;
    QMap<QString, Step> requests_; // request path -> what it answers
};

} // namespace tessaron::platform
