#include "app/studio_integration.h"
#include "app/knowledge_pages.h"
#include "app/page_content.h"
#include "app/rich_renderers.h"
#include "app/workspace_window.h"
#include "app/image_editor_integration.h"
#include "app/share_page.h"

#include "ai/vision_question.h"
#include "analytics/analytics_runtime_configuration.h"
#include "platform/app_paths.h"
#include "capture/snip_session.h"
#include "chat/attachments/chat_attachment_views.h"
#include "import/note_share_loader.h"
#include "import/note_share_sheet.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge_pages/library_merge.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "ocr/results/result_panel.h"
#include "studio/documents/content_draft_store.h"
#include "studio/documents/content_work.h"
#include "controls/feedback_hud.h"
#include "imaging/image_encoding.h"
#include "controls/workspace_page.h"

#include "core/continuation.h"
#include "core/json_coding.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/capture_note_view.h"
#include "knowledge_pages/vault_connection.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_publishing.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/content_studio_view.h"
#include "studio/workspace/studio_source_picker.h"
#include "studio/render/studio_preview_model.h"
#include "studio/render/studio_preview_window.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

// The full preview inside a sheet of its opener, which sizes it and owns it.
QWidget *embeddedPreview(const ContentDraft &draft, StudioPreviewWindow::Options options, QWidget *parent) {
    options.localShare = &localShare();
    options.showSharing = [] { workspaceWindow().show(WorkspacePage::sharing); };
    options.embedded = true;
    return new StudioPreviewWindow(draft, false, richRenderers(), materialPreview(), std::move(options), parent);
}

QString knowledgeRoot() {
    return vaultConnection().location().value_or(QString());
}

LibraryDraftVersion libraryVersion(const ContentDraft &draft) {
    LibraryDraftVersion v;
    v.id = draft.id;
    v.workID = draft.workID;
    v.updatedAt = draft.updatedAt;
    v.title = draft.title;
    v.body = draft.body;
    if (draft.publication)
        v.publication = LibraryDraftPublication{draft.publication->rootPath, draft.publication->notePath,
                                                draft.publication->fingerprint};
    v.publishedMarkdown = ContentPublishing::markdown(draft);
    return v;
}

QList<LibraryDraftVersion> studioDraftVersions() {
    QList<LibraryDraftVersion> list;
    for (const ContentDraft &draft : contentStudio().drafts()) list.append(libraryVersion(draft));
    return list;
}

// The studio page with the studio's current draft, in writing mode.
void showCurrentDraft(WorkspaceNavigation *navigation) {
    ContentStudioModel &model = contentStudio();
    if (!model.current()) return;
    navigation->navigate(WorkspacePage::studio);
    navigation->knowledge().selectedID = QStringLiteral("work:") + core::uuidString(model.current()->resolvedWorkID());
    navigation->knowledge().writing = true;
    emit navigation->pageChanged();
}

// The source picker over `parent`; the new draft shows in the studio page.
void chooseMaterial(QWidget *parent) {
    WorkspaceWindowController &window = workspaceWindow();
    QPointer<WorkspaceNavigation> navigation(&window.navigation());
    QPointer<QWidget> owner(parent);
    navigation->prepareToLeave([navigation, owner](bool ok) {
        if (!navigation || !ok) return;
        presentStudioSourcePicker(owner, contentStudio(), knowledgeWorkspace(), std::nullopt, [navigation] {
            if (navigation) showCurrentDraft(navigation);
        });
    });
}

// A new draft of the knowledge-card template from the items, shown in the studio page.
void composeFrom(const QList<KnowledgeDraft> &items) {
    QList<ContentSource> sources;
    for (const KnowledgeDraft &item : items) sources.append(ContentDrafts::source(item));
    WorkspaceWindowController &window = workspaceWindow();
    QPointer<WorkspaceNavigation> navigation(&window.navigation());
    navigation->prepareToLeave([navigation, sources](bool ok) {
        if (!navigation || !ok) return;
        ContentStudioModel &model = contentStudio();
        model.insertDraft(NoteTemplate::knowledgeCard, sources, {}) |
            core::then(navigation.data(), [navigation](bool created) {
                ContentStudioModel &model = contentStudio();
                if (!created || !model.current()) {
                    navigation->setMessage(model.status());
                    return;
                }
                navigation->navigate(WorkspacePage::studio);
                navigation->knowledge().selectedID =
                    QStringLiteral("work:") + core::uuidString(model.current()->resolvedWorkID());
                navigation->knowledge().writing = true;
                emit navigation->pageChanged();
            });
    });
    window.show();
}

