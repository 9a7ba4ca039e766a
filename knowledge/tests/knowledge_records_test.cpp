#include "core/json_coding.h"
#include "knowledge/store/json_reader.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge/store/workspace_error.h"
#include "knowledge/store/workspace_snapshot.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

const QUuid draftId = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

KnowledgeDraft sample() {
    return KnowledgeDraft(draftId, 787500000.5, QStringLiteral("Title/1"), QStringLiteral("Safari"));
}

QJsonObject objectOf(const QByteArray &json) {
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(KnowledgeDraftJson, NewDraftHasTheTwelveRequiredKeysInOrder) {
    const QByteArray json = encodeDraft(sample());
    EXPECT_EQ(json, QByteArray(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","capturedAt":787500000.5,)"
                               R"("title":"Title\/1","source":"Safari","text":"","rawText":"","intent":"",)"
                               R"("project":"","confirmedSummary":"","recognition":"pending","state":"inbox",)"
                               R"("revision":0})"));
    EXPECT_TRUE(decodeDraft(objectOf(json)).identical(sample()));
}

TEST(KnowledgeDraftJson, OptionalFieldsRoundTripAndNullReadsAsAbsent) {
    KnowledgeDraft d = sample();
    d.review = StoredReview{{RetentionDecision::review, QStringLiteral("why"), QString()},
                            d.fingerprint(),
                            QStringLiteral("Model"),
                            800000000.25};
    d.imageProjectID = QUuid::createUuid();
    d.notePath = QStringLiteral("/notes/a.md");
    d.imageCount = 2;
    d.imageRecognition = QList<KnowledgeImageRecognition>{
        {0, KnowledgeImageRecognition::Status::ready, QStringLiteral("a"), QStringLiteral("a")},
        {1, KnowledgeImageRecognition::Status::noText, QString(), QString()}};
    d.textOnly = false;
    d.noteModifiedAt = 1.0;
    d.revision = 7;
    const QByteArray json = encodeDraft(d);
    EXPECT_TRUE(json.contains(R"("imageRecognition":[{"index":0,"status":"ready","text":"a","rawText":"a"},)"));
    EXPECT_TRUE(decodeDraft(objectOf(json)).identical(d));

    QJsonObject o = objectOf(encodeDraft(sample()));
    o.insert(QStringLiteral("notePath"), QJsonValue::Null);
    o.insert(QStringLiteral("unknownKey"), 3);
    EXPECT_FALSE(decodeDraft(o).notePath);
}

TEST(KnowledgeDraftJson, RefusesMissingOrBadValues) {
    const QJsonObject good = objectOf(encodeDraft(sample()));
    struct Case {
        const char *key;
        QJsonValue value; // undefined: remove the key
    };
    const Case cases[] = {
        {"revision", QJsonValue(QJsonValue::Undefined)},
        {"title", QJsonValue(QJsonValue::Undefined)},
        {"state", QStringLiteral("Inbox")},
        {"recognition", QStringLiteral("done")},
        {"id", QStringLiteral("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")},
        {"capturedAt", QStringLiteral("yesterday")},
        {"imageRecognition",
         QJsonArray{QJsonObject{{"index", 0}, {"status", "notext"}, {"text", ""}, {"rawText", ""}}}},
        {"textOnly", QStringLiteral("yes")},
    };
    for (const auto &c : cases) {
        QJsonObject o = good;
        if (c.value.isUndefined())
            o.remove(QLatin1String(c.key));
        else
            o.insert(QLatin1String(c.key), c.value);
        EXPECT_THROW(decodeDraft(o), core::JsonError) << c.key;
    }
    QJsonObject lower = good;
    lower.insert(QStringLiteral("id"), QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(decodeDraft(lower).id, draftId);
}

TEST(KnowledgeDraft, NumberOfImagesAndRecentDate) {
    struct Case {
        std::optional<bool> textOnly;
        std::optional<qint64> count;
        int images;
    };
    const Case cases[] = {{true, 5, 0},   {false, std::nullopt, 1}, {std::nullopt, std::nullopt, 1},
                          {false, 0, 1},  {false, -3, 1},           {false, 16, 16},
                          {false, 40, 16}};
    for (const auto &c : cases) {
        KnowledgeDraft d = sample();
        d.textOnly = c.textOnly;
        d.imageCount = c.count;
        EXPECT_EQ(d.numberOfImages(), c.images);
    }
    KnowledgeDraft d = sample();
    EXPECT_EQ(d.recentDate(), d.capturedAt);
    d.noteModifiedAt = 10.0;
    EXPECT_EQ(d.recentDate(), 10.0);
}

TEST(KnowledgeDraft, FingerprintCoversFiveFieldsExactly) {
    KnowledgeDraft empty(draftId, 0, QString(), QString());
    EXPECT_EQ(empty.fingerprint(), QStringLiteral("6cfebf804e787d7f6f42ab4ec170a33635fc041b4fc37ad1e2f3c4a2b5bc8ece"));
    const QString base = sample().fingerprint();
    KnowledgeDraft d = sample();
    d.rawText = QStringLiteral("x");
    d.confirmedSummary = QStringLiteral("x");
    d.captureNotes = QStringLiteral("x");
    d.state = KnowledgeDraft::State::skipped;
    d.recognition = KnowledgeDraft::Recognition::ready;
    EXPECT_EQ(d.fingerprint(), base);
    for (QString KnowledgeDraft::*field : {&KnowledgeDraft::title, &KnowledgeDraft::source, &KnowledgeDraft::text,
                                           &KnowledgeDraft::intent, &KnowledgeDraft::project}) {
        KnowledgeDraft changed = sample();
        changed.*field += QStringLiteral("!");
        EXPECT_NE(changed.fingerprint(), base);
    }
    // Canonically equal titles make equal drafts but different fingerprints.
    KnowledgeDraft composed = sample(), decomposed = sample();
    composed.title = QStringLiteral("Caf\u00e9");
    decomposed.title = QStringLiteral("Cafe\u0301");
    EXPECT_TRUE(composed == decomposed);
    EXPECT_FALSE(composed.identical(decomposed));
    EXPECT_NE(composed.fingerprint(), decomposed.fingerprint());
    // A review is current only while the five fields match it.
    composed.review = StoredReview{{}, composed.fingerprint(), QStringLiteral("p"), 0};
    EXPECT_TRUE(composed.currentReview());
    composed.title += QStringLiteral("x");
    EXPECT_FALSE(composed.currentReview());
    composed.title.chop(1);
    EXPECT_TRUE(composed.currentReview());
}

TEST(KnowledgeDraft, RecognitionUpdate) {
    KnowledgeDraft pending = sample();
    KnowledgeDraft ready = pending;
    ready.recognition = KnowledgeDraft::Recognition::ready;
    ready.text = QStringLiteral("recognised");
    ready.revision = 3;
    EXPECT_TRUE(ready.isRecognitionUpdate(pending));
    KnowledgeDraft retitled = ready;
    retitled.title = QStringLiteral("other");
    EXPECT_FALSE(retitled.isRecognitionUpdate(pending));
    KnowledgeDraft bothReady = ready;
    bothReady.text = QStringLiteral("different");
    EXPECT_FALSE(bothReady.isRecognitionUpdate(ready));
    KnowledgeDraft withPages = pending;
    withPages.imageRecognition =
        QList<KnowledgeImageRecognition>{{0, KnowledgeImageRecognition::Status::noText, {}, {}}};
    EXPECT_TRUE(withPages.isRecognitionUpdate(pending));
    EXPECT_FALSE(pending.isRecognitionUpdate(pending));
}

TEST(KnowledgeSuggestion, ParsesOnlyStrictReplies) {
    const QString body = QStringLiteral(R"({"decision":"keep","reason":"  useful","summary":"","extra":1})");
    struct Case {
        QString reply;
        bool ok;
    };
    const QString fence = QStringLiteral("```json\n") + body + QStringLiteral("\n```");
    const Case cases[] = {
        {QStringLiteral("\n\n") + body + QStringLiteral("\n"), true},
        {fence, true},
        {fence + QStringLiteral(" trailing"), false},
        {QStringLiteral("```") + body + QStringLiteral("```"), false},
        {QStringLiteral("```json\r\n") + body + QStringLiteral("\r\n```"), false},
        {QStringLiteral(R"({"decision":"KEEP","reason":"r","summary":""})"), false},
        {QStringLiteral(R"({"decision":"skip","reason":" \n ","summary":""})"), false},
        {QStringLiteral(R"({"decision":"skip","reason":"r"})"), false},
        {QStringLiteral(R"({"decision":"skip","reason":"%1","summary":""})").arg(QString(2000, u'a')), true},
        {QStringLiteral(R"({"decision":"skip","reason":"%1","summary":""})").arg(QString(2001, u'a')), false},
        {QStringLiteral(R"({"decision":"skip","reason":"r","summary":"%1"})").arg(QString(6000, u'a')), true},
        {QStringLiteral(R"({"decision":"skip","reason":"r","summary":"%1"})").arg(QString(6001, u'a')), false},
        {QStringLiteral(R"({"decision":"skip","reason":"r","summary":"%1"})").arg(QString(31960, u'a')), false},
    };
    for (const auto &c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(KnowledgeSuggestion::parse(c.reply)) << c.reply.left(60).toStdString();
        } else {
            try {
                KnowledgeSuggestion::parse(c.reply);
                ADD_FAILURE() << c.reply.left(60).toStdString();
            } catch (const WorkspaceError &e) {
                EXPECT_EQ(e.errorCase(), WorkspaceError::invalidSuggestion);
            }
        }
    }
    EXPECT_EQ(KnowledgeSuggestion::parse(body).reason, QStringLiteral("  useful"));
}

TEST(WorkspaceSnapshotJson, EmptyWorkspaceAndOptionalLists) {
    WorkspaceSnapshot s;
    s.startedAt = 100.25;
    EXPECT_EQ(encodeSnapshot(s), QByteArray(R"({"schema":1,"revision":0,"startedAt":100.25,"drafts":[],"events":[]})"));
    const WorkspaceSnapshot back = decodeSnapshot(encodeSnapshot(s));
    EXPECT_FALSE(back.deletedCaptures || back.hiddenNotePaths || back.eventArchiveFiles);
    EXPECT_THROW(decodeSnapshot(R"({"schema":1,"revision":0,"startedAt":1,"drafts":[]})"), core::JsonError);
    EXPECT_EQ(decodeSnapshot(R"({"schema":99,"revision":0,"startedAt":1,"drafts":[],"events":[]})").schema, 99);
    EXPECT_THROW(
        decodeSnapshot(R"({"schema":1,"revision":0,"startedAt":1,"drafts":[],"events":[)"
                       R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"kind":"Copied","title":""}]})"),
        core::JsonError);
    ActivityEvent e(ActivityEvent::Kind::pinned, std::nullopt, QStringLiteral("t"), 2);
    QByteArray json;
    appendJson(json, e);
    EXPECT_FALSE(json.contains("draftID"));
    EXPECT_EQ(decodeEvent(objectOf(json)), e);
}

