#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

#include <functional>

namespace tessaron {

// The software-update framework of a Linux desktop: PackageKit on the system
// bus. It answers whether a newer version of one package is in the
// configured repositories and installs it (PackageKit asks for the
// authorisation itself, through the desktop's polkit agent). Every call is
// asynchronous; nothing here waits on the bus.
class PackageKitUpdater : public QObject {
    Q_OBJECT
  public:
    static constexpr char kService[] = "org.freedesktop.PackageKit";

    enum class Outcome { found, current, failed, cancelled };
    struct Result {
        Outcome outcome = Outcome::failed;
        QString version;   // the version found
        QString packageId; // PackageKit's id of the package found
    };

    explicit PackageKitUpdater(const QDBusConnection &bus, const QString &packageName = QStringLiteral("tessaron"),
                               QObject *parent = nullptr);

    // Whether PackageKit runs on the bus or can be started there; answered
    // once through `done`.
    void probe(std::function<void(bool available)> done);

    // Reads the repositories anew (where PackageKit allows it), then asks for
    // the updates of the installed packages. One check or install at a time.
    void check(std::function<void(Result)> done);
    // Installs the package found, trusted repositories only.
    void install(const QString &packageId, std::function<void(bool installed)> done);
    // Ends the running check; its `done` hears `cancelled`.
    void cancel();
    bool busy() const { return step_ != Step::idle; }

    // "tessaron;1.0.1;amd64;repo" → "1.0.1" when the name is `packageName`,
    // else empty.
    static QString versionOf(const QString &packageId, const QString &packageName);

  private slots:
    void onPackage(uint info, const QString &packageId, const QString &summary);
    void onErrorCode(uint code, const QString &details);
    void onFinished(uint exit, uint runtime);

  private:
    enum class Step { idle, refreshing, listing, installing };
    void begin(Step step);
    void transactionCreated(const QDBusObjectPath &path);
    void call(const QString &method, const QList<QVariant> &arguments);
    void disconnectTransaction();
    void finishCheck(Result result);
    void finishInstall(bool installed);

    QDBusConnection bus_;
    QString packageName_;
    Step step_ = Step::idle;
    QString transaction_;
    QString installId_;
    bool cancelled_ = false;
    bool failed_ = false;
    Result found_;
    std::function<void(Result)> checkDone_;
    std::function<void(bool)> installDone_;
};

} // namespace tessaron
