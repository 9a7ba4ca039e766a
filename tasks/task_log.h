#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

// The task log behind the task center: long-running work (OCR runs, note
// formatting, chat preparation ...) is listed as entries, newest first, and
// written to a JSON file. Main thread only.
//
// Running entries are never dropped; finished ones beyond the newest 50 are.
// Entries still running when the process ended read back as interrupted.
class ExperienceTasks : public QObject {
    Q_OBJECT
  public:
    enum class Phase { preparing, waiting, processing, saving };

    struct Source {
        enum class Kind { note, chat, card };
        Kind kind = Kind::note;
        QUuid id;
    };

    struct Entry {
        QUuid id;
        QString kind;                              // "ocr", "chat-prepare" ...
        QString state = QStringLiteral("running"); // running, done, cancelled, failed, interrupted
        QDateTime date;
        std::optional<QDateTime> finishedAt;
        std::optional<Source> source;
        std::optional<Phase> phase;
        std::optional<QString> failure; // failure code of the error that ended the entry
        // What the task works on, by name (a file, a folder), shown beside its title.
        std::optional<QString> subject;
        // What starting the task again takes, read by its kind's resumer;
        // kept while the entry is interrupted and not yet started again.
        std::optional<QJsonObject> resume;
        // The start after the interruption has already told the user of it.
        bool offered = false;

        QJsonObject toJson() const;
        static Entry fromJson(const QJsonObject &object); // throws core::JsonError
    };

    // The log on `path` (the application's is "Corvane/experience/tasks.json");
    // a read failure is kept in storageError().
    explicit ExperienceTasks(QString path, QObject *parent = nullptr);

    const std::vector<Entry> &entries() const { return entries_; }
    // Adds an entry at the front (newest first); call save() afterwards.
    void insert(const Entry &entry);
    // Registers a new running entry in phase preparing, saves, returns its id.
    QUuid begin(const QString &kind, std::optional<Source> source = std::nullopt, std::function<void()> cancel = {},
                std::function<void()> open = {});
    // The same under an id the caller chose.
    void begin(const QUuid &id, const QString &kind, std::optional<Source> source = std::nullopt,
               std::function<void()> cancel = {}, std::function<void()> open = {});
    // Runs the entry's cancel action only; its owner finishes the entry.
    void cancel(const QUuid &id);
    bool canOpen(const QUuid &id) const;
    // Opens a source; throws, or sets the log's storage error later, when it cannot.
    using SourceOpener = std::function<void(ExperienceTasks &log, const Source &)>;
    // Runs the entry's open action, or opens its source (a note, a
    // conversation, a card) through `opener`.
    void open(const QUuid &id, const SourceOpener &opener);
    // An open failure shown where the storage error is.
    void setStorageError(std::optional<QString> error);
    // Drops every entry that is not running, then saves.
    void clearFinished();
    std::optional<Entry> entry(const QUuid &id) const;

    QHash<QUuid, QString> details;
    // The line under an entry that still has its cancel action; none for any other.
    void setDetail(const QUuid &id, const QString &text);
    // What went wrong, in its owner's words, for a failed entry whose
    // category alone says too little; memory only.
    QHash<QUuid, QString> outcomes;
    QHash<QUuid, std::function<void()>> openers;
    QHash<QUuid, std::function<void()>> cancellations;

    // Starts an interrupted entry's work again from its `resume`, one
    // function per kind; set by the areas that run the work.
    using Resumer = std::function<void(const Entry &)>;
    QHash<QString, Resumer> resumers;
    // Interrupted entries that can be started again, newest first.
    std::vector<Entry> resumable() const;
    bool canResume(const QUuid &id) const;
    // Runs the entry's resumer and forgets its `resume`, so it is offered once.
    void resume(const QUuid &id);
    // Marks every resumable entry as told of, then saves.
    void markOffered();
    // Sets what a running entry works on and what starting it again takes, then saves.
    void setResume(const QUuid &id, const QString &subject, const QJsonObject &resume);

    bool hasRunningTask() const;
    std::optional<QString> storageError() const { return storageError_; }
    QString path() const { return path_; }

    // Keeps every running entry and the 50 newest others, writes them and
    // posts "Tessaron.experienceStatusChanged"; never throws.
    void save();
    // Sets the phase of a running entry when it differs, then saves.
    void update(const QUuid &id, Phase phase);
    // Ends a running entry: done without error, cancelled for a cancellation,
    // failed (with its failure code) for any other error. Removes its cancel
    // action and details, keeps its opener, saves. Other ids are left alone.
    // A failed entry keeps a non-empty `outcome` in `outcomes`.
    void finish(const QUuid &id, const std::exception *error = nullptr, const QString &outcome = {});

    // A log-out: every running entry becomes interrupted, as a relaunch
    // would read it, and the log is saved, so the file keeps none running.
    void interruptRunning();
    // The same on the file alone, from any thread, for a process whose main
    // thread cannot be reached; a file it cannot read is left as it is.
    static void interruptRunningOnDisk(const QString &path);

    // How an error becomes a failure code and whether it is a cancellation.
    static QString failureCode(const std::exception &error);
    static bool isCancellation(const std::exception &error);

    static QString rawValue(Phase phase);
    static std::optional<Phase> phaseFromRawValue(const QString &raw);

    // The reader refuses files this large; the writer stays below it.
    static constexpr qint64 maxFileBytes = 128000;
    static constexpr int maxFinishedEntries = 50;

  signals:
    void entriesChanged();

  private:
    void load();

    QString path_;
    std::vector<Entry> entries_;
    std::optional<QString> storageError_;
};

} // namespace tessaron
