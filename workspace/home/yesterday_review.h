#pragma once

// Yesterday's material: the captured items and screenshots added, touched or
// organised on the previous calendar day, in review order, with a fingerprint
// that changes whenever the material does; the recap request built from it
// and the check of the AI's answer.

#include "ai/knowledge_review_request.h"
#include "knowledge/store/knowledge_draft.h"
#include "library/store/library_entry.h"

#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <vector>

namespace tessaron {

struct WorkspaceSnapshot;

struct YesterdayReview {
    struct Material {
        enum class Destination { knowledge, library };
        QUuid id;
        Destination destination = Destination::knowledge;
        QString title;
        QString text; // at most 1800 characters
        bool pending = false;
        ReferenceDate date = 0;
        bool added = false;
        bool organized = false;

        QString sourceID() const;
        friend bool operator==(const Material &, const Material &) = default;
    };

    ReferenceDate day = 0;
    std::vector<Material> materials;
    qint64 activityCount = 0;

    static YesterdayReview build(const WorkspaceSnapshot &snapshot, const LibraryEntries &images, ReferenceDate now,
                                 const QTimeZone &zone = QTimeZone::systemTimeZone());
    QString fingerprint() const;
    bool hasSomethingToShow() const { return !materials.empty() || activityCount > 0; }
    std::vector<Material> previewMaterials() const;
    // Materials with text, at most twelve: what the recap sends.
    std::vector<Material> requestMaterials() const;
    int addedCount() const;
    int organizedCount() const;
    int pendingCount() const;
    friend bool operator==(const YesterdayReview &, const YesterdayReview &) = default;
};

QString rawValue(YesterdayReview::Material::Destination destination);

struct YesterdayReviewAnswer {
    struct Highlight {
        QString source;
        QString text;
        friend bool operator==(const Highlight &, const Highlight &) = default;
    };
    QString overview;
    QList<Highlight> highlights;

    // Checks the reply against the review it was asked for; throws
    // core::JsonError for malformed JSON and WorkspaceError otherwise.
    static YesterdayReviewAnswer parse(const QString &reply, const YesterdayReview &review);
    friend bool operator==(const YesterdayReviewAnswer &, const YesterdayReviewAnswer &) = default;
};

// The recap request of a review; throws WorkspaceError(invalidText) when no
// material has text.
KnowledgeReviewRequest makeRecapRequest(const YesterdayReview &review, const AIClientSnapshot &client);

} // namespace tessaron
