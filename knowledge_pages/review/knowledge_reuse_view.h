#pragma once

// Where one knowledge item was reused: the chat conversations that asked
// about it and the content studio works written from it, as a folded section
// with a count line whose entries open the conversation or the work. The chat
// and the studio live in later parts of the application, which hand what
// this needs to its constructor (KnowledgeReferenceHooks); a table without
// them leaves both lists empty.

#include "knowledge_pages/review/knowledge_reference.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>

namespace tessaron {

class FullRowDisclosure;

struct KnowledgeReferenceHooks {
    struct Conversation {
        QUuid id;
        QString title;
        QDateTime updatedAt;
        QSet<QUuid> turnKnowledgeIDs; // knowledge items in the contexts of its turns
    };
    struct Work {
        QUuid id;              // the latest version's own identifier
        QString title;         // of the latest version
        QSet<QUuid> sourceIDs; // knowledge items any version was written from
    };

    // In stored order.
    std::function<QList<Conversation>()> conversations;
    // Grouped into works, newest first.
    std::function<QList<Work>()> works;
    std::function<void(const QUuid &conversation)> openConversation;
    std::function<void(const QUuid &latestVersion)> openWork;
    // Asks the studio to load its drafts again.
    std::function<void()> reloadWorks;
    // Emits `changed` whenever the chat's or the studio's models change.
    QObject *notifier = nullptr;
};

// Tells the reuse views that conversations or works changed.
class KnowledgeReferenceNotifier : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    void changed();
};

class KnowledgeReuseView : public QWidget {
    Q_OBJECT
  public:
    KnowledgeReuseView(const QUuid &item, KnowledgeReferenceHooks references, QWidget *parent = nullptr);

    // The conversations newest first (stable), the works in the order given.
    static QList<KnowledgeReferenceHooks::Conversation>
    reusingConversations(const QList<KnowledgeReferenceHooks::Conversation> &all, const QUuid &item);
    static QList<KnowledgeReferenceHooks::Work> reusingWorks(const QList<KnowledgeReferenceHooks::Work> &all,
                                                             const QUuid &item);

    FullRowDisclosure *disclosure() const { return disclosure_; }
    int conversationCount() const { return conversations_; }
    int workCount() const { return works_; }

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void rebuild();

    QUuid item_;
    KnowledgeReferenceHooks references_;
    FullRowDisclosure *disclosure_ = nullptr;
    int conversations_ = 0, works_ = 0;
    bool reloaded_ = false;
};

} // namespace tessaron
