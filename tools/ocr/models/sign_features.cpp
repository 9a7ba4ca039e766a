// sign_features: renders lines of text with Qt and writes, for every output
// frame of the recogniser, the features its last layer reads and which added
// character (if any) the frame stands over. train_added_characters.py learns
// the added characters' weights from them.
//
// usage: sign_features FEATURE_MODEL ADDED_CHARACTERS LINES OUTPUT
//   FEATURE_MODEL     the recogniser cut before its last product
//   ADDED_CHARACTERS  one character a line, in the order of their classes
//   LINES             family<TAB>pixels<TAB>bold<TAB>underline<TAB>dark<TAB>text
//   OUTPUT            per line: int32 frames, int32 width, then frames x width
//                     floats, then frames int32 labels (-1 none, -2 unsure,
//                     k the k-th added character)
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "tools/ocr/model.h"

namespace {

struct Rendered {
    cv::Mat line;
    // Column ranges of each character of the text in `line`.
    std::vector<std::pair<double, double>> extents;
};

Rendered render(const QString &family, int pixels, bool bold, bool underline, bool dark, const QString &text) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setUnderline(underline);
    font.setHintingPreference(QFont::PreferFullHinting);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    layout.endLayout();
    const double pad = pixels;
    const int width = int(std::ceil(textLine.naturalTextWidth() + 2 * pad));
    const int height = int(std::ceil(pixels * 2.0));
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(dark ? QColor(30, 30, 30) : QColor(255, 255, 255));
    {
        QPainter painter(&image);
        painter.setPen(dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
        layout.draw(&painter, QPointF(pad, (height - textLine.height()) / 2));
    }
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // Cropped as the detector's boxes cut lines: a little around the ink.
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat ink = dark ? grey > 128 : grey < 128;
    const cv::Rect box = cv::boundingRect(ink);
    const int around = std::max(1, pixels / 8);
    const int left = std::max(0, box.x - pixels / 4), right = std::min(bgr.cols, box.x + box.width + pixels / 4);
    const int top = std::max(0, box.y - around), bottom = std::min(bgr.rows, box.y + box.height + around);
    Rendered r;
    r.line = bgr(cv::Rect(left, top, right - left, bottom - top)).clone();
    for (int i = 0; i < text.size(); ++i)
        r.extents.emplace_back(pad + textLine.cursorToX(i) - left, pad + textLine.cursorToX(i + 1) - left);
    return r;
}

// As the program prepares a line: a tenth of its height above and below,
// resized to 48 rows, read at its own width (at least 128, 320 for short ones).
cv::Mat prepare(const cv::Mat &input, int &padded, int &modelWidth) {
    cv::Mat line = input;
    const int margin = int(std::lround(0.1 * input.rows));
    if (margin >= 1) cv::copyMakeBorder(input, line, margin, margin, 0, 0, cv::BORDER_REPLICATE);
    modelWidth = int(std::ceil(48.0 * line.cols / line.rows));
    cv::Mat resized;
    cv::resize(line, resized, cv::Size(std::max(1, modelWidth), 48), 0, 0, cv::INTER_LINEAR);
    padded = modelWidth < 80 ? 320 : std::max(modelWidth, 128);
    return resized;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: sign_features FEATURE_MODEL ADDED_CHARACTERS LINES OUTPUT\n");
        return 2;
    }
    ocrtool::Model model(argv[1]);
    QFile addedFile(QString::fromLocal8Bit(argv[2]));
    QFile linesFile(QString::fromLocal8Bit(argv[3]));
    if (!addedFile.open(QIODevice::ReadOnly) || !linesFile.open(QIODevice::ReadOnly)) return 1;
    QStringList added = QString::fromUtf8(addedFile.readAll()).split('\n', Qt::SkipEmptyParts);
    std::FILE *out = std::fopen(argv[4], "wb");
    if (!out) return 1;
    QTextStream lines(&linesFile);
    lines.setEncoding(QStringConverter::Utf8);
    while (!lines.atEnd()) {
        const QStringList f = lines.readLine().split('\t');
        if (f.size() != 6) continue;
        const Rendered r = render(f[0], f[1].toInt(), f[2] == "1", f[3] == "1", f[4] == "1", f[5]);
        int padded = 0, modelWidth = 0;
        const cv::Mat input = prepare(r.line, padded, modelWidth);
        const ocrtool::runtime::Tensor features = model.run(input, padded);
        const auto &shape = features.shape();
        const int32_t frames = int32_t(shape[1]), width = int32_t(shape[2]);
        std::vector<int32_t> labels(size_t(frames), -1);
        const double step = double(padded) / frames * (double(r.line.cols) / std::max(1, modelWidth));
        for (int32_t t = 0; t < frames; ++t) {
            const double x = step * (t + 0.5);
            for (int i = 0; i < f[5].size(); ++i) {
                const auto [a, b] = r.extents[size_t(i)];
                if (x < a || x >= b) continue;
                const qsizetype k = added.indexOf(f[5].mid(i, 1));
                if (k < 0) break;
                const double inner = 0.2 * (b - a);
                labels[size_t(t)] = (x >= a + inner && x < b - inner) ? int32_t(k) : -2;
                break;
            }
        }
        std::fwrite(&frames, 4, 1, out);
        std::fwrite(&width, 4, 1, out);
        std::fwrite(features.data(), 4, size_t(frames) * size_t(width), out);
        std::fwrite(labels.data(), 4, labels.size(), out);
    }
    std::fclose(out);
    return 0;
}
