#pragma once

#include "cards/document/capture_card_document.h"

#include <QFile>
#include <QString>

namespace tessaron::cardtest {

inline QByteArray fixture(const QString &name) {
    QFile file(QStringLiteral(TESSARON_SOURCE_DIR "/cards/tests/data/") + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// A document that passes every limit yet whose file would exceed the store's
// cap: a largest PNG plus two source texts that escape to six bytes a character.
inline CaptureCardDocument oversizedDocument() {
    CaptureCardDocument document;
    QByteArray png = QByteArray::fromHex("89504E470D0A1A0A");
    png.resize(24'000'000, 'x');
    document.sourcePNG = png;
    QString text(1'999'999, QChar(0x01));
    text += QLatin1Char('a');
    text += QString(2'999'999, QChar(0x0301));
    document.sourceText = text;
    document.summarySource = text;
    return document;
}

} // namespace tessaron::cardtest
