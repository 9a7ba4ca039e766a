// New drafts from knowledge items: which items the source picker offers and
// passes on, the material gathered for them from a real workspace store and
// note folder (all or nothing, within the limits), stickers placed at their
// display width, and the inspector over a real studio model.
#include "ai/vision_question.h"
#include "tests/support/ai_client_source.h"
#include "core/text.h"
#include "knowledge/notes/note_file_store.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown_editor/studio_sized_image.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/studio_inspector.h"
#include "studio/workspace/studio_material_loading.h"
#include "studio/workspace/studio_source_picker.h"
#include "studio_test_support.h"
#include "tests/support/wait.h"
#include "imaging/image_encoding.h"
#include "tests/support/rich_renderers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

using K = KnowledgeUIKey;

template <typename T> T await(QFuture<T> future) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 60000));
    if constexpr (!std::is_void_v<T>) return future.result();
}

KnowledgeDraft item(int n, const QString &title, const QString &text, bool textOnly = false) {
    KnowledgeDraft d(uuid(n), 0, title, QStringLiteral("test"));
    d.text = text;
    d.textOnly = textOnly;
    d.state = KnowledgeDraft::State::archived;
    return d;
}

QList<QUuid> ids(const QList<KnowledgeDraft> &items) {
    QList<QUuid> out;
    for (const KnowledgeDraft &d : items) out << d.id;
    return out;
}

QByteArray picture(int w, int h, QColor colour = Qt::darkCyan) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return encodePNG(image);
}

// A workspace over its own folder with captured items in its store.
struct Workspace {
    QTemporaryDir dir;
    KnowledgeWorkspaceModel model{dir.filePath("workspace"), tessaron::testing::testOcr(), nullptr,
                                  [] { return false; }};

    KnowledgeDraft capture(const QString &title, int images) {
        QList<QByteArray> more;
        for (int i = 1; i < images; ++i) more << picture(40 + i, 30, QColor::fromHsv(i * 20, 200, 200));
        const QByteArray first = picture(40, 30);
        return await(model.withStore([=](KnowledgeWorkspaceStore &store) {
            return store.collect(first, title, QStringLiteral("test"), 0, QStringLiteral("text of ") + title,
                                 std::nullopt, more, std::nullopt);
        }));
    }
    KnowledgeDraft text(const QString &body) {
        return await(model.withStore([=](KnowledgeWorkspaceStore &store) {
            return store.collectText(body, QStringLiteral("test"), 0, std::nullopt, false);
        }));
    }
    void refresh() { await(model.refresh(false)); }
};

StudioMaterial gather(const QList<ContentSource> &sources, KnowledgeWorkspaceModel &model) {
    return await(loadStudioMaterial(sources, model));
}

template <typename E> std::optional<int> failureCode(QFuture<StudioMaterial> future) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 60000));
    try {
        future.waitForFinished();
    } catch (const E &error) {
        return error.code();
    } catch (...) {
        return -1;
    }
    return std::nullopt;
}

} // namespace

