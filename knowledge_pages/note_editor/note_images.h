#pragma once

// Thumbnails of the images a note's Markdown references, keyed everywhere by
// the reference path as written in the text.

#include "ai/vision_question.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace tessaron {

namespace DocumentImage {
constexpr int thumbnailSide = 1200;
constexpr qint64 pixelLimit = 64'000'000;
// Width times height of encoded image bytes; StudioMediaError::invalid when
// unreadable or above the pixel limit.
qint64 imagePixelCount(const QByteArray &data);
// Path as written -> PNG thumbnail (longest side at most 1200, orientation
// applied) for every local image the note references that can be read;
// the others are left out. Never throws; meant for a worker thread.
QMap<QString, QByteArray> thumbnails(const QString &markdown, const QString &noteURL, const QString &root);
} // namespace DocumentImage

} // namespace tessaron
