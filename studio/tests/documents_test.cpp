#include "core/json_coding.h"
#include "knowledge/store/knowledge_draft.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_work.h"
#include "studio/documents/note_template.h"
#include "studio/documents/note_typography.h"
#include "studio_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

ContentDraft fullDraft() {
    ContentDraft d;
    d.id = uuid(1);
    d.createdAt = 787654321.25;
    d.updatedAt = 787654400.5;
    d.revision = 3;
    d.noteTemplate = NoteTemplate::wechat;
    d.sources = {ContentSource{uuid(2), "Source/One", "text", "Inbox", QString(64, u'a'), QList<QUuid>{uuid(3)}, true},
                 ContentSource{uuid(4), "Two", "more", "", "f", std::nullopt, std::nullopt}};
    d.title = "A title";
    d.body = "Intro\n\n" + tokenOf(3);
    d.generatedBy = "Model · x";
    d.workID = uuid(5);
    d.parentDraftID = uuid(6);
    ContentAttachment a = attachment(3, png(12));
    a.sourceID = uuid(2);
    d.attachments = QList<ContentAttachment>{a};
    d.typeface = NoteTypeface::lorvanite;
    d.fontSize = 15.5;
    d.textInk = NoteInk::charcoal;
    d.publication = ContentPublication{"/k", "/k/Tessaron/收件箱/摘录-X/笔记.md", QString(64, u'0')};
    d.writingBrief = "Short";
    return d;
}

