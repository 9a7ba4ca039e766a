#pragma once

// The knowledge notes the chat's knowledge picker offers: a searchable list of
// references, each able to become a context item.

#include "chat/store/chat_records.h"
#include "knowledge/store/knowledge_draft.h"

#include <QList>
#include <QString>

namespace tessaron {

struct KnowledgeReferenceSource {
    KnowledgeDraft note;

    // "note:" and the note's identifier.
    QString id() const;
    QString title() const { return note.title; }
    QString kindLabel() const;
    // The note's text is longer than a context item keeps.
    bool isTruncated() const;
    // Throws ChatError(noText) for a note without text, or the source limits.
    ChatContext chatContext() const;
    bool operator==(const KnowledgeReferenceSource &other) const { return note == other.note; }
};

class KnowledgeReferenceCatalog {
  public:
    struct Hit {
        KnowledgeReferenceSource source;
        QString excerpt;
    };

    KnowledgeReferenceCatalog() = default;
    // Notes that are not set aside, newest first.
    explicit KnowledgeReferenceCatalog(const QList<KnowledgeDraft> &drafts);

    const QList<KnowledgeReferenceSource> &sources() const { return sources_; }
    // Every source for an empty query; otherwise those whose title or text
    // holds every word, title matches first.
    QList<Hit> search(const QString &query) const;
    bool contains(const KnowledgeReferenceSource &source) const { return sources_.contains(source); }

  private:
    QList<KnowledgeReferenceSource> sources_;
};

} // namespace tessaron
