#include "ai/knowledge_review_request.h"
#include "ai/ui/ai_request_preview.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tessaron;

TEST(KnowledgeReviewRequestTest, TriageAndDayMaterial) {
    KnowledgeReviewDraft draft{QString(250, 't'), "src", "", "why", QString(8001, 'x'), "fp"};
    const auto a = KnowledgeReviewRequest::triage(draft, {});
    const auto b = KnowledgeReviewRequest::triage(draft, {});
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.fingerprint, "fp");
    const QJsonObject material = QJsonDocument::fromJson(a.user.toUtf8()).object();
    EXPECT_EQ(material.value("标题").toString().size(), 200);
    EXPECT_EQ(material.value("项目").toString(), "");
    EXPECT_EQ(material.value("识别文字").toString(),
              QString(8000, 'x') + "\n" + L10n::capture(CaptureUIKey::ai_truncated));
    draft.text = QString(8000, 'x');
    EXPECT_EQ(QJsonDocument::fromJson(KnowledgeReviewRequest::triage(draft, {}).user.toUtf8())
                  .object()
                  .value("识别文字")
                  .toString(),
              draft.text);
    EXPECT_TRUE(a.system.endsWith(interfaceLanguageSentence()));
    EXPECT_TRUE(a.system.contains("仅输出 JSON：{\"decision\":\"keep|review|skip\""));

    QList<KnowledgeActivity> events;
    for (int i = 0; i < 400; ++i) events.append({QDateTime::currentDateTime(), i % 3 ? "捕获" : "笔记", "title"});
    const auto day = KnowledgeReviewRequest::dayReview(QDateTime::currentDateTime(), events, {});
    const QJsonObject summary = QJsonDocument::fromJson(day.user.toUtf8()).object();
    EXPECT_FALSE(day.fingerprint);
    EXPECT_EQ(summary.value("操作总数").toInt(), 400);
    EXPECT_EQ(summary.value("最近操作（最多150条）").toArray().size(), 150);
    int total = 0;
    for (const QJsonValue &v : summary.value("分类计数").toObject()) total += v.toInt();
    EXPECT_EQ(total, 400);
    const QJsonObject empty =
        QJsonDocument::fromJson(KnowledgeReviewRequest::dayReview(QDateTime::currentDateTime(), {}, {}).user.toUtf8())
            .object();
    EXPECT_EQ(empty.value("操作总数").toInt(), 0);
    EXPECT_TRUE(empty.value("分类计数").toObject().isEmpty());
}

TEST(KnowledgeReviewRequestTest, PreviewSheetNoticesAndButtons) {
    AIClientSnapshot ollama;
    ollama.provider = AIProviderKind::ollama;
    ollama.model = "qwen3:8b";
    int sent = 0, cancelled = 0;
    AIRequestPreview local(
        KnowledgeReviewRequest::dayReview(QDateTime::currentDateTime(), {}, ollama), [&] { ++sent; },
        [&] { ++cancelled; });
    EXPECT_EQ(local.findChild<QLabel *>("ai.request.notice")->text(), L10n::shell(ShellUIKey::request_localNotice));
    EXPECT_EQ(local.findChild<QLabel *>("ai.request.scope")->text(), L10n::shell(ShellUIKey::request_dailyScope));
    local.findChild<QPushButton *>("ai.request.send")->click();
    EXPECT_EQ(sent, 1);

    AIClientSnapshot off;
    AIRequestPreview disabled(
        KnowledgeReviewRequest::triage({}, off), [&] { ++sent; }, [&] { ++cancelled; });
    EXPECT_FALSE(disabled.findChild<QPushButton *>("ai.request.send")->isEnabled());
    EXPECT_EQ(disabled.findChild<QLabel *>("ai.request.scope")->text(), L10n::shell(ShellUIKey::request_materialScope));
    disabled.reject();
    EXPECT_EQ(cancelled, 1);
}
