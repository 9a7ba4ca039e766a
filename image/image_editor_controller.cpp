#include "image/image_editor_controller.h"

#include "core/continuation.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/session/delayed_capture.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/snip_session.h"
#include "image/board/collage_kinds.h"
#include "image/document/image_annotation.h"
#include "image/document/image_document_store.h"
#include "image/image_editor/image_editor_model.h"
#include "image/window/image_annotation_canvas.h"
#include "image/window/image_editor_window.h"
#include "library/store/library_entry.h"
#include "library/store/library_store.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"

#include <QApplication>
#include <QGridLayout>
#include <QSpacerItem>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaron {

namespace {
std::vector<ImageEditorController *> &editors() {
    static std::vector<ImageEditorController *> list;
    return list;
}
QFuture<bool> answer(bool value) {
    QPromise<bool> promise;
    promise.start();
    promise.addResult(value);
    promise.finish();
    return promise.future();
}
void showLater(const QString &message) {
    QTimer::singleShot(0, [message] { FeedbackHUD::show(message); });
}
// Long enough for the X server to unmap a hidden window and its frame.
constexpr int kHideSettleMs = 250;
} // namespace

ImageEditorController::ImageEditorController(ImageEditorModel *model, Services services)
    : model_(model), services_(std::move(services)) {
    model_->setParent(this);
    window_ = new ImageEditorWindow(this, model_);
    QPointer<ImageEditorModel> weakModel(model_);
    QPointer<ImageEditorController> weakController(this);
    model_->captureAdditional = [weakModel, weakController] {
        if (weakController) captureAdditionalImage(weakController->services_, weakModel, weakController);
    };
}

void ImageEditorController::captureAdditionalImage(const Services &services, QPointer<ImageEditorModel> model,
                                                   QPointer<ImageEditorController> controller) {
    if (controller && controller->window_) controller->window_->canvas()->commitTextEditing();
    // Out of the way of the selection.
    if (controller && controller->window_) controller->window_->hide();
    services.delayed.cancel();
    if (services.recordingRunning && services.recordingRunning()) {
        showLater(L10n::capture(CaptureUIKey::capture_recordingBusy));
        if (controller) controller->present();
        return;
    }
    if (ScrollingSession *scrolling = ScrollingSession::active()) scrolling->cancel();
    // The overlay freezes the screens as it opens: the editor must be unmapped
    // by then, which the X server and the window manager do only later.
    QTimer::singleShot(kHideSettleMs, controller ? static_cast<QObject *>(controller.data()) : qApp,
                       [startCapture = services.startCapture, model, controller] {
                           SnipSession::EditorCaptureHooks capture;
                           // The model and the controller are held weakly: a capture never keeps a closed editor.
                           capture.deliver = [model](const CaptureHandOver &handOver) {
                               if (model) model->addCapturedImage(handOver.image, handOver.items, handOver.size);
                           };
                           capture.dismissed = [controller] {
                               if (controller) controller->present();
                           };
                           if (startCapture)
                               startCapture(std::move(capture));
                           else if (capture.dismissed)
                               capture.dismissed();
                       });
}

ImageEditorController::~ImageEditorController() {
    delete window_.data();
}

QWidget *ImageEditorController::window() const {
    return window_;
}

void ImageEditorController::present() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

ImageEditorController *ImageEditorController::open(const Services &services, ImageEditorModel *model) {
    auto *controller = new ImageEditorController(model, services);
    editors().push_back(controller);
    controller->present();
    return controller;
}

const std::vector<ImageEditorController *> &ImageEditorController::openEditors() {
    return editors();
}

