#pragma once

// One picture for the application's large image preview, by file or by
// encoded bytes, and the way earlier folders open that preview: app/ hands
// the image editor's opener to the views that show pictures.

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tessaron {

struct MaterialImageSource {
    QUuid id = QUuid::createUuid();
    QString title;
    std::optional<QString> url; // a local file; used before `data` when present
    std::optional<QByteArray> data;
};

// Opens the preview; an empty one leaves pictures without it.
using MaterialImagePreviewOpener =
    std::function<void(const std::vector<MaterialImageSource> &items, int index, QWidget *parent)>;

} // namespace tessaron
