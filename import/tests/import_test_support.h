#pragma once

// Shared helpers of the import tests: the real converter and OCR of the
// build's runtime folder, fixtures from the converter's own test data, and
// stand-in converter programs.

#include "import/local_document_converter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace tessaron::testing {

inline QString converterData(const QString &name) {
    return QStringLiteral(CONVERTER_TEST_DATA "/") + name;
}

inline QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The build's runtime folder as the application's resources (converter, OCR).
inline void useBuildResources() {
    qputenv("TESSARON_RESOURCES", TESSARON_TEST_RESOURCES);
}

// A converter stand-in: a shell script with the given body, in `dir`.
inline QString standInConverter(const QTemporaryDir &dir, const QByteArray &body) {
    const QString path = dir.filePath(QStringLiteral("converter.sh"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace tessaron::testing

#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace tessaron::testing {

// A PDF of A6 pages: "text:..." pages carry a text layer, "scan:..." pages
// hold the words only as a picture, "blank" pages nothing.
inline QByteArray makePdf(const QStringList &pages) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i > 0) writer.newPage();
            const QString &page = pages.at(i);
            if (page.startsWith(QLatin1String("text:"))) {
                painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
                painter.drawText(QPointF(20, 60), page.mid(5));
            } else if (page.startsWith(QLatin1String("scan:"))) {
                QImage image(1200, 300, QImage::Format_RGB32);
                image.fill(Qt::white);
                QPainter picture(&image);
                picture.setFont(QFont(QStringLiteral("DejaVu Sans"), 48));
                picture.setPen(Qt::black);
                picture.drawText(QPointF(40, 170), page.mid(5));
                picture.end();
                painter.drawImage(QRectF(10, 40, 276, 69), image);
            }
        }
    }
    return bytes;
}

} // namespace tessaron::testing
