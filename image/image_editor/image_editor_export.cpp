#include "image/image_editor/image_editor_export.h"

#include "chat/chat_model.h"
#include "core/continuation.h"
#include "core/files.h"
#include "image/board/step_guide_export.h"
#include "image/image_editor/image_editor_model.h"
#include "image/export/image_native_export.h"
#include "image/render/image_composition.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "knowledge/notes/vault_error.h"
#include "workspace/knowledge/knowledge_document_import.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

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

ImageEditorExport::ImageEditorExport(ImageEditorModel &model, PinServices pins)
    : model_(model), pins_(std::move(pins)) {
    connect(&model_, &ImageEditorModel::busyChanged, this, [this] {
        if (model_.busy() || !waiting_) return;
        // After the busy work has finished its own updates.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!model_.busy() && waiting_) startOutput(*std::exchange(waiting_, std::nullopt));
            },
            Qt::QueuedConnection);
    });
}

ImageEditorExport::Measure ImageEditorExport::measure(const ImageDocument &d, const QHash<QUuid, QImage> &images) {
    const ImageLayout l = ImageComposition::layout(d);
    const double s = ImageComposition::nativeScale(d, l, images);
    if (!std::isfinite(s) || s <= 0) throw ImageEditingError(ImageEditingError::invalid);
    const double w = ImageComposition::pixelExtent(l.size.width(), s),
                 h = ImageComposition::pixelExtent(l.size.height(), s);
    Measure m;
    m.size = QSize(int(std::min(w, 1e9)), int(std::min(h, 1e9)));
    m.fits = w <= ImageLimits::maxSide && h <= ImageLimits::maxSide && w * h <= double(ImageLimits::renderPixels);
    return m;
}
double ImageEditorExport::reducedScale(const ImageDocument &d, const QHash<QUuid, QImage> &images) {
    const ImageLayout l = ImageComposition::layout(d);
    const double native = ImageComposition::nativeScale(d, l, images);
    const double W = l.size.width(), H = l.size.height();
    return std::min({47'999.0 / std::max(W, H), native, std::sqrt(63'000'000.0 / (W * H))});
}

QString ImageEditorExport::collectedSource(const ImageDocument &document) {
    QStringList sources;
    for (const ImagePiece &piece : document.pieces)
        if (!piece.source.isEmpty()) sources << piece.source;
    return sources.join(QStringLiteral(" \u00B7 "));
}

void ImageEditorExport::startOutput(OutputKind kind) {
    // A step guide is collected as its own knowledge note.
    if (kind == OutputKind::collect && model_.document().collageMode == CollageMode::steps) return exportGuide(true);
    if (kind == OutputKind::savePNG) return saveSourcePNG();
    if (model_.busy()) {
        waiting_ = kind;
        return;
    }
    model_.commitCanvasText();
    model_.endTitleEditing();
    model_.setBusy(true);
    model_.setStatus(L10n::image(ImageUIKey::status_rendering));
    const ImageDocument document = model_.document();
    const QHash<QUuid, QImage> images = model_.images();
    Measure m;
    std::optional<double> scale;
    try {
        m = measure(document, images);
        // One small piece in a small frame can ask for a native scale that
        // blows the others up past what memory holds: the picture is then
        // drawn as large as fits instead of being refused.
        if (!m.fits) scale = reducedScale(document, images);
    } catch (const std::exception &error) {
        model_.setStatus(L10n::describe(error));
        return model_.setBusy(false);
    }
    QtConcurrent::run([document, images, scale] {
        return ImageComposition::renderImage(document, images, false, scale);
    }) | core::then(this, [this, kind, document](const QImage &picture) {
        model_.setStatus(L10n::image(ImageUIKey::status_outputSize,
                                     {QString::number(picture.width()), QString::number(picture.height())}));
        model_.reportOutputSize(document);
        switch (kind) {
        case OutputKind::copy:
            PinWindowStack::copyImage(picture, pins_);
            if (pins_) pins_->library.archive(picture, true);
            break;
        case OutputKind::saveToGallery:
            // The library comes with the pins' services: without them there is none to save to.
            if (!pins_) break;
            pins_->library.saveToGallery(picture, std::nullopt) | core::then(this, [this](const LibraryEntry &) {
                const QString saved = L10n::image(ImageUIKey::library_saved);
                model_.setStatus(saved);
                QTimer::singleShot(0, [saved] { FeedbackHUD::show(saved, QStringLiteral("checkmark")); });
                model_.setBusy(false);
            }) | core::onFailed(this, [this](const std::exception &error) {
                model_.setStatus(L10n::describe(error));
                model_.setBusy(false);
            });
            return;
        case OutputKind::collect:
            if (!knowledge) {
                model_.setStatus(L10n::describe(VaultError(VaultError::unavailable)));
                break;
            }
            knowledge->beginCollecting(picture, referenceNow(), collectedSource(document), QString());
            QTimer::singleShot(0, [] { FeedbackHUD::show(L10n::knowledge(KnowledgeUIKey::capture_collecting)); });
            break;
        case OutputKind::chat:
            // The chat recognises the picture's text itself.
            if (!chat) break;
            chat->askAboutImage(picture);
            if (showChat) showChat();
            break;
        case OutputKind::pin: {
            const int w = picture.width(), h = picture.height();
            QSize size(0, 0);
            if (w > 0 && h > 0) {
                const double factor = std::min({1.0, 600.0 / w, 500.0 / h});
                size = QSize(int(std::lround(w * factor)), int(std::lround(h * factor)));
            }
            auto *pin = new PinWindow(picture, QRect(QPoint(100, 100), size), pins_, std::nullopt, 1);
            pin->show();
            pin->raise();
            break;
        }
        case OutputKind::savePNG:
            break;
        }
        model_.setBusy(false);
    }) | core::onFailed(this, [this](const std::exception &error) {
        model_.setStatus(L10n::describe(error));
        model_.setBusy(false);
    });
}

void ImageEditorExport::saveSourcePNG() {
    if (model_.busy()) return;
    model_.commitCanvasText();
    model_.endTitleEditing();
    model_.setBusy(true);
    const ImageDocument document = model_.document();
    const QHash<QUuid, QImage> images = model_.images();
    if (!chooseDestination) return model_.setBusy(false);
    QPointer<ImageEditorExport> self(this);
    chooseDestination(document.title, [self, document, images](const QString &path) {
        if (!self) return;
        if (path.isEmpty()) {
            self->model_.setStatus(QString());
            return self->model_.setBusy(false);
        }
        self->model_.setStatus(L10n::image(ImageUIKey::status_rendering));
        QtConcurrent::run([document, images, path] {
            return ImageNativeExport::writeNativePNG(document, images, path);
        }) | core::then(self.data(), [self, path, document](const QSize &size) {
            self->model_.setStatus(
                L10n::image(ImageUIKey::export_savedFile, {QFileInfo(path).fileName(), QString::number(size.width()),
                                                           QString::number(size.height())}));
            self->model_.reportOutputSize(document);
            QTimer::singleShot(
                0, [] { FeedbackHUD::show(L10n::image(ImageUIKey::export_success), QStringLiteral("checkmark")); });
            self->model_.setBusy(false);
        }) | core::onFailed(self.data(), [self](const std::exception &error) {
            self->model_.setStatus(L10n::describe(error));
            if (self->presentError) self->presentError(L10n::image(ImageUIKey::pin_saveFailed), L10n::describe(error));
            self->model_.setBusy(false);
        });
    });
}

QFuture<void> ImageEditorExport::importToKnowledge(const KnowledgeDocumentImport &document) {
    if (importGuide) return importGuide(document);
    return QtFuture::makeExceptionalFuture<void>(std::make_exception_ptr(VaultError(VaultError::unavailable)));
}

void ImageEditorExport::exportGuide(bool toKnowledge) {
    if (model_.busy()) return;
    model_.commitCanvasText();
    model_.setBusy(true);
    const ImageDocument snapshot = model_.document();
    const QHash<QUuid, QImage> images = model_.images();
    QPointer<ImageEditorExport> self(this);
    QtConcurrent::run([snapshot, images] {
        return StepGuideExport::build(snapshot, images);
    }) | core::then(this, [self, snapshot, toKnowledge](const StepGuideExport &built) {
        if (!toKnowledge) {
            if (!self->chooseGuideDestination) return self->model_.setBusy(false);
            self->chooseGuideDestination([self, html = built.html](const QString &path) {
                if (!self) return;
                if (!path.isEmpty()) {
                    // Private like every file of the user's pictures we write.
                    try {
                        core::writeFileAtomically(path, html.toUtf8(), core::FileProtection::Private);
                        self->model_.setStatus(L10n::image(ImageUIKey::guide_exported));
                    } catch (const std::exception &error) {
                        self->model_.setStatus(L10n::describe(error));
                    }
                }
                self->model_.setBusy(false);
            });
            return;
        }
        // An unchanged guide goes to the note it made before.
        if (!self->guideImport_ || !(self->guideImport_->first == snapshot))
            self->guideImport_ =
                std::make_pair(snapshot, KnowledgeDocumentImport{QUuid::createUuid(), built.markdown, built.images});
        const KnowledgeDocumentImport record = self->guideImport_->second;
        self->importToKnowledge(record) | core::then(self.data(), [self](QFuture<void> done) {
            if (std::exception_ptr error = failureOf(done)) {
                self->model_.setStatus(describeFailure(error));
            } else {
                if (self->showWorkspace) self->showWorkspace();
                self->model_.setStatus(L10n::image(ImageUIKey::guide_saved));
            }
            self->model_.setBusy(false);
        });
    }) | core::onFailed(this, [self](const std::exception &error) {
        self->model_.setStatus(L10n::describe(error));
        self->model_.setBusy(false);
    });
}

} // namespace tessaron
