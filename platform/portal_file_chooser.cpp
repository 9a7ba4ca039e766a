#include "platform/portal_file_chooser.h"

#include "platform/wayland_session.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

namespace tessaron::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// One pattern of a filter: 0 a glob, 1 a MIME type.
struct FilterPattern {
    uint kind = 0;
    QString pattern;
};
struct Filter {
    QString name;
    QList<FilterPattern> patterns;
};

QDBusArgument &operator<<(QDBusArgument &out, const FilterPattern &p) {
    out.beginStructure();
    out << p.kind << p.pattern;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, FilterPattern &p) {
    in.beginStructure();
    in >> p.kind >> p.pattern;
    in.endStructure();
    return in;
}
QDBusArgument &operator<<(QDBusArgument &out, const Filter &f) {
    out.beginStructure();
    out << f.name << f.patterns;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, Filter &f) {
    in.beginStructure();
    in >> f.name >> f.patterns;
    in.endStructure();
    return in;
}

} // namespace

} // namespace tessaron::platform

Q_DECLARE_METATYPE(tessaron::platform::FilterPattern)
Q_DECLARE_METATYPE(tessaron::platform::Filter)

namespace tessaron::platform {

namespace {

// One question: listens on its request until the answer, then goes.
class SaveFileAsk : public QObject {
    Q_OBJECT
  public:
    SaveFileAsk(QDBusConnection bus, std::function<void(FileChoice, const QString &)> done)
        : QObject(QCoreApplication::instance()), bus_(std::move(bus)), done_(std::move(done)) {}

    void ask(const SaveFileQuestion &question) {
        qDBusRegisterMetaType<FilterPattern>();
        qDBusRegisterMetaType<QList<FilterPattern>>();
        qDBusRegisterMetaType<Filter>();
        qDBusRegisterMetaType<QList<Filter>>();
        if (!bus_.isConnected()) {
            QTimer::singleShot(0, this, [this] { finish(FileChoice::unavailable, {}); });
            return;
        }
        // The answer may come before the call returns: the request's path is
        // known in advance from the sender's name and the token.
        const QString token = QStringLiteral("tessaron_") + QUuid::createUuid().toString(QUuid::Id128);
        QString sender = bus_.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        watch(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        options.insert(QStringLiteral("modal"), false);
        if (!question.name.isEmpty()) options.insert(QStringLiteral("current_name"), question.name);
        // A path as the portal takes it: bytes that end in a null.
        if (!question.folder.isEmpty())
            options.insert(QStringLiteral("current_folder"), QFile::encodeName(question.folder) + '\0');
        if (!question.patterns.isEmpty()) {
            Filter filter{question.filterName, {}};
            for (const QString &pattern : question.patterns) filter.patterns.append({0, pattern});
            options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<Filter>{filter}));
            options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("SaveFile"));
        call << QString() << question.title << options;
        auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *reply) {
            reply->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> answer = *reply;
            if (answer.isError()) return finish(FileChoice::unavailable, {});
            // Older portals choose the path themselves.
            watch(answer.value().path());
        });
    }

  private slots:
    void handleResponse(uint response, const QVariantMap &results) {
        if (response == 1) return finish(FileChoice::cancelled, {});
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        const QUrl uri(uris.value(0));
        if (response != 0 || !uri.isLocalFile()) return finish(FileChoice::unavailable, {});
        finish(FileChoice::chosen, uri.toLocalFile());
    }

  private:
    void watch(const QString &path) {
        if (path == path_) return;
        unwatch();
        path_ = path;
        bus_.connect(kService, path_, kRequest, QStringLiteral("Response"), this,
                     SLOT(handleResponse(uint, QVariantMap)));
    }
    void unwatch() {
        if (path_.isEmpty()) return;
        bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                        SLOT(handleResponse(uint, QVariantMap)));
        path_.clear();
    }
    void finish(FileChoice choice, const QString &path) {
        if (finished_) return;
        finished_ = true;
        unwatch();
        done_(choice, path);
        deleteLater();
    }

    QDBusConnection bus_;
    std::function<void(FileChoice, const QString &)> done_;
    QString path_;
    bool finished_ = false;
};

} // namespace

void chooseSaveFileThroughPortal(const SaveFileQuestion &question,
                                 std::function<void(FileChoice, const QString &path)> done, QDBusConnection bus) {
    (new SaveFileAsk(std::move(bus), std::move(done)))->ask(question);
}

bool desktopChoosesFiles() {
    return isWaylandSession();
}

} // namespace tessaron::platform

#include "portal_file_chooser.moc"
