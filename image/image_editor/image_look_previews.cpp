#include "image/image_editor/image_look_previews.h"

#include "core/continuation.h"
#include "image/render/image_composition.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

constexpr int kDebounceMs = 160;

// One render at a time for every editor, as a serial queue.
QThreadPool &rendererPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

struct Cancelled : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

} // namespace

ImageLookPreviewModel::ImageLookPreviewModel(QObject *parent) : QObject(parent) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, &ImageLookPreviewModel::start);
}

ImageLookPreviewModel::~ImageLookPreviewModel() {
    if (running_) running_->store(true);
    // A render still drawing would paint on after the application's GUI is
    // gone when the model goes at exit; cancelled, it stops at its next look.
    if (!task_.isValid()) return;
    try {
        task_.waitForFinished();
    } catch (const std::exception &) {
        // The render ended by throwing (cancelled): nobody waits for its result.
    }
}

const std::vector<ImageLook> &ImageLookPreviewModel::looks() {
    static const std::vector<ImageLook> list = {ImageLook::original, ImageLook::report, ImageLook::showcase,
                                                ImageLook::card};
    return list;
}

std::map<ImageLook, QImage> ImageLookPreviewModel::render(const ImageDocument &document,
                                                          const QHash<QUuid, QImage> &images,
                                                          const std::atomic<bool> *cancelled) {
    std::map<ImageLook, QImage> out;
    for (const ImageLook look : looks()) {
        if (cancelled && cancelled->load()) throw Cancelled();
        ImageDocument copy = document;
        if (copy.appearance.look != look) copy.appearance = ImageAppearance::forLook(look);
        out[look] = ImageComposition::renderImage(copy, images, true, std::nullopt, 320);
    }
    return out;
}

void ImageLookPreviewModel::refresh(const ImageDocument &document, const QHash<QUuid, QImage> &images) {
    cancel();
    loading_ = true;
    failed_ = false;
    pendingDocument_ = document;
    pendingImages_ = images;
    debounce_.start();
    emit changed();
}

void ImageLookPreviewModel::cancel() {
    generation_ = QUuid::createUuid();
    debounce_.stop();
    pendingDocument_.reset();
    pendingImages_.clear();
    if (running_) running_->store(true);
    running_.reset();
    if (loading_) {
        loading_ = false;
        emit changed();
    }
}

void ImageLookPreviewModel::start() {
    if (!pendingDocument_) return;
    const ImageDocument document = *pendingDocument_;
    const QHash<QUuid, QImage> images = pendingImages_;
    pendingDocument_.reset();
    pendingImages_.clear();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    running_ = cancelled;
    const QUuid generation = generation_;
    task_ = QtConcurrent::run(&rendererPool(),
                              [document, images, cancelled] { return render(document, images, cancelled.get()); });
    QFuture<std::map<ImageLook, QImage>>(task_) |
        core::then(this,
                   [this, generation](const std::map<ImageLook, QImage> &rendered) {
                       if (generation != generation_) return;
                       images_ = rendered;
                       loading_ = false;
                       running_.reset();
                       emit changed();
                   }) |
        core::onFailed(this, [this, generation, cancelled](const std::exception &) {
            if (generation != generation_) return;
            loading_ = false;
            running_.reset();
            // Earlier previews stay; a cancelled request is not a failure.
            if (!cancelled->load()) failed_ = true;
            emit changed();
        });
}

} // namespace tessaron
