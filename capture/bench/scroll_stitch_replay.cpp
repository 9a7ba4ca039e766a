// Replays a capture's stitcher calls that TESSARON_SCROLL_STITCH_RECORD
// kept: every frame in its order with what the capture gave with it, each
// result printed beside the recorded one, the image written out.
//   scroll_stitch_replay FOLDER OUT.png [LAST [X0-X1]]
// LAST: stop after that call, to look at one join (-1: all). X0-X1: columns
// whose pixels other than their strip's most common colour are told for
// each join's strip (a piece of a bar taken again).
#include "capture/scrolling/stitch_record.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <algorithm>

using namespace tessaron;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: scroll_stitch_replay FOLDER OUT.png [LAST]\n");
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
        stitcher.leaveOut(call.covered);
        stitcher.expectShift(call.expected, call.slack);
        const int before = stitcher.totalHeight();
        const ScrollStitchResult result = stitcher.addFrame(call.image, call.force, call.time);
        differ += result.kind != call.result;
        int pieces = 0;
        if (result.kind == ScrollStitchResult::Kind::joined && stitcher.totalHeight() > before && i > 1) {
            const QImage strip = stitcher.chunks().back().convertToFormat(QImage::Format_RGB32);
            for (int x = std::max(0, watchFrom); x <= watchTo && x < strip.width(); ++x) {
                std::map<QRgb, int> counts;
                for (int y = 0; y < strip.height(); ++y) ++counts[strip.pixel(x, y)];
                const QRgb common = std::max_element(counts.begin(), counts.end(), [](auto &l, auto &r) {
                                        return l.second < r.second;
                                    })->first;
                for (int y = 0; y < strip.height(); ++y) pieces += strip.pixel(x, y) != common;
            }
        }
        std::printf("%4d %-9s (recorded %-9s) expected %4d height %6d +%d%s\n", i, StitchRecord::kindName(result.kind),
                    StitchRecord::kindName(call.result), call.expected.value_or(-1), stitcher.totalHeight(),
                    stitcher.totalHeight() - before,
                    pieces ? qPrintable(QStringLiteral("  %1 pixels in the watched columns").arg(pieces)) : "");
    }
    std::printf("%d results differ from the recording\n", differ);
    const QImage image = stitcher.makeImage();
    return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
