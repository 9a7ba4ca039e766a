// The day's AI review on the records page against a loopback AI service:
// nothing is sent until the user confirms the request shown to them, a
// cancelled preview sends nothing, an answer of a review the user moved away
// from is dropped, and a failure goes to the workspace status.
#include "workspace/home/workspace_records_view.h"

#include "ai/tests/loopback_http_server.h"
#include "ai/ui/ai_request_preview.h"
#include "core/json_coding.h"
#include "knowledge/store/workspace_snapshot.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/workspace_navigation.h"
#include "tests/support/pool_wait.h"
#include "tests/support/rich_renderers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include "tests/support/test_ocr.h"

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;

namespace {

QByteArray completion(const QString &text) {
    const QJsonObject choice{{"message", QJsonObject{{"content", text}}}, {"finish_reason", "stop"}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson();
}

TEST(RecordsReview, SendsOnlyAConfirmedRequestAndKeepsOnlyTheCurrentAnswer) {
    std::atomic<int> mode{0}; // 0 answer, 1 answer held until let go, 2 failure
    std::atomic<bool> letGo{false};
    tessaron::testing::LoopbackHTTPServer server([&mode, &letGo](const HTTPRequestRecord &, HTTPConnection &c) {
        if (mode == 2) {
            c.reply(500, "{\"error\":{\"message\":\"down\"}}", {{"Content-Type", "application/json"}});
            return;
        }
        if (mode == 1) tessaron::testing::waitUntil([&] { return letGo.load(); });
        tessaron::testing::replyJSON(c, completion(QStringLiteral(" Three notes filed; one left to sort. ")));
    });
    ASSERT_TRUE(server.listening());

    QTemporaryDir folder;
    WorkspaceSnapshot snapshot;
    // Noon of today: events a minute or two before now fall on yesterday
    // when the test runs just after midnight.
    const QDateTime noon(QDate::currentDate(), QTime(12, 0));
    const ReferenceDate now = core::toReferenceSeconds(noon.toUTC());
    for (int i = 0; i < 3; ++i)
        snapshot.events.append(ActivityEvent(ActivityEvent::Kind::archived, std::nullopt,
                                             QStringLiteral("Quarterly plan %1").arg(i), now - 60.0 * i));
    QFile file(folder.filePath(QStringLiteral("workspace.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodeSnapshot(snapshot));
    file.close();
    KnowledgeWorkspaceModel model(folder.path(), tessaron::testing::testOcr(), nullptr);
    model.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.snapshot().events.size() == 3; }, 20000));

    WorkspaceNavigation navigation(WorkspacePageSet{}, WorkspaceLeaveHooks{});
    navigation.setTimelineDay(noon.toUTC());
    WorkspaceRecordsView view(model, navigation, WorkspacePage::timeline, {}, tessaron::testing::testRenderers(), {},
                              {}, {});
    view.makeClient = [&server] {
        AIClientSnapshot client;
        client.provider = AIProviderKind::openai;
        client.model = QStringLiteral("m");
        client.remote =
            RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL("/v1")), "m", "k"};
        return client;
    };
    view.show();
    ASSERT_EQ(view.events().size(), 3);

    // The preview shows the request; cancelling it sends nothing.
    view.prepareReview();
    ASSERT_TRUE(view.request());
    ASSERT_TRUE(view.preview());
    EXPECT_TRUE(view.request()->user.contains(QStringLiteral("Quarterly plan 2")));
    view.preview()->reject();
    EXPECT_FALSE(view.request());
    EXPECT_TRUE(server.requests().isEmpty());

    // Confirming sends exactly the request shown, and the answer is kept.
    view.prepareReview();
    const QString shownUser = view.request()->user;
    view.preview()->findChild<QPushButton *>(QStringLiteral("ai.request.send"))->click();
    EXPECT_TRUE(view.analyzing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.analyzing(); }, 20000));
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonArray messages = QJsonDocument::fromJson(server.requests()[0].body).object().value("messages").toArray();
    EXPECT_EQ(messages.last().toObject().value("content").toString(), shownUser);
    EXPECT_EQ(view.summary(), QStringLiteral("Three notes filed; one left to sort."));

    // Moving to another day while a review runs drops its answer.
    mode = 1;
    view.prepareReview();
    view.runReview(*view.request());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, 20000));
    view.shiftDay(-1);
    EXPECT_FALSE(view.analyzing());
    EXPECT_TRUE(view.summary().isEmpty());
    letGo = true;
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the dropped answer has come back
    EXPECT_TRUE(view.summary().isEmpty());
    EXPECT_FALSE(view.analyzing());

    // A failing service: the status says why, no summary, the button is back.
    mode = 2;
    view.showToday();
    model.setStatus(QString());
    view.prepareReview();
    view.runReview(*view.request());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.analyzing(); }, 20000));
    EXPECT_TRUE(view.summary().isEmpty());
    EXPECT_FALSE(model.status.isEmpty());
    EXPECT_TRUE(view.reviewButton()->isVisible());
}

} // namespace
