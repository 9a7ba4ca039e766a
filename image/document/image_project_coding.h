#pragma once

// The JSON form of image projects: compact, keys sorted, points as [x, y],
// sizes as [w, h], rectangles as [[x, y], [w, h]], dates as seconds since
// 2001, UUIDs in upper case. Reading is strict: no defaults, no other key
// names, no clamping; unknown keys are ignored.

#include "image/document/image_document.h"

#include <QByteArray>
#include <QJsonObject>

namespace tessaron {
// Points at one region note of one piece of one saved project (knowledge_workspace_model.h).
struct ImageReference;
} // namespace tessaron

namespace tessaron::ImageProjectCoding {

QByteArray encode(const ImageDocument &document);
// Throws core::JsonError when the bytes are not a well-formed document.
ImageDocument decode(const QByteArray &data);

QJsonObject referenceToJson(const ImageReference &reference);
ImageReference referenceFromJson(const QJsonObject &object);

} // namespace tessaron::ImageProjectCoding
