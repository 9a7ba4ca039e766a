// Stitching 200 frames of 1920 x 1080 of a scrolling page: the goal is 2 s
// for all of them (about 10 ms a frame; a capture takes a frame every 60-100
// ms). The peer in the same run is the usual way of finding the offset with
// OpenCV's template matching (the bottom band of the last frame searched in
// the new one, grey, full width), on the same frames; the ratio printed is
// ours / peer, and ours / budget.
#include "capture/scrolling/scroll_stitcher.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>

using namespace tessaron;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 200;
constexpr double kBudgetMs = 2000;

std::uint32_t mix(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

int scrollOf(int frame) {
    return frame * 55 + int(mix(std::uint32_t(frame)) % 30);
}

// Text-like lines on a light page, a fixed header and a fixed footer.
const QImage &page() {
    static const QImage image = [] {
        const int height = scrollOf(kFrames) + kHeight;
        QImage out(kWidth, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
            const int row = y / 22, inRow = y % 22;
            for (int x = 0; x < kWidth; ++x) {
                int g = 246;
                if (inRow >= 4 && inRow < 17) {
                    const std::uint32_t glyph = mix(std::uint32_t(row) * 131U + std::uint32_t(x / 9));
                    if ((glyph & 3U) && (mix(glyph + std::uint32_t(inRow) * 17U + std::uint32_t(x % 9)) & 1U))
                        g = 40 + int(glyph % 50);
                }
                line[x] = qRgb(g, g, g);
            }
        }
        return out;
    }();
    return image;
}

QImage frame(int index) {
    QImage out(kWidth, kHeight, QImage::Format_RGB32);
    const int scroll = scrollOf(index);
    for (int y = 0; y < kHeight; ++y) {
        const int source = y < 60 ? y : y >= kHeight - 40 ? y - kHeight + 40 + 60 : y + scroll;
        std::memcpy(out.scanLine(y), page().constScanLine(source), std::size_t(kWidth) * 4);
    }
    return out;
}

const std::vector<QImage> &frames() {
    static const std::vector<QImage> all = [] {
        std::vector<QImage> out;
        for (int i = 0; i < kFrames; ++i) out.push_back(frame(i));
        return out;
    }();
    return all;
}

double oursMs = 0, peerMs = 0;

void BM_ScrollStitch200Frames(benchmark::State &state) {
    const auto &all = frames();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        int joined = 0;
        for (const QImage &image : all)
            joined += stitcher.addFrame(image, true, time += 0.08).kind == ScrollStitchResult::Kind::joined;
        const QImage result = stitcher.makeImage();
        benchmark::DoNotOptimize(result.height());
        oursMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.counters["joined"] = joined;
        state.counters["height"] = result.height();
    }
}

void BM_PeerTemplateMatch200Frames(benchmark::State &state) {
    const auto &all = frames();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cv::Mat previous;
        long long total = 0;
        for (const QImage &image : all) {
            cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                         std::size_t(image.bytesPerLine()));
            cv::Mat grey;
            cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
            if (!previous.empty()) {
                const cv::Mat band = previous(cv::Rect(0, kHeight - 40 - 200, kWidth, 200));
                cv::Mat scores;
                cv::matchTemplate(grey(cv::Rect(0, 60, kWidth, kHeight - 100)), band, scores, cv::TM_SQDIFF);
                cv::Point best;
                cv::minMaxLoc(scores, nullptr, nullptr, &best);
                total += best.y;
            }
            previous = grey;
        }
        benchmark::DoNotOptimize(total);
        peerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
}

} // namespace

BENCHMARK(BM_ScrollStitch200Frames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerTemplateMatch200Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    frames();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("scroll stitch: %.0f ms for %d frames of %dx%d (%.1f ms a frame); budget %.0f ms, ratio %.2f; "
                "OpenCV template matching %.0f ms, ratio ours/peer %.2f\n",
                oursMs, kFrames, kWidth, kHeight, oursMs / kFrames, kBudgetMs, oursMs / kBudgetMs, peerMs,
                peerMs > 0 ? oursMs / peerMs : 0.0);
    return 0;
}
