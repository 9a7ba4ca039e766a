#include "chat/runs/chat_text_summary.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

AIClientSnapshot client(const QString &model = QStringLiteral("m")) {
    AIClientSnapshot snapshot;
    snapshot.provider = AIProviderKind::openai;
    snapshot.model = model;
    return snapshot;
}

QString piece(const QString &user) {
    return QJsonDocument::fromJson(user.toUtf8()).object().value(QStringLiteral("reference_text")).toString();
}

QString reply(const QString &summary) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("summary"), summary}, {QStringLiteral("extra"), 1}})
            .toJson(QJsonDocument::Compact));
}

} // namespace

TEST(ChatTextSummaryTest, RepliesAreUnwrappedCheckedAndRetriedOnce) {
    struct Case {
        const char *name;
        QStringList replies;
        std::optional<QString> summary; // absent: fails invalid
        int requests;
    };
    const QString max = QString(1800, QLatin1Char('m'));
    const QList<Case> cases{
        {"plain with extra keys", {reply(QStringLiteral(" ok "))}, QStringLiteral("ok"), 1},
        {"fenced JSON in capitals",
         {"```JSON\n" + reply(QStringLiteral("fenced")) + "\n```"},
         QStringLiteral("fenced"),
         1},
        {"fence not closed exactly",
         {"```json\n" + reply(QStringLiteral("x")) + "\n``` ", reply(QStringLiteral("y"))},
         QStringLiteral("x"),
         1},
        {"broken fence then retry",
         {"```json\n" + reply(QStringLiteral("x")) + "\n````", reply(QStringLiteral("y"))},
         QStringLiteral("y"),
         2},
        {"1800 characters", {reply(max)}, max, 1},
        {"1801 then valid", {reply(max + "m"), reply(QStringLiteral("short"))}, QStringLiteral("short"), 2},
        {"two invalid replies", {QStringLiteral("no json"), reply(QString())}, std::nullopt, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int requests = 0;
        QStringList systems;
        const auto complete = [&](const AIClientSnapshot &, const QString &system, const QString &) {
            systems.append(system);
            return c.replies.value(requests++);
        };
        try {
            const QString summary =
                ChatTextSummary::summarize(QStringLiteral("text"), client(), nullptr, complete, {}, nullptr);
            EXPECT_EQ(summary, c.summary);
        } catch (const ChatTextSummaryFailure &e) {
            EXPECT_FALSE(c.summary);
            EXPECT_EQ(e.kind(), ChatTextSummaryFailure::invalid);
        }
        EXPECT_EQ(requests, c.requests);
        if (systems.size() == 2) {
            EXPECT_TRUE(systems[1].endsWith(QStringLiteral("1\u20131800 characters.")));
        }
    }
    EXPECT_THROW(ChatTextSummary::summarize(QString(), client(), nullptr, {}, {}, nullptr), ChatTextSummaryFailure);
}

TEST(ChatTextSummaryTest, SectionsReductionProgressAndCache) {
    EXPECT_EQ(ChatTextSummary::splitIntoSections(QString(12'000, QLatin1Char('a'))).size(), 1);
    EXPECT_EQ(ChatTextSummary::splitIntoSections(QString(12'001, QLatin1Char('a'))).size(), 2);
    // A line feed in the second half of a section is where it ends.
    const QString lines = QString(7000, QLatin1Char('a')) + QLatin1Char('\n') + QString(7000, QLatin1Char('b'));
    const QStringList cut = ChatTextSummary::splitIntoSections(lines);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[0].size(), 7001);

    // Five sections whose 1800-character summaries do not fit 8000 joined: one reduction pass.
    QList<std::tuple<int, int, int>> progress;
    int requests = 0;
    const auto complete = [&](const AIClientSnapshot &, const QString &, const QString &user) {
        ++requests;
        const QString p = piece(user);
        return reply(p.at(0).isLetter() ? QString(1800, QChar(u'0' + requests)) : QStringLiteral("merged"));
    };
    QString five;
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) five += QString(12'000, QLatin1Char(letter));
    auto cache = std::make_unique<ChatTextSummary::Cache>();
    const QString summary = ChatTextSummary::summarize(
        five, client(), cache.get(), complete,
        [&](int s, int p, int n) {
            progress.append({s, p, n});
        },
        nullptr);
    EXPECT_EQ(summary, QStringLiteral("merged\n\nmerged"));
    const QList<std::tuple<int, int, int>> expected{{0, 1, 5}, {0, 2, 5}, {0, 3, 5}, {0, 4, 5},
                                                    {0, 5, 5}, {1, 1, 2}, {1, 2, 2}};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(requests, 7);

    // The same text, client and language again: everything comes from the cache.
    ChatTextSummary::summarize(five, client(), cache.get(), complete, {}, nullptr);
    EXPECT_EQ(requests, 7);
    // Another model discards the cache.
    ChatTextSummary::summarize(five, client(QStringLiteral("other")), cache.get(), complete, {}, nullptr);
    EXPECT_EQ(requests, 14);
}
