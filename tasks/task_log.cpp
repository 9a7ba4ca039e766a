#include "tasks/task_log.h"

#include "analytics/analytics_failure.h"
#include "core/notification_names.h"
#include "core/error.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/notification_center.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <iterator>

namespace tessaron {

namespace {

bool isRunning(const ExperienceTasks::Entry &e) {
    return e.state == QLatin1String("running");
}

QString historyErrorText() {
    return L10n::settings(SettingsUIKey::experience_historyError);
}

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
    if (subject) o.insert(QStringLiteral("subject"), *subject);
    if (resume) o.insert(QStringLiteral("resume"), *resume);
    if (offered) o.insert(QStringLiteral("offered"), true);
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
    if (auto raw = core::optionalString(o, QStringLiteral("phase"))) {
        e.phase = phaseFromRawValue(*raw);
        if (!e.phase) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("phase"));
    }
    e.failure = core::optionalString(o, QStringLiteral("failure"));
    e.subject = core::optionalString(o, QStringLiteral("subject"));
    if (o.value(QStringLiteral("resume")).isObject()) e.resume = o.value(QStringLiteral("resume")).toObject();
    e.offered = o.value(QStringLiteral("offered")).toBool(false);
    return e;
}

ExperienceTasks::ExperienceTasks(QString path, QObject *parent) : QObject(parent), path_(std::move(path)) {
    load();
}

void ExperienceTasks::load() {
    if (!QFileInfo::exists(path_) && !core::isSymbolicLink(path_)) return;
    try {
        // readFileLimited refuses links; the limit is exclusive.
        const QByteArray data = core::readFileLimited(path_, maxFileBytes - 1);
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isArray())
            throw core::JsonError(core::JsonError::Malformed, QStringLiteral("task log"));
        std::vector<Entry> loaded;
        int finished = 0;
        for (const QJsonValue &v : doc.array()) {
            if (!v.isObject()) throw core::JsonError(core::JsonError::Malformed, QStringLiteral("task log entry"));
            Entry e = Entry::fromJson(v.toObject());
            // Work of an earlier process cannot still be running. Every such
            // entry is kept, however many there were, so none vanishes unseen.
            if (isRunning(e)) {
                e.state = QStringLiteral("interrupted");
            } else if (finished++ >= maxFinishedEntries) {
                continue;
            }
            loaded.push_back(std::move(e));
        }
        entries_ = std::move(loaded);
    } catch (const Error &) {
        entries_.clear();
        storageError_ = historyErrorText();
    }
}

void ExperienceTasks::insert(const Entry &entry) {
    entries_.insert(entries_.begin(), entry);
    emit entriesChanged();
}

QUuid ExperienceTasks::begin(const QString &kind, std::optional<Source> source, std::function<void()> cancel,
                             std::function<void()> open) {
    const QUuid id = QUuid::createUuid();
    begin(id, kind, std::move(source), std::move(cancel), std::move(open));
    return id;
}

void ExperienceTasks::begin(const QUuid &id, const QString &kind, std::optional<Source> source,
                            std::function<void()> cancel, std::function<void()> open) {
    Entry e;
    e.id = id;
    e.kind = kind;
    e.date = QDateTime::currentDateTimeUtc();
    e.source = source;
    e.phase = Phase::preparing;
    if (cancel) cancellations.insert(e.id, std::move(cancel));
    if (open) openers.insert(e.id, std::move(open));
    insert(e);
    save();
}

void ExperienceTasks::setDetail(const QUuid &id, const QString &text) {
    if (!cancellations.contains(id)) return;
    details.insert(id, text);
    emit entriesChanged();
}

void ExperienceTasks::cancel(const QUuid &id) {
    const auto it = cancellations.constFind(id);
    if (it == cancellations.constEnd() || !*it) return;
    const std::function<void()> action = *it; // the action may finish the entry
    action();
}

bool ExperienceTasks::canOpen(const QUuid &id) const {
    if (openers.contains(id)) return true;
    const auto e = entry(id);
    return e && e->source.has_value();
}

void ExperienceTasks::open(const QUuid &id, const SourceOpener &opener) {
    if (const auto it = openers.constFind(id); it != openers.constEnd() && *it) {
        const std::function<void()> action = *it;
        action();
        return;
    }
    const auto e = entry(id);
    if (!e || !e->source || !opener) return;
    try {
        opener(*this, *e->source);
    } catch (const std::exception &error) {
        setStorageError(L10n::describe(error));
    }
}

void ExperienceTasks::setStorageError(std::optional<QString> error) {
    storageError_ = std::move(error);
    emit entriesChanged();
}

void ExperienceTasks::clearFinished() {
    std::erase_if(entries_, [](const Entry &e) { return !isRunning(e); });
    emit entriesChanged();
    save();
}

std::optional<ExperienceTasks::Entry> ExperienceTasks::entry(const QUuid &id) const {
    for (const Entry &e : entries_)
        if (e.id == id) return e;
    return std::nullopt;
}

bool ExperienceTasks::hasRunningTask() const {
    return std::any_of(entries_.begin(), entries_.end(), isRunning);
}

