#pragma once

#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_work.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace tessaron::testing {

inline OcrLine line(const QString &text, double x, double y, double w, double h, double confidence = 0.95,
                    double angle = 0) {
    OcrLine l;
    l.text = text;
    l.rect = QRectF(x, y, w, h);
    l.confidence = confidence;
    l.angle = angle;
    return l;
}

// Black text lines on white, each (text, y), at the given pixel size.
inline QImage renderText(const QSize &size, const std::vector<std::pair<QString, int>> &rows, int pixelSize = 28,
                         int x = 40) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    p.setFont(font);
    p.setPen(Qt::black);
    for (const auto &[text, y] : rows) p.drawText(x, y, text);
    return image;
}

// Writes an executable shell script into `dir`.
inline QString writeScript(const QString &dir, const QString &name, const QByteArray &body) {
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Children's leftovers in a private TMPDIR.
inline QStringList childFolders(const QString &tmp) {
    return QDir(tmp).entryList({QStringLiteral(".tessaron-child-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace tessaron::testing
