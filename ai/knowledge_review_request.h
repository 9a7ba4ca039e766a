#pragma once

// The two review requests on the user's own material, prepared as values: the
// triage of one captured item (keep, review or skip) and the summary of one
// day's activity. Both prompts declare the material to be data, not
// instructions. Callers send them with AIClientSnapshot::complete.

#include "ai/ai_client.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

// What the triage reads of a captured knowledge item.
struct KnowledgeReviewDraft {
    QString title;
    QString source;
    QString project;
    QString intent;
    QString text;
    QString fingerprint;
};

// One activity record of a day.
struct KnowledgeActivity {
    QDateTime date;
    QString kindLabel;
    QString title;
};

struct KnowledgeReviewRequest {
    QUuid id = QUuid::createUuid();
    AIClientSnapshot client;
    QString system;
    QString user;
    std::optional<QString> fingerprint;

    static KnowledgeReviewRequest triage(const KnowledgeReviewDraft &draft, const AIClientSnapshot &client);
    static KnowledgeReviewRequest dayReview(const QDateTime &day, const QList<KnowledgeActivity> &events,
                                            const AIClientSnapshot &client);
};

// "Write explanatory output in the interface language (BCP-47: …). …"
QString interfaceLanguageSentence();

} // namespace tessaron
