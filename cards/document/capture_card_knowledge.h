#pragma once

// The AI knowledge of a card: an overview, up to five grounded points, tags,
// an optional excerpt, and who made it when. Stored inside the card file.

#include "cards/document/capture_card_types.h"
#include "core/exact_json.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>
#include <vector>

namespace tessaron {

struct CaptureCardKnowledge {
    struct Point {
        QString text;
        QString evidence; // the exact source quotation; for verification, not display
        bool operator==(const Point &other) const;
    };

    QString summary;
    std::vector<Point> points;
    std::optional<QString> takeaway;
    QStringList tags;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<double> generatedAt; // seconds since 2001-01-01 UTC
    std::optional<CaptureCardSeries> recommendedSeries;
    std::optional<QString> excerpt;

    bool isValid() const;
    bool operator==(const CaptureCardKnowledge &other) const;

    core::ExactJson toJson() const;
    // Throws core::JsonError for a missing required key, a wrong type or an unknown series.
    static CaptureCardKnowledge fromJson(const QJsonObject &object);
};

} // namespace tessaron
