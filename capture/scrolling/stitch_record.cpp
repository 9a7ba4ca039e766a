#include "capture/scrolling/stitch_record.h"

#include <QDataStream>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>

namespace tessaron {

const char *StitchRecord::kindName(ScrollStitchResult::Kind kind) {
    using Kind = ScrollStitchResult::Kind;
    switch (kind) {
    case Kind::joined:
        return "joined";
    case Kind::waiting:
        return "waiting";
    case Kind::unchanged:
        return "unchanged";
    case Kind::noJoin:
        return "noJoin";
    case Kind::heightLimit:
        return "heightLimit";
    case Kind::memoryLimit:
        return "memoryLimit";
    case Kind::invalidFrame:
        break;
    }
    return "invalidFrame";
}

namespace {
// `before` moved up by `by` rows, and the patch's opaque pixels over it.
QImage movedWithPatch(const QImage &before, int by, const QImage &patch) {
    const QImage over = patch.convertToFormat(QImage::Format_ARGB32);
    QImage out(over.size(), QImage::Format_RGB32);
    out.fill(0);
    for (int y = 0; y < out.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        if (y + by >= 0 && y + by < before.height() && out.width() <= before.width())
            std::copy_n(reinterpret_cast<const QRgb *>(before.constScanLine(y + by)), out.width(), line);
        const QRgb *drawn = reinterpret_cast<const QRgb *>(over.constScanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (qAlpha(drawn[x]) != 0) line[x] = drawn[x];
    }
    return out;
}
} // namespace

std::unique_ptr<StitchRecord> StitchRecord::fromEnvironment() {
    const QString root = qEnvironmentVariable("TESSARON_SCROLL_STITCH_RECORD");
    if (root.isEmpty()) return nullptr;
    static std::atomic<int> captures{0};
    const QString folder =
        QStringLiteral("%1/capture-%2-%3").arg(root).arg(QCoreApplication::applicationPid()).arg(++captures);
    if (!QDir().mkpath(folder)) return nullptr;
    return std::make_unique<StitchRecord>(folder);
}

void StitchRecord::note(const StitchCall &call) {
    const int index = count_++;
    QFile calls(folder_ + QStringLiteral("/calls.txt"));
    if (!calls.open(QIODevice::Append | QIODevice::Text)) return;
    QTextStream out(&calls);
    if (call.kind == StitchCall::Kind::resetMotion) {
        out << index << " reset\n";
        return;
    }
    // Raw pixels: exact, and quick enough not to slow the capture it records.
    QFile pixels(QStringLiteral("%1/frame-%2.raw").arg(folder_).arg(index, 4, 10, QLatin1Char('0')));
    if (pixels.open(QIODevice::WriteOnly)) {
        QDataStream data(&pixels);
        data << qint32(call.image.width()) << qint32(call.image.height()) << qint32(call.image.format());
        for (int y = 0; y < call.image.height(); ++y)
            data.writeRawData(reinterpret_cast<const char *>(call.image.constScanLine(y)),
                              int(call.image.bytesPerLine()));
    }
    out << index << (call.kind == StitchCall::Kind::retake ? " retake " : " frame ") << int(call.force) << ' '
        << QString::number(call.time, 'f', 4) << ' ' << (call.expected ? *call.expected : -1) << ' ' << call.slack
        << ' ' << call.covered.x() << ' ' << call.covered.y() << ' ' << call.covered.width() << ' '
        << call.covered.height() << ' ' << kindName(call.result) << '\n';
}

std::vector<StitchCall> StitchRecord::read(const QString &folder) {
    std::vector<StitchCall> calls;
    QFile file(folder + QStringLiteral("/calls.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return calls;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList words = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2) continue;
        StitchCall call;
        if (words[1] == QLatin1String("reset")) {
            call.kind = StitchCall::Kind::resetMotion;
            calls.push_back(std::move(call));
            continue;
        }
        if (words.size() < 11) continue;
        if (words[1] == QLatin1String("retake")) call.kind = StitchCall::Kind::retake;
        call.force = words[2].toInt() != 0;
        call.time = words[3].toDouble();
        if (const int expected = words[4].toInt(); expected >= 0) call.expected = expected;
        call.slack = words[5].toInt();
        call.covered = QRect(words[6].toInt(), words[7].toInt(), words[8].toInt(), words[9].toInt());
        for (const auto kind : {ScrollStitchResult::Kind::joined, ScrollStitchResult::Kind::waiting,
                                ScrollStitchResult::Kind::unchanged, ScrollStitchResult::Kind::noJoin,
                                ScrollStitchResult::Kind::heightLimit, ScrollStitchResult::Kind::memoryLimit})
            if (words[10] == QLatin1String(kindName(kind))) call.result = kind;
        const QString stem = QStringLiteral("%1/frame-%2").arg(folder).arg(words[0].toInt(), 4, 10, QLatin1Char('0'));
        QFile pixels(stem + QStringLiteral(".raw"));
        // A record kept as test data: its frames as PNG, each after the
        // first as the frame before it moved up by its "moved" rows, with
        // the pixels that differ from that drawn over it.
        if (!pixels.exists()) {
            const QImage kept(stem + QStringLiteral(".png"));
            const QString moved = kept.text(QStringLiteral("moved"));
            const auto before = std::find_if(calls.rbegin(), calls.rend(),
                                             [](const StitchCall &earlier) { return !earlier.image.isNull(); });
            if (kept.isNull() || moved.isEmpty() || before == calls.rend())
                call.image = kept.convertToFormat(QImage::Format_RGB32);
            else
                call.image = movedWithPatch(before->image, moved.toInt(), kept);
        } else if (pixels.open(QIODevice::ReadOnly)) {
            QDataStream data(&pixels);
            qint32 width = 0, height = 0, format = 0;
            data >> width >> height >> format;
            QImage image(width, height, QImage::Format(format));
            for (int y = 0; y < height && !image.isNull(); ++y)
                data.readRawData(reinterpret_cast<char *>(image.scanLine(y)), int(image.bytesPerLine()));
            call.image = image;
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace tessaron
