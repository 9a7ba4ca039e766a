#include "settings/task_log.h"

#include "core/error.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/notification_center.h"
#include "platform/app_paths.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>

namespace tessaron {

namespace {

constexpr qint64 kMaxTaskLogBytes = 8 * 1024 * 1024;
constexpr int kMaxEntries = 200;

std::mutex g_classifierMutex;
std::function<QString(const std::exception &)> g_classifier;

const char *kindName(ExperienceTasks::Source::Kind kind) {
    switch (kind) {
    case ExperienceTasks::Source::Kind::note:
        return "note";
    case ExperienceTasks::Source::Kind::chat:
        return "chat";
    case ExperienceTasks::Source::Kind::card:
        return "card";
    }
    return "note";
}

std::optional<ExperienceTasks::Source::Kind> kindFromName(const QString &raw) {
    if (raw == QLatin1String("note")) return ExperienceTasks::Source::Kind::note;
    if (raw == QLatin1String("chat")) return ExperienceTasks::Source::Kind::chat;
    if (raw == QLatin1String("card")) return ExperienceTasks::Source::Kind::card;
    return std::nullopt;
}

} // namespace

QString ExperienceTasks::rawValue(Phase phase) {
    switch (phase) {
    case Phase::preparing:
        return QStringLiteral("preparing");
    case Phase::waiting:
        return QStringLiteral("waiting");
    case Phase::processing:
        return QStringLiteral("processing");
    case Phase::saving:
        return QStringLiteral("saving");
    }
    return QStringLiteral("preparing");
}

std::optional<ExperienceTasks::Phase> ExperienceTasks::phaseFromRawValue(const QString &raw) {
    for (Phase p : {Phase::preparing, Phase::waiting, Phase::processing, Phase::saving})
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

QJsonObject ExperienceTasks::Entry::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), core::uuidString(id));
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("state"), state);
    o.insert(QStringLiteral("date"), core::toReferenceSeconds(date));
    if (finishedAt) o.insert(QStringLiteral("finishedAt"), core::toReferenceSeconds(*finishedAt));
    if (source) {
        QJsonObject s;
        s.insert(QStringLiteral("kind"), QString::fromLatin1(kindName(source->kind)));
        s.insert(QStringLiteral("id"), core::uuidString(source->id));
        o.insert(QStringLiteral("source"), s);
    }
    if (phase) o.insert(QStringLiteral("phase"), rawValue(*phase));
    if (failure) o.insert(QStringLiteral("failure"), *failure);
    return o;
}

ExperienceTasks::Entry ExperienceTasks::Entry::fromJson(const QJsonObject &o) {
    Entry e;
    e.id = core::requireUuid(o, QStringLiteral("id"));
    e.kind = core::requireString(o, QStringLiteral("kind"));
    e.state = core::requireString(o, QStringLiteral("state"));
    e.date = core::requireReferenceDate(o, QStringLiteral("date"));
    e.finishedAt = core::optionalReferenceDate(o, QStringLiteral("finishedAt"));
    if (o.contains(QStringLiteral("source")) && o.value(QStringLiteral("source")).isObject()) {
        const QJsonObject s = o.value(QStringLiteral("source")).toObject();
        const auto kind = kindFromName(core::requireString(s, QStringLiteral("kind")));
        if (!kind) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("source.kind"));
        e.source = Source{*kind, core::requireUuid(s, QStringLiteral("id"))};
    }
    if (auto raw = core::optionalString(o, QStringLiteral("phase"))) e.phase = phaseFromRawValue(*raw);
    e.failure = core::optionalString(o, QStringLiteral("failure"));
    return e;
}

ExperienceTasks &ExperienceTasks::shared() {
    static ExperienceTasks *log =
        new ExperienceTasks(platform::applicationSupportPath(QStringLiteral("Corvane/experience/tasks.json")));
    return *log;
}

ExperienceTasks::ExperienceTasks(QString path, QObject *parent) : QObject(parent), path_(std::move(path)) {
    load();
}

void ExperienceTasks::load() {
    if (!QFileInfo::exists(path_)) return;
    try {
        const QByteArray data = core::readFileLimited(path_, kMaxTaskLogBytes);
        const QJsonDocument doc = QJsonDocument::fromJson(data);
        if (!doc.isArray()) throw core::JsonError(core::JsonError::Malformed, QStringLiteral("task log"));
        for (const QJsonValue &v : doc.array()) {
            if (!v.isObject()) continue;
            Entry e = Entry::fromJson(v.toObject());
            // Work of an earlier process cannot still be running.
            if (e.state == QLatin1String("running")) e.state = QStringLiteral("interrupted");
            entries_.push_back(std::move(e));
        }
    } catch (const Error &error) {
        entries_.clear();
        storageError_ = error.message();
    }
}

void ExperienceTasks::insert(const Entry &entry) {
    entries_.insert(entries_.begin(), entry);
    if (entries_.size() > static_cast<size_t>(kMaxEntries)) entries_.resize(kMaxEntries);
    emit entriesChanged();
}

std::optional<ExperienceTasks::Entry> ExperienceTasks::entry(const QUuid &id) const {
    for (const Entry &e : entries_)
        if (e.id == id) return e;
    return std::nullopt;
}

bool ExperienceTasks::hasRunningTask() const {
    for (const Entry &e : entries_)
        if (e.state == QLatin1String("running")) return true;
    return false;
}

void ExperienceTasks::save() {
    QJsonArray array;
    for (const Entry &e : entries_) array.append(e.toJson());
    try {
        core::ensurePrivateDirectory(QFileInfo(path_).absolutePath());
        core::writeFileAtomically(path_, QJsonDocument(array).toJson(QJsonDocument::Compact));
        storageError_.reset();
    } catch (const Error &error) {
        storageError_ = error.message();
    }
    core::NotificationCenter::defaultCenter().post(QStringLiteral("Tessaron.experienceStatusChanged"));
}

void ExperienceTasks::update(const QUuid &id, Phase phase) {
    for (Entry &e : entries_) {
        if (e.id != id) continue;
        if (e.state != QLatin1String("running") || e.phase == phase) return;
        e.phase = phase;
        emit entriesChanged();
        save();
        return;
    }
}

void ExperienceTasks::finish(const QUuid &id, const std::exception *error) {
    for (Entry &e : entries_) {
        if (e.id != id) continue;
        if (e.state != QLatin1String("running")) return;
        if (!error) {
            e.state = QStringLiteral("done");
        } else if (isCancellation(*error)) {
            e.state = QStringLiteral("cancelled");
        } else {
            e.state = QStringLiteral("failed");
            e.failure = failureCode(*error);
        }
        e.finishedAt = QDateTime::currentDateTimeUtc();
        cancellations.remove(id);
        details.remove(id);
        emit entriesChanged();
        save();
        return;
    }
}

void ExperienceTasks::setFailureClassifier(std::function<QString(const std::exception &)> classifier) {
    std::lock_guard lock(g_classifierMutex);
    g_classifier = std::move(classifier);
}

QString ExperienceTasks::failureCode(const std::exception &error) {
    {
        std::lock_guard lock(g_classifierMutex);
        if (g_classifier) return g_classifier(error);
    }
    if (auto *e = dynamic_cast<const Error *>(&error))
        return e->domain() + QLatin1Char('.') + QString::number(e->code());
    return QStringLiteral("unknown");
}

bool ExperienceTasks::isCancellation(const std::exception &error) {
    auto *e = dynamic_cast<const Error *>(&error);
    return e && e->domain() == QLatin1String("cancelled");
}

} // namespace tessaron
