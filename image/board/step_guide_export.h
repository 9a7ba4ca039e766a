#pragma once

// A step guide as a Markdown note with one PNG per step, and as one
// self-contained HTML page whose images are data URLs and whose content
// security policy admits nothing from outside.

#include "image/document/image_document.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QString>

namespace tessaron {

struct StepGuideExport {
    static constexpr qint64 imageByteLimit = 64'000'000;

    QString markdown;
    QString html;
    QMap<QUuid, QByteArray> images; // PNG of each step, by piece id

    // Throws ImageEditingError: invalid, missing (a step without its image),
    // limit (more than 64,000,000 bytes of PNG). Any thread.
    static StepGuideExport build(const ImageDocument &document, const QHash<QUuid, QImage> &images);

    static QString headingEscaped(const QString &text);
    static QString htmlEscaped(const QString &text);
};

} // namespace tessaron
