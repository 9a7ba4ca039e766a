// The summary pipeline: sections, digests and their catalog, requests with
// correction retries, the factual review, the partial card and the cache;
// once through a loopback OpenAI-style server and the real AI client.

#include "ai/ai_errors.h"
#include "ai/remote_ai_configuration.h"
#include "ai/tests/loopback_http_server.h"
#include "cards/document/capture_card_error.h"
#include "cards/summary/capture_card_summary_pipeline.h"
#include "core/json_coding.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessaron;
using Pipeline = CaptureCardSummaryPipeline;

namespace {

AIClientSnapshot fakeClient() {
    AIClientSnapshot client;
    client.provider = AIProviderKind::openai;
    client.model = QStringLiteral("m-1");
    return client;
}

QString cardJson(const QString &title, const QJsonArray &points, const QJsonValue &excerpt = QJsonValue::Null) {
    QJsonObject o{{"title", title},      {"summary", QStringLiteral("An overview")},
                  {"points", points},    {"tags", QJsonArray{"topic"}},
                  {"series", "journal"}, {"excerpt", excerpt}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A model that quotes the start of whatever it is given and keeps a log.
struct FakeModel {
    struct Call {
        QString system, user;
    };
    std::vector<Call> calls;
    std::function<std::optional<QString>(const Call &, int)> override; // a scripted reply for call n

    QString operator()(const AIClientSnapshot &, const QString &system, const QString &user) {
        calls.push_back({system, user});
        if (override)
            if (auto reply = override(calls.back(), int(calls.size()))) return *reply;
        const QJsonObject input = QJsonDocument::fromJson(user.toUtf8()).object();
        if (system.contains(QStringLiteral("FACTUAL REVIEW"))) {
            const QJsonObject draft = QJsonDocument::fromJson(input["draft_card"].toString().toUtf8()).object();
            return cardJson(draft["title"].toString(), draft["points"].toArray());
        }
        if (system.contains(QStringLiteral("REDUCTION OUTPUT CONTRACT")))
            return cardJson(QStringLiteral("Reduced"),
                            QJsonArray{QJsonObject{{"text", "Gist: reduced"}, {"evidence_id", "e1"}}});
        const QString source = input["source_text"].toString().trimmed();
        return cardJson(QStringLiteral("Drafted"),
                        QJsonArray{QJsonObject{{"text", "Gist: drafted"}, {"evidence", source.left(30)}}});
    }
};

Pipeline::Complete completeWith(FakeModel &model) {
    return [&model](const AIClientSnapshot &c, const QString &s, const QString &u) { return model(c, s, u); };
}

QString longText(int lines) {
    QStringList out;
    for (int i = 0; i < lines; ++i) out << QStringLiteral("Line %1 of a long source about capture cards.").arg(i);
    return out.join(QLatin1Char('\n'));
}

} // namespace

TEST(CardSummarySections, SplitAtLineFeedsWithinTheWindow) {
    EXPECT_TRUE(splitIntoSections(QString()).isEmpty());
    EXPECT_EQ(splitIntoSections(QString(12000, 'a')).size(), 1);
    const QStringList hard = splitIntoSections(QString(12001, 'a'));
    ASSERT_EQ(hard.size(), 2);
    EXPECT_EQ(hard[0].size(), 12000);
    QString text = QString(13000, 'a');
    text[6000] = u'\n';
    EXPECT_EQ(splitIntoSections(text)[0].size(), 6001);
    text[6000] = u'a';
    text[5999] = u'\n';
    EXPECT_EQ(splitIntoSections(text)[0].size(), 12000);
    text[7000] = u'\n';
    text[9000] = u'\n';
    EXPECT_EQ(splitIntoSections(text)[0].size(), 9001);
    const QString crlf = QStringLiteral("aaaaaaaaa\r\n").repeated(1300);
    EXPECT_EQ(splitIntoSections(crlf)[0].size(), 13200); // 12,000 characters; CR LF is one and no break
    EXPECT_EQ(splitIntoSections(text).join(QString()), text);
}

TEST(CardSummaryDigests, GroupsCatalogQuotesAndPartialCard) {
    CaptureCardKnowledge k;
    k.summary = QStringLiteral("S");
    k.points = {{QStringLiteral("A: one"), QStringLiteral("quote one")},
                {QStringLiteral("B: two"), QStringLiteral("quote one")}};
    const Pipeline::Digest digest(QStringLiteral("T"), k);
    EXPECT_EQ(digest.series, QStringLiteral("journal"));
    EXPECT_EQ(digest.jsonText(),
              QStringLiteral("{\"points\":[{\"evidence\":\"quote one\",\"text\":\"A: one\"},{\"evidence\":\"quote "
                             "one\",\"text\":\"B: two\"}],\"series\":\"journal\",\"summary\":\"S\",\"tags\":[],"
                             "\"title\":\"T\"}"));
    const auto source = Pipeline::reductionSource({digest});
    EXPECT_EQ(source.catalog.size(), 1);
    EXPECT_FALSE(source.json.contains(QStringLiteral("excerpt_id")));
    EXPECT_TRUE(source.json.startsWith(QStringLiteral("{\"evidence_catalog\":{\"e1\":\"quote one\"},\"sections\"")));

    std::vector<Pipeline::Digest> many;
    for (int i = 0; i < 11; ++i) {
        CaptureCardKnowledge each = k;
        each.points = {{QStringLiteral("P%1: x").arg(i), QStringLiteral("quote %1").arg(i)}};
        many.emplace_back(QStringLiteral("T"), each);
    }
    const QString catalogJson = Pipeline::reductionSource(many).json;
    EXPECT_LT(catalogJson.indexOf(QStringLiteral("\"e10\"")), catalogJson.indexOf(QStringLiteral("\"e2\"")));

    // Weights: the JSON length plus 1,000 against a 12,000 budget.
    auto sized = [&](int jsonLength) {
        Pipeline::Digest d(QStringLiteral("T"), k);
        d.summary += QString(jsonLength - d.jsonText().size(), 'x');
        return d;
    };
    EXPECT_EQ(Pipeline::reductionGroups({sized(5000), sized(5000), sized(5000)}).size(), 2u);
    EXPECT_EQ(Pipeline::reductionGroups({sized(11000), sized(100)}).size(), 2u);
    EXPECT_THROW(Pipeline::reductionGroups({sized(11001)}), AIError);

    CaptureCardKnowledge withExcerpt = k;
    withExcerpt.points.clear();
    withExcerpt.excerpt = QStringLiteral("kept words");
    EXPECT_EQ(Pipeline::quotesText({digest, Pipeline::Digest(QStringLiteral("U"), withExcerpt)}),
              QStringLiteral("quote one\nquote one\nkept words"));

    std::vector<Pipeline::Digest> nine;
    for (int i = 0; i < 9; ++i) {
        CaptureCardKnowledge each = k;
        each.points = {{QStringLiteral("P%1: x").arg(i), QStringLiteral("q%1").arg(i)}};
        nine.emplace_back(QStringLiteral("T"), each);
    }
    nine.front().summary = QString(90, 'a');
    nine.back().summary = QString(89, 'b');
    const CaptureCardKnowledge partial = Pipeline::fallbackKnowledge(nine, fakeClient());
    ASSERT_EQ(partial.points.size(), 5u);
    EXPECT_EQ(partial.points[1].text, QStringLiteral("P2: x"));
    EXPECT_EQ(partial.points[4].text, QStringLiteral("P8: x"));
    EXPECT_EQ(partial.summary, QString(90, 'a') + '\n' + QString(89, 'b'));
    nine.back().summary = QString(90, 'b');
    EXPECT_EQ(Pipeline::fallbackKnowledge(nine, fakeClient()).summary, QString(90, 'a'));
    EXPECT_THROW(Pipeline::fallbackKnowledge({}, fakeClient()), CaptureCardError);
}

TEST(CardSummaryReview, LongSourcesAreShownAsLabelledExcerpts) {
    const QString source = QString(8000, 'h') + QStringLiteral("the quoted\nwords") + QString(8000, 't');
    CaptureCardKnowledge draft;
    draft.points = {{QStringLiteral("A: x"), QStringLiteral("the quoted words")},
                    {QStringLiteral("B: y"), QStringLiteral("nowhere at all")}};
    const QString review = Pipeline::reviewSource(source, draft);
    EXPECT_TRUE(review.startsWith(QStringLiteral("[Original excerpt 1]\n")));
    EXPECT_TRUE(review.contains(QStringLiteral("\n\n[Original excerpt 3]\n")));
    EXPECT_FALSE(review.contains(QStringLiteral("[Original excerpt 4]")));
    EXPECT_EQ(Pipeline::reviewSource(QStringLiteral("short"), draft), QStringLiteral("short"));
    EXPECT_TRUE(Pipeline::rangeIgnoringWhitespace(QStringLiteral("the quoted words"), source));
    EXPECT_FALSE(Pipeline::rangeIgnoringWhitespace(QStringLiteral("  "), source));
}

TEST(CardSummaryPipeline, CorrectionRetriesAndFailures) {
    const QString text = QStringLiteral("A short source that the model summarises in one pass.");
    {
        FakeModel model;
        model.override = [](const FakeModel::Call &, int n) -> std::optional<QString> {
            if (n == 1) return QStringLiteral("Here is your card!");
            return std::nullopt;
        };
        Pipeline pipeline;
        std::vector<Pipeline::Progress> reports;
        const auto result = pipeline.summarize(text, fakeClient(), completeWith(model),
                                               [&](const Pipeline::Progress &p) { reports.push_back(p); });
        ASSERT_EQ(model.calls.size(), 3u); // draft, its repair, review
        EXPECT_TRUE(
            model.calls[1].system.endsWith(QStringLiteral("\nCORRECTION REQUIRED: ") +
                                           CaptureCardResponseError::correctionText(CaptureCardResponseError::format)));
        EXPECT_EQ(model.calls[1].user, model.calls[0].user);
        EXPECT_TRUE(model.calls[2].system.contains(QStringLiteral("FACTUAL REVIEW")));
        EXPECT_EQ(result.title, QStringLiteral("Drafted"));
        EXPECT_FALSE(result.notice);
        const std::vector<Pipeline::Progress> expected{{Pipeline::Phase::reading, 1, 1, false, false},
                                                       {Pipeline::Phase::reading, 1, 1, true, false},
                                                       {Pipeline::Phase::reading, 1, 1, false, true}};
        EXPECT_EQ(reports, expected);
        // Cached: the same text and client call nothing.
        pipeline.summarize(text, fakeClient(), completeWith(model));
        EXPECT_EQ(model.calls.size(), 3u);
    }
    {
        FakeModel model;
        model.override = [](const FakeModel::Call &, int n) -> std::optional<QString> {
            if (n == 1) return cardJson(QString(41, 't'), QJsonArray{});
            return cardJson(QStringLiteral("T"), QJsonArray{QJsonObject{{"text", "A: x"}, {"evidence", "absent"}}});
        };
        Pipeline pipeline;
        try {
            pipeline.summarize(text, fakeClient(), completeWith(model));
            FAIL();
        } catch (const CaptureCardResponseError &error) {
            EXPECT_EQ(error.kind(), CaptureCardResponseError::evidence);
        }
        EXPECT_EQ(model.calls.size(), 2u);
    }
    {
        FakeModel model;
        model.override = [](const FakeModel::Call &, int) -> std::optional<QString> {
            throw AIError(AIError::badResponse);
        };
        Pipeline pipeline;
        EXPECT_THROW(pipeline.summarize(text, fakeClient(), completeWith(model)), AIError);
        EXPECT_EQ(model.calls.size(), 1u);
    }
    for (const QString &bad : {QStringLiteral(" \n "), QString(2'000'001, 'a')}) {
        FakeModel model;
        Pipeline pipeline;
        EXPECT_THROW(pipeline.summarize(bad, fakeClient(), completeWith(model)), CaptureCardError);
        EXPECT_TRUE(model.calls.empty());
    }
}

TEST(CardSummaryPipeline, LongSourcesGoThroughSectionsReductionAndReview) {
    // Three sections; the middle one only white space.
    const QString first = longText(200).left(11000) + '\n';
    const QString blank = QString(7000, ' ') + '\n';
    const QString third = QStringLiteral("Third section begins here ") + QString(6000, 'x');
    const QString text = first + blank + third;
    ASSERT_EQ(splitIntoSections(text).size(), 3);
    FakeModel model;
    Pipeline pipeline;
    std::vector<Pipeline::Progress> reports;
    const auto result = pipeline.summarize(text, fakeClient(), completeWith(model),
                                           [&](const Pipeline::Progress &p) { reports.push_back(p); });
    ASSERT_EQ(model.calls.size(), 4u); // two sections, one reduction, one review
    EXPECT_TRUE(model.calls[2].system.startsWith(QStringLiteral("The supplied JSON contains summaries of ALL")));
    EXPECT_TRUE(model.calls[2].user.contains(QStringLiteral("evidence_catalog")));
    EXPECT_EQ(result.title, QStringLiteral("Reduced"));
    const std::vector<Pipeline::Progress> expected{
        {Pipeline::Phase::reading, 1, 3, false, false},  {Pipeline::Phase::reading, 1, 3, false, false},
        {Pipeline::Phase::reading, 2, 3, false, false},  {Pipeline::Phase::reading, 3, 3, false, false},
        {Pipeline::Phase::reading, 3, 3, false, false},  {Pipeline::Phase::reducing, 1, 1, false, false},
        {Pipeline::Phase::reducing, 1, 1, false, false}, {Pipeline::Phase::reading, 1, 1, false, true}};
    EXPECT_EQ(reports, expected);

    // A reduction rejected twice gives the partial card, without review.
    FakeModel failing;
    failing.override = [](const FakeModel::Call &call, int) -> std::optional<QString> {
        if (call.system.contains(QStringLiteral("REDUCTION OUTPUT CONTRACT")))
            return cardJson(QStringLiteral("R"), QJsonArray{QJsonObject{{"text", "A: x"}, {"evidence_id", "e99"}}});
        return std::nullopt;
    };
    Pipeline other;
    const auto partial = other.summarize(text, fakeClient(), completeWith(failing));
    EXPECT_EQ(failing.calls.size(), 4u); // two sections, reduction and its repair
    EXPECT_EQ(partial.title, L10n::capture(CaptureUIKey::card_summaryFallbackTitle));
    ASSERT_TRUE(partial.notice);
    EXPECT_TRUE(partial.notice->startsWith(L10n::capture(CaptureUIKey::card_summaryPartial) + ' '));
    EXPECT_EQ(partial.knowledge.points.size(), 1u); // both sections drafted the same point text

    // Cancelled during the reduction: the cancellation, never a partial card.
    bool cancel = false;
    FakeModel cancelling;
    cancelling.override = [&](const FakeModel::Call &call, int) -> std::optional<QString> {
        if (call.system.contains(QStringLiteral("REDUCTION OUTPUT CONTRACT"))) cancel = true;
        return std::nullopt;
    };
    Pipeline third_;
    EXPECT_THROW(third_.summarize(text, fakeClient(), completeWith(cancelling), {}, [&] { return cancel; }),
                 AICancelledError);
}

TEST(CardSummaryPipeline, ThroughTheAIClientAndALoopbackProvider) {
    const QString text = QStringLiteral("Tessaron keeps 3 designs for cards and saves each card as one file.");
    int answered = 0;
    tessaron::testing::LoopbackHTTPServer server([&](const tessaron::testing::HTTPRequestRecord &request,
                                                     tessaron::testing::HTTPConnection &c) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QJsonArray messages = body["messages"].toArray();
        const bool review = messages.first()["content"].toString().contains(QStringLiteral("FACTUAL REVIEW"));
        const QString card = cardJson(review ? QStringLiteral("Reviewed cards") : QStringLiteral("Cards"),
                                      QJsonArray{QJsonObject{{"text", "Designs: 3"}, {"evidence", "keeps 3 designs"}}});
        const QJsonObject reply{
            {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", card}}},
                                               {"finish_reason", "stop"}}}}};
        ++answered;
        c.reply(200, QJsonDocument(reply).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}});
    });
    ASSERT_TRUE(server.listening());
    AIClientSnapshot client;
    client.provider = AIProviderKind::openai;
    client.model = QStringLiteral("m-1");
    client.remote = RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL("/v1/")),
                                          QStringLiteral("m-1"), QStringLiteral("k-1")};
    Pipeline pipeline;
    const auto result = pipeline.summarize(
        text, client, [](const AIClientSnapshot &c, const QString &s, const QString &u) { return c.complete(s, u); });
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(result.title, QStringLiteral("Reviewed cards"));
    EXPECT_EQ(result.knowledge.provider, QStringLiteral("openai"));
    EXPECT_EQ(result.knowledge.points.at(0).evidence, QStringLiteral("keeps 3 designs"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject second = QJsonDocument::fromJson(requests[1].body).object();
    const QString user = second["messages"].toArray().last()["content"].toString();
    EXPECT_TRUE(user.startsWith(QStringLiteral("{\"draft_card\":")));
}