// The works of the studio for the reuse sections and the reference catalog.
QList<KnowledgeReferenceHooks::Work> referenceHookWorks() {
    QList<KnowledgeReferenceHooks::Work> list;
    for (const ContentWork &work : ContentWork::grouped(contentStudio().drafts(), QString())) {
        KnowledgeReferenceHooks::Work entry{work.latest().id, work.latest().title, {}};
        for (const ContentDraft &version : work.versions)
            for (const ContentSource &source : version.sources) entry.sourceIDs.insert(source.id);
        list << entry;
    }
    return list;
}

// The latest version of each work among `drafts`, with the archived note it
// was published to.
QList<KnowledgeReferenceWork> referenceWorks(const QList<ContentDraft> &drafts) {
    QHash<QString, QUuid> notes;
    for (const KnowledgeDraft &item : knowledgeWorkspace().snapshot().drafts)
        if (item.notePath) notes.insert(standardizedNotePath(*item.notePath), item.id);
    const QString root = knowledgeRoot();
    QList<KnowledgeReferenceWork> list;
    for (const ContentWork &work : ContentWork::grouped(drafts, QString())) {
        const ContentDraft &latest = work.latest();
        KnowledgeReferenceWork entry;
        entry.versionID = latest.id;
        entry.workID = latest.workID;
        entry.title = latest.title;
        entry.body = latest.body;
        entry.updatedAt = latest.updatedAt;
        if (latest.publication) {
            const QString path = QDir(latest.publication->rootPath).filePath(latest.publication->notePath);
            if (const auto found = notes.constFind(standardizedNotePath(path)); found != notes.constEnd())
                entry.noteID = *found;
            entry.differsFromNote =
                !ContentPublishing::isCurrent(latest) || !ContentPublications::belongs(*latest.publication, root);
        }
        list << entry;
    }
    return list;
}

// Opens a stored version in the studio page, once the current page lets go.
void openWork(const QUuid &version) {
    WorkspaceWindowController &window = workspaceWindow();
    QPointer<WorkspaceNavigation> navigation(&window.navigation());
    navigation->prepareToLeave([navigation, version](bool ok) {
        if (!navigation || !ok) return;
        ContentStudioModel &model = contentStudio();
        for (const ContentDraft &draft : model.drafts()) {
            if (draft.id != version) continue;
            model.open(draft) | core::then(navigation.data(), [navigation, version] {
                ContentStudioModel &m = contentStudio();
                if (!m.current() || m.current()->id != version) return navigation->setMessage(m.status());
                navigation->navigate(WorkspacePage::studio);
                navigation->knowledge().selectedID =
                    QStringLiteral("work:") + core::uuidString(m.current()->resolvedWorkID());
                navigation->knowledge().writing = true;
                emit navigation->pageChanged();
            });
            return;
        }
    });
    window.show();
}

void endCollecting() {
    KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
    knowledge.collecting = std::max(0, knowledge.collecting - 1);
    emit knowledge.busyChanged();
}

void collectFailed(const QString &description) {
    presentErrorAlert(L10n::capture(CaptureUIKey::collect_failed), description);
}

} // namespace

void composeFromItems(const std::vector<KnowledgeDraft> &items) {
    composeFrom(QList<KnowledgeDraft>(items.begin(), items.end()));
}

