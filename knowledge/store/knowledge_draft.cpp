#include "knowledge/store/knowledge_draft.h"

#include "core/exact_json.h"
#include "core/hashing.h"
#include "core/text.h"
#include "knowledge/store/json_reader.h"
#include "knowledge/store/record_json.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDateTime>
#include <QJsonDocument>

#include <algorithm>

namespace tessaron {

using namespace recordjson;

ReferenceDate referenceNow() {
    return core::toReferenceSeconds(QDateTime::currentDateTimeUtc());
}

// --- enumerations ---------------------------------------------------------

QString rawValue(RetentionDecision d) {
    switch (d) {
    case RetentionDecision::keep:
        return QStringLiteral("keep");
    case RetentionDecision::review:
        return QStringLiteral("review");
    case RetentionDecision::skip:
        return QStringLiteral("skip");
    }
    return {};
}

std::optional<RetentionDecision> retentionDecision(const QString &raw) {
    if (raw == QLatin1String("keep")) return RetentionDecision::keep;
    if (raw == QLatin1String("review")) return RetentionDecision::review;
    if (raw == QLatin1String("skip")) return RetentionDecision::skip;
    return std::nullopt;
}

QString label(RetentionDecision d) {
    switch (d) {
    case RetentionDecision::keep:
        return L10n::knowledge(KnowledgeUIKey::suggestion_keep);
    case RetentionDecision::review:
        return L10n::knowledge(KnowledgeUIKey::suggestion_review);
    case RetentionDecision::skip:
        return L10n::knowledge(KnowledgeUIKey::suggestion_skip);
    }
    return {};
}

QString rawValue(KnowledgeDraft::State s) {
    switch (s) {
    case KnowledgeDraft::State::inbox:
        return QStringLiteral("inbox");
    case KnowledgeDraft::State::archived:
        return QStringLiteral("archived");
    case KnowledgeDraft::State::skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

QString rawValue(KnowledgeDraft::Recognition r) {
    switch (r) {
    case KnowledgeDraft::Recognition::pending:
        return QStringLiteral("pending");
    case KnowledgeDraft::Recognition::ready:
        return QStringLiteral("ready");
    case KnowledgeDraft::Recognition::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString rawValue(KnowledgeImageRecognition::Status s) {
    switch (s) {
    case KnowledgeImageRecognition::Status::ready:
        return QStringLiteral("ready");
    case KnowledgeImageRecognition::Status::noText:
        return QStringLiteral("noText");
    case KnowledgeImageRecognition::Status::failed:
        return QStringLiteral("failed");
    }
    return {};
}

std::optional<KnowledgeDraft::State> draftState(const QString &raw) {
    if (raw == QLatin1String("inbox")) return KnowledgeDraft::State::inbox;
    if (raw == QLatin1String("archived")) return KnowledgeDraft::State::archived;
    if (raw == QLatin1String("skipped")) return KnowledgeDraft::State::skipped;
    return std::nullopt;
}

std::optional<KnowledgeDraft::Recognition> draftRecognition(const QString &raw) {
    if (raw == QLatin1String("pending")) return KnowledgeDraft::Recognition::pending;
    if (raw == QLatin1String("ready")) return KnowledgeDraft::Recognition::ready;
    if (raw == QLatin1String("failed")) return KnowledgeDraft::Recognition::failed;
    return std::nullopt;
}

std::optional<KnowledgeImageRecognition::Status> imageStatus(const QString &raw) {
    if (raw == QLatin1String("ready")) return KnowledgeImageRecognition::Status::ready;
    if (raw == QLatin1String("noText")) return KnowledgeImageRecognition::Status::noText;
    if (raw == QLatin1String("failed")) return KnowledgeImageRecognition::Status::failed;
    return std::nullopt;
}

// --- UUIDs ----------------------------------------------------------------

QString canonicalString(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseCanonicalUuid(const QString &text) {
    if (text.size() != 36) return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    // The 32 digits straight into the 16 bytes.
    uchar bytes[16];
    int n = 0;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        const char16_t c = text[i].unicode();
        const int v = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
        if (n % 2 == 0)
            bytes[n / 2] = uchar(v << 4);
        else
            bytes[n / 2] |= uchar(v);
        ++n;
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
}

// --- suggestion -----------------------------------------------------------

int userCharacterCount(const QString &text) {
    return int(core::graphemeCount(text));
}

QString leadingCharacters(const QString &text, int count) {
    return core::leadingGraphemes(text, count);
}

KnowledgeSuggestion KnowledgeSuggestion::parse(const QString &reply) {
    const auto invalid = [] { return WorkspaceError(WorkspaceError::invalidSuggestion); };
    QString text = reply.trimmed();
    // A fenced reply: the opening line (with any language tag) and the closing
    // fence go. A line feed counts only when it is not part of CR LF.
    if (text.startsWith(QLatin1String("```")) && text.endsWith(QLatin1String("```"))) {
        qsizetype feed = -1;
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) {
                feed = i;
                break;
            }
        if (feed >= 0) {
            const QString rest = text.mid(feed + 1);
            text = rest.size() < 3 ? QString() : rest.left(rest.size() - 3);
        }
    }
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > 32000) throw invalid();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) throw invalid();
    const QJsonObject o = document.object();
    const QJsonValue decision = o.value(QStringLiteral("decision"));
    const QJsonValue reason = o.value(QStringLiteral("reason"));
    const QJsonValue summary = o.value(QStringLiteral("summary"));
    if (!decision.isString() || !reason.isString() || !summary.isString()) throw invalid();
    const auto d = retentionDecision(decision.toString());
    if (!d) throw invalid();
    const QString r = reason.toString();
    const QString s = summary.toString();
    if (r.trimmed().isEmpty() || userCharacterCount(r) > 2000 || userCharacterCount(s) > 6000) throw invalid();
    return {*d, r, s};
}

// --- drafts ---------------------------------------------------------------

KnowledgeDraft::KnowledgeDraft(const QUuid &id_, ReferenceDate capturedAt_, const QString &title_,
                               const QString &source_)
    : id(id_), capturedAt(capturedAt_), title(title_), source(source_) {}

QString KnowledgeDraft::fingerprint() const {
    QByteArray json;
    json.reserve(title.size() + source.size() + text.size() + intent.size() + project.size() + 32);
    json.append('[');
    const QString *fields[] = {&title, &source, &text, &intent, &project};
    for (int i = 0; i < 5; ++i) {
        if (i) json.append(',');
        core::appendExactJsonString(json, *fields[i]);
    }
    json.append(']');
    return core::sha256Hex(json);
}

std::optional<StoredReview> KnowledgeDraft::currentReview() const {
    if (review && review->inputFingerprint == fingerprint()) return review;
    return std::nullopt;
}

int KnowledgeDraft::numberOfImages() const {
    if (isTextOnly()) return 0;
    return static_cast<int>(std::clamp<qint64>(imageCount.value_or(1), 1, 16));
}

bool KnowledgeDraft::isRecognitionUpdate(const KnowledgeDraft &other) const {
    if (recognition == other.recognition) {
        if (recognition != Recognition::pending) return false;
        if (imageRecognition == other.imageRecognition) return false;
    }
    KnowledgeDraft copy = *this;
    copy.text = other.text;
    copy.rawText = other.rawText;
    copy.recognition = other.recognition;
    copy.revision = other.revision;
    copy.review = other.review;
    copy.imageRecognition = other.imageRecognition;
    return copy == other;
}

namespace {

bool canonicallyEqual(const QString &a, const QString &b) {
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || canonicallyEqual(*a, *b);
}

bool reviewsEqual(const std::optional<StoredReview> &a, const std::optional<StoredReview> &b, bool canonical) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (!canonical) return *a == *b;
    return a->suggestion.decision == b->suggestion.decision &&
           canonicallyEqual(a->suggestion.reason, b->suggestion.reason) &&
           canonicallyEqual(a->suggestion.summary, b->suggestion.summary) &&
           canonicallyEqual(a->inputFingerprint, b->inputFingerprint) && canonicallyEqual(a->provider, b->provider) &&
           a->date == b->date;
}

bool recognitionsEqual(const std::optional<QList<KnowledgeImageRecognition>> &a,
                       const std::optional<QList<KnowledgeImageRecognition>> &b, bool canonical) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (qsizetype i = 0; i < a->size(); ++i) {
        const auto &x = (*a)[i];
        const auto &y = (*b)[i];
        if (x.index != y.index || x.status != y.status) return false;
        if (canonical ? !(canonicallyEqual(x.text, y.text) && canonicallyEqual(x.rawText, y.rawText)) : !(x == y))
            return false;
    }
    return true;
}

template <typename Eq> bool fieldsEqual(const KnowledgeDraft &a, const KnowledgeDraft &b, bool canonical, Eq eq) {
    return a.id == b.id && a.capturedAt == b.capturedAt && eq(a.title, b.title) && eq(a.source, b.source) &&
           eq(a.text, b.text) && eq(a.rawText, b.rawText) && eq(a.intent, b.intent) && eq(a.project, b.project) &&
           eq(a.confirmedSummary, b.confirmedSummary) && a.recognition == b.recognition && a.state == b.state &&
           reviewsEqual(a.review, b.review, canonical) && a.imageProjectID == b.imageProjectID &&
           a.imagePieceID == b.imagePieceID && a.imageRegionID == b.imageRegionID && eq(a.notePath, b.notePath) &&
           a.imageCount == b.imageCount && recognitionsEqual(a.imageRecognition, b.imageRecognition, canonical) &&
           eq(a.captureNotes, b.captureNotes) && a.textOnly == b.textOnly && a.authoredMarkdown == b.authoredMarkdown &&
           eq(a.noteFingerprint, b.noteFingerprint) && a.noteModifiedAt == b.noteModifiedAt &&
           eq(a.noteReadError, b.noteReadError) && a.revision == b.revision;
}

struct Canonical {
    bool operator()(const QString &a, const QString &b) const { return canonicallyEqual(a, b); }
    bool operator()(const std::optional<QString> &a, const std::optional<QString> &b) const {
        return canonicallyEqual(a, b);
    }
};

// Unchanged items share their strings' storage, so most checks end at the pointer.
bool sameString(const QString &a, const QString &b) {
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

struct Exact {
    bool operator()(const QString &a, const QString &b) const { return sameString(a, b); }
    bool operator()(const std::optional<QString> &a, const std::optional<QString> &b) const {
        return a.has_value() == b.has_value() && (!a || sameString(*a, *b));
    }
};

} // namespace

bool KnowledgeDraft::operator==(const KnowledgeDraft &other) const {
    return fieldsEqual(*this, other, true, Canonical{});
}

bool KnowledgeDraft::identical(const KnowledgeDraft &other) const {
    return fieldsEqual(*this, other, false, Exact{});
}

// --- JSON -----------------------------------------------------------------

void appendJson(QByteArray &out, const KnowledgeDraft &d) {
    ObjectWriter w(out);
    w.uuid("id", d.id);
    w.number("capturedAt", d.capturedAt);
    w.string("title", d.title);
    w.string("source", d.source);
    w.string("text", d.text);
    w.string("rawText", d.rawText);
    w.string("intent", d.intent);
    w.string("project", d.project);
    w.string("confirmedSummary", d.confirmedSummary);
    w.string("recognition", rawValue(d.recognition));
    w.string("state", rawValue(d.state));
    if (d.review) {
        w.key("review");
        ObjectWriter r(w.raw());
        r.key("suggestion");
        ObjectWriter s(r.raw());
        s.string("decision", rawValue(d.review->suggestion.decision));
        s.string("reason", d.review->suggestion.reason);
        s.string("summary", d.review->suggestion.summary);
        s.finish();
        r.string("inputFingerprint", d.review->inputFingerprint);
        r.string("provider", d.review->provider);
        r.number("date", d.review->date);
        r.finish();
    }
    if (d.imageProjectID) w.uuid("imageProjectID", *d.imageProjectID);
    if (d.imagePieceID) w.uuid("imagePieceID", *d.imagePieceID);
    if (d.imageRegionID) w.uuid("imageRegionID", *d.imageRegionID);
    if (d.notePath) w.string("notePath", *d.notePath);
    if (d.imageCount) w.integer("imageCount", *d.imageCount);
    if (d.imageRecognition) {
        w.key("imageRecognition");
        out.append('[');
        bool first = true;
        for (const auto &r : *d.imageRecognition) {
            if (!first) out.append(',');
            first = false;
            ObjectWriter e(out);
            e.integer("index", r.index);
            e.string("status", rawValue(r.status));
            e.string("text", r.text);
            e.string("rawText", r.rawText);
            e.finish();
        }
        out.append(']');
    }
    if (d.captureNotes) w.string("captureNotes", *d.captureNotes);
    if (d.textOnly) w.boolean("textOnly", *d.textOnly);
    if (d.authoredMarkdown) w.boolean("authoredMarkdown", *d.authoredMarkdown);
    if (d.noteFingerprint) w.string("noteFingerprint", *d.noteFingerprint);
    if (d.noteModifiedAt) w.number("noteModifiedAt", *d.noteModifiedAt);
    if (d.noteReadError) w.string("noteReadError", *d.noteReadError);
    w.integer("revision", d.revision);
    w.finish();
}

QByteArray encodeDraft(const KnowledgeDraft &draft) {
    QByteArray out;
    appendJson(out, draft);
    return out;
}

namespace {

[[noreturn]] void missingKey(const char *key) {
    throw core::JsonError(core::JsonError::MissingKey, QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
}

QUuid readUuid(JsonReader &r) {
    return r.uuid();
}

template <typename T, typename F> std::optional<T> optionalValue(JsonReader &r, F &&read) {
    if (r.null()) return std::nullopt;
    return read();
}

} // namespace

KnowledgeDraft decodeDraft(JsonReader &r) {
    KnowledgeDraft d;
    enum : unsigned {
        kId = 1,
        kCaptured = 2,
        kTitle = 4,
        kSource = 8,
        kText = 16,
        kRaw = 32,
        kIntent = 64,
        kProject = 128,
        kSummary = 256,
        kRecognition = 512,
        kState = 1024,
        kRevision = 2048,
        kAll = 4095
    };
    unsigned seen = 0;
    r.beginObject();
    QByteArrayView key;
    while (r.nextKey(key)) {
        if (key == "id")
            d.id = readUuid(r), seen |= kId;
        else if (key == "capturedAt")
            d.capturedAt = r.number(), seen |= kCaptured;
        else if (key == "title")
            d.title = r.string(), seen |= kTitle;
        else if (key == "source")
            d.source = r.string(), seen |= kSource;
        else if (key == "text")
            d.text = r.string(), seen |= kText;
        else if (key == "rawText")
            d.rawText = r.string(), seen |= kRaw;
        else if (key == "intent")
            d.intent = r.string(), seen |= kIntent;
        else if (key == "project")
            d.project = r.string(), seen |= kProject;
        else if (key == "confirmedSummary")
            d.confirmedSummary = r.string(), seen |= kSummary;
        else if (key == "recognition") {
            const auto v = draftRecognition(r.string());
            if (!v) badValue(QStringLiteral("recognition"));
            d.recognition = *v;
            seen |= kRecognition;
        } else if (key == "state") {
            const auto v = draftState(r.string());
            if (!v) badValue(QStringLiteral("state"));
            d.state = *v;
            seen |= kState;
        } else if (key == "revision")
            d.revision = r.integer(), seen |= kRevision;
        else if (key == "review") {
            d.review = optionalValue<StoredReview>(r, [&] {
                StoredReview review;
                unsigned got = 0;
                r.beginObject();
                QByteArrayView k;
                while (r.nextKey(k)) {
                    if (k == "suggestion") {
                        unsigned inner = 0;
                        r.beginObject();
                        QByteArrayView sk;
                        while (r.nextKey(sk)) {
                            if (sk == "decision") {
                                const auto v = retentionDecision(r.string());
                                if (!v) badValue(QStringLiteral("decision"));
                                review.suggestion.decision = *v;
                                inner |= 1;
                            } else if (sk == "reason")
                                review.suggestion.reason = r.string(), inner |= 2;
                            else if (sk == "summary")
                                review.suggestion.summary = r.string(), inner |= 4;
                            else
                                r.skipValue();
                        }
                        if (inner != 7) missingKey("suggestion");
                        got |= 1;
                    } else if (k == "inputFingerprint")
                        review.inputFingerprint = r.string(), got |= 2;
                    else if (k == "provider")
                        review.provider = r.string(), got |= 4;
                    else if (k == "date")
                        review.date = r.number(), got |= 8;
                    else
                        r.skipValue();
                }
                if (got != 15) missingKey("review");
                return review;
            });
        } else if (key == "imageProjectID")
            d.imageProjectID = optionalValue<QUuid>(r, [&] { return readUuid(r); });
        else if (key == "imagePieceID")
            d.imagePieceID = optionalValue<QUuid>(r, [&] { return readUuid(r); });
        else if (key == "imageRegionID")
            d.imageRegionID = optionalValue<QUuid>(r, [&] { return readUuid(r); });
        else if (key == "notePath")
            d.notePath = optionalValue<QString>(r, [&] { return r.string(); });
        else if (key == "imageCount")
            d.imageCount = optionalValue<qint64>(r, [&] { return r.integer(); });
        else if (key == "imageRecognition") {
            d.imageRecognition = optionalValue<QList<KnowledgeImageRecognition>>(r, [&] {
                QList<KnowledgeImageRecognition> list;
                r.beginArray();
                while (r.nextElement()) {
                    KnowledgeImageRecognition e;
                    unsigned got = 0;
                    r.beginObject();
                    QByteArrayView k;
                    while (r.nextKey(k)) {
                        if (k == "index")
                            e.index = r.integer(), got |= 1;
                        else if (k == "status") {
                            const auto v = imageStatus(r.string());
                            if (!v) badValue(QStringLiteral("status"));
                            e.status = *v;
                            got |= 2;
                        } else if (k == "text")
                            e.text = r.string(), got |= 4;
                        else if (k == "rawText")
                            e.rawText = r.string(), got |= 8;
                        else
                            r.skipValue();
                    }
                    if (got != 15) missingKey("imageRecognition");
                    list.append(e);
                }
                return list;
            });
        } else if (key == "captureNotes")
            d.captureNotes = optionalValue<QString>(r, [&] { return r.string(); });
        else if (key == "textOnly")
            d.textOnly = optionalValue<bool>(r, [&] { return r.boolean(); });
        else if (key == "authoredMarkdown")
            d.authoredMarkdown = optionalValue<bool>(r, [&] { return r.boolean(); });
        else if (key == "noteFingerprint")
            d.noteFingerprint = optionalValue<QString>(r, [&] { return r.string(); });
        else if (key == "noteModifiedAt")
            d.noteModifiedAt = optionalValue<double>(r, [&] { return r.number(); });
        else if (key == "noteReadError")
            d.noteReadError = optionalValue<QString>(r, [&] { return r.string(); });
        else
            r.skipValue();
    }
    if (seen != kAll) missingKey("draft");
    return d;
}

KnowledgeDraft decodeDraft(const QByteArray &json) {
    JsonReader reader(json);
    KnowledgeDraft d = decodeDraft(reader);
    reader.finish();
    return d;
}

KnowledgeDraft decodeDraft(const QJsonObject &o) {
    return decodeDraft(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace tessaron