TEST(WorkspaceSnapshot, EventsOnACalendarDay) {
    // 2026-03-01 23:59 and 2026-03-02 00:01 in UTC+1.
    const QTimeZone zone(3600);
    const auto at = [&](int day, int h, int m) {
        return core::toReferenceSeconds(QDateTime(QDate(2026, 3, day), QTime(h, m), zone));
    };
    WorkspaceSnapshot s;
    const ActivityEvent late(ActivityEvent::Kind::copied, std::nullopt, QStringLiteral("late"), at(1, 23, 59));
    const ActivityEvent early(ActivityEvent::Kind::copied, std::nullopt, QStringLiteral("early"), at(2, 0, 1));
    const ActivityEvent twinA(ActivityEvent::Kind::copied, std::nullopt, QStringLiteral("a"), at(1, 12, 0));
    const ActivityEvent twinB(ActivityEvent::Kind::copied, std::nullopt, QStringLiteral("b"), at(1, 12, 0));
    s.events = {early, twinA, late, twinB};
    const auto day1 = s.eventsOn(at(1, 8, 0), zone);
    ASSERT_EQ(day1.size(), 3);
    EXPECT_EQ(day1[0].title, QStringLiteral("late"));
    EXPECT_EQ(day1[1].title, QStringLiteral("a"));
    EXPECT_EQ(day1[2].title, QStringLiteral("b"));
    EXPECT_EQ(s.eventsOn(at(2, 8, 0), zone).size(), 1);
    EXPECT_TRUE(s.eventsOn(at(5, 8, 0), zone).isEmpty());
    // In UTC both late entries of day 1 and the early one of day 2 share a day.
    EXPECT_EQ(s.eventsOn(at(1, 23, 59), QTimeZone::utc()).size(), 4);
}

TEST(JsonReader, StrictOnMalformedInput) {
    const char *bad[] = {
        R"({"a":1,})",  R"([1,])", R"({"a" 1})", R"("\ud800")", R"("\udc00x")", "\"a\x01\"",
        "\"\xff\xfe\"", R"(01)",   R"(1.)",      R"(-)",        R"(1e)",        R"(tru)",
        R"({"a":1} x)", R"("\x")", R"(NaN)",     R"(1e999)",    R"([)",         R"({"a":)",
    };
    for (const char *text : bad) {
        JsonReader reader{QByteArrayView(text)};
        EXPECT_THROW(
            {
                reader.skipValue();
                reader.finish();
            },
            core::JsonError)
            << text;
    }
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    JsonReader nested{QByteArrayView(deep)};
    EXPECT_THROW(nested.skipValue(), core::JsonError);

    JsonReader escapes{QByteArrayView(R"("a\/b\"\\\n\u00e9\ud83d\ude00 é")")};
    EXPECT_EQ(escapes.string(), QStringLiteral("a/b\"\\\n\u00e9\U0001F600 é"));
}