ImageEditorController *ImageEditorController::openImageEditor(const Services &services, const QImage &image,
                                                              std::optional<QSizeF> logicalSize,
                                                              const std::vector<PaintSnapshot> &annotations,
                                                              const QString &sourceText,
                                                              std::optional<QUuid> libraryEntryID) {
    const qint64 w = image.width(), h = image.height();
    if (image.isNull() || w < 4 || h < 4 || w > ImageLimits::maxSide || h > ImageLimits::maxSide ||
        w * h > ImageLimits::documentPixels) {
        showLater(L10n::image(ImageUIKey::error_limit));
        return nullptr;
    }
    const QSizeF size = logicalSize.value_or(QSizeF(w, h));
    ImagePiece piece = makeImagePiece(size, sourceText);
    std::optional<WatermarkStyle> watermark;
    for (const PaintSnapshot &snapshot : annotations) {
        // A watermark layer is the document's watermark (the last one wins), not an annotation.
        if (snapshot.watermark) {
            if (const auto *layer = dynamic_cast<const ImageWatermarkLayer *>(snapshot.watermark.get()))
                watermark = layer->style();
            continue;
        }
        piece.annotations.push_back(ImageAnnotations::fromSnapshot(snapshot));
    }
    const QString title =
        sourceText.isEmpty() ? L10n::image(ImageUIKey::project_defaultTitle) : cutToCharacters(sourceText, 100);
    ImageDocument document = ImageDocument::make({piece}, title, libraryEntryID);
    document.watermark = watermark;
    QImage pixels = image;
    pixels.setDevicePixelRatio(1);
    auto *model = new ImageEditorModel(std::move(document), {{piece.id, pixels}}, false, services.pins, services.store,
                                       services.ocr);
    return open(services, model);
}

bool ImageEditorController::openCombined(const Services &services,
                                         const std::vector<std::pair<QImage, QString>> &images,
                                         std::optional<CollageMode> mode) {
    auto fits = [](const QImage &image) {
        const qint64 w = image.width(), h = image.height();
        return !image.isNull() && w >= 4 && h >= 4 && w <= ImageLimits::maxSide && h <= ImageLimits::maxSide &&
               w * h <= ImageLimits::documentPixels;
    };
    if (images.empty() || images.size() > size_t(ImageLimits::maxPieces) || !fits(images.front().first)) {
        showLater(L10n::image(ImageUIKey::error_limit));
        return false;
    }
    std::vector<ImagePiece> pieces;
    QHash<QUuid, QImage> pixels;
    qint64 total = 0;
    for (const auto &[image, source] : images) {
        total += qint64(image.width()) * image.height();
        if (!fits(image) || total > ImageLimits::documentPixels) {
            presentErrorAlert(L10n::image(ImageUIKey::error_combine), ImageEditingError(ImageEditingError::limit));
            return false;
        }
        pieces.push_back(makeImagePiece(QSizeF(image.width(), image.height()), source));
        QImage copy = image;
        copy.setDevicePixelRatio(1);
        pixels.insert(pieces.back().id, copy);
    }
    ImageDocument document = ImageDocument::make(pieces, L10n::image(ImageUIKey::project_combinedTitle));
    if (mode && *mode != CollageMode::free) CollageKinds::applyModeDefaults(document, *mode);
    open(services, new ImageEditorModel(std::move(document), std::move(pixels), false, services.pins, services.store,
                                        services.ocr));
    return true;
}

CaptureReceiver ImageEditorController::captureReceiver(Services services) {
    return [services = std::move(services)](const CaptureHandOver &handOver) {
        openImageEditor(services, handOver.image, handOver.size, handOver.items, handOver.title);
    };
}

void ImageEditorController::loadAndShowProject(const Services &services, const QUuid &id) {
    for (ImageEditorController *c : editors())
        if (c->model_->document().id == id) return c->present();
    services.store.load(id) | core::then(qApp, [services, id](const LoadedImageProject &loaded) {
        for (ImageEditorController *c : editors())
            if (c->model_->document().id == id) return c->present();
        open(services,
             new ImageEditorModel(loaded.document, loaded.images, true, services.pins, services.store, services.ocr));
    }) | core::onFailed(qApp, [](const std::exception &error) {
        presentErrorAlert(L10n::image(ImageUIKey::error_readProject), error);
    });
}

QFuture<QImage> ImageEditorController::loadLibraryImage(const LibraryEntry &entry) {
    const QString file = entry.file;
    // Only a plain file name inside the library folder is read.
    if (file.isEmpty() || file.contains(QLatin1Char('/')) || file == QLatin1String(".") || file == QLatin1String(".."))
        return QtFuture::makeExceptionalFuture<QImage>(
            std::make_exception_ptr(ImageEditingError(ImageEditingError::invalid)));
    const QString path = LibraryStore::libraryDirectory() + QLatin1Char('/') + file;
    return QtConcurrent::run([path] { return loadImageFile(path, ImageLimits::documentPixels); });
}

