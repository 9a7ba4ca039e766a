#include "studio/documents/note_template.h"

#include "knowledge/store/knowledge_draft.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/code_content.h"
#include "core/text.h"
#include "markdown/markdown_code_fence.h"
#include "studio/documents/content_draft_model.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

struct TemplateInfo {
    NoteTemplate value;
    const char *raw;
    K title;
    K detail;
    const char *symbol;
    const char *ink;
    const char *paper;
    std::vector<K> sections;
};

const std::vector<TemplateInfo> &infos() {
    static const std::vector<TemplateInfo> table = {
        {NoteTemplate::xiaohongshu,
         "xiaohongshu",
         K::template_xiaohongshu,
         K::template_xiaohongshuHint,
         "square.stack",
         "#ac4f44",
         "#fff9f3",
         {K::section_problemSolved, K::section_takeaways, K::section_practice, K::section_discussion}},
        {NoteTemplate::wechat,
         "wechat",
         K::template_wechat,
         K::template_wechatHint,
         "newspaper",
         "#346c5d",
         "#ffffff",
         {K::section_openingQuestion, K::section_ideasEvidence, K::section_howTo, K::section_limitsLessons}},
        {NoteTemplate::feishu,
         "feishu",
         K::template_feishu,
         K::template_feishuHint,
         "person.2",
         "#42659a",
         "#ffffff",
         {K::section_goalContext, K::section_keyInfo, K::section_proposalDiscussion, K::section_nextOwners}},
        {NoteTemplate::xArticle,
         "xArticle",
         K::template_xArticle,
         K::template_xArticleHint,
         "text.alignleft",
         "#303a42",
         "#ffffff",
         {K::section_argument, K::section_evidenceReasoning, K::section_counterexamples, K::section_conclusionNext}},
        {NoteTemplate::knowledgeCard,
         "knowledgeCard",
         K::template_knowledgeCard,
         K::template_knowledgeCardHint,
         "rectangle.on.rectangle",
         "#9b7131",
         "#fcfaf4",
         {K::section_oneIdea, K::section_evidenceExamples, K::section_whenToUse, K::section_toVerify}},
        {NoteTemplate::cornell,
         "cornell",
         K::template_cornell,
         K::template_cornellHint,
         "rectangle.split.2x1",
         "#596c8b",
         "#fcfaf4",
         {K::section_questionsClues, K::section_notesEvidence, K::section_ownSummary, K::section_selfTest}},
        {NoteTemplate::meeting,
         "meeting",
         K::template_meeting,
         K::template_meetingHint,
         "person.3",
         "#466e76",
         "#ffffff",
         {K::section_agendaContext, K::section_discussionPoints, K::section_confirmedDecisions,
          K::section_actionsOwners, K::section_openQuestions}},
        {NoteTemplate::sop,
         "sop",
         K::template_sop,
         K::template_sopHint,
         "checklist",
         "#3f7359",
         "#ffffff",
         {K::section_scope, K::section_prerequisites, K::section_steps, K::section_acceptance, K::section_rollback}},
        {NoteTemplate::decision,
         "decision",
         K::template_decision,
         K::template_decisionHint,
         "arrow.triangle.branch",
         "#7d6558",
         "#ffffff",
         {K::section_problem, K::section_constraints, K::section_options, K::section_rationale,
          K::section_reviewConditions}},
        {NoteTemplate::weekly,
         "weekly",
         K::template_weekly,
         K::template_weeklyHint,
         "calendar",
         "#8f6574",
         "#fcfaf4",
         {K::section_weekOutcomes, K::section_whatWorked, K::section_obstacles, K::section_nextExperiments,
          K::section_letGo}},
    };
    return table;
}

const TemplateInfo &info(NoteTemplate t) {
    return infos()[static_cast<size_t>(t)];
}

} // namespace

