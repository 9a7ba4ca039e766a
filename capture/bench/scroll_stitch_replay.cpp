// Replays a capture's stitcher calls that TESSARON_SCROLL_STITCH_RECORD
// kept: every frame in its order with what the capture gave with it, each
// result printed beside the recorded one, the image written out.
//   scroll_stitch_replay [--against REF.png] FOLDER OUT.png [LAST [X0-X1]]
// REF.png: an image an earlier replay wrote (another build's stitcher, or
// the page itself): its rows that differ from this replay's are told, and
// the tool fails where any do. LAST: stop after that call, to look at one join (-1: all). X0-X1: columns
// whose pixels other than their strip's most common colour are told for
// each join's strip, by column (a piece of a bar taken again, or rows of
// the bottom bar the next join takes off), and the runs of such pixels
// each of those columns keeps in the finished image.
#include "capture/scrolling/stitch_record.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using namespace tessaron;

namespace {

// The rows of `image` unlike `reference`'s, and the first few of them; a
// height that differs counts the rows one of them lacks.
int differingRows(const QImage &image, const QImage &reference, QString *first) {
    const int common = std::min(image.height(), reference.height());
    int rows = std::abs(image.height() - reference.height());
    for (int y = 0; y < common; ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(image.constScanLine(y)),
                   *b = reinterpret_cast<const QRgb *>(reference.constScanLine(y));
        if (image.width() == reference.width() && std::equal(a, a + image.width(), b)) continue;
        if (++rows <= 10) *first += QStringLiteral(" %1").arg(y);
    }
    return rows;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // A long capture's image is taller than Qt reads by default (128 MB, some
    // 26,000 rows of a 1,280-pixel frame): the reference is read whole.
    QImageReader::setAllocationLimit(0);
    QString against;
    std::vector<char *> args(argv, argv + argc);
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (std::strcmp(args[i], "--against") == 0) {
            against = QString::fromLocal8Bit(args[i + 1]);
            args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i) + 2);
            break;
        }
    argc = int(args.size());
    argv = args.data();
    if (argc < 3) {
        std::fprintf(stderr, "usage: scroll_stitch_replay [--against REF.png] FOLDER OUT.png [LAST [X0-X1]]\n");
        return 2;
    }
    const std::vector<StitchCall> calls = StitchRecord::read(QString::fromLocal8Bit(argv[1]));
    const int last = argc > 3 && std::atoi(argv[3]) >= 0 ? std::atoi(argv[3]) : int(calls.size()) - 1;
    int watchFrom = 0, watchTo = -1;
    if (argc > 4) std::sscanf(argv[4], "%d-%d", &watchFrom, &watchTo);
    // The bounds the session gives its stitcher.
    ScrollStitcher stitcher(64'000'000, 48'000);
    int differ = 0;
    for (int i = 0; i < int(calls.size()) && i <= last; ++i) {
        const StitchCall &call = calls[std::size_t(i)];
        if (call.kind == StitchCall::Kind::resetMotion) {
            stitcher.resetMotionTracking();
            std::printf("%4d reset\n", i);
            continue;
        }
        if (call.kind == StitchCall::Kind::retake) {
            const bool taken = stitcher.retake(call.image);
            std::printf("%4d retake    %s\n", i, taken ? "taken" : "refused");
            continue;
        }
        stitcher.leaveOut(call.covered);
        stitcher.expectShift(call.expected, call.slack);
        const int before = stitcher.totalHeight();
        const ScrollStitchResult result = stitcher.addFrame(call.image, call.force, call.time);
        differ += result.kind != call.result;
        int pieces = 0;
        QString columns;
        if (result.kind == ScrollStitchResult::Kind::joined && stitcher.totalHeight() > before && i > 1) {
            const QImage strip = stitcher.chunks().back().convertToFormat(QImage::Format_RGB32);
            for (int x = std::max(0, watchFrom); x <= watchTo && x < strip.width(); ++x) {
                std::map<QRgb, int> counts;
                for (int y = 0; y < strip.height(); ++y) ++counts[strip.pixel(x, y)];
                const QRgb common = std::max_element(counts.begin(), counts.end(), [](auto &l, auto &r) {
                                        return l.second < r.second;
                                    })->first;
                int here = 0;
                for (int y = 0; y < strip.height(); ++y) here += strip.pixel(x, y) != common;
                if (here) columns += QStringLiteral(" %1:%2").arg(x).arg(here);
                pieces += here;
            }
        }
        std::printf(
            "%4d %-9s (recorded %-9s) expected %4d height %6d +%d%s\n", i, StitchRecord::kindName(result.kind),
            StitchRecord::kindName(call.result), call.expected.value_or(-1), stitcher.totalHeight(),
            stitcher.totalHeight() - before,
            pieces ? qPrintable(QStringLiteral("  %1 pixels in the watched columns:%2").arg(pieces).arg(columns)) : "");
    }
    std::printf("%d results differ from the recording\n", differ);
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    // Over the finished image, below the first frame and above the last
    // frame's rows: each watched column's runs of rows other than its
    // commonest colour there, and the image rows they start at.
    if (watchTo >= watchFrom && !calls.empty()) {
        const int from = calls.front().image.height(), to = image.height() - calls.back().image.height();
        int runs = 0;
        QString where;
        for (int x = std::max(0, watchFrom); x <= watchTo && x < image.width() && from < to; ++x) {
            std::map<QRgb, int> counts;
            for (int y = from; y < to; ++y) ++counts[image.pixel(x, y)];
            const QRgb common = std::max_element(counts.begin(), counts.end(), [](auto &l, auto &r) {
                                    return l.second < r.second;
                                })->first;
            for (int y = from; y < to; ++y)
                if (image.pixel(x, y) != common && (y == from || image.pixel(x, y - 1) == common)) {
                    ++runs;
                    where += QStringLiteral(" %1@%2").arg(x).arg(y);
                }
        }
        std::printf("%d runs in the watched columns of the image:%s\n", runs, qPrintable(where));
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[2]));
    if (image.isNull() || !writer.write(image)) {
        std::fprintf(stderr, "the image (%d x %d) could not be written: %s\n", image.width(), image.height(),
                     qPrintable(writer.errorString()));
        return 1;
    }
    if (against.isEmpty()) return 0;
    QImageReader reader(against);
    const QImage reference = reader.read().convertToFormat(QImage::Format_RGB32);
    if (reference.isNull()) {
        std::fprintf(stderr, "%s could not be read: %s\n", qPrintable(against), qPrintable(reader.errorString()));
        return 1;
    }
    QString first;
    const int rows = differingRows(image, reference, &first);
    std::printf("%d rows differ from %s (%d x %d against %d x %d)%s%s\n", rows, qPrintable(against), image.width(),
                image.height(), reference.width(), reference.height(), rows ? ", the first at" : "", qPrintable(first));
    return rows ? 1 : 0;
}