TEST(StudioSourcePickerLists, CandidatesSearchAndChoice) {
    KnowledgeDraft skipped = item(2, "Skipped", "x");
    skipped.state = KnowledgeDraft::State::skipped;
    KnowledgeDraft unreadable = item(3, "Unreadable", "x");
    unreadable.noteReadError = QStringLiteral("gone");
    const QList<KnowledgeDraft> drafts = {item(1, "Alpha notes", "first", false),
                                          skipped,
                                          unreadable,
                                          item(4, "Empty text", "", true),
                                          item(5, "Pictures only", "", false),
                                          item(6, "Beta", "second", true)};
    EXPECT_EQ(ids(StudioSourcePicker::candidates(drafts, std::nullopt)), (QList<QUuid>{uuid(1), uuid(5), uuid(6)}));

    // A seed outside the list goes first, untested for state or text; one in the list keeps its place.
    KnowledgeDraft seed = item(9, "Seed", "", true);
    seed.state = KnowledgeDraft::State::skipped;
    EXPECT_EQ(ids(StudioSourcePicker::candidates(drafts, seed)), (QList<QUuid>{uuid(9), uuid(1), uuid(5), uuid(6)}));
    EXPECT_EQ(ids(StudioSourcePicker::candidates(drafts, drafts[5])), (QList<QUuid>{uuid(1), uuid(5), uuid(6)}));
    EXPECT_EQ(ids(StudioSourcePicker::candidates(drafts, unreadable)), (QList<QUuid>{uuid(1), uuid(5), uuid(6)}));

    // The search joins title, project and text without separators, ignoring case.
    QList<KnowledgeDraft> withProject = StudioSourcePicker::candidates(drafts, std::nullopt);
    withProject[0].project = QStringLiteral("Garden");
    const struct {
        QString query;
        QList<QUuid> found;
    } searches[] = {{"", {uuid(1), uuid(5), uuid(6)}},
                    {"notesgar", {uuid(1)}},
                    {"SECOND", {uuid(6)}},
                    {" second", {}},
                    {"ur", {uuid(5)}}};
    for (const auto &s : searches)
        EXPECT_EQ(ids(StudioSourcePicker::visibleCandidates(withProject, s.query)), s.found) << s.query.toStdString();

    // Create keeps candidate order, whatever the order of ticking; vanished ticks are left out.
    const QList<ContentSource> chosen = StudioSourcePicker::chosenSources(withProject, {uuid(6), uuid(1), uuid(42)});
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0].id, uuid(1));
    EXPECT_EQ(chosen[1].id, uuid(6));
    EXPECT_EQ(chosen[1].text, QStringLiteral("second"));
}

TEST(StudioMaterialLoading, RefreshesSourcesAndGathersCapturedPictures) {
    Workspace w;
    const KnowledgeDraft three = w.capture("Three shots", 3);
    const KnowledgeDraft note = w.text("A text-only note about tidy desks.");
    w.refresh();
    ASSERT_EQ(w.model.snapshot().drafts.size(), 2);

    ContentSource gone{uuid(77), "Deleted meanwhile", "old", "o", "f", std::nullopt, std::nullopt};
    ContentSource stale{three.id, "Picked title", "stale text", "", "", std::nullopt, std::nullopt};
    ContentSource textSource{note.id, "Text", "", "", "", std::nullopt, std::nullopt};
    const StudioMaterial m = gather({gone, stale, textSource}, w.model);

    ASSERT_EQ(m.sources.size(), 3);
    EXPECT_EQ(m.sources[0], gone); // no item any more: unchanged
    EXPECT_EQ(m.sources[1].title, three.title);
    EXPECT_TRUE(m.sources[1].text.contains("text of Three shots"));
    EXPECT_EQ(m.sources[2].imageIDs, QList<QUuid>{});
    ASSERT_EQ(m.attachments.size(), 3);
    QList<QUuid> made;
    for (int i = 0; i < 3; ++i) {
        const ContentAttachment &a = m.attachments[i];
        made << a.id;
        EXPECT_EQ(a.sourceID, three.id);
        // Titled after the source as it was picked, numbered from 1.
        EXPECT_EQ(a.title, L10n::knowledge(K::source_imageTitle, {"Picked title", QString::number(i + 1)}));
        EXPECT_EQ(QImage::fromData(a.png).width(), 40 + i);
    }
    EXPECT_EQ(m.sources[1].imageIDs, made);
}

TEST(StudioMaterialLoading, AllOrNothingWithinTheLimits) {
    Workspace w;
    const KnowledgeDraft fifteen = w.capture("Fifteen", 15);
    const KnowledgeDraft two = w.capture("Two", 2);
    const KnowledgeDraft one = w.capture("One", 1);
    w.refresh();
    auto source = [](const KnowledgeDraft &d) {
        return ContentSource{d.id, d.title, "", "", "", std::nullopt, std::nullopt};
    };
    EXPECT_EQ(failureCode<StudioMediaError>(loadStudioMaterial({source(fifteen), source(two)}, w.model)),
              StudioMediaError::capacity);
    EXPECT_EQ(gather({source(fifteen), source(one)}, w.model).attachments.size(), 16u);

    // The count of captured pictures read: absent or below one reads one, above 16 reads 16.
    auto latest = [&](const QUuid &id) {
        for (const KnowledgeDraft &d : w.model.snapshot().drafts)
            if (d.id == id) return d;
        return KnowledgeDraft();
    };
    for (const auto &[count, expected] :
         std::vector<std::pair<std::optional<qint64>, int>>{{std::nullopt, 1}, {0, 1}}) {
        KnowledgeDraft edited = latest(one.id);
        edited.imageCount = count;
        await(w.model.withStore([edited](KnowledgeWorkspaceStore &store) { return store.update(edited); }));
        w.refresh();
        EXPECT_EQ(gather({source(one)}, w.model).attachments.size(), size_t(expected));
    }

    // An item whose note cannot be read fails the whole call; with a note but no folder too.
    KnowledgeDraft broken = latest(two.id);
    broken.noteReadError = QStringLiteral("unreadable");
    await(w.model.withStore([broken](KnowledgeWorkspaceStore &store) { return store.update(broken); }));
    w.refresh();
    EXPECT_EQ(failureCode<NoteDocumentError>(loadStudioMaterial({source(one), source(two)}, w.model)),
              NoteDocumentError::unavailable);
}

