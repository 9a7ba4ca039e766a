#pragma once

// Formats notes with AI in the background, one at a time, in the order they
// were asked for. The queue keeps each note's editor alive while it waits
// and runs, saves pending edits first, and keeps the entry of a finished job
// until it is pruned.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

namespace tessaron {

class NoteEditorModel;

class NoteFormattingQueue : public QObject {
    Q_OBJECT
  public:
    enum class Phase { queued, running, completed, failed, cancelled };
    struct Entry {
        std::shared_ptr<NoteEditorModel> editor;
        QUuid activity;
        Phase phase = Phase::queued;
        bool isFinal() const { return phase != Phase::queued && phase != Phase::running; }
    };

    explicit NoteFormattingQueue(QObject *parent = nullptr);
    ~NoteFormattingQueue() override;

    // False when refused (already queued or running, formatting, saving,
    // journal blocked or a conflicting file version pending).
    bool enqueue(const std::shared_ptr<NoteEditorModel> &editor);
    void cancel(const QString &path);
    const Entry *entry(const QString &path) const;
    std::shared_ptr<NoteEditorModel> editor(const QString &url) const;
    QString statusText(const Entry &entry) const;
    static QString key(const QString &url);

    std::function<void()> completed;
    std::function<void(const QString &url)> open;

  signals:
    void changed();

  private:
    void startNext();
    void finish(const QString &path, Phase phase);
    void prune();

    QHash<QString, Entry> entries_;
    QStringList pending_;
    QString activePath_;
    std::shared_ptr<std::atomic_bool> activeCancel_;
};

} // namespace tessaron
