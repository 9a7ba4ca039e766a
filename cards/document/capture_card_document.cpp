#include "cards/document/capture_card_document.h"

#include "cards/document/capture_card_error.h"
#include "cards/document/card_text.h"
#include "cards/web/capture_card_web_error.h"
#include "cards/web/capture_card_web_reader.h"
#include "core/json_coding.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <climits>

#include <cmath>

namespace tessaron {

using namespace cardtext;

namespace {

const QByteArray kPngSignature = QByteArray::fromHex("89504E470D0A1A0A");

bool textWithin(const std::optional<QString> &text, qsizetype limit) {
    return !text || atMostCharacters(*text, limit);
}

// Bytes first: a text that fails on bytes is never counted.
bool largeTextWithin(const std::optional<QString> &text) {
    if (!text) return true;
    // UTF-16 to UTF-8 is at most 3 bytes per unit; the exact count only when needed.
    if (text->size() * 3 > 8'000'000 && text->toUtf8().size() > 8'000'000) return false;
    return atMostCharacters(*text, 2'000'000);
}

bool sizeInRange(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

template <typename E> std::optional<E> optionalEnum(const QJsonObject &o, const QString &key) {
    const auto raw = core::optionalString(o, key);
    if (!raw) return std::nullopt;
    const auto value = parseCardEnum<E>(*raw);
    if (!value) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("unknown value of ") + key);
    return value;
}

template <typename E> E requireEnum(const QJsonObject &o, const QString &key) {
    const auto value = parseCardEnum<E>(core::requireString(o, key));
    if (!value) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("unknown value of ") + key);
    return *value;
}

bool equalReal(const std::optional<double> &a, const std::optional<double> &b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b; // NaN never equals
}

// An upper bound of the encoded size, so most documents skip the trial encoding.
qint64 encodedSizeBound(const CaptureCardDocument &d) {
    qint64 units = d.title.size() + d.body.size() + d.footer.size();
    for (const auto *text : {&d.systemFontFamily, &d.annotation, &d.manuscriptOriginal, &d.manuscriptReplacement,
                             &d.sourceText, &d.summarySource, &d.sourceLabel, &d.sourceURL})
        if (*text) units += (*text)->size();
    if (d.knowledge) {
        const CaptureCardKnowledge &k = *d.knowledge;
        units += k.summary.size() + k.takeaway.value_or(QString()).size() + k.provider.value_or(QString()).size() +
                 k.model.value_or(QString()).size() + k.excerpt.value_or(QString()).size();
        for (const auto &point : k.points) units += point.text.size() + point.evidence.size() + 32;
        for (const auto &tag : k.tags) units += tag.size() + 4;
    }
    const qint64 png = d.sourcePNG ? (d.sourcePNG->size() + 2) / 3 * 4 : 0;
    return units * 6 + png + 4096; // a control character escapes as six bytes
}

} // namespace

bool cardSourceAddressAccepted(const QString &text) {
    try {
        CaptureCardWebReader::validatedURL(text);
        return true;
    } catch (const CaptureCardWebError &) {
        return false;
    }
}

CaptureCardDocument::CaptureCardDocument() : updatedAt(core::toReferenceSeconds(QDateTime::currentDateTimeUtc())) {}

bool CaptureCardDocument::hasValidCustomSize() const {
    if (format != CaptureCardFormat::custom) return true;
    const qint64 w = customWidth.value_or(1080), h = customHeight.value_or(1440);
    if (w < 320 || w > 4096 || h < 320 || h > 4096) return false;
    const double ratio = double(w) / double(h);
    if (ratio < 0.5 || ratio > 2.5) return false;
    return w * h <= 12'000'000;
}

bool CaptureCardDocument::isValid() const {
    try {
        validate();
        return true;
    } catch (const CaptureCardError &) {
        return false;
    }
}