TEST(StudioMaterialLoading, NotePicturesInOrderAndGuarded) {
    QTemporaryDir root;
    const QString notePath = root.filePath("note.md");
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(root.filePath("b.png"), picture(20, 10));
    write(root.filePath("a.png"), picture(30, 10));
    write(notePath, "# Note\n\n![one](b.png)\n\ntext\n\n![two](a.png)\n\n![remote](https://example.com/x.png)\n");
    const QString fingerprint = NoteFileStore(root.path()).read(notePath).fingerprint;
    KnowledgeDraft draft = item(1, "Note", "text");
    draft.notePath = notePath;

    draft.noteFingerprint = fingerprint;
    const QList<QByteArray> images = readNoteImages(root.path(), notePath, draft);
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(QImage::fromData(images[0]).width(), 20);
    EXPECT_EQ(QImage::fromData(images[1]).width(), 30);

    // No recorded fingerprint, or a changed note: a conflict, even when unchanged.
    for (const std::optional<QString> &recorded : {std::optional<QString>(), std::optional<QString>("0000")}) {
        draft.noteFingerprint = recorded;
        try {
            readNoteImages(root.path(), notePath, draft);
            ADD_FAILURE() << "read without a matching fingerprint";
        } catch (const NoteDocumentError &error) {
            EXPECT_EQ(error.errorCase(), NoteDocumentError::conflict);
        }
    }

    QByteArray many = "# Many\n";
    for (int i = 0; i < 17; ++i) many += "\n![p](p" + QByteArray::number(i) + ".png)\n";
    write(notePath, many);
    draft.noteFingerprint = NoteFileStore(root.path()).read(notePath).fingerprint;
    EXPECT_THROW(readNoteImages(root.path(), notePath, draft), StudioMediaError);
}

TEST(StudioStickers, DisplayWidthAndInsertion) {
    auto sticker = [](int w, int h, ContentAttachment::Kind kind = ContentAttachment::Kind::sticker) {
        return ContentAttachment::make(QStringLiteral("s"), kind, picture(w, h));
    };
    const struct {
        ContentAttachment attachment;
        QString width;
    } cases[] = {{sticker(300, 200), "|150"}, {sticker(90, 90), "|72"}, {sticker(1000, 400), "|280"}};
    for (const auto &c : cases) {
        const QString sized = sizedImageMarkdown(c.attachment, c.attachment.token());
        EXPECT_TRUE(sized.contains(c.width)) << sized.toStdString();
        EXPECT_TRUE(sized.contains(c.attachment.id.toString(QUuid::WithoutBraces).toUpper()));
    }
    const ContentAttachment image = sticker(300, 200, ContentAttachment::Kind::image);
    EXPECT_EQ(sizedImageMarkdown(image, image.token()), image.token());
    EXPECT_EQ(sizedImageMarkdown(sticker(300, 200), QStringLiteral("no reference")), QStringLiteral("no reference"));

    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    ASSERT_TRUE(await(model.insertDraft(NoteTemplate::knowledgeCard, {}, {})));
    model.insertSticker(QStringLiteral("Label"), picture(248, 96));
    ASSERT_EQ(model.current()->media().size(), 1);
    const ContentAttachment placed = model.current()->media().first();
    EXPECT_EQ(placed.kind, ContentAttachment::Kind::sticker);
    ASSERT_TRUE(model.insertion());
    EXPECT_EQ(model.insertion()->text, "\n\n" + sizedImageMarkdown(placed, placed.token()) + "\n\n");
    EXPECT_TRUE(model.insertion()->text.contains("|124"));
}

