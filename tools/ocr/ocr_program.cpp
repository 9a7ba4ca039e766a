#include "tools/ocr/ocr_program.h"

#include <opencv2/core.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <ostream>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "tools/ocr/image_loader.h"
#include "tools/ocr/line_recognizer.h"
#include "tools/ocr/line_text.h"
#include "tools/ocr/model.h"
#include "tools/ocr/ocr_failure.h"
#include "tools/ocr/ocr_output.h"
#include "tools/ocr/reading_order.h"
#include "tools/ocr/text_detector.h"

namespace ocrtool {

namespace {

std::u16string utf16Of(const std::string &text) {
    std::u16string out;
    out.reserve(text.size());
    const auto *b = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        char32_t c = b[i];
        size_t length = 1;
        if (c >= 0xF0)
            c &= 0x07, length = 4;
        else if (c >= 0xE0)
            c &= 0x0F, length = 3;
        else if (c >= 0xC0)
            c &= 0x1F, length = 2;
        for (size_t k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (b[i + k] & 0x3F);
        i += length;
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string utf8Of(const std::u16string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

constexpr float kDoubtfulLoneMark = 0.5f;

// Whether a line is a lone mark the recogniser doubts: a window's small
// icons (check boxes, arrows, a toolbar's glyphs) come out as such, where
// text of one character reads sure.
bool doubtfulLoneMark(const LineText &line) {
    return utf16Of(line.text).size() == 1 && line.confidence < kDoubtfulLoneMark;
}

// The read lines in the order a reader takes them (the application's own
// order: panes whole, one after another), placed on the image as it was
// given, without the margin it was read with; a line of the margin alone and
// a doubtful lone mark are left out.
std::vector<OutputLine> linesInReadingOrder(const cv::Mat &page, const std::vector<Region> &regions,
                                            std::vector<std::optional<LineText>> &texts, cv::Size margin, int cutRows) {
    const cv::Rect image(margin.width, margin.height, page.cols - 2 * margin.width,
                         page.rows - 2 * margin.height - cutRows);
    // Half a line at the image's edge is left out, judged on the image as given.
    if (image.width > 0 && image.height > 0) {
        const cv::Mat given = page(image);
        std::vector<layout::Rect> onGiven;
        std::vector<size_t> of;
        for (size_t i = 0; i < regions.size(); ++i) {
            if (!texts[i]) continue;
            const cv::Rect r = boxRectangle(regions[i].crop) & image;
            onGiven.push_back({double(r.x - image.x), double(r.y - image.y), double(r.width), double(r.height)});
            of.push_back(i);
        }
        const std::vector<bool> slivers = layout::edgeSlivers(
            layout::PixelView{given.data, given.cols, given.rows, given.step[0], given.channels()}, onGiven);
        for (size_t k = 0; k < of.size(); ++k) {
            if (slivers[k]) texts[of[k]].reset();
            // A line cut through its descenders at the lower edge.
            else if (cutRows > 0 && onGiven[k].bottom() >= image.height - 1)
                texts[of[k]]->text = utf8Of(layout::descendersOfCutLine(utf16Of(texts[of[k]]->text)));
        }
    }
    // The lines placed on the image as given; the application grows each
    // to its text's extent and orders those extents, and so does this, on
    // the same pixels, so that both read the lines in one order.
    std::vector<OutputLine> placedLines;
    std::vector<layout::Piece> pieces;
    std::vector<layout::Rect> extents;
    for (size_t i = 0; i < regions.size(); ++i) {
        if (!texts[i] || doubtfulLoneMark(*texts[i])) continue;
        OutputLine line = outputLineFor(regions[i], *texts[i]);
        const cv::Rect placed = cv::Rect(line.x, line.y, line.width, line.height) & image;
        if (placed.empty()) continue;
        line.x = placed.x - margin.width;
        line.y = placed.y - margin.height;
        line.width = placed.width;
        line.height = placed.height;
        const layout::Rect extent = layout::textExtent(
            {double(line.x), double(line.y), double(line.width), double(line.height)}, image.width, image.height);
        pieces.push_back({extent, utf16Of(line.text), std::nullopt});
        extents.push_back(extent);
        placedLines.push_back(std::move(line));
    }
    std::vector<OutputLine> lines;
    if (placedLines.empty()) return lines;
    const cv::Mat given = page(image);
    const layout::PixelView view{given.data, given.cols, given.rows, given.step[0], given.channels()};
    for (size_t k : layout::readingOrder(pieces, layout::paneSeparators(view, extents)))
        lines.push_back(std::move(placedLines[k]));
    return lines;
}

} // namespace

namespace {

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// How long a program started ahead waits for its image. One the
// application never used (the region was not taken) ends by itself rather
// than hold its models in memory.
constexpr int kLongestWaitMs = 120'000;

// Returns once standard input has ended; throws when nothing came in time.
void waitForTheGo() {
    char buffer[256];
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, kLongestWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) throw OcrFailure("No image was handed over");
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0 && errno != EINTR && errno != EAGAIN) throw OcrFailure("Cannot read standard input");
    }
}

} // namespace

// Three groups of the recogniser's products stay in floats: the second of
// the 240-channel stage, the last stage's three of 480 channels, and the 1x3
// convolution of 960 channels before the classes. In 8 bits each moved
// readings on the benchmarks' screenshots (the "0" of "0x1f" read "O"; ", a"
// and a word space after a comma lost in a newspaper column), beyond the
// accuracy guard.
std::vector<std::pair<size_t, size_t>> recognitionInFloats() {
    return {{7, 8}, {16, 19}, {30, 31}};
}

// The detector's backbone products stay in floats (in 8 bits they moved a
// text box enough to change the same "0"); they run on the small maps of the
// deep stages, where 8 bits save little. The neck's and the head's, on the
// large maps, run in 8 bits.
std::vector<std::pair<size_t, size_t>> detectorInFloats() {
    return {{1, 22}};
}

std::string recognizeImage(const std::string &imagePath, const std::string &modelDirectory, PhaseTimes *times,
                           const std::function<void()> &whenLoaded, std::shared_ptr<void> *models) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point started = Clock::now();
    double processorStarted = processSeconds();
    auto since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    cv::setNumThreads(1);
    // The line models load on a second thread while this one decodes the
    // image and loads the detector; both are done before detection puts its
    // two workers to use. Failures still come out in the order image,
    // detector, recogniser, orientation.
    struct LineModels {
        std::unique_ptr<Model> recognition, orientation;
        Dictionary dictionary;
    };
    std::future<LineModels> loading = std::async(std::launch::async, [&modelDirectory] {
        LineModels models;
        models.recognition = std::make_unique<Model>(modelDirectory + "/rec.onnx", true, recognitionInFloats());
        models.orientation = std::make_unique<Model>(modelDirectory + "/cls.onnx");
        models.dictionary = readDictionary(*models.recognition);
        return models;
    });
    cv::Mat page;
    cv::Size margin;
    int cutRows = 0;
    std::unique_ptr<Model> detectorModel;
    std::optional<LineModels> lineModelsLoaded;
    const auto loadDetector = [&] {
        detectorModel = std::make_unique<Model>(modelDirectory + "/det.onnx", true, detectorInFloats());
    };
    try {
        // Started ahead of its image, the program has every model in memory
        // before it waits; the time it waited is no phase of the run.
        if (whenLoaded) {
            loadDetector();
            lineModelsLoaded.emplace(loading.get());
            whenLoaded();
            started = Clock::now();
            processorStarted = processSeconds();
        }
        page = loadPageImage(imagePath);
        // A line framed once may still have ink within a fifth of its new
        // height of the edge (a crop cut through its descenders at scale 2),
        // where the detector still parts its words: it is framed again until
        // its text stands clear. The application's path hands a crop of one
        // line over as it is and leaves this to the program. Each frame
        // adds more rows than a fifth of them, and from 128 rows on the
        // edge band is three pixels, so this ends within a few frames.
        margin = {0, 0};
        // A crop whose lower edge cuts through its descenders gets their length back first.
        if (thinImageMargin(page.size()).width > 0) {
            cutRows = layout::cutDescenderRows(
                layout::PixelView{page.data, page.cols, page.rows, page.step[0], page.channels()});
            if (cutRows > 0) {
                cv::Mat grown;
                cv::copyMakeBorder(page, grown, 0, cutRows, 0, 0, cv::BORDER_REPLICATE);
                page = grown;
            }
        }
        for (cv::Size more = thinImageMargin(page.size()); more.width > 0 && inkAtEdges(page);
             more = thinImageMargin(page.size())) {
            page = withMargin(page, more);
            margin += more;
        }
        if (!detectorModel) loadDetector();
    } catch (...) {
        if (loading.valid()) loading.wait();
        throw;
    }
    LineModels lineModels = lineModelsLoaded ? std::move(*lineModelsLoaded) : loading.get();
    Model &detector = *detectorModel, &recognition = *lineModels.recognition, &orientation = *lineModels.orientation;
    const Dictionary &dictionary = lineModels.dictionary;
    const Clock::time_point loaded = Clock::now();
    const double processorLoaded = processSeconds();
    std::vector<Region> regions = detect(detector, page);
    const Clock::time_point detected = Clock::now();
    const double processorDetected = processSeconds();
    std::vector<std::optional<LineText>> texts =
        readRegions(page, regions, orientation, recognition, dictionary, times ? &times->orientation : nullptr);
    // A zero read as a round letter in a time or a number, as the path mends it.
    for (std::optional<LineText> &text : texts)
        if (text) text->text = utf8Of(layout::digitsForLookalikes(utf16Of(text->text)));
    if (times) {
        times->load = std::chrono::duration<double>(loaded - started).count();
        times->detection = std::chrono::duration<double>(detected - loaded).count();
        times->recognition = since(detected);
        times->loadProcessor = processorLoaded - processorStarted;
        times->detectionProcessor = processorDetected - processorLoaded;
        times->recognitionProcessor = processSeconds() - processorDetected;
        times->detectionModel = detector.runSeconds();
        times->recognitionModel = recognition.runSeconds() + orientation.runSeconds();
    }
    std::string document = encodeDocument(linesInReadingOrder(page, regions, texts, margin, cutRows));
    if (models) {
        struct Held {
            std::unique_ptr<Model> detector;
            LineModels lines;
        };
        *models = std::make_shared<Held>(Held{std::move(detectorModel), std::move(lineModels)});
    }
    return document;
}