void CaptureCardDocument::validate() const {
    if (!passesLimits()) throw CaptureCardError(CaptureCardError::invalid);
    if (encodedSizeBound(*this) > kMaxFileBytes && encode().size() > kMaxFileBytes)
        throw CaptureCardError(CaptureCardError::storageLimit);
}

bool CaptureCardDocument::passesLimits() const {
    if (schema != 1 || !hasValidCustomSize()) return false;
    if (sourceURL && !cardSourceAddressAccepted(*sourceURL)) return false;
    if (!textWithin(manuscriptOriginal, 120) || !textWithin(manuscriptReplacement, 120)) return false;
    if (bodyFontSize && !sizeInRange(*bodyFontSize, 12, 32)) return false;
    if (titleFontSize && !sizeInRange(*titleFontSize, 22, 56)) return false;
    if (!textWithin(sourceLabel, 600) || !textWithin(annotation, 200)) return false;
    if (!largeTextWithin(sourceText) || !largeTextWithin(summarySource)) return false;
    if (knowledge && !knowledge->isValid()) return false;
    if (!atMostCharacters(title, 100) || !atMostCharacters(footer, 80) || !atMostCharacters(body, 16000)) return false;
    if (!sizeInRange(fontSize, 16, 26)) return false;
    if (sourcePNG && (sourcePNG->size() > 24'000'000 || !sourcePNG->startsWith(kPngSignature))) return false;
    return true;
}

bool CaptureCardDocument::isManuscript() const {
    return mode == CaptureCardMode::knowledge && series == CaptureCardSeries::manuscript;
}

bool CaptureCardDocument::isBrief() const {
    return mode == CaptureCardMode::knowledge && series == CaptureCardSeries::brief;
}

QSize CaptureCardDocument::canvasSize() const {
    if (!format) return mode == CaptureCardMode::knowledge && series ? QSize(1080, 1620) : QSize(1080, 1440);
    switch (*format) {
    case CaptureCardFormat::classic:
        return {1080, 1620};
    case CaptureCardFormat::redNote:
        return {1080, 1440};
    case CaptureCardFormat::redFull:
        return {1080, 1800};
    case CaptureCardFormat::xWide:
        return {1200, 675};
    case CaptureCardFormat::square:
        return {1200, 1200};
    case CaptureCardFormat::instagram:
        return {1080, 1350};
    case CaptureCardFormat::story:
        return {1080, 1920};
    case CaptureCardFormat::slide:
        return {1920, 1080};
    case CaptureCardFormat::a4:
        return {1240, 1754};
    case CaptureCardFormat::a5:
        return {827, 1170};
    case CaptureCardFormat::long_:
        return {1080, 1620};
    case CaptureCardFormat::custom:
        return {int(customWidth ? std::clamp<qint64>(*customWidth, 320, 4096) : 1080),
                int(customHeight ? std::clamp<qint64>(*customHeight, 320, 4096) : 1440)};
    }
    return {1080, 1440};
}

bool CaptureCardDocument::operator==(const CaptureCardDocument &o) const {
    return schema == o.schema && id == o.id && updatedAt == o.updatedAt && equivalent(title, o.title) &&
           equivalent(body, o.body) && equivalent(footer, o.footer) && style == o.style && mode == o.mode &&
           fontSize == o.fontSize && typeface == o.typeface && equivalent(systemFontFamily, o.systemFontFamily) &&
           equalReal(bodyFontSize, o.bodyFontSize) && equalReal(titleFontSize, o.titleFontSize) &&
           illustration == o.illustration && series == o.series && automaticSeries == o.automaticSeries &&
           equivalent(annotation, o.annotation) && manuscriptPaper == o.manuscriptPaper &&
           equivalent(manuscriptOriginal, o.manuscriptOriginal) &&
           equivalent(manuscriptReplacement, o.manuscriptReplacement) && format == o.format && palette == o.palette &&
           customWidth == o.customWidth && customHeight == o.customHeight && equalReal(cardDate, o.cardDate) &&
           showsDate == o.showsDate && sourcePNG == o.sourcePNG && equivalent(sourceText, o.sourceText) &&
           equivalent(summarySource, o.summarySource) && summaryIncomplete == o.summaryIncomplete &&
           inputKind == o.inputKind && equivalent(sourceLabel, o.sourceLabel) && equivalent(sourceURL, o.sourceURL) &&
           literalText == o.literalText && omittedSourceImages == o.omittedSourceImages && knowledge == o.knowledge;
}

