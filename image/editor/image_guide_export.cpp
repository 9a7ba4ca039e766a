// The editor model's step-guide exports: the HTML page to a chosen file, the
// Markdown note with its step images to the knowledge folder (the same note
// again while the guide is unchanged).

#include "core/continuation.h"
#include "image/board/step_guide_export.h"
#include "image/editor/image_editor_model.h"
#include "knowledge/ui/knowledge_workspace_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "workspace/knowledge/knowledge_document_import.h"
#include "workspace/workspace_window_controller.h"

#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent>

namespace tessaron {

namespace {

QString describeFailure(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ImportUnsaved &) {
        return L10n::knowledge(KnowledgeUIKey::ocr_unsaved);
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        return L10n::describe(std::runtime_error("unknown failure"));
    }
}

template <typename T> std::exception_ptr failureOf(QFuture<T> future) {
    try {
        future.waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

QFuture<void> ImageEditorModel::importToKnowledge(const KnowledgeDocumentImport &document) {
    if (importGuide) return importGuide(document);
    KnowledgeWorkspaceModel &model = KnowledgeWorkspaceModel::shared();
    return KnowledgeDocumentImporter::open(document, model, WorkspaceWindowController::shared().navigation());
}

void ImageEditorModel::exportGuide(bool toKnowledge) {
    if (busy_) return;
    commitCanvasText();
    setBusy(true);
    const ImageDocument snapshot = document_;
    const QHash<QUuid, QImage> images = images_;
    QPointer<ImageEditorModel> self(this);
    QtConcurrent::run([snapshot, images] { return StepGuideExport::build(snapshot, images); }) |
        core::then(this,
                   [self, snapshot, toKnowledge](const StepGuideExport &built) {
                       if (!toKnowledge) {
                           if (!self->chooseGuideDestination) return self->setBusy(false);
                           self->chooseGuideDestination([self, html = built.html](const QString &path) {
                               if (!self) return;
                               if (!path.isEmpty()) {
                                   QSaveFile file(path);
                                   const QByteArray bytes = html.toUtf8();
                                   if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
                                       file.commit())
                                       self->setStatus(L10n::image(ImageUIKey::guide_exported));
                                   else
                                       self->setStatus(L10n::describe(std::runtime_error(
                                           file.errorString().toStdString())));
                               }
                               self->setBusy(false);
                           });
                           return;
                       }
                       // An unchanged guide goes to the note it made before.
                       if (!self->guideImport_ || !(self->guideImport_->first == snapshot))
                           self->guideImport_ = std::make_pair(
                               snapshot, KnowledgeDocumentImport{QUuid::createUuid(), built.markdown, built.images});
                       const KnowledgeDocumentImport record = self->guideImport_->second;
                       self->importToKnowledge(record) | core::then(self.data(), [self](QFuture<void> done) {
                           if (std::exception_ptr error = failureOf(done)) {
                               self->setStatus(describeFailure(error));
                           } else {
                               if (!self->importGuide) {
                                   KnowledgeWorkspaceModel::shared().start();
                                   WorkspaceWindowController::shared().show();
                               }
                               self->setStatus(L10n::image(ImageUIKey::guide_saved));
                           }
                           self->setBusy(false);
                       });
                   }) |
        core::onFailed(this, [self](const std::exception &error) {
            self->setStatus(L10n::describe(error));
            self->setBusy(false);
        });
}

} // namespace tessaron