TEST(StudioInspectorPanel, TabsMaterialsRemovalAndSettings) {
    QTemporaryDir dir;
    ContentStudioModel model(dir.filePath("drafts"), nullptr, tessaron::testing::testAIClientSource(),
                             tessaron::testing::testRenderers());
    bool showedEditor = false;
    QList<QUuid> opened;
    StudioInspector::Services services;
    services.addImage = [] {};
    services.openSource = [&](const QUuid &id) { opened << id; };
    services.showEditor = [&] { showedEditor = true; };
    StudioInspector inspector(model, services, {});
    inspector.resize(320, 700);
    inspector.show();

    // No tab: the materials segment shows chosen and nothing below it.
    EXPECT_TRUE(inspector.tabButton(StudioInspectorTab::materials)->isChecked());
    EXPECT_FALSE(inspector.tabContent(StudioInspectorTab::materials)->isVisible());
    inspector.setTab(StudioInspectorTab::assistant);
    EXPECT_TRUE(inspector.tabContent(StudioInspectorTab::assistant)->isVisible());
    EXPECT_FALSE(inspector.moreWritingButton()->isEnabled()); // nothing to write about yet

    ContentSource a{uuid(1), "First", "One.", "Inbox", "f", std::nullopt, std::nullopt};
    ContentSource b{uuid(2), "", "Two.", "Inbox", "f", std::nullopt, std::nullopt};
    ContentSource c{uuid(3), "Third", "Three.", "Inbox", "f", std::nullopt, std::nullopt};
    ASSERT_TRUE(await(model.insertDraft(NoteTemplate::wechat, {a, b, c}, {})));
    QTest::mouseClick(inspector.tabButton(StudioInspectorTab::materials), Qt::LeftButton);
    EXPECT_EQ(inspector.tab(), StudioInspectorTab::materials);
    EXPECT_EQ(inspector.imageCountLabel()->text(), L10n::count(K::inspector_imageCount, 0));
    EXPECT_EQ(StudioInspector::sourceRowLabel(3, "Third"), "[3] Third");
    EXPECT_EQ(StudioInspector::sourceRowLabel(2, ""), "[2] ");

    ContentAttachment broken = ContentAttachment::make("Broken", ContentAttachment::Kind::image, picture(60, 40));
    model.attach(broken);
    EXPECT_TRUE(tessaron::testing::waitUntil(
        [&] { return inspector.imageCountLabel()->text() == L10n::count(K::inspector_imageCount, 1); }));

    inspector.insertIntoBody(broken);
    EXPECT_TRUE(showedEditor);
    ASSERT_TRUE(model.insertion());
    EXPECT_EQ(model.insertion()->text, "\n\n" + broken.token() + "\n\n");

    // Nothing is removed until the confirmation's remove button.
    inspector.requestRemoval(broken);
    ASSERT_TRUE(inspector.removalAlert());
    EXPECT_TRUE(inspector.pendingRemoval());
    inspector.removalAlert()->reject();
    EXPECT_FALSE(inspector.pendingRemoval());
    EXPECT_EQ(model.current()->media().size(), 1);
    inspector.requestRemoval(broken);
    auto *remove = inspector.removalAlert()->findChild<QPushButton *>(QStringLiteral("studio.confirmRemoval"));
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.current()->media().isEmpty(); }, 5000));
    EXPECT_FALSE(inspector.pendingRemoval());

    inspector.setTab(StudioInspectorTab::settings);
    EXPECT_EQ(inspector.typefacePicker()->currentData().toString(), QStringLiteral("song"));
    EXPECT_TRUE(inspector.substitutionNote()->isHidden());
    QTest::mouseClick(inspector.includeSourcesBox(), Qt::LeftButton);
    EXPECT_TRUE(model.includeSources());
    const int system = inspector.typefacePicker()->findData(QStringLiteral("system"));
    ASSERT_GE(system, 0);
    inspector.typefacePicker()->setCurrentIndex(system);
    emit inspector.typefacePicker()->activated(system);
    EXPECT_EQ(model.current()->typeface, NoteTypeface::system);
}