namespace NoteTemplates {

const std::vector<NoteTemplate> &allCases() {
    static const std::vector<NoteTemplate> cases = [] {
        std::vector<NoteTemplate> list;
        for (const TemplateInfo &i : infos()) list.push_back(i.value);
        return list;
    }();
    return cases;
}

QString rawValue(NoteTemplate t) {
    return QString::fromLatin1(info(t).raw);
}

std::optional<NoteTemplate> fromRawValue(const QString &raw) {
    for (const TemplateInfo &i : infos())
        if (raw == QLatin1String(i.raw)) return i.value;
    return std::nullopt;
}

QString title(NoteTemplate t) {
    return L10n::knowledge(info(t).title);
}
QString detail(NoteTemplate t) {
    return L10n::knowledge(info(t).detail);
}
QString symbol(NoteTemplate t) {
    return QString::fromLatin1(info(t).symbol);
}
bool isSocial(NoteTemplate t) {
    return static_cast<int>(t) < 4;
}
QString ink(NoteTemplate t) {
    return QString::fromLatin1(info(t).ink);
}
QString paper(NoteTemplate t) {
    return QString::fromLatin1(info(t).paper);
}

QStringList sections(NoteTemplate t) {
    QStringList list;
    for (K key : info(t).sections) list.append(L10n::knowledge(key));
    return list;
}

QString writingRule(NoteTemplate t) {
    switch (t) {
    case NoteTemplate::xiaohongshu:
        return QStringLiteral("面向小红书：标题清楚具体，不夸大；短段落、编号要点，可少量 "
                              "emoji；不编造亲身经历、效果或热门话题。不生成虚假引流或保证结果。");
    case NoteTemplate::wechat:
        return QStringLiteral("面向公众号：清晰的导语、层级小标题、事实依据和结尾启发；避免空泛鸡汤与营销夸张。");
    case NoteTemplate::feishu:
        return QStringLiteral("面向团队协作：简洁可扫描，明确事实、待讨论项和行动；没有依据的负责人和日期标为待确认。");
    case NoteTemplate::xArticle:
        return QStringLiteral("面向 X Articles "
                              "长文：开头给核心主张，提供证据、反例和结论；默认沿用资料语言。不是 280 "
                              "字短帖，不声称已发布。");
    default:
        return QStringLiteral("按该笔记结构组织信息，将事实、个人理解、待验证事项分开，不能补造资料没有的结论。");
    }
}

QString outline(NoteTemplate t, const QList<ContentSource> &sources) {
    QStringList placeholders;
    for (const QString &heading : sections(t))
        placeholders.append(L10n::knowledge(K::draft_sectionPlaceholder, {heading}));
    QStringList blocks;
    for (const ContentSource &source : sources)
        blocks.append(QStringLiteral("### ") + source.title + QStringLiteral("\n\n") +
                      ContentParagraphs::format(source.text));
    return placeholders.join(QStringLiteral("\n\n")) + L10n::knowledge(K::draft_materialHeading) +
           blocks.join(QStringLiteral("\n\n"));
}

ContentDraft sample(NoteTemplate t) {
    const double now = ContentDrafts::now();
    KnowledgeDraft item(QUuid::createUuid(), now, L10n::knowledge(K::sample_title), QString());
    item.text = L10n::knowledge(K::sample_intro);
    ContentDraft draft = ContentDrafts::make(t, {ContentDrafts::source(item)}, now);
    draft.title = L10n::knowledge(t == NoteTemplate::xiaohongshu ? K::sample_socialTitle : K::sample_title);
    static const std::array<K, 5> paragraphs = {K::sample_question, K::sample_source, K::sample_action,
                                                K::sample_review, K::sample_feedback};
    QStringList blocks;
    const QStringList headings = sections(t);
    for (qsizetype i = 0; i < headings.size(); ++i)
        blocks.append(QStringLiteral("## ") + headings[i] + QStringLiteral("\n\n") +
                      L10n::knowledge(paragraphs[size_t(i % 5)]));
    draft.body = blocks.join(QStringLiteral("\n\n"));
    return draft;
}

} // namespace NoteTemplates

} // namespace tessaron
