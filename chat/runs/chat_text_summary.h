#pragma once

// AI summaries of long reference texts: the text is cut into sections, each
// section is summarised alone, and the joined summaries are summarised again
// in groups until they fit. Every reply must be a small JSON object; a
// malformed one gets one corrective retry. Finished pieces go into a cache of
// the reference, so an interrupted summary resumes without asking again.

#include "ai/ai_client.h"
#include "core/error.h"
#include "localization/localized_failure.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

namespace tessaron {

class ChatTextSummaryFailure : public Error, public LocalizedError {
  public:
    enum Case { invalid = 1, tooLarge };
    explicit ChatTextSummaryFailure(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

namespace ChatTextSummary {

// One reference's cached piece summaries, bound to one text, client and language.
struct Cache {
    QString identity;
    QHash<QString, QString> values; // SHA-256 of a piece -> its summary
    mutable std::mutex mutex;
    bool hasSummary() const;
};

// Blocking, so it may run on any thread: (snapshot, system, user) -> reply.
using Complete = std::function<QString(const AIClientSnapshot &, const QString &, const QString &)>;
// (stage: 0 sections, 1 a reduction pass; 1-based piece; piece count).
using Progress = std::function<void(int, int, int)>;

// Blocking. Throws ChatTextSummaryFailure, the completion's errors, or
// OperationCancelled when `cancelled` is set.
QString summarize(const QString &text, const AIClientSnapshot &snapshot, Cache *cache, const Complete &complete,
                  const Progress &progress, const std::atomic_bool *cancelled);

QString systemText();
QString extractJSON(const QString &reply);
void prepare(Cache &cache, const QString &text, const AIClientSnapshot &snapshot);
// Consecutive sections of at most 12,000 characters, cut after a line feed where one falls in the second half.
QStringList splitIntoSections(const QString &text);

} // namespace ChatTextSummary

} // namespace tessaron
