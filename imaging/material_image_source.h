#pragma once

// One picture for the application's large image preview, by file or by
// encoded bytes, and the way earlier folders open that preview: the image
// editor's folder installs the opener at launch.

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

using MaterialImagePreviewOpener =
    std::function<void(const std::vector<MaterialImageSource> &items, int index, QWidget *parent)>;

void setMaterialImagePreviewOpener(MaterialImagePreviewOpener opener);
const MaterialImagePreviewOpener &materialImagePreviewOpener();
// Opens the preview when it is installed; false when it is not.
bool openMaterialImagePreview(const std::vector<MaterialImageSource> &items, int index, QWidget *parent);

} // namespace tessaron