void composeFromImages(const std::vector<QImage> &images, const QString &source,
                       const std::optional<QString> &recognizedText) {
    if (images.empty() || images.size() > 16)
        return collectFailed(L10n::describe(StudioMediaError(StudioMediaError::capacity)));
    KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
    knowledge.collecting += 1;
    emit knowledge.busyChanged();
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = L10n::interfaceFormatted(now, DateStyle::shortStyle, DateStyle::shortStyle);
    const QString title =
        images.size() == 1 ? L10n::shell(ShellUIKey::shared_ai_chat_screenshotPrefix) + stamp
                           : L10n::shell(ShellUIKey::workspace_groupPrefix, {QString::number(images.size())}) + stamp;
    const ReferenceDate date = referenceNow();
    QtConcurrent::run([images](QPromise<QList<QByteArray>> &promise) {
        QList<QByteArray> pngs;
        for (const QImage &image : images) {
            QByteArray png = encodePNG(image);
            if (png.isEmpty()) {
                promise.setException(std::make_exception_ptr(StudioMediaError(StudioMediaError::invalid)));
                return;
            }
            pngs << png;
        }
        promise.addResult(pngs);
    }) | core::then(&knowledge, [title, source, recognizedText, date](QFuture<QList<QByteArray>> encoded) {
        KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
        QList<QByteArray> pngs;
        try {
            pngs = encoded.result();
        } catch (const std::exception &error) {
            endCollecting();
            return collectFailed(L10n::describe(error));
        }
        knowledge.withStore([pngs, title, source, recognizedText, date](KnowledgeWorkspaceStore &store) {
            return store.collect(pngs.first(), title, source, date, recognizedText, std::nullopt, pngs.mid(1),
                                 std::nullopt);
        }) | core::then(&knowledge, [recognizedText](QFuture<KnowledgeDraft> stored) {
            KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
            KnowledgeDraft item;
            try {
                item = stored.result();
            } catch (const std::exception &error) {
                endCollecting();
                return collectFailed(L10n::describe(error));
            }
            knowledge.refresh(false) | core::then(&knowledge, [item, recognizedText](QFuture<void> refreshed) {
                endCollecting();
                try {
                    refreshed.waitForFinished();
                } catch (const std::exception &error) {
                    return collectFailed(L10n::describe(error));
                }
                if (!recognizedText) knowledgeWorkspace().recognize(item.id);
                composeFrom({item});
            });
        });
    });
}

void addStudioLeaveHooks(WorkspaceLeaveHooks &hooks) {
    hooks.studioFlush = [](std::function<void(bool, QString)> done) {
        contentStudio().flush() |
            core::then(QCoreApplication::instance(), [done](bool ok) { done(ok, contentStudio().status()); });
    };
    hooks.studioNeedsSaving = [] {
        const ContentStudioModel &model = contentStudio();
        return model.busy() || model.hasUnsavedChanges();
    };
    hooks.studioDrafts = studioDraftVersions;
}

ContentStudioModel &contentStudio() {
    static ContentStudioModel *model =
        new ContentStudioModel(platform::applicationSupportPath(QStringLiteral("Corvane/content-drafts")),
                               &appAnalytics(), aiClientSource(), richRenderers(), qApp);
    return *model;
}

namespace {
// The studio's works as the chat's knowledge picker lists them.
class ChatStudioWorks final : public ChatKnowledgeStudio {
  public:
    QFuture<QList<KnowledgeReferenceWork>> works() override {
        // Read from the store, not the model: the studio page may never have been opened.
        return contentStudio().store().list() |
               core::then(qApp, [](const QList<ContentDraft> &drafts) { return referenceWorks(drafts); });
    }
    std::optional<QUuid> unsavedWork() const override {
        const ContentStudioModel &model = contentStudio();
        if (!model.current() || !model.hasUnsavedChanges()) return std::nullopt;
        return model.current()->workID.value_or(model.current()->id);
    }
};
} // namespace

ChatKnowledgeStudio &chatKnowledgeStudio() {
    static ChatStudioWorks studio;
    return studio;
}

NoteAssetLoader studioAssets() {
    return [](const QUuid &id) { return contentStudio().attachmentPNG(id); };
}

NoteShareSheet::Preview noteSharePreview() {
    return [](const ContentDraft &draft, std::optional<ArticleShareStyle> initialStyle, std::function<void()> close,
              QWidget *parent) {
        StudioPreviewWindow::Options options;
        options.style = initialStyle;
        options.close = std::move(close);
        return embeddedPreview(draft, std::move(options), parent);
    };
}

ResultPanel::ContentPreview ocrContentPreview() {
    // The text read as a transcription, which can be imported into knowledge.
    return [](const QString &title, const QString &markdown, std::function<QFuture<void>()> importToKnowledge,
              std::function<void()> close, QWidget *parent) {
        StudioPreviewWindow::Options options;
        options.presentation = DocumentPresentation::transcription;
        options.importToKnowledge = std::move(importToKnowledge);
        options.close = std::move(close);
        return embeddedPreview(NoteShareLoader::contentDraft(title, markdown), std::move(options), parent);
    };
}

