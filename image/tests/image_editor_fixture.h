#pragma once
// The small editor the model's pieces are tested on: `count` solid pieces
// and a canvas that counts its loads.

#include "image/image_editor/image_editor_model.h"
#include "image/tests/test_projects.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>

#include <memory>
#include <vector>
#include "tests/support/test_ocr.h"

namespace tessaron::testing {

inline QImage solid(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return image;
}

struct Editor {
    std::vector<ImagePiece> pieces;
    std::unique_ptr<ImageEditorModel> model;
    int loads = 0;
    explicit Editor(int count = 2) {
        QHash<QUuid, QImage> images;
        for (int i = 0; i < count; ++i) {
            pieces.push_back(makeImagePiece({40, 30}, QStringLiteral("piece %1").arg(i)));
            images.insert(pieces.back().id, solid(40, 30));
        }
        model = std::make_unique<ImageEditorModel>(ImageDocument::make(pieces, "T"), images, false, nullptr,
                                                   tessaron::testing::testProjects(), tessaron::testing::testOcr());
        model->setCanvas({[] {},
                          [this](const QImage &, const std::vector<PaintSnapshot> &, const QSizeF &) { ++loads; },
                          [](bool, bool) {}});
    }
    QUuid id(int i) const { return pieces[size_t(i)].id; }
    void gap(double g) {
        model->updateDocument(false, [g](ImageDocument &d) { d.gap = g; });
    }
    void waitIdle() {
        QElapsedTimer clock;
        clock.start();
        while (model->busy() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

} // namespace tessaron::testing
