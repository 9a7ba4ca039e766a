#pragma once

// A search of the whole knowledge folder, for the notes the index leaves out
// (a folder beyond the scan's bound): every other note below the folder is
// read on a worker, a slice at a time, and searched with the index's own
// rules. It reports how far it got, can be stopped, and its hits open as the
// index's do.

#include "knowledge/search/knowledge_search_index.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace tessaron {

class NoteFolderSearch : public QObject {
    Q_OBJECT
  public:
    // Most entries one search lists; notes past them are not searched.
    static constexpr int entryLimit = 200'000;

    explicit NoteFolderSearch(QObject *parent = nullptr);
    ~NoteFolderSearch() override;

    // Searches the notes below `root` whose paths `indexed` does not hold;
    // a search under way is stopped first. An empty query finds nothing.
    void start(const QString &root, const QString &query, QSet<QString> indexed);
    void stop();
    // Forgets the last search's hits and state.
    void clear();

    bool running() const { return running_; }
    bool stopped() const { return stopped_; }
    // A search ran (or runs) for these words.
    bool started() const { return started_; }
    const QString &query() const { return query_; }
    // Notes read so far, of the notes to read (0 until they are listed).
    qsizetype searched() const { return searched_; }
    qsizetype total() const { return total_; }
    // The matches so far, best first (the index's relevance order).
    const QList<KnowledgeSearchIndex::Hit> &hits() const { return hits_; }

    // The same work, on the calling thread (for a worker of the caller's own).
    struct Progress {
        std::function<bool()> cancelled;
        std::function<void(qsizetype searched, qsizetype total, QList<KnowledgeSearchIndex::Hit> found)> report;
    };
    static void run(const QString &root, const QString &query, const QSet<QString> &indexed, const Progress &progress);

  signals:
    void changed();

  private:
    struct Shared;
    void collect();
    std::shared_ptr<Shared> shared_;
    QTimer poll_;
    QString query_;
    bool running_ = false;
    bool stopped_ = false;
    bool started_ = false;
    qsizetype searched_ = 0;
    qsizetype total_ = 0;
    QList<KnowledgeSearchIndex::Hit> hits_;
};

} // namespace tessaron
