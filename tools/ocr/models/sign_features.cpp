// sign_features: renders lines of text with Qt and writes, for every output
// frame of the recogniser, the features its last layer reads and which
// character of the text the frame stands over. train_columns.py learns
// columns of the recogniser's last layer from them.
//
// usage: sign_features FEATURE_MODEL LINES OUTPUT
//   FEATURE_MODEL  the recogniser cut before its last product
//   LINES          family<TAB>pixels<TAB>bold<TAB>underline<TAB>colours<TAB>text[<TAB>sides<TAB>above]
//                  colours: 0 (dark on white), 1 (light on dark) or
//                  #ink,#paper; sides and above: the crop's margins around
//                  the ink, in shares of the pixel size (0.25 and 0.125)
//   OUTPUT         per line: int32 frames, int32 width, then frames x width
//                  floats, then frames int32: the position in the text of
//                  the character the frame's middle stands over, -1 over paper
#include <QColor>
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

Rendered render(const QString &family, int pixels, bool bold, bool underline, const QString &colours,
                const QString &text, double sides, double above) {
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
    QColor ink(20, 20, 20), paper(255, 255, 255);
    if (colours == "1") ink = QColor(230, 230, 230), paper = QColor(30, 30, 30);
    if (colours.contains(',')) ink = QColor(colours.section(',', 0, 0)), paper = QColor(colours.section(',', 1, 1));
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(paper);
    {
        QPainter painter(&image);
        painter.setPen(ink);
        layout.draw(&painter, QPointF(pad, (height - textLine.height()) / 2));
    }
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // Cropped as the detector's boxes cut lines: a little around the ink.
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const int middle = (qGray(ink.rgb()) + qGray(paper.rgb())) / 2;
    cv::Mat inked = qGray(ink.rgb()) > qGray(paper.rgb()) ? grey > middle : grey < middle;
    const cv::Rect box = cv::boundingRect(inked);
    const int around = std::max(1, int(std::lround(pixels * above)));
    const int side = int(std::lround(pixels * sides));
    const int left = std::max(0, box.x - side), right = std::min(bgr.cols, box.x + box.width + side);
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: sign_features FEATURE_MODEL LINES OUTPUT\n");
        return 2;
    }
    ocrtool::Model model(argv[1]);
    QFile linesFile(QString::fromLocal8Bit(argv[2]));
    if (!linesFile.open(QIODevice::ReadOnly)) return 1;
    std::FILE *out = std::fopen(argv[3], "wb");
    if (!out) return 1;
    QTextStream lines(&linesFile);
    lines.setEncoding(QStringConverter::Utf8);
    while (!lines.atEnd()) {
        const QStringList f = lines.readLine().split('\t');
        if (f.size() != 6 && f.size() != 8) continue;
        const double sides = f.size() == 8 ? f[6].toDouble() : 0.25, above = f.size() == 8 ? f[7].toDouble() : 0.125;
        const Rendered r = render(f[0], f[1].toInt(), f[2] == "1", f[3] == "1", f[4], f[5], sides, above);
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
                if (x >= a && x < b) {
                    labels[size_t(t)] = i;
                    break;
                }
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