void ImageEditorController::openLibraryEntry(const Services &services, const LibraryEntry &entry) {
    const QUuid entryID = entry.id;
    services.store.latestProject(entryID) |
        core::then(qApp,
                   [services, entry, entryID](const std::optional<ImageProjectSummary> &project) {
                       if (project) return loadAndShowProject(services, project->id);
                       loadLibraryImage(entry) | core::then(qApp, [services, entryID](const QImage &image) {
                           openImageEditor(services, image, std::nullopt, {}, L10n::image(ImageUIKey::source_library),
                                           entryID);
                       }) | core::onFailed(qApp, [](const std::exception &error) {
                           presentErrorAlert(L10n::image(ImageUIKey::error_openProject), error);
                       });
                   }) |
        core::onFailed(qApp, [](const std::exception &error) {
            presentErrorAlert(L10n::image(ImageUIKey::error_openProject), error);
        });
}

bool ImageEditorController::shouldClose() {
    if (window_ && window_->canvas()) window_->canvas()->commitTextEditing();
    if (allowedClose_ || !model_->hasUnsavedChanges()) return true;
    return false;
}

void ImageEditorController::windowClosed() {
    auto &list = editors();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    deleteLater();
}

bool ImageEditorController::hasUnsavedChanges() {
    for (ImageEditorController *c : editors())
        if (c->model_->busy() || c->model_->hasUnsavedChanges()) return true;
    return false;
}

QFuture<bool> ImageEditorController::confirmQuit() {
    for (ImageEditorController *c : editors())
        if (c->model_->busy()) {
            showLater(L10n::image(ImageUIKey::quit_busy));
            return answer(false);
        }
    std::vector<QPointer<ImageEditorController>> unsaved;
    for (ImageEditorController *c : editors())
        if (c->model_->hasUnsavedChanges()) unsaved.emplace_back(c);
    if (unsaved.empty()) return answer(true);

    const QString title = L10n::image(ImageUIKey::quit_saveTitle);
    QMessageBox box(QMessageBox::Warning, title,
                    L10n::count(ImageUIKey::quit_count, static_cast<qint64>(unsaved.size())));
    box.setObjectName(QStringLiteral("tessaron.image.quitAlert"));
    // The window manager writes the title with the program's name after it in
    // a bolder face; a box narrower than that cuts it off. A strut in the
    // box's grid keeps it wide enough for the whole title.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        QFont bold = box.font();
        bold.setBold(true);
        const int wanted = QFontMetrics(bold).horizontalAdvance(title + QStringLiteral(" \u2014 ") +
                                                                QGuiApplication::applicationDisplayName()) *
                               5 / 4 +
                           96;
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    QPushButton *saveAll = box.addButton(L10n::image(ImageUIKey::quit_saveAll), QMessageBox::AcceptRole);
    box.addButton(L10n::image(ImageUIKey::quit_cancel), QMessageBox::RejectRole);
    QPushButton *discard = box.addButton(L10n::image(ImageUIKey::quit_discard), QMessageBox::DestructiveRole);
    box.setDefaultButton(saveAll);
    box.exec();
    if (box.clickedButton() == discard) return answer(true);
    if (box.clickedButton() != saveAll) return answer(false);

    // Saves one after another; the first failure shows its window and stops.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto next = std::make_shared<std::function<void(size_t)>>();
    *next = [promise, unsaved, weak = std::weak_ptr<std::function<void(size_t)>>(next)](size_t i) {
        auto self = weak.lock();
        if (!self) return;
        if (i == unsaved.size()) {
            promise->addResult(!hasUnsavedChanges());
            promise->finish();
            return;
        }
        if (!unsaved[i]) return (*self)(i + 1);
        QPointer<ImageEditorController> controller = unsaved[i];
        controller->model_->saveProject(false) | core::then(qApp, [promise, controller, self, i](bool saved) {
            if (!saved) {
                if (controller) controller->present();
                promise->addResult(false);
                promise->finish();
                return;
            }
            (*self)(i + 1);
        });
    };
    (*next)(0);
    return promise->future();
}

} // namespace tessaron
