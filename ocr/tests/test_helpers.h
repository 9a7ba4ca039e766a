#pragma once

#include "core/child_process.h"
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

// Children's run folders left in the private runtime folder.
inline QStringList childFolders() {
    return QDir(core::childFoldersRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace tessaron::testing

namespace tessaron::testing {

// A 1920 x 1080 screenshot of a document window: title bar, sidebar, heading,
// two paragraphs and a status line, in the order a reader takes them.
inline QImage renderScreenshot() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(0xE8, 0xEA, 0xED));
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 1920, 44), QColor(0x2B, 0x2F, 0x36));
    p.fillRect(QRect(0, 44, 300, 1036), QColor(0xF4, 0xF5, 0xF7));
    p.fillRect(QRect(300, 44, 1620, 1036), Qt::white);
    auto text = [&](int x, int y, int size, const QString &s, QColor color = Qt::black, bool bold = false) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(size);
        f.setBold(bold);
        p.setFont(f);
        p.setPen(color);
        p.drawText(x, y, s);
    };
    text(24, 30, 18, QStringLiteral("Quarterly Report - Editor"), Qt::white);
    text(360, 140, 40, QStringLiteral("Quarterly revenue report"), Qt::black, true);
    text(360, 220, 26, QStringLiteral("Revenue grew in every region during the third quarter,"));
    text(360, 258, 26, QStringLiteral("led by strong demand for the new subscription plans."));
    text(360, 340, 26, QStringLiteral("Costs stayed flat while the support team doubled in size."));
    text(360, 1040, 20, QStringLiteral("Saved two minutes ago"), QColor(0x55, 0x55, 0x55));
    p.end();
    return image;
}

} // namespace tessaron::testing
