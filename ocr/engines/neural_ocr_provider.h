#pragma once

#include "ocr/engines/local_ocr_process.h"
#include "ocr/engines/ocr_tiles.h"
#include "ocr/engines/ocr_work.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

// The passes beyond the one reading of the tiles. The application runs
// them all; measurement leaves one out to see what it buys.
struct NeuralOcrPasses {
    bool tiledReread = true; // a whole image read poorly, read again in tiles
    bool seamReread = true;  // a line a tile seam cut, read again whole
    bool table = true;       // the table engine's second look
    // Told of each extra pass that ran and its seconds.
    std::function<void(const QString &pass, double seconds)> ran;
};

// How surely the program read the letters and digits of one line (its sign
// or unit aside), in image coordinates, as the line came from the program.
struct NeuralDigitReading {
    QString text;
    QRectF rect;
    double confidence = 0;
};

// The neural OCR program "tessaron-ocr", run once per tile, with seam
// re-reading and a table pass through its table provider (Tesseract).
class NeuralOcrProvider : public OcrProvider {
  public:
    struct Response {
        struct Line {
            QString text;
            double confidence = 0, x = 0, y = 0, width = 0, height = 0;
            std::optional<double> angle;
            std::optional<double> digitConfidence;
        };
        qint64 schema = 0;
        std::vector<Line> lines;
    };

    static std::shared_ptr<NeuralOcrProvider> make(const QString &root, OcrProviderRef tableProvider,
                                                   const OCRWork::Limits &limits, NeuralOcrPasses passes = {});

    QString name() const override { return QStringLiteral("PP-OCRv6 small (local)"); }
    OcrLines recognize(const QImage &image) override;
    // Starts the program ahead of its image.
    void prepare() override;

    // The tiles of an image: the whole image in one piece when the program
    // reads it well in one run (within its pixel limits, its long side at
    // most twice the detector's working side), else the overlapping grid.
    static std::vector<TesseractTiles::Tile> planTiles(long long width, long long height);
    // Whether a whole-image run that the detector read shrunk went poorly:
    // the text kernels it found are too small at that scale, or its reading is
    // unsure (the image is then read again in tiles the detector sees whole).
    static bool wholeImageReadPoorly(const OcrLines &kernelLines, const QSize &image);
    // The lines of a scanned document page from the program's text kernels:
    // across, the text's extent as on a screen; upright, centred on the
    // kernel, 1.5 times the page's median kernel height (a heading's or small
    // print's own beyond half as much again). A kernel is taller or shorter as its words have
    // ascenders and descenders, and each grown by its own the lines of a
    // paragraph overlapped by a quarter to two fifths of their height, so
    // that some of them were joined and others parted.
    static OcrLines printedLineExtents(const OcrLines &kernelLines, const QSizeF &image);

    // One program run; returns its output text. `timeLimit` (seconds, 0 for
    // the tile time-out) bounds the run together with the deadline.
    QString recognizeTile(const QImage &crop, const TesseractTiles::Tile &tile, double deadline, int index, int count,
                          double timeLimit = 0) const;
    // Adds one tile's lines to the collected lines, re-reading lines a seam cut.
    OcrLines joinSeam(OcrLines collected, const OcrLines &tileLines, const TesseractTiles::Tile &tile,
                      const QImage &image, double deadline) const;
    // The table pass over the merged lines of the whole image; its result
    // carries the image's pane separators on its first line.
    // A number counts as doubtful by its digits where `digits` holds the
    // program's reading of its line, else by the line's confidence.
    OcrLines tablePass(const QImage &image, const OcrLines &merged, double deadline,
                       const std::vector<NeuralDigitReading> &digits = {}) const;

    // Checks one output line against its tile: a line, none (dropped), or throws.
    static std::optional<OcrLine> line(const Response::Line &line, const TesseractTiles::Tile &tile);

    const QString &root() const { return root_; }
    const QString &executable() const { return executable_; }
    const OCRWork::Limits &limits() const { return limits_; }
    const OcrProviderRef &tableProvider() const { return tableProvider_; }

  private:
    NeuralOcrProvider(QString root, OcrProviderRef tableProvider, OCRWork::Limits limits, NeuralOcrPasses passes);
    void reportPass(const QString &pass, double since) const;
    OcrLines tablePass(const QImage &image, const OcrLines &merged, double deadline,
                       const std::vector<OcrSeparator> &separators,
                       const std::vector<NeuralDigitReading> &digits) const;
    // Reads the tiles one after another; progress counts from `done` of `total`.
    OcrLines readTiles(const QImage &image, const std::vector<TesseractTiles::Tile> &tiles, double deadline,
                       double timeLimit, int done, int total, std::vector<NeuralDigitReading> *digits = nullptr) const;
    QString root_;
    QString executable_;
    OCRWork::Limits limits_;
    OcrProviderRef tableProvider_;
    NeuralOcrPasses passes_;
    std::unique_ptr<ReadyOcrProgram> ready_;
};

// The neural program's output of one tile as lines in image coordinates.
// Over 16,000,000 bytes, a schema other than 1, more than 10,000 lines or an
// invalid line: LocalOCRError::imagePreparation; malformed JSON: core::JsonError.
// `digits`, when given, gets the digit confidence of each line that has one.
OcrLines decodeNeuralResponse(const QString &output, const TesseractTiles::Tile &tile,
                              std::vector<NeuralDigitReading> *digits = nullptr);

// The program reports the detector's text kernel, which covers the middle of
// the glyphs only (about half their height, shifted down for lower-case
// text); the text itself is that box grown as the program grows it to read
// the line, within the image. Rows, paragraphs, the line review and the
// reading order (the program's own as well) need the text's extent.
OcrLines textExtents(OcrLines kernels, const QSizeF &image);

// The part of the image the program reads for a seam region: as wide as the
// region and at least as tall as the detector's short side (clipped to the image).
QRectF seamReadingRect(const QRectF &region, const QRectF &image);

// Whether the lines of a seam re-read hold the text of every fragment (allowing
// one character in ten to differ) with a character-weighted mean
// confidence at least that of the fragments.
bool reReadCoversFragments(const OcrLines &reRead, const OcrLines &fragments);

// The margin a whole image gets before it is read, left and right (width)
// and above and below (height): none, unless it is a crop of a line or a few
// (short side below 256 pixels). The path gives it to a crop of a few lines;
// the program to a crop of one line where its ink comes near the edges.
QSize thinImageMargin(const QSize &image);
// A crop of one line: under 128 rows, wider than tall.
bool isOneLine(const QSize &image);
// Whether the image's ink (pixels away from its edges' colour) lies in one
// band of rows: one line of text, however wide its margins above and below.
bool inkInOneBand(const QImage &image);
// The image on a border of its edges' background colour, `margin.width()`
// pixels left and right and `margin.height()` above and below.
QImage withMargin(const QImage &image, const QSize &margin);

// The neural engine of the runtime layout ("NeuralOCR" and its table engine in "OCR").
std::shared_ptr<NeuralOcrProvider> makeNeuralOcrProvider(NeuralOcrPasses passes = {});

} // namespace tessaron