void ExperienceTasks::save() {
    std::vector<Entry> trimmed;
    trimmed.reserve(entries_.size());
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(trimmed), isRunning);
    int finished = 0;
    for (const Entry &e : entries_)
        if (!isRunning(e) && finished++ < maxFinishedEntries) trimmed.push_back(e);
    const bool changed = trimmed.size() != entries_.size();
    entries_ = std::move(trimmed);
    for (auto it = openers.begin(); it != openers.end();) it = entry(it.key()) ? std::next(it) : openers.erase(it);
    for (auto it = outcomes.begin(); it != outcomes.end();) it = entry(it.key()) ? std::next(it) : outcomes.erase(it);
    if (changed) emit entriesChanged();

    // The file must stay readable: when the entries would reach the reader's
    // limit, the file keeps those that fit in order (running ones first) and
    // the rest stay in memory only.
    QByteArray data("[");
    for (const Entry &e : entries_) {
        const QByteArray item = QJsonDocument(e.toJson()).toJson(QJsonDocument::Compact);
        if (data.size() + item.size() + 2 >= maxFileBytes) break;
        if (data.size() > 1) data.append(',');
        data.append(item);
    }
    data.append(']');
    try {
        core::ensurePrivateDirectory(QFileInfo(path_).absolutePath());
        core::writeFileAtomically(path_, data);
        storageError_.reset();
    } catch (const Error &) {
        storageError_ = historyErrorText();
    }
    core::NotificationCenter::defaultCenter().post(core::Notifications::experienceStatusChanged());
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

void ExperienceTasks::finish(const QUuid &id, const std::exception *error, const QString &outcome) {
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
            if (!outcome.isEmpty()) {
                outcomes.insert(id, outcome);
            } else if (const auto *own = dynamic_cast<const LocalizedError *>(error)) {
                // The error's own sentence ("No text was found.") says more than its category.
                if (const std::optional<QString> text = own->errorDescription(); text && !text->isEmpty())
                    outcomes.insert(id, *text);
            }
        }
        e.finishedAt = QDateTime::currentDateTimeUtc();
        e.resume.reset(); // a finished task is not started again
        cancellations.remove(id);
        details.remove(id);
        emit entriesChanged();
        save();
        return;
    }
}

std::vector<ExperienceTasks::Entry> ExperienceTasks::resumable() const {
    std::vector<Entry> out;
    for (const Entry &e : entries_)
        if (e.state == QLatin1String("interrupted") && e.resume && resumers.contains(e.kind)) out.push_back(e);
    return out;
}

bool ExperienceTasks::canResume(const QUuid &id) const {
    const std::optional<Entry> e = entry(id);
    return e && e->state == QLatin1String("interrupted") && e->resume && resumers.contains(e->kind);
}

void ExperienceTasks::resume(const QUuid &id) {
    for (Entry &e : entries_) {
        if (e.id != id) continue;
        if (e.state != QLatin1String("interrupted") || !e.resume) return;
        const Resumer resumer = resumers.value(e.kind);
        if (!resumer) return;
        const Entry was = e;
        // Offered once: the new run has an entry of its own.
        e.resume.reset();
        emit entriesChanged();
        save();
        resumer(was);
        return;
    }
}

void ExperienceTasks::markOffered() {
    bool changed = false;
    for (Entry &e : entries_) {
        if (e.state != QLatin1String("interrupted") || !e.resume || e.offered) continue;
        e.offered = true;
        changed = true;
    }
    if (changed) save();
}

void ExperienceTasks::setResume(const QUuid &id, const QString &subject, const QJsonObject &resume) {
    for (Entry &e : entries_) {
        if (e.id != id || e.state != QLatin1String("running")) continue;
        e.subject = subject;
        e.resume = resume;
        emit entriesChanged();
        save();
        return;
    }
}

void ExperienceTasks::interruptRunning() {
    bool changed = false;
    for (Entry &e : entries_) {
        if (e.state != QLatin1String("running")) continue;
        // As a relaunch reads an entry left running: its phase stays, no end time.
        e.state = QStringLiteral("interrupted");
        cancellations.remove(e.id);
        details.remove(e.id);
        changed = true;
    }
    if (!changed) return;
    emit entriesChanged();
    save();
}

void ExperienceTasks::interruptRunningOnDisk(const QString &path) {
    try {
        const QByteArray data = core::readFileLimited(path, maxFileBytes - 1);
        QJsonDocument doc = QJsonDocument::fromJson(data);
        if (!doc.isArray()) return;
        QJsonArray entries = doc.array();
        bool changed = false;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QJsonObject entry = entries.at(i).toObject();
            if (entry.value(QStringLiteral("state")).toString() != QLatin1String("running")) continue;
            entry.insert(QStringLiteral("state"), QStringLiteral("interrupted"));
            entries.replace(i, entry);
            changed = true;
        }
        if (changed) core::writeFileAtomically(path, QJsonDocument(entries).toJson(QJsonDocument::Compact));
    } catch (const Error &) {
        // No readable log, or none written: the next start reads it as it is.
    }
}

// The failure's category, as the task center names it: "storage" for a full
// disk, "no_content" for a picture without text.
QString ExperienceTasks::failureCode(const std::exception &error) {
    return tessaron::rawValue(classifyAnalyticsFailure(error).second);
}

bool ExperienceTasks::isCancellation(const std::exception &error) {
    auto *e = dynamic_cast<const Error *>(&error);
    return e && e->domain() == QLatin1String("cancelled");
}

} // namespace tessaron