QByteArray CaptureCardDocument::encode() const {
    core::ExactJson o = core::ExactJson::object();
    auto text = [&](const char *key, const std::optional<QString> &value) {
        if (value) o.insert(QString::fromLatin1(key), *value);
    };
    auto flag = [&](const char *key, const std::optional<bool> &value) {
        if (value) o.insert(QString::fromLatin1(key), *value);
    };
    auto real = [&](const char *key, const std::optional<double> &value) {
        if (value) o.insert(QString::fromLatin1(key), *value);
    };
    auto integer = [&](const char *key, const std::optional<qint64> &value) {
        if (value) o.insert(QString::fromLatin1(key), *value);
    };
    auto enumeration = [&](const char *key, const auto &value) {
        if (value) o.insert(QString::fromLatin1(key), rawValue(*value));
    };
    o.insert(QStringLiteral("schema"), qint64(schema));
    o.insert(QStringLiteral("id"), core::uuidString(id));
    o.insert(QStringLiteral("updatedAt"), updatedAt);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("body"), body);
    o.insert(QStringLiteral("footer"), footer);
    o.insert(QStringLiteral("style"), rawValue(style));
    o.insert(QStringLiteral("mode"), rawValue(mode));
    o.insert(QStringLiteral("fontSize"), fontSize);
    enumeration("typeface", typeface);
    text("systemFontFamily", systemFontFamily);
    real("bodyFontSize", bodyFontSize);
    real("titleFontSize", titleFontSize);
    enumeration("illustration", illustration);
    enumeration("series", series);
    flag("automaticSeries", automaticSeries);
    text("annotation", annotation);
    enumeration("manuscriptPaper", manuscriptPaper);
    text("manuscriptOriginal", manuscriptOriginal);
    text("manuscriptReplacement", manuscriptReplacement);
    enumeration("format", format);
    enumeration("palette", palette);
    integer("customWidth", customWidth);
    integer("customHeight", customHeight);
    real("cardDate", cardDate);
    flag("showsDate", showsDate);
    if (sourcePNG) o.insert(QStringLiteral("sourcePNG"), QString::fromLatin1(sourcePNG->toBase64()));
    text("sourceText", sourceText);
    text("summarySource", summarySource);
    flag("summaryIncomplete", summaryIncomplete);
    enumeration("inputKind", inputKind);
    text("sourceLabel", sourceLabel);
    text("sourceURL", sourceURL);
    flag("literalText", literalText);
    flag("omittedSourceImages", omittedSourceImages);
    if (knowledge) o.insert(QStringLiteral("knowledge"), knowledge->toJson());
    return core::writeExactJson(o);
}

CaptureCardDocument CaptureCardDocument::decode(const QByteArray &data) {
    return fromJson(core::parseObject(data));
}