int runProgram(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
               std::shared_ptr<void> *models) {
    if (arguments.size() == 1 && arguments[0] == "--version") {
        out << "Tessaron PP-OCR / ONNX Runtime " << runtime::versionString()
            << "; models: PP-OCRv4 detection and recognition, PP-OCR mobile v2.0 orientation (" << OCRTOOL_MODEL_PACKAGE
            << ")"
            << "\n";
        out.flush();
        return 0;
    }
    // Started ahead of its image ("--wait IMAGE MODEL_DIRECTORY"): the models
    // load while the user still picks the region, and the image is read once
    // standard input ends.
    const bool waiting = arguments.size() == 3 && arguments[0] == "--wait";
    // "--version" with anything after it is a usage error, not an image path.
    if ((arguments.size() != 2 && !waiting) || arguments[0] == "--version") {
        err << "Usage: tessaron-ocr IMAGE MODEL_DIRECTORY\n";
        return 1;
    }
    const size_t first = waiting ? 1 : 0;
    std::string document;
    const char *phases = std::getenv("TESSARON_OCR_PHASES");
    PhaseTimes times;
    try {
        document = recognizeImage(arguments[first], arguments[first + 1], &times,
                                  waiting ? std::function<void()>(waitForTheGo) : std::function<void()>(), models);
    } catch (const std::exception &e) {
        err << e.what() << "\n";
        err.flush();
        return 1;
    }
    out << document;
    out.flush();
    if (phases && *phases) {
        err << "phases: load " << times.load * 1000 << " ms, detection " << times.detection * 1000
            << " ms, recognition " << times.recognition * 1000 << " ms (orientation " << times.orientation * 1000
            << " ms)\n";
        err << "processor: load " << times.loadProcessor * 1000 << " ms, detection " << times.detectionProcessor * 1000
            << " ms (models " << times.detectionModel * 1000 << " ms), recognition "
            << times.recognitionProcessor * 1000 << " ms (models " << times.recognitionModel * 1000 << " ms)\n";
        err.flush();
    }
    return out ? 0 : 1;
}

void writePackedWeights(const std::string &modelDirectory) {
    Model::writePackedWeights(modelDirectory + "/rec.onnx", true, recognitionInFloats());
    Model::writePackedWeights(modelDirectory + "/cls.onnx");
    Model::writePackedWeights(modelDirectory + "/det.onnx", true, detectorInFloats());
}

} // namespace ocrtool