CaptureReceiver captureDocumentReceiver() {
    return [](const CaptureHandOver &handOver) { composeFromImages({handOver.image}, handOver.title); };
}

ContentStudioView::Services contentStudioServices() {
    ContentStudioView::Services studio;
    studio.knowledgeRoot = knowledgeRoot;
    studio.published = [] { knowledgeWorkspace().refresh(false); };
    studio.publishedNoteIntact = [](const ContentPublication &publication) {
        return publishedNoteListed(knowledgeWorkspace().snapshot(), publication);
    };
    studio.chooseExportPath = [](QWidget *owner, const QString &proposed, bool html) {
        return QFileDialog::getSaveFileName(owner, QString(), QDir::home().filePath(proposed),
                                            html ? QStringLiteral("HTML (*.html)") : QStringLiteral("Markdown (*.md)"));
    };
    studio.chooseImage = [](QWidget *owner) {
        return QFileDialog::getOpenFileName(owner, QString(), QDir::homePath(),
                                            QStringLiteral("PNG, JPEG, HEIC (*.png *.jpg *.jpeg *.heic)"));
    };
    studio.chooseMaterial = chooseMaterial;
    studio.openSource = [](const QUuid &id) { workspaceWindow().navigation().openNote(id, knowledgeWorkspace()); };
    studio.configureAI = [] { workspaceWindow().navigation().requestNavigation(WorkspacePage::ai); };
    studio.preview = [](QWidget *owner, const ContentDraft &draft, bool includeSources) {
        StudioPreviewWindow::Options options;
        options.localShare = &localShare();
        options.showSharing = [] { workspaceWindow().show(WorkspacePage::sharing); };
        auto *window = new StudioPreviewWindow(draft, includeSources, richRenderers(), materialPreview(),
                                               std::move(options), owner ? owner->window() : nullptr);
        window->show();
    };
    return studio;
}

void addStudioLibraryServices(KnowledgeLibraryServices &services) {
    services.drafts = studioDraftVersions;
    services.draftsRevision = [] { return contentStudio().draftsRevision(); };
    services.busy = [] { return contentStudio().busy(); };
    services.flush = [](std::function<void(bool, QString)> done) {
        contentStudio().flush() |
            core::then(QCoreApplication::instance(), [done](bool ok) { done(ok, contentStudio().status()); });
    };
    services.open = [](const LibraryDraftVersion &version, std::function<void(bool, QString)> done) {
        ContentStudioModel &model = contentStudio();
        for (const ContentDraft &draft : model.drafts()) {
            if (draft.id != version.id) continue;
            model.open(draft) | core::then(QCoreApplication::instance(), [done, id = version.id] {
                ContentStudioModel &m = contentStudio();
                done(m.current() && m.current()->id == id, m.status());
            });
            return;
        }
        done(false, model.status());
    };
    services.makeStudioView = [](QWidget *parent) -> QWidget * {
        auto *view = new ContentStudioView(contentStudio(), contentStudioServices(), materialPreview(), parent);
        // A publication is judged against the knowledge side's list, which a refresh renews.
        QObject::connect(&knowledgeWorkspace(), &KnowledgeWorkspaceModel::snapshotChanged, view,
                         &ContentStudioView::publicationsChanged);
        return view;
    };
    services.createBlankArticle = [] { composeFrom({}); };
    services.createFromMaterial = chooseMaterial;
}

void installStudio() {
    // Share files an earlier run left behind.
    StudioPreviewModel::sweepShareFolders();
    // Every new list of drafts reaches the library page through its revision.
    ContentStudioModel &model = contentStudio();
    QObject::connect(&model, &ContentStudioModel::draftsChanged, QCoreApplication::instance(), [] {
        if (workspaceWindow().hasWindow()) emit workspaceWindow().navigation().pageChanged();
    });
    model.reload();
}

void addStudioReferences(KnowledgeReferenceHooks &references) {
    auto *notifier = static_cast<KnowledgeReferenceNotifier *>(references.notifier);
    static const bool connected = bool(QObject::connect(&contentStudio(), &ContentStudioModel::draftsChanged, notifier,
                                                        &KnowledgeReferenceNotifier::changed));
    Q_UNUSED(connected);
    references.works = referenceHookWorks;
    references.openWork = openWork;
    references.reloadWorks = [] { contentStudio().reload(); };
}

} // namespace tessaron