CaptureCardDocument CaptureCardDocument::fromJson(const QJsonObject &o) {
    CaptureCardDocument d;
    const auto schema = core::integerFromJson(o.value(QStringLiteral("schema")));
    if (!o.contains(QStringLiteral("schema")))
        throw core::JsonError(core::JsonError::MissingKey, QStringLiteral("schema"));
    if (!schema || *schema < INT_MIN || *schema > INT_MAX)
        throw core::JsonError(core::JsonError::WrongType, QStringLiteral("schema"));
    d.schema = int(*schema);
    d.id = core::requireUuid(o, QStringLiteral("id"));
    d.updatedAt = core::requireDouble(o, QStringLiteral("updatedAt"));
    d.title = core::requireString(o, QStringLiteral("title"));
    d.body = core::requireString(o, QStringLiteral("body"));
    d.footer = core::requireString(o, QStringLiteral("footer"));
    const QString style = core::requireString(o, QStringLiteral("style"));
    if (style == u"jade" || style == u"notebook")
        d.style = CaptureCardStyle::jade;
    else if (style == u"graphite" || style == u"reading")
        d.style = CaptureCardStyle::graphite;
    else if (style == u"linen" || style == u"paper")
        d.style = CaptureCardStyle::linen;
    else
        throw core::JsonError(core::JsonError::BadValue, QStringLiteral("Unknown card style"));
    d.mode = requireEnum<CaptureCardMode>(o, QStringLiteral("mode"));
    d.fontSize = core::requireDouble(o, QStringLiteral("fontSize"));
    d.typeface = optionalEnum<CaptureCardTypeface>(o, QStringLiteral("typeface"));
    d.systemFontFamily = core::optionalString(o, QStringLiteral("systemFontFamily"));
    d.bodyFontSize = core::optionalDouble(o, QStringLiteral("bodyFontSize"));
    d.titleFontSize = core::optionalDouble(o, QStringLiteral("titleFontSize"));
    d.illustration = optionalEnum<CaptureCardIllustration>(o, QStringLiteral("illustration"));
    d.series = optionalEnum<CaptureCardSeries>(o, QStringLiteral("series"));
    d.automaticSeries = core::optionalBool(o, QStringLiteral("automaticSeries"));
    d.annotation = core::optionalString(o, QStringLiteral("annotation"));
    d.manuscriptPaper = optionalEnum<CaptureManuscriptPaper>(o, QStringLiteral("manuscriptPaper"));
    d.manuscriptOriginal = core::optionalString(o, QStringLiteral("manuscriptOriginal"));
    d.manuscriptReplacement = core::optionalString(o, QStringLiteral("manuscriptReplacement"));
    d.format = optionalEnum<CaptureCardFormat>(o, QStringLiteral("format"));
    d.palette = optionalEnum<CaptureCardPalette>(o, QStringLiteral("palette"));
    d.customWidth = core::optionalInteger(o, QStringLiteral("customWidth"));
    d.customHeight = core::optionalInteger(o, QStringLiteral("customHeight"));
    d.cardDate = core::optionalDouble(o, QStringLiteral("cardDate"));
    d.showsDate = core::optionalBool(o, QStringLiteral("showsDate"));
    if (const auto png = core::optionalString(o, QStringLiteral("sourcePNG"))) {
        const auto decoded = QByteArray::fromBase64Encoding(png->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("sourcePNG is not Base64"));
        d.sourcePNG = *decoded;
    }
    d.sourceText = core::optionalString(o, QStringLiteral("sourceText"));
    d.summarySource = core::optionalString(o, QStringLiteral("summarySource"));
    d.summaryIncomplete = core::optionalBool(o, QStringLiteral("summaryIncomplete"));
    d.inputKind = optionalEnum<CaptureCardInputKind>(o, QStringLiteral("inputKind"));
    d.sourceLabel = core::optionalString(o, QStringLiteral("sourceLabel"));
    d.sourceURL = core::optionalString(o, QStringLiteral("sourceURL"));
    d.literalText = core::optionalBool(o, QStringLiteral("literalText"));
    d.omittedSourceImages = core::optionalBool(o, QStringLiteral("omittedSourceImages"));
    const QJsonValue knowledge = o.value(QStringLiteral("knowledge"));
    if (knowledge.isObject())
        d.knowledge = CaptureCardKnowledge::fromJson(knowledge.toObject());
    else if (!knowledge.isUndefined() && !knowledge.isNull())
        throw core::JsonError(core::JsonError::WrongType, QStringLiteral("knowledge"));
    return d;
}

} // namespace tessaron
