#include "cards/document/capture_card_knowledge.h"

#include "cards/document/card_text.h"
#include "core/json_coding.h"

namespace tessaron {

using namespace cardtext;

bool CaptureCardKnowledge::Point::operator==(const Point &other) const {
    return equivalent(text, other.text) && equivalent(evidence, other.evidence);
}

bool CaptureCardKnowledge::isValid() const {
    if (excerpt && (isBlank(*excerpt) || !atMostCharacters(*excerpt, 100))) return false;
    if (isBlank(summary) || !atMostCharacters(summary, 180)) return false;
    const bool quoteOnly = excerpt && recommendedSeries == CaptureCardSeries::quote;
    if (points.size() > 5 || (points.empty() && !quoteOnly)) return false;
    for (const Point &point : points) {
        if (isBlank(point.text) || !atMostCharacters(point.text, 150)) return false;
        if (isBlank(point.evidence) || !atMostCharacters(point.evidence, 400)) return false;
    }
    if (takeaway && !atMostCharacters(*takeaway, 100)) return false;
    if (tags.size() > 3) return false;
    for (const QString &tag : tags)
        if (isBlank(tag) || !atMostCharacters(tag, 24)) return false;
    return true;
}

bool CaptureCardKnowledge::operator==(const CaptureCardKnowledge &other) const {
    if (!equivalent(summary, other.summary) || points != other.points || !equivalent(takeaway, other.takeaway))
        return false;
    if (tags.size() != other.tags.size()) return false;
    for (qsizetype i = 0; i < tags.size(); ++i)
        if (!equivalent(tags[i], other.tags[i])) return false;
    return equivalent(provider, other.provider) && equivalent(model, other.model) && generatedAt == other.generatedAt &&
           recommendedSeries == other.recommendedSeries && equivalent(excerpt, other.excerpt);
}

core::ExactJson CaptureCardKnowledge::toJson() const {
    core::ExactJson out = core::ExactJson::object();
    out.insert(QStringLiteral("summary"), summary);
    core::ExactJson list = core::ExactJson::array();
    for (const Point &point : points)
        list.append(core::ExactJson::object(
            {{QStringLiteral("text"), point.text}, {QStringLiteral("evidence"), point.evidence}}));
    out.insert(QStringLiteral("points"), list);
    if (takeaway) out.insert(QStringLiteral("takeaway"), *takeaway);
    core::ExactJson tagList = core::ExactJson::array();
    for (const QString &tag : tags) tagList.append(tag);
    out.insert(QStringLiteral("tags"), tagList);
    if (provider) out.insert(QStringLiteral("provider"), *provider);
    if (model) out.insert(QStringLiteral("model"), *model);
    if (generatedAt) out.insert(QStringLiteral("generatedAt"), *generatedAt);
    if (recommendedSeries) out.insert(QStringLiteral("recommendedSeries"), rawValue(*recommendedSeries));
    if (excerpt) out.insert(QStringLiteral("excerpt"), *excerpt);
    return out;
}

CaptureCardKnowledge CaptureCardKnowledge::fromJson(const QJsonObject &o) {
    CaptureCardKnowledge k;
    k.summary = core::requireString(o, QStringLiteral("summary"));
    for (const QJsonValue &item : core::requireArray(o, QStringLiteral("points"))) {
        if (!item.isObject()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("points"));
        const QJsonObject point = item.toObject();
        k.points.push_back({core::requireString(point, QStringLiteral("text")),
                            core::requireString(point, QStringLiteral("evidence"))});
    }
    k.takeaway = core::optionalString(o, QStringLiteral("takeaway"));
    for (const QJsonValue &tag : core::requireArray(o, QStringLiteral("tags"))) {
        if (!tag.isString()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("tags"));
        k.tags.append(tag.toString());
    }
    k.provider = core::optionalString(o, QStringLiteral("provider"));
    k.model = core::optionalString(o, QStringLiteral("model"));
    k.generatedAt = core::optionalDouble(o, QStringLiteral("generatedAt"));
    if (const auto series = core::optionalString(o, QStringLiteral("recommendedSeries"))) {
        k.recommendedSeries = parseCardEnum<CaptureCardSeries>(*series);
        if (!k.recommendedSeries)
            throw core::JsonError(core::JsonError::BadValue, QStringLiteral("unknown recommendedSeries"));
    }
    k.excerpt = core::optionalString(o, QStringLiteral("excerpt"));
    return k;
}

} // namespace tessaron
