#include "localization/generated/ai_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ocr/review/structured_ocr_review.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace tessaron;

namespace {

AIClientSnapshot snapshot(AIProviderKind provider, const QString &model) {
    AIClientSnapshot s;
    s.provider = provider;
    s.model = model;
    if (isCloud(provider)) s.remote = AIRemoteConfiguration{QStringLiteral("OpenAI"), QStringLiteral("api.openai.com")};
    return s;
}

QImage picture() {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

bool waitUntil(const std::function<bool()> &done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return done();
}

} // namespace

TEST(StructuredReview, Prompts) {
    const QString marker = L10n::knowledge(KnowledgeUIKey::ocr_verifyMarker);
    const QString system = StructuredOCRReviewModel::systemPrompt();
    EXPECT_EQ(system.toUtf8().size() - marker.toUtf8().size(), 928);
    EXPECT_TRUE(system.endsWith(QStringLiteral("Verification marker: ") + marker));
    StructuredOCRReviewModel empty(picture(), QString(), {});
    EXPECT_EQ(empty.userPrompt(), QStringLiteral("以下仅为待校对 OCR 文本：\n"));
    EXPECT_EQ(QStringLiteral("以下仅为待校对 OCR 文本：").toUtf8().size(), 35);
    StructuredOCRReviewModel longText(picture(), QString(30000, QLatin1Char('x')), {});
    EXPECT_EQ(longText.userPrompt().size(), 24000 + 16); // the fixed line and its line feed are 16 UTF-16 units
}

TEST(StructuredReview, GateFollowsImageSupport) {
    StructuredOCRReviewModel textOnly(picture(), "t", snapshot(AIProviderKind::deepseek, "deepseek-chat"));
    EXPECT_FALSE(textOnly.gatePasses());
    textOnly.start();
    EXPECT_FALSE(textOnly.busy());

    StructuredOCRReviewModel unverified(picture(), "t", snapshot(AIProviderKind::openai, "some-new-model"));
    EXPECT_EQ(unverified.imageSupport(), VisionSupport::unverified);
    EXPECT_FALSE(unverified.gatePasses());
    std::atomic<bool> flag{false};
    unverified.completion = [&](const AIClientSnapshot &, const QString &, const QString &,
                                const std::vector<ContentAttachment> &a, bool allow) {
        flag = allow;
        EXPECT_EQ(a.size(), 1u);
        return QStringLiteral("\n\n| a | b |\n\n");
    };
    unverified.setAllowUnverifiedVision(true);
    unverified.start();
    EXPECT_TRUE(unverified.busy());
    unverified.start(); // a second press starts nothing
    ASSERT_TRUE(waitUntil([&] { return !unverified.busy(); }));
    EXPECT_TRUE(flag);
    EXPECT_EQ(unverified.output(), QStringLiteral("| a | b |"));

    // A local agent counts by its tool name: always verified.
    AIClientSnapshot agent = snapshot(AIProviderKind::localCLI, "whatever");
    agent.cli = LocalCLIConfiguration{LocalCLITool::claude};
    EXPECT_EQ(StructuredOCRReviewModel(picture(), "t", agent).imageSupport(), VisionSupport::verified);
}

TEST(StructuredReview, FailuresCancellationAndStaleReplies) {
    StructuredOCRReviewModel blank(picture(), "t", snapshot(AIProviderKind::openai, "gpt-4o"));
    blank.completion = [](auto &&...) { return QStringLiteral(" \n\t "); };
    blank.start();
    ASSERT_TRUE(waitUntil([&] { return !blank.busy(); }));
    EXPECT_EQ(blank.error(), L10n::ai(AIUIKey::error_invalidResponse));
    EXPECT_TRUE(blank.output().isEmpty());

    // The default completion has no provider client yet: a failure, never a draft.
    StructuredOCRReviewModel placeholder(picture(), "t", snapshot(AIProviderKind::openai, "gpt-4o"));
    placeholder.start();
    ASSERT_TRUE(waitUntil([&] { return !placeholder.busy(); }));
    EXPECT_FALSE(placeholder.error().isEmpty());
    EXPECT_TRUE(placeholder.output().isEmpty());

    std::atomic<bool> release{false};
    StructuredOCRReviewModel slow(picture(), "t", snapshot(AIProviderKind::openai, "gpt-4o"));
    slow.completion = [&](auto &&...) {
        while (!release) QThread::msleep(2);
        return QStringLiteral("late reply");
    };
    slow.start();
    slow.cancel();
    EXPECT_FALSE(slow.busy());
    release = true;
    QThread::msleep(50);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(slow.output().isEmpty());
    EXPECT_TRUE(slow.error().isEmpty());
}

TEST(StructuredReview, ViewButtonsAndAdopt) {
    auto *model = new StructuredOCRReviewModel(picture(), "t", snapshot(AIProviderKind::openai, "gpt-4o"));
    model->completion = [](auto &&...) { return QStringLiteral("draft text"); };
    QString adopted;
    int closed = 0;
    StructuredOCRReview view(
        model, [&](const QString &t) { adopted = t; }, [&] { ++closed; });
    view.show();
    QPushButton *start = nullptr, *adopt = nullptr;
    for (auto *b : view.findChildren<QPushButton *>()) {
        if (b->text() == L10n::knowledge(KnowledgeUIKey::ocr_start)) start = b;
        if (b->text() == L10n::knowledge(KnowledgeUIKey::ocr_adopt)) adopt = b;
    }
    ASSERT_TRUE(start && adopt);
    EXPECT_FALSE(adopt->isEnabled());
    start->click();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(start->text(), L10n::knowledge(KnowledgeUIKey::shared_ai_translation_recognizeAgain));
    model->setOutput(QStringLiteral("  edited draft \n"));
    ASSERT_TRUE(adopt->isEnabled());
    adopt->click();
    EXPECT_EQ(adopted, QStringLiteral("  edited draft \n"));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(view.findChildren<QCheckBox *>().front()->isVisible()); // verified: no toggle
}
