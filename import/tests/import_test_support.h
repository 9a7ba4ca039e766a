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

#include "import/pdf_document_worker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaron::testing {

// A typeset PDF as a flatbed scanner gives it back: each of its first
// `pages` pages rendered as the import renders pages, softened and grainy as
// a scanner leaves a printed page, and put back together as a PDF of JPEG
// pictures without any text.
inline QByteArray scannedCopy(const QByteArray &typeset, int pages, const QString &pdfWorker) {
    quint32 seed = 2026;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    auto object = [&](const QByteArray &body) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(qlonglong(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    for (int i = 0; i < pages; ++i) kids += QByteArray::number(3 + 3 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        const QImage rendered =
            PDFDocumentWorker::pageImage(typeset, i, {{}, pdfWorker}).convertToFormat(QImage::Format_Grayscale8);
        QImage scan(rendered.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < scan.height(); ++y) {
            const uchar *above = rendered.constScanLine(std::max(0, y - 1)), *row = rendered.constScanLine(y),
                        *below = rendered.constScanLine(std::min(scan.height() - 1, y + 1));
            uchar *to = scan.scanLine(y);
            for (int x = 0; x < scan.width(); ++x) {
                const int l = std::max(0, x - 1), r = std::min(scan.width() - 1, x + 1);
                const int sum =
                    above[l] + above[x] + above[r] + row[l] + row[x] + row[r] + below[l] + below[x] + below[r];
                const double grain = (uniform() + uniform() + uniform() - 1.5) * 12;
                to[x] = uchar(std::clamp(int(std::lround(sum / 9.0 + grain)), 0, 255));
            }
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        scan.save(&buffer, "JPG", 80);
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Scan " +
               QByteArray::number(5 + 3 * i) + " 0 R >> >> /Contents " + QByteArray::number(4 + 3 * i) + " 0 R >>");
        const QByteArray draw = "q 595 0 0 842 0 0 cm /Scan Do Q";
        object("<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
        object("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(scan.width()) + " /Height " +
               QByteArray::number(scan.height()) +
               " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
               QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream");
    }
    const qsizetype table = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(qlonglong(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(qlonglong(offset)).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(qlonglong(offsets.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(qlonglong(table)) + "\n%%EOF\n";
    return pdf;
}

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