QByteArray withKey(const QByteArray &json, const QString &key, const QJsonValue &value) {
    QJsonObject o = QJsonDocument::fromJson(json).object();
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(StudioDocuments, DraftFilesReadAndWriteByteForByte) {
    const ContentDraft draft = fullDraft();
    const QByteArray golden = readAll(QStringLiteral(STUDIO_TEST_DATA "/full_draft.json")).trimmed();
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(ContentDrafts::encode(draft), golden);
    EXPECT_EQ(ContentDrafts::decode(golden), draft);

    // Every optional absent: exactly the eight required keys.
    ContentDraft minimal = ContentDrafts::make(NoteTemplate::meeting, {}, 10);
    const QJsonObject object = QJsonDocument::fromJson(ContentDrafts::encode(minimal)).object();
    EXPECT_EQ(object.keys().size(), 8);
    EXPECT_EQ(ContentDrafts::decode(ContentDrafts::encode(minimal)), minimal);
    // Lower-case ids read; a stored font size outside the range reads back unclamped.
    QByteArray lower = withKey(golden, "id", QString("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(ContentDrafts::decode(withKey(lower, "fontSize", 40)).fontSize, 40.0);
}

TEST(StudioDocuments, DecodingIsStrict) {
    const QByteArray golden = ContentDrafts::encode(fullDraft());
    QJsonObject source = QJsonDocument::fromJson(golden).object()["sources"].toArray()[0].toObject();
    QJsonObject attachment = QJsonDocument::fromJson(golden).object()["attachments"].toArray()[0].toObject();
    auto sourceWith = [&](const QString &key, const QJsonValue &v) {
        QJsonObject s = source;
        if (v.isUndefined())
            s.remove(key);
        else
            s.insert(key, v);
        return QJsonArray{s};
    };
    auto attachmentWith = [&](const QString &key, const QJsonValue &v) {
        QJsonObject a = attachment;
        if (v.isUndefined())
            a.remove(key);
        else
            a.insert(key, v);
        return QJsonArray{a};
    };
    struct Case {
        const char *name;
        QString key;
        QJsonValue value;
        bool decodes;
    };
    const QList<Case> cases = {
        {"missing body", "body", QJsonValue::Undefined, false},
        {"date as a string", "createdAt", "2020", false},
        {"revision as a fraction", "revision", 1.5, false},
        {"unknown template", "template", "Meeting", false},
        {"unknown typeface", "typeface", "Song", false},
        {"unknown ink", "textInk", "blue", false},
        {"work id not a UUID", "workID", "x", false},
        {"publication without a fingerprint", "publication", QJsonObject{{"rootPath", "/"}, {"notePath", "/n"}}, false},
        {"source without text", "sources", sourceWith("text", QJsonValue::Undefined), false},
        {"attachment kind photo", "attachments", attachmentWith("kind", "photo"), false},
        {"attachment without png", "attachments", attachmentWith("png", QJsonValue::Undefined), false},
        {"attachment png not Base64", "attachments", attachmentWith("png", "***"), false},
        {"attachment without blob or source", "attachments",
         QJsonArray{QJsonObject{{"id", attachment["id"]}, {"title", "t"}, {"kind", "sticker"}, {"png", ""}}}, true},
        {"null font size", "fontSize", QJsonValue::Null, true},
        {"unknown extra key", "extra", 1, true},
    };
    for (const Case &c : cases) {
        const QByteArray json = withKey(golden, c.key, c.value);
        bool decoded = true;
        try {
            ContentDrafts::decode(json);
        } catch (const core::JsonError &) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.name;
    }
    EXPECT_FALSE(ContentDrafts::decode(withKey(golden, "fontSize", QJsonValue::Null)).fontSize.has_value());
}

TEST(StudioDocuments, SourcesNewDraftsAndVersions) {
    KnowledgeDraft item(uuid(9), 0, "  Two\nwords  ", "Inbox");
    item.text = QString(9000, u'x');
    item.recognition = KnowledgeDraft::Recognition::failed;
    const ContentSource source = ContentDrafts::source(item);
    const QString notice = L10n::shell(ShellUIKey::recognition_partial) + "\n\n";
    EXPECT_TRUE(source.text.startsWith(notice));
    EXPECT_EQ(core::graphemeCount(source.text), 8000);
    EXPECT_EQ(source.textTruncated, true);
    EXPECT_EQ(source.fingerprint, item.fingerprint());

    item.recognition = KnowledgeDraft::Recognition::ready;
    item.text = QString(8000, u'x');
    const ContentSource whole = ContentDrafts::source(item);
    EXPECT_EQ(whole.text, item.text);
    EXPECT_FALSE(whole.textTruncated.has_value());

    // Titles: one source gives its words joined by single spaces, cut to 32.
    EXPECT_EQ(ContentDrafts::make(NoteTemplate::sop, {whole}, 1).title, "Two words");
    ContentSource longTitle = whole;
    longTitle.title = QString(40, u'z');
    EXPECT_EQ(ContentDrafts::make(NoteTemplate::sop, {longTitle}, 1).title, QString(32, u'z'));
    longTitle.title = " \n ";
    EXPECT_EQ(ContentDrafts::make(NoteTemplate::sop, {longTitle}, 1).title, NoteTemplates::title(NoteTemplate::sop));
    EXPECT_EQ(ContentDrafts::make(NoteTemplate::sop, {whole, whole}, 1).title,
              NoteTemplates::title(NoteTemplate::sop) + L10n::knowledge(KnowledgeUIKey::draft_titleSuffix));

    ContentDraft first = fullDraft();
    first.workID.reset();
    first.revision = 7;
    const ContentDraft second = ContentDrafts::newVersion(first, 99);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(second.revision, 0);
    EXPECT_EQ(second.workID, first.id);
    EXPECT_EQ(second.parentDraftID, first.id);
    EXPECT_EQ(second.createdAt, 99);
    EXPECT_EQ(second.title, first.title);
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(second.attachments, first.attachments);
    EXPECT_EQ(second.publication, first.publication);
    EXPECT_EQ(ContentDrafts::newVersion(second, 100).workID, first.id);

    // A new draft's outline holds placeholder marks until they are filled in.
    EXPECT_TRUE(ContentDrafts::needsCompletion(ContentDrafts::make(NoteTemplate::meeting, {}, 1)));
}

TEST(StudioDocuments, AssetTokensNameAttachmentsByUpperCaseId) {
    ContentAttachment a = ContentAttachment::make(QString(100, u'图'), ContentAttachment::Kind::image, png());
    EXPECT_EQ(core::graphemeCount(a.title), 80);
    EXPECT_FALSE(a.blobHash.has_value());
    a.id = *core::parseUuid("8c3b2c5e-6e0f-4c55-9b1b-2a1c3d4e5f60");
    EXPECT_EQ(a.token(), "![配图](tovik-asset:8C3B2C5E-6E0F-4C55-9B1B-2A1C3D4E5F60)");
    EXPECT_EQ(a.token().size(), 55);
}

TEST(StudioDocuments, ResolvedTypographyAndMedia) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<std::optional<double>, double>> sizes = {
        {std::nullopt, 12}, {12, 12}, {8, 12},   {0, 12},    {13.5, 13.5}, {15.5, 15.5},
        {24, 24},           {30, 24}, {inf, 12}, {-inf, 12}, {nan, 12}};
    for (const auto &[size, expected] : sizes) {
        ContentDraft d;
        d.fontSize = size;
        EXPECT_EQ(d.resolvedFontSize(), expected);
        EXPECT_EQ(NoteTypography::resolvedSize(size), expected);
    }
    ContentDraft plain;
    EXPECT_TRUE(plain.media().isEmpty());
    EXPECT_EQ(plain.resolvedTypeface(), NoteTypeface::song);
    EXPECT_EQ(plain.resolvedInk(), NoteInk::automatic);
    EXPECT_EQ(NoteInkStyle::hex(NoteInk::automatic), "#292e30");
    // The handwriting stacks name the embedded family first; Linux faces stand in at the end.
    for (NoteTypeface t : {NoteTypeface::lorvaniteRegular, NoteTypeface::lorvanite}) {
        EXPECT_TRUE(NoteTypefaceStyle::cssFamily(t).startsWith("'TessaronNoteHandwriting',"));
        EXPECT_TRUE(NoteTypefaceStyle::cssFamily(t).endsWith("'YuMincho','Noto Serif CJK SC',serif"));
    }
    EXPECT_TRUE(NoteTypefaceStyle::cssFamily(NoteTypeface::song).contains("'STSong'"));
}

TEST(StudioDocuments, TemplatesAndOutlines) {
    EXPECT_EQ(NoteTemplates::allCases().size(), 10u);
    EXPECT_EQ(NoteTemplates::fromRawValue("meeting"), NoteTemplate::meeting);
    EXPECT_FALSE(NoteTemplates::fromRawValue("Meeting").has_value());
    for (NoteTemplate t : NoteTemplates::allCases()) {
        EXPECT_EQ(NoteTemplates::fromRawValue(NoteTemplates::rawValue(t)), t);
        EXPECT_EQ(NoteTemplates::sections(t).size(), static_cast<int>(t) < 6 ? 4 : 5);
        EXPECT_EQ(NoteTemplates::isSocial(t), static_cast<int>(t) < 4);
        EXPECT_EQ(NoteTemplates::sample(t).body.count("## "), NoteTemplates::sections(t).size());
    }
    EXPECT_EQ(NoteTemplates::sample(NoteTemplate::xiaohongshu).title,
              L10n::knowledge(KnowledgeUIKey::sample_socialTitle));
    EXPECT_TRUE(
        NoteTemplates::sample(NoteTemplate::meeting).body.endsWith(L10n::knowledge(KnowledgeUIKey::sample_feedback)));

    // No sources: the placeholders followed directly by the material heading.
    const QString empty = NoteTemplates::outline(NoteTemplate::cornell, {});
    EXPECT_TRUE(empty.endsWith(L10n::knowledge(KnowledgeUIKey::draft_materialHeading)));
    ContentSource code;
    code.title = "Snippet";
    code.text = "let a = 1;\nlet b = 2;\nfunction f() { return a; }\n" + QString(300, u'x') + ". y";
    EXPECT_TRUE(NoteTemplates::outline(NoteTemplate::cornell, {code}).endsWith("### Snippet\n\n" + code.text));
}

TEST(StudioDocuments, LongProseLinesBecomeParagraphs) {
    const QString cjk99 = QString(99, u'字');
    const QString latin279 = QString(279, u'a');
    struct Case {
        const char *name;
        QString in;
        QString out;
    };
    const QList<Case> cases = {
        {"short CJK line", QString(219, u'字') + "。", QString(219, u'字') + "。"},
        {"CJK splits after the 100th character", cjk99 + "。" + QString(130, u'字'),
         cjk99 + "。\n\n" + QString(130, u'字')},
        {"closing quote stays with its sentence", cjk99 + "。”" + QString(130, u'字'),
         cjk99 + "。”\n\n" + QString(130, u'字')},
        {"Latin line under 280 unchanged", QString(250, u'a') + ". b", QString(250, u'a') + ". b"},
        {"Latin splits keeping the space", latin279 + ". b", latin279 + ".\n\n b"},
        {"decimal point never splits", latin279 + ".5 b", latin279 + ".5 b"},
        {"inside brackets never splits", "(" + cjk99 + "。" + QString(130, u'字'),
         "(" + cjk99 + "。" + QString(130, u'字')},
        {"inside inline code never splits", "`" + cjk99 + "。" + QString(130, u'字'),
         "`" + cjk99 + "。" + QString(130, u'字')},
        {"end marks at the end add no break", QString(240, u'字') + "。”", QString(240, u'字') + "。”"},
        {"list item untouched", "1. " + cjk99 + "。" + QString(130, u'字'), "1. " + cjk99 + "。" + QString(130, u'字')},
        {"number without space is prose", "1." + cjk99 + "。" + QString(130, u'字'),
         "1." + cjk99 + "。\n\n" + QString(130, u'字')},
        {"quote untouched", "> " + cjk99 + "。" + QString(130, u'字'), "> " + cjk99 + "。" + QString(130, u'字')},
        {"fenced lines untouched",
         "````\n" + cjk99 + "。" + QString(130, u'字') + "\n``\n" + cjk99 + "。" + QString(130, u'字') + "\n`````\n" +
             cjk99 + "。" + QString(130, u'字'),
         "````\n" + cjk99 + "。" + QString(130, u'字') + "\n``\n" + cjk99 + "。" + QString(130, u'字') + "\n`````\n" +
             cjk99 + "。\n\n" + QString(130, u'字')},
        {"tilde line does not close a backtick fence", "```\n~~~~\n" + cjk99 + "。" + QString(130, u'字'),
         "```\n~~~~\n" + cjk99 + "。" + QString(130, u'字')},
    };
    for (const Case &c : cases) EXPECT_EQ(ContentParagraphs::format(c.in), c.out) << c.name;
}

TEST(StudioDocuments, WorksGroupVersionsNewestFirst) {
    auto draft = [](int id, double created, double updated, std::optional<int> work, QString title) {
        ContentDraft d;
        d.id = uuid(id);
        d.createdAt = created;
        d.updatedAt = updated;
        if (work) d.workID = uuid(*work);
        d.title = title;
        d.body = "body " + title;
        return d;
    };
    const QList<ContentDraft> drafts = {draft(3, 5, 5, 1, "weekly report v3"), draft(1, 1, 50, std::nullopt, "a"),
                                        draft(2, 5, 6, 1, "b"), draft(4, 2, 10, 7, "other note")};
    QList<ContentWork> works = ContentWork::grouped(drafts, " \n");
    ASSERT_EQ(works.size(), 2);
    EXPECT_EQ(works[0].id, uuid(1)); // its oldest version was edited last
    EXPECT_EQ(works[0].versions.size(), 3);
    EXPECT_EQ(works[0].latest().id, uuid(3)); // same instant: greater id text is latest
    EXPECT_EQ(works[1].id, uuid(7));
    EXPECT_EQ(ContentWork::grouped(drafts, "Report").size(), 1);
    EXPECT_EQ(ContentWork::grouped(drafts, "Report").first().versions.size(), 3);
    EXPECT_EQ(ContentWork::grouped(drafts, "other note").size(), 1);
    EXPECT_TRUE(ContentWork::grouped(drafts, "note other").isEmpty());
    EXPECT_TRUE(ContentWork::grouped({}, "").isEmpty());
}

// Versions continued within one millisecond tie on their time: each still
// comes after the one it continues, whatever order the files come in and
// however their ids sort; a time that differs still decides first.
TEST(StudioDocuments, VersionsMadeInOneInstantFollowTheOnesTheyContinue) {
    const auto version = [](int id, double created, std::optional<int> parent) {
        ContentDraft d;
        d.id = uuid(id);
        d.workID = uuid(100);
        d.createdAt = d.updatedAt = created;
        if (parent) d.parentDraftID = uuid(*parent);
        return d;
    };
    // Ids chosen so that their text sorts against the chain as well as with it.
    for (const std::array<int, 3> &ids : {std::array{1, 2, 3}, std::array{3, 2, 1}, std::array{2, 3, 1}}) {
        const QList<ContentDraft> chain = {version(ids[0], 7, std::nullopt), version(ids[1], 7, ids[0]),
                                           version(ids[2], 7, ids[1])};
        std::array<int, 3> order{0, 1, 2};
        do {
            const QList<ContentDraft> files = {chain[order[0]], chain[order[1]], chain[order[2]]};
            const QList<ContentWork> works = ContentWork::grouped(files, "");
            ASSERT_EQ(works.size(), 1);
            ASSERT_EQ(works[0].versions.size(), 3);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(works[0].versions[k].id, uuid(ids[std::size_t(k)]));
            EXPECT_EQ(works[0].latest().id, uuid(ids[2]));
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // An older time stays older, even where it continues a newer one.
    const QList<ContentWork> skewed =
        ContentWork::grouped({version(1, 9, std::nullopt), version(2, 8, 1), version(3, 8, std::nullopt)}, "");
    ASSERT_EQ(skewed.size(), 1);
    EXPECT_EQ(skewed[0].versions.last().id, uuid(1));
    // A cycle in damaged files still sorts, by id.
    const QList<ContentWork> looped = ContentWork::grouped({version(2, 4, 1), version(1, 4, 2)}, "");
    ASSERT_EQ(looped.size(), 1);
    EXPECT_EQ(looped[0].versions.size(), 2);
}
