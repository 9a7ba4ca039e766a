#include "workspace/knowledge_workspace_model.h"

#include "knowledge/notes/note_library_scan.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "platform/app_paths.h"
#include "platform/directory_watcher.h"
#include "workspace/knowledge/vault_connection.h"

#include <QDir>

namespace tessaron {

KnowledgeWorkspaceModel &KnowledgeWorkspaceModel::shared() {
    static KnowledgeWorkspaceModel *instance = new KnowledgeWorkspaceModel(
        platform::applicationSupportPath(QStringLiteral("Corvane/workspace")), &VaultConnection::shared());
    return *instance;
}

KnowledgeWorkspaceModel::KnowledgeWorkspaceModel(const QString &directory, VaultConnection *connection,
                                                 std::function<bool()> automaticWorkAllowed, QObject *parent)
    : QObject(parent), directory_(directory), store_(std::make_unique<KnowledgeWorkspaceStore>(directory)),
      storeQueue_(std::make_unique<core::SerialQueue>(QStringLiteral("knowledge.workspace.store"))),
      scanner_(std::make_unique<NoteLibraryScanner>()),
      scanQueue_(std::make_unique<core::SerialQueue>(QStringLiteral("knowledge.workspace.scan"))),
      connection_(connection), automaticWorkAllowed_(std::move(automaticWorkAllowed)) {}

KnowledgeWorkspaceModel::~KnowledgeWorkspaceModel() = default;

void KnowledgeWorkspaceModel::start() {
    started_ = true;
}

QString KnowledgeWorkspaceModel::noteEditsDirectory() const {
    return directory_ + QStringLiteral("/note-edits");
}

void KnowledgeWorkspaceModel::setStatus(const QString &text) {
    status = text;
    emit statusChanged();
}

void KnowledgeWorkspaceModel::setNoteEditor(std::shared_ptr<NoteEditorModel> editor) {
    ownedEditor_ = std::move(editor);
    noteEditor = ownedEditor_.get();
    emit noteEditorChanged();
}

QFuture<void> KnowledgeWorkspaceModel::refresh(bool) {
    return QtFuture::makeReadyFuture();
}

void KnowledgeWorkspaceModel::markLibraryChanged() {}
void KnowledgeWorkspaceModel::scheduleAutomaticRefresh() {}
void KnowledgeWorkspaceModel::openNote(const QString &, bool) {}

QFuture<void> KnowledgeWorkspaceModel::newNote() {
    return QtFuture::makeReadyFuture();
}

QFuture<KnowledgeDraft> KnowledgeWorkspaceModel::saveChatAnswer(const ChatTurnRecord &) {
    return QtFuture::makeReadyFuture(KnowledgeDraft());
}

QFuture<void> KnowledgeWorkspaceModel::restoreIndexBackup() {
    return QtFuture::makeReadyFuture();
}

void KnowledgeWorkspaceModel::openCapture(const KnowledgeDraft &) {}
void KnowledgeWorkspaceModel::remove(const KnowledgeDraft &) {}
void KnowledgeWorkspaceModel::record(ActivityEvent::Kind, const QString &) {}

QFuture<void> KnowledgeWorkspaceModel::setCaptureState(const KnowledgeDraft &, KnowledgeDraft::State) {
    return QtFuture::makeReadyFuture();
}

QFuture<void> KnowledgeWorkspaceModel::restoreHiddenNotes() {
    return QtFuture::makeReadyFuture();
}

QFuture<bool> KnowledgeWorkspaceModel::updateCaptures(const QSet<QUuid> &, CaptureManagement) {
    return QtFuture::makeReadyFuture(false);
}

QFuture<void> KnowledgeWorkspaceModel::restoreCapture(const QUuid &, std::optional<ReferenceDate>) {
    return QtFuture::makeReadyFuture();
}

QFuture<void> KnowledgeWorkspaceModel::deleteCapturesPermanently(const QSet<QUuid> &) {
    return QtFuture::makeReadyFuture();
}

QFuture<void> KnowledgeWorkspaceModel::collectCapture(const QImage &, ReferenceDate, const QString &,
                                                      const std::optional<QString> &, const std::optional<QString> &,
                                                      const QString &, const std::optional<ImageReference> &) {
    finishCollecting();
    return QtFuture::makeReadyFuture();
}

QFuture<void> KnowledgeWorkspaceModel::beginCollecting(const QImage &image, ReferenceDate date, const QString &source,
                                                       const std::optional<QString> &recognizedText,
                                                       const std::optional<QString> &rawText, const QString &intent,
                                                       const std::optional<ImageReference> &reference) {
    ++collecting;
    emit busyChanged();
    return collectCapture(image, date, source, recognizedText, rawText, intent, reference);
}

void KnowledgeWorkspaceModel::finishCollecting() {
    collecting = std::max(0, collecting - 1);
    emit busyChanged();
}

void KnowledgeWorkspaceModel::recognize(const QUuid &, int, bool) {}
void KnowledgeWorkspaceModel::formattingCompleted() {}
void KnowledgeWorkspaceModel::formattingOpen(const QString &) {}
void KnowledgeWorkspaceModel::applicationBecameActive() {}

} // namespace tessaron
