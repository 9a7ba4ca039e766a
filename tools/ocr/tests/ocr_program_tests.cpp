// The program as the application runs it: arguments, exit status, standard
// output and standard error; with hand-made models for the failure paths
// and with the installed PP-OCR models end to end.
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <onnx/onnx-ml.pb.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/ocr/line_recognizer.h"
#include "tools/ocr/model.h"
#include "tools/ocr/text_detector.h"
#include "tools/ocr/ocr_program.h"
#include "tools/ocr/runtime/onnx_runtime.h"
#include "tools/ocr/runtime/packed_weights.h"
#include "tools/ocr/tests/test_support.h"
#include "tests/support/reading_errors.h"

extern char **environ;

namespace ocrtool::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_literals;

// The program's code path in this process (spawning costs the dynamic loading
// of OpenCV's codec libraries each time).
ProcessResult runInProcess(const std::vector<std::string> &arguments) {
    std::ostringstream out, err;
    ProcessResult r;
    r.status = runProgram(arguments, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

TEST(OcrProgram, VersionAndUsage) {
    auto version = runOcrProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, StartsWith("Tessaron PP-OCR / ONNX Runtime " + runtime::versionString() + "; models: "));
    EXPECT_THAT(version.out, HasSubstr("PP-OCRv4"));
    EXPECT_THAT(version.out, HasSubstr("no ONNX Runtime library"));
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
    auto usage = runOcrProgram({"only-one-argument"s});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err, "Usage: tessaron-ocr IMAGE MODEL_DIRECTORY\n");
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {}, {"--version"s, "extra"s}, {"image.png"s}, {"a.png"s, "models"s, "more"s}, {"--Version"s}}) {
        auto r = runInProcess(arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Usage: tessaron-ocr IMAGE MODEL_DIRECTORY\n");
    }
}

TEST(OcrProgram, BadImagesFailBeforeAnyModelIsLoaded) {
    TemporaryFolder folder;
    writeFile(folder.file("empty.png"), "");
    writeFile(folder.file("notes.txt"), "plain text\n");
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(50, 50, CV_8UC3, cv::Scalar(9, 9, 9)), png);
    writeFile(folder.file("cut.png"), std::string(png.begin(), png.begin() + png.size() / 2));
    auto spawned = runOcrProgram({folder.file("cut.png"), folder.file("no-models")});
    EXPECT_EQ(spawned.status, 1);
    EXPECT_EQ(spawned.out, "");
    EXPECT_EQ(spawned.err, "Cannot decode image\n");
    // The model folder does not exist: the image is refused first.
    for (const auto &[file, message] :
         std::vector<std::pair<std::string, std::string>>{{"absent.png", "Cannot open image"},
                                                          {"empty.png", "Cannot open image"},
                                                          {"notes.txt", "Cannot open image"},
                                                          {"cut.png", "Cannot decode image"}}) {
        auto r = runInProcess({folder.file(file), folder.file("no-models")});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.out, "") << file;
        EXPECT_EQ(r.err, message + "\n") << file;
    }
}

// Hand-made stand-ins for the three models: detection = mean over the colour
// channels (white pages are all "text"), orientation = two channel means,
// recognition = fixed frames over the classes of `classes`.
void writeFakeModels(const std::string &folder, bool detectorKeepsChannel, const std::string *dictionary,
                     bool blankDetector = false) {
    TinyModel det(11);
    det.input("x");
    det.output("probabilities");
    if (blankDetector) {
        det.constant("zero", {}, {0});
        det.node("Mul", {"x", "zero"}, {"zeros"});
        auto &mean = det.node("ReduceMean", {"zeros"}, {"probabilities"});
        setInts(mean, "axes", {1});
        setInt(mean, "keepdims", detectorKeepsChannel ? 1 : 0);
    } else {
        auto &mean = det.node("ReduceMean", {"x"}, {"probabilities"});
        setInts(mean, "axes", {1});
        setInt(mean, "keepdims", detectorKeepsChannel ? 1 : 0);
    }
    det.save(folder + "/det.onnx");

    TinyModel cls(9);
    cls.input("x");
    cls.output("turn");
    cls.node("GlobalAveragePool", {"x"}, {"pooled"});
    auto &slice = cls.node("Slice", {"pooled"}, {"two"});
    setInts(slice, "axes", {1});
    setInts(slice, "starts", {0});
    setInts(slice, "ends", {2});
    cls.intConstant("shape", {2}, {1, 2});
    cls.node("Reshape", {"two", "shape"}, {"turn"});
    cls.save(folder + "/cls.onnx");

    // [1, 3, 48, W] -> [1, W/8... ] kept simple: pooled to [1, 1, 3] frames of three classes.
    TinyModel rec(9);
    rec.input("x");
    rec.output("frames");
    rec.node("GlobalAveragePool", {"x"}, {"pooled"});
    rec.intConstant("shape", {3}, {1, 1, 3});
    rec.node("Reshape", {"pooled", "shape"}, {"frames"});
    if (dictionary) rec.metadata("character", *dictionary);
    rec.save(folder + "/rec.onnx");
}

TEST(OcrProgram, ModelFailuresEndTheRunWithoutOutput) {
    TemporaryFolder folder;
    // A mark on the page: a page of one colour is never given to the detector.
    cv::Mat marked(60, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(marked, cv::Rect(20, 20, 40, 10), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::imwrite(folder.file("page.png"), marked);
    std::string page = folder.file("page.png");
    auto models = [&](const std::string &name) {
        std::filesystem::create_directory(folder.file(name));
        return folder.file(name);
    };

    // No dictionary in the recognition model: found after all three loaded.
    std::string noDictionary = models("no-dictionary");
    writeFakeModels(noDictionary, true, nullptr);
    auto r = runInProcess({page, noDictionary});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Missing recognition dictionary\n");

    // A missing orientation model: the runtime's message, naming the file.
    std::string dictionary = "a\n";
    std::string noCls = models("no-cls");
    writeFakeModels(noCls, true, &dictionary);
    std::filesystem::remove(noCls + "/cls.onnx");
    r = runInProcess({page, noCls});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("cls.onnx"));
    EXPECT_EQ(r.err.back(), '\n');

    // A corrupt detection model.
    std::string corrupt = models("corrupt");
    writeFakeModels(corrupt, true, &dictionary);
    writeFile(corrupt + "/det.onnx", "\x08\x07garbage that is not a model");
    r = runInProcess({page, corrupt});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("det.onnx"));

    // A detector whose output has three dimensions.
    std::string flat = models("flat");
    writeFakeModels(flat, false, &dictionary);
    r = runInProcess({page, flat});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid detector output\n");

    // The fake recogniser gives three classes; a dictionary of one line has three entries.
    std::string fake = models("fake");
    writeFakeModels(fake, true, &dictionary);
    r = runInProcess({page, fake + "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("{\"schema\":1,\"lines\":["));
    EXPECT_EQ(r.err, "");

    // A dictionary of the wrong size.
    std::string wrong = models("wrong");
    std::string longer = "a\nb\nc\n";
    writeFakeModels(wrong, true, &longer);
    r = runInProcess({page, wrong});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid recognition output/dictionary\n");

    // One line wider than 16,384 model columns loses the whole result.
    cv::Mat wide(40, 20000, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(wide, cv::Rect(20, 15, 40, 10), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::imwrite(folder.file("wide.png"), wide);
    r = runInProcess({folder.file("wide.png"), fake});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Text line exceeds width limit\n");

    // Nothing detected: an empty list.
    std::string blank = models("blank");
    writeFakeModels(blank, true, &dictionary, true);
    r = runInProcess({page, blank});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"schema\":1,\"lines\":[]}");
}

std::string textOf(const std::string &json) {
    // The texts of the lines, joined by line feeds (the tests' texts hold no quotes).
    std::string joined;
    size_t at = 0;
    while ((at = json.find("\"text\":\"", at)) != std::string::npos) {
        at += 8;
        size_t end = json.find('"', at);
        if (!joined.empty()) joined += '\n';
        joined += json.substr(at, end - at);
        at = end;
    }
    return joined;
}

std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string w; in >> w;) result.push_back(w);
    return result;
}

class InstalledModels : public ::testing::Test {
  protected:
    void SetUp() override {
        models_ = installedModelFolder();
        if (models_.empty()) GTEST_SKIP() << "OCR models not fetched; run ./dev deps and build again";
    }
    std::string models_;
    TemporaryFolder folder_;
};

TEST_F(InstalledModels, ReadsRenderedEnglishLines) {
    // The Hershey font spaces words widely, so the detector may give each
    // word a region of its own; the words must come out in reading order.
    std::vector<std::string> lines{"Export as PNG", "Settings 2024", "Open the library window"};
    cv::imwrite(folder_.file("english.png"), renderLines(lines));
    auto r = runOcrProgram({folder_.file("english.png"), models_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(words(textOf(r.out)), words("Export as PNG Settings 2024 Open the library window"));
    EXPECT_THAT(r.out, HasSubstr("\"angle\":0"));
}

// The program ends its process right after its output and leaves the
// models it read with to that end: handed over, they change nothing it
// writes, and a run that failed or read no image hands none over.
TEST_F(InstalledModels, ModelsHandedOverLeaveTheOutputAsItIs) {
    cv::imwrite(folder_.file("english.png"), renderLines({"Export as PNG", "Settings 2024"}));
    cv::imwrite(folder_.file("blank.png"), cv::Mat(120, 200, CV_8UC3, cv::Scalar(255, 255, 255)));
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        bool handedOver;
    };
    const Case cases[] = {
        {"lines", {folder_.file("english.png"), models_}, true},
        {"blank page", {folder_.file("blank.png"), models_}, true},
        {"no such image", {folder_.file("missing.png"), models_}, false},
        {"no models", {folder_.file("english.png"), folder_.file("no-models")}, false},
        {"version", {"--version"}, false},
    };
    for (const Case &c : cases) {
        std::ostringstream out, err, keptOut, keptErr;
        const int status = runProgram(c.arguments, out, err);
        std::shared_ptr<void> models;
        const int keptStatus = runProgram(c.arguments, keptOut, keptErr, &models);
        EXPECT_EQ(keptStatus, status) << c.name;
        EXPECT_EQ(keptOut.str(), out.str()) << c.name;
        EXPECT_EQ(keptErr.str(), err.str()) << c.name;
        EXPECT_EQ(models != nullptr, c.handedOver) << c.name;
    }
    // The program itself, which ends with its models in memory, writes the
    // document whole.
    std::ostringstream out, err;
    ASSERT_EQ(runProgram({folder_.file("english.png"), models_}, out, err), 0) << err.str();
    const ProcessResult spawned = runOcrProgram({folder_.file("english.png"), models_});
    EXPECT_EQ(spawned.status, 0) << spawned.err;
    EXPECT_EQ(spawned.out, out.str());
}

// The program started ahead of its image ("--wait"): `beforeGo` runs once it
// is up, then its standard input is closed.
ProcessResult runWaiting(const std::vector<std::string> &arguments, const std::function<void()> &beforeGo,
                         const std::string &sent = {}) {
    return runOcrProgram(arguments, [&](int input) {
        beforeGo();
        if (!sent.empty()) {
            EXPECT_EQ(::write(input, sent.data(), sent.size()), ssize_t(sent.size()));
        }
    });
}

TEST_F(InstalledModels, AProgramStartedAheadReadsAsOneStartedWithItsImage) {
    // The image does not exist until the go: one read before it would fail.
    const std::string data = OCRTOOL_TEST_DATA;
    cv::Mat turned;
    cv::rotate(cv::imread(data + "/serif_short_line.png"), turned, cv::ROTATE_180);
    struct Case {
        const char *name;
        cv::Mat image;
    };
    const Case cases[] = {
        {"interface", cv::imread(data + "/chinese_ui.png")},
        {"page", cv::imread(data + "/page_noto_sans_14.png")},
        {"thin crop, framed", renderLines({"Export as PNG"})},
        {"upside down", turned},
        {"blank", cv::Mat(300, 400, CV_8UC3, cv::Scalar(255, 255, 255))},
    };
    for (const Case &c : cases) {
        ASSERT_FALSE(c.image.empty()) << c.name;
        const std::string given = folder_.file("given.png"), later = folder_.file("later.png");
        cv::imwrite(given, c.image);
        const std::string plain = recognizeImage(given, models_);
        std::filesystem::remove(later);
        int calls = 0;
        const std::string waited = recognizeImage(later, models_, nullptr, [&] {
            ++calls;
            EXPECT_FALSE(std::filesystem::exists(later)) << c.name;
            std::filesystem::copy_file(given, later);
        });
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(waited, plain) << c.name;
        // The program itself, its standard input held open until the image is there.
        std::filesystem::remove(later);
        for (const std::string &sent : {std::string(), std::string("go\n")}) {
            std::filesystem::remove(later);
            const ProcessResult r = runWaiting(
                {"--wait", later, models_}, [&] { std::filesystem::copy_file(given, later); }, sent);
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
            EXPECT_EQ(r.out, plain) << c.name;
        }
    }
}

TEST_F(InstalledModels, AProgramStartedAheadFailsWithoutItsImageOrModels) {
    // Its input ends and no image came: a failure, and nothing on standard output.
    const ProcessResult none = runWaiting({"--wait", folder_.file("never.png"), models_}, [] {});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "Cannot open image\n");
    // Without its models it ends before it waits: the go never comes.
    int calls = 0;
    cv::imwrite(folder_.file("page.png"), renderLines({"Export as PNG"}));
    EXPECT_THROW(recognizeImage(folder_.file("page.png"), folder_.file("no-models"), nullptr, [&] { ++calls; }),
                 std::exception);
    EXPECT_EQ(calls, 0);
    for (const auto &arguments :
         std::vector<std::vector<std::string>>{{"--wait"s}, {"--wait"s, "a.png"s, "models"s, "more"s}}) {
        const auto r = runInProcess(arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Usage: tessaron-ocr IMAGE MODEL_DIRECTORY\n");
    }
}

TEST_F(InstalledModels, PhaseAccountHoldsTheModelsWithinTheirPhases) {
    // The benchmark's account of where the time goes: each phase in processor
    // time, the models' runs within detection and recognition. The runs are
    // the phase's floor, so they can be no more than it (a clock of the wrong
    // thread, or of the whole run, gives more) and, on a page with lines to
    // read, most of it.
    cv::imwrite(folder_.file("english.png"), renderLines({"Export as PNG", "Settings 2024"}));
    setenv("TESSARON_OCR_PHASES", "1", 1);
    auto r = runOcrProgram({folder_.file("english.png"), models_});
    unsetenv("TESSARON_OCR_PHASES");
    ASSERT_EQ(r.status, 0) << r.err;
    double load = -1, detection = -1, detectionModels = -1, recognition = -1, recognitionModels = -1;
    const size_t at = r.err.find("processor: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(
        std::sscanf(r.err.c_str() + at,
                    "processor: load %lf ms, detection %lf ms (models %lf ms), recognition %lf ms (models %lf ms)",
                    &load, &detection, &detectionModels, &recognition, &recognitionModels),
        5)
        << r.err;
    EXPECT_GT(load, 0) << r.err;
    EXPECT_GT(detectionModels, 0.5 * detection) << r.err;
    EXPECT_LE(detectionModels, detection) << r.err;
    EXPECT_GT(recognitionModels, 0.5 * recognition) << r.err;
    EXPECT_LE(recognitionModels, recognition) << r.err;
}

// The line texts of the program's document in its order, JSON escapes undone.
std::vector<std::string> lineTexts(const std::string &json) {
    std::vector<std::string> texts;
    for (size_t at = 0; (at = json.find("\"text\":\"", at)) != std::string::npos;) {
        std::string text;
        for (at += 8; at < json.size() && json[at] != '"'; ++at) {
            if (json[at] != '\\' || at + 1 >= json.size()) {
                text += json[at];
                continue;
            }
            const char c = json[++at];
            if (c == 'u') {
                text += char(std::stoi(json.substr(at + 1, 4), nullptr, 16));
                at += 4;
            } else {
                text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 'b' ? '\b' : c == 'f' ? '\f' : c;
            }
        }
        texts.push_back(text);
    }
    return texts;
}

TEST_F(InstalledModels, TurnsUpsideDownLinesAndKeepsBlankPagesEmpty) {
    // Lines rendered with Noto Serif: the long one (18 pixels) is one the
    // orientation model wrongly calls turned, and must still read upright.
    const std::string data = OCRTOOL_TEST_DATA;
    struct Case {
        cv::Mat image;
        bool turn;
        std::string text;
    };
    const Case cases[] = {
        {renderLines({"Orientation"}), true, "Orientation"},
        {cv::imread(data + "/serif_short_line.png"), true, "The committee published its findings"},
        {cv::imread(data + "/serif_line.png"), false,
         "quite simply, the paragraph was set in a long measure of plain upright roman type across the page, line "
         "after line of ordinary sentences"},
    };
    // Spaces are the recogniser's own business here; the letters must read forwards.
    auto letters = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    for (const Case &c : cases) {
        cv::Mat page;
        cv::copyMakeBorder(c.image, page, 40, 40, 40, 40, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
        if (c.turn) cv::rotate(page, page, cv::ROTATE_180);
        cv::imwrite(folder_.file("line.png"), page);
        EXPECT_EQ(letters(textOf(recognizeImage(folder_.file("line.png"), models_))), letters(c.text));
    }

    // A page of twelve lines, short and long by turns, upside down and
    // upright: every line reads forwards (the turned page's from its foot
    // up). The model calls the long lines upright when they are turned and
    // some turned when they stand upright, as on a scanned page.
    std::vector<cv::Mat> rows;
    for (int k = 0; k < 12; ++k) {
        const cv::Mat line = cv::imread(data + (k % 2 ? "/serif_line.png" : "/serif_short_line.png"));
        cv::Mat row;
        cv::copyMakeBorder(line, row, 12, 12, 40, 1240 - line.cols, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
        rows.push_back(row);
    }
    cv::Mat page;
    cv::vconcat(rows, page);
    for (const bool turn : {true, false}) {
        cv::Mat read = page.clone();
        if (turn) cv::rotate(read, read, cv::ROTATE_180);
        cv::imwrite(folder_.file("page.png"), read);
        std::vector<std::string> got = lineTexts(recognizeImage(folder_.file("page.png"), models_)), expected;
        for (int k = 0; k < 12; ++k) expected.push_back(cases[1 + k % 2].text);
        for (std::string &text : got) text = letters(text);
        for (std::string &text : expected) text = letters(text);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << (turn ? "upside down" : "upright");
    }

    cv::imwrite(folder_.file("blank.png"), cv::Mat(120, 300, CV_8UC3, cv::Scalar(255, 255, 255)));
    EXPECT_EQ(recognizeImage(folder_.file("blank.png"), models_), "{\"schema\":1,\"lines\":[]}");
}

// Rendered once with Pillow in DejaVu Sans, Noto Sans and Nimbus Sans at 14-18 px.
constexpr const char *kProse = "Catch them the moment you see them, add a few words of context, and find them later.";

TEST_F(InstalledModels, SerifLinesKeepTheirWordSpaces) {
    // The recogniser runs words of these lines together ("thevolunteersfor");
    // the blanks in the image put the spaces back.
    const std::string data = OCRTOOL_TEST_DATA;
    const std::pair<std::string, std::string> cases[] = {
        {"serif_short_line.png", "The committee published its findings"},
        {"serif_line.png", "quite simply, the paragraph was set in a long measure of plain upright roman type across "
                           "the page, line after line of ordinary sentences"},
        // Small body text read from a tight box ran whole sentences together.
        {"prose_dejavu_sans_14.png", kProse},
        {"prose_dejavu_sans_16.png", kProse},
        {"prose_noto_sans_18.png", kProse},
        {"prose_nimbus_sans_16.png", kProse},
    };
    // The same readings from the exact float path that TESSARON_OCR_INT8=0
    // selects and from the 8-bit products the program runs by default.
    for (const bool integers : {false, true}) {
        if (integers)
            unsetenv("TESSARON_OCR_INT8");
        else
            setenv("TESSARON_OCR_INT8", "0", 1);
        for (const auto &[file, text] : cases) {
            cv::Mat page;
            cv::copyMakeBorder(cv::imread(data + "/" + file), page, 40, 40, 40, 40, cv::BORDER_CONSTANT,
                               cv::Scalar(255, 255, 255));
            cv::imwrite(folder_.file("line.png"), page);
            EXPECT_EQ(textOf(recognizeImage(folder_.file("line.png"), models_)), text)
                << file << (integers ? " (8-bit)" : " (fp32)");
        }
    }
    unsetenv("TESSARON_OCR_INT8");
}

TEST_F(InstalledModels, ProsePagesKeepEveryWordSpaceAndStop) {
    // Pages written by `ocr_bench --images` (Qt, 960 px wide): the faces and
    // sizes where words were split ("fi nd", "l ibrary"), run together, or
    // lost their full stop ("computer" at a line's end, "later Every").
    const std::string data = OCRTOOL_TEST_DATA;
    const std::string prose =
        "Catch them the moment you see them, add a few words of context, and find them later. Every screenshot you "
        "keep can be searched by the words it shows, in any language. Notes, images and cards stay together in one "
        "quiet library on your own computer.";
    for (const bool integers : {false, true}) {
        if (integers)
            unsetenv("TESSARON_OCR_INT8");
        else
            setenv("TESSARON_OCR_INT8", "0", 1);
        for (const char *file : {"page_noto_sans_14.png", "page_noto_sans_15.png", "page_noto_serif_13.png",
                                 "page_dejavu_serif_13.png", "page_nimbus_sans_16.png", "page_p052_12.png"})
            EXPECT_EQ(words(textOf(recognizeImage(data + "/" + file, models_))), words(prose))
                << file << (integers ? " (8-bit)" : " (fp32)");
    }
    unsetenv("TESSARON_OCR_INT8");
}

// Code points without white space, full-width forms folded, as the benchmark compares texts.
std::u32string comparable(const std::string &utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        i += length;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == 0x3000 || c == 0x0C) continue;
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        if (c == 0x3002) c = '.';
        out += c;
    }
    return out;
}

using tessaron::testing::editDistance;
using tessaron::testing::orderFreeErrors;

// Screenshots of real programs' windows (rendered under Xvfb by
// ocr/bench/data/windows/make_windows.sh) with panes side by side: a mail
// client's three panes, GTK's sidebar and list, a grid of cards, a settings
// window, a chat. The program prints the lines in the order a reader takes
// them, each pane whole, so their characters in that order are nearly as
// right as in any order (read row by row across the panes, the mail window
// was 0.74 wrong in order and 0.01 in any order).
TEST_F(InstalledModels, ReadsRealWindowsPaneByPane) {
    const std::string data = TESSARON_SOURCE_DIR "/ocr/bench/data/windows/";
    for (const char *name : {"mail-three-pane@1x", "gtk-sidebar@1x", "metric-cards@2x", "settings-sidebar@1x",
                             "chat-dark@1x", "admin-table-sidebar@1x", "contacts@2x"}) {
        const std::string stem(name, std::strchr(name, '@'));
        const std::u32string truth = comparable(readFile(data + stem + ".txt"));
        ASSERT_FALSE(truth.empty()) << name;
        std::string read;
        for (const std::string &text : lineTexts(recognizeImage(data + name + ".png", models_))) read += text + "\n";
        const std::u32string got = comparable(read);
        const double n = double(truth.size());
        const double ordered = double(editDistance(got, truth)) / n, anyOrder = double(orderFreeErrors(got, truth)) / n;
        EXPECT_LE(anyOrder, 0.02) << name << ":\n" << read;
        EXPECT_LE(ordered, anyOrder + 0.01) << name << ":\n" << read;
    }
}

// Crops of one line whose edges run through the letters' descenders or right
// at their ink, or leave it a few pixels of its own (ocr/bench/data/crops,
// browser-rendered at scale 1 and 2, and rows cut out of the real windows
// above): the program reads each as the one line it is, not in pieces
// ("RE / ADN / ME" for "README.md") nor a word of it ("date" for a line of
// eleven words on four pixels of margin).
TEST_F(InstalledModels, ReadsCropsCutThroughTheirDescenders) {
    struct Crop {
        std::string image, text;
    };
    std::vector<Crop> crops;
    const std::string bench = TESSARON_SOURCE_DIR "/ocr/bench/data/crops/";
    for (const char *name :
         {"line1-cut3@1x", "line1-cut3@2x", "line2-cut5@1x", "line2-cut5@2x", "line4-cut2@1x", "line4-cut2@2x",
          "line5-cut4@1x", "line5-cut4@2x", "line5-cut1@1x", "line5-cut1@2x", "tight2@1x", "tight5@2x",
          // At scale 2 one frame leaves these lines' ink near its new edge.
          "tight6@2x", "tight7@2x", "line4-cut1@2x"}) {
        const std::string stem(name, std::strchr(name, '@'));
        crops.push_back({bench + name + ".png", readFile(bench + stem + ".txt")});
    }
    const std::string windows = TESSARON_SOURCE_DIR "/ocr/bench/data/windows/";
    struct Cut {
        const char *window;
        cv::Rect rect;
        const char *text;
    };
    for (const Cut &cut :
         std::initializer_list<Cut>{{"pcmanfm-files@1x", {496, 153, 115, 19}, "Budget 2025.ods"},
                                    {"pcmanfm-files@1x", {10, 165, 86, 19}, "Applications"},
                                    {"pcmanfm-files@1x", {271, 262, 110, 24}, "Team photo.jpg"},
                                    {"mail-three-pane@1x", {169, 35, 229, 21}, "Signed copy attached, please check"},
                                    {"mail-three-pane@1x", {172, 155, 117, 17}, "Lunch on Friday?"},
                                    {"mail-three-pane@1x", {169, 234, 237, 21}, "Thank you for your payment of 89.00"},
                                    {"gtk-sidebar@2x", {24, 361, 294, 38}, "Consistent appearance"},
                                    {"gtk-sidebar@2x", {24, 283, 271, 34}, "Automatic navigation"}}) {
        const cv::Mat window = cv::imread(windows + cut.window + ".png");
        ASSERT_FALSE(window.empty()) << cut.window;
        const std::string file = folder_.file(std::string(cut.window) + std::to_string(crops.size()) + ".png");
        cv::imwrite(file, window(cut.rect));
        crops.push_back({file, cut.text});
    }
    for (const Crop &crop : crops) {
        const std::vector<std::string> lines = lineTexts(recognizeImage(crop.image, models_));
        std::string read;
        for (const std::string &text : lines) read += (read.empty() ? "" : " / ") + text;
        const std::u32string truth = comparable(crop.text);
        EXPECT_EQ(lines.size(), 1u) << crop.image << ": " << read;
        EXPECT_LE(double(editDistance(comparable(read), truth)) / double(truth.size()), 0.05)
            << crop.image << ": " << read;
    }
}

// Rendered lines cut as a capture cuts them (data/letters, made by
// make_letters.sh): capitals, prices with the euro, pound and yen signs
// (the first two outside the model's alphabet), middle dots, a bullet and an
// arrow, descenders cut at the lower edge ("siqn-in", "vearlv" when the edge
// is taken for the baseline), and half of the next or the previous line at
// an edge, which is left out. Each reads exactly as it stands.
TEST_F(InstalledModels, ReadsEveryLetterAsItStands) {
    const std::string data = std::string(OCRTOOL_TEST_DATA) + "/letters/";
    const std::string table = readFile(data + "cases.txt");
    ASSERT_FALSE(table.empty());
    std::istringstream cases(table);
    std::string row;
    while (std::getline(cases, row)) {
        const size_t tab = row.find('\t');
        ASSERT_NE(tab, std::string::npos) << row;
        const std::string name = row.substr(0, tab), text = row.substr(tab + 1);
        std::string got;
        for (const std::string &line : lineTexts(recognizeImage(data + name + ".png", models_)))
            got += (got.empty() ? "" : " | ") + line;
        EXPECT_EQ(got, text) << name;
    }
}

// Lines of a page as a scanner gives it back and a PDF import renders it
// (data/scan, made by make_scan.sh): small words without ascenders beside
// capitals and quotes keep their case, a heading in capitals its capitals.
TEST_F(InstalledModels, ReadsScannedLinesInTheirOwnCase) {
    const std::string data = std::string(OCRTOOL_TEST_DATA) + "/scan/";
    std::string expected = readFile(data + "cases.txt");
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    ASSERT_FALSE(expected.empty());
    std::string got;
    for (const std::string &line : lineTexts(recognizeImage(data + "scan.jpg", models_)))
        got += (got.empty() ? "" : " | ") + line;
    EXPECT_EQ(got, expected);
}

TEST_F(InstalledModels, ReadsSimplifiedChinese) {
    // Rendered once with Noto Sans CJK SC: "设置" / "导出为图片" / "打开截图库".
    std::string text = textOf(recognizeImage(std::string(OCRTOOL_TEST_DATA) + "/chinese_ui.png", models_));
    EXPECT_EQ(text, "设置\n导出为图片\n打开截图库");
}

} // namespace
} // namespace ocrtool::test

namespace ocrtool::test {
namespace {

// The graph rewrites (folded batch normalisation, fused activations) must not
// change what the real models compute.
TEST_F(InstalledModels, RewrittenGraphsComputeTheSameAsPlainOnes) {
    runtime::Environment &env = runtimeEnvironment();
    cv::Mat line = renderLines({"Rewrite check 42"});
    cv::resize(line, line, cv::Size(std::max(1, line.cols * 48 / line.rows), 48));
    for (const char *name : {"/rec.onnx", "/cls.onnx", "/det.onnx"}) {
        runtime::Tensor input = makeInputTensor(line, 320);
        if (std::string(name) == "/cls.onnx") {
            cv::Mat small;
            cv::resize(line, small, cv::Size(192, 48));
            input = makeInputTensor(small, 192);
        } else if (std::string(name) == "/det.onnx") {
            // The detector needs sides in whole blocks of 32.
            cv::Mat page;
            cv::resize(line, page, cv::Size(320, 96));
            input = makeInputTensor(page, 0);
        }
        std::vector<std::vector<float>> results;
        for (auto level : {runtime::GraphOptimizationLevel::enableAll, runtime::GraphOptimizationLevel::disableAll}) {
            runtime::SessionOptions options;
            options.setIntraOpNumThreads(2);
            options.setGraphOptimizationLevel(level);
            runtime::Session session(env, models_ + name, options);
            auto out = session.run({session.inputName(0)}, {input}, {session.outputName(0)});
            results.emplace_back(out[0].data(), out[0].data() + out[0].elementCount());
        }
        ASSERT_EQ(results[0].size(), results[1].size()) << name;
        float worst = 0;
        for (size_t i = 0; i < results[0].size(); ++i) worst = std::max(worst, std::abs(results[0][i] - results[1][i]));
        EXPECT_LT(worst, 1e-3) << name;
    }
}

// The build lays the weights out so the program reads them from the mapped
// file instead of copying them into fresh memory at every start.
TEST_F(InstalledModels, LargeWeightsLieAlignedInTheFiles) {
    for (const char *name : {"/det.onnx", "/cls.onnx", "/rec.onnx"}) {
        const std::string bytes = readFile(models_ + name);
        onnx::ModelProto model;
        ASSERT_TRUE(model.ParseFromString(bytes)) << name;
        size_t position = 0, large = 0;
        for (const auto &node : model.graph().node())
            for (const auto &a : node.attribute()) {
                const auto &t = a.t();
                if (node.op_type() != "Constant" || t.data_type() != onnx::TensorProto::FLOAT ||
                    t.raw_data().size() < (size_t(64) << 10))
                    continue;
                ++large;
                position = bytes.find(t.raw_data(), position);
                ASSERT_NE(position, std::string::npos) << name;
                EXPECT_EQ(position % 64, 0u) << name << ": " << node.name();
                position += t.raw_data().size();
            }
        EXPECT_TRUE(large > 0 || std::string(name) == "/cls.onnx") << name;
    }
    onnx::ModelProto rec;
    ASSERT_TRUE(rec.ParseFromString(readFile(models_ + "/rec.onnx")));
    const auto &props = rec.metadata_props();
    EXPECT_TRUE(std::any_of(props.begin(), props.end(),
                            [](const auto &p) { return p.key() == "character" && p.value().size() > 10000; }));
}

} // namespace
} // namespace ocrtool::test

namespace ocrtool::test {
namespace {

// Lines padded to one width read as one batch exactly as they read alone:
// the same network outputs bit for bit, so the same characters and confidences.
TEST_F(InstalledModels, BatchedLinesReadExactlyAsAlone) {
    Model recognition(models_ + "/rec.onnx"), orientation(models_ + "/cls.onnx");
    std::vector<cv::Mat> lines;
    for (const char *text : {"Export as PNG", "Cancel", "Settings 2024", "Open", "Help me"}) {
        cv::Mat line = renderLines({text});
        cv::resize(line, line, cv::Size(std::max(1, line.cols * 48 / line.rows), 48));
        lines.push_back(line);
    }
    for (auto [model, width] : {std::pair<Model *, int>{&recognition, 320}, {&orientation, 192}}) {
        std::vector<cv::Mat> inputs;
        for (const cv::Mat &line : lines) {
            cv::Mat fitted;
            cv::resize(line, fitted, cv::Size(std::min(line.cols, width), 48));
            inputs.push_back(fitted);
        }
        runtime::Tensor batch = model->runBatch(inputs, width);
        // On the calling thread alone, as the recogniser's jobs run.
        runtime::Tensor batchOnOneThread = model->runBatchAlone(inputs, width);
        const size_t each = batch.elementCount() / inputs.size();
        for (size_t i = 0; i < inputs.size(); ++i) {
            runtime::Tensor alone = model->run(inputs[i], width);
            ASSERT_EQ(alone.elementCount(), each);
            EXPECT_TRUE(std::equal(alone.data(), alone.data() + each, batch.data() + i * each))
                << "line " << i << " of " << (model == &recognition ? "recognition" : "orientation");
            runtime::Tensor aloneOnOneThread = model->runBatchAlone({inputs[i]}, width);
            ASSERT_EQ(aloneOnOneThread.elementCount(), each);
            EXPECT_TRUE(
                std::equal(aloneOnOneThread.data(), aloneOnOneThread.data() + each, batchOnOneThread.data() + i * each))
                << "line " << i << " on one thread";
        }
    }

    // Whole pages: every region read together against each read alone; the
    // last one's labels of many widths are batched by their own widths.
    Model detector(models_ + "/det.onnx");
    const Dictionary dictionary = readDictionary(recognition);
    for (const cv::Mat &page : {cv::imread(std::string(OCRTOOL_TEST_DATA) + "/chinese_ui.png"),
                                renderLines({"Export as PNG", "Cancel", "Copy text", "Open the library window"}),
                                renderLines({"Settings", "OK", "File", "Cancel", "A", "Help", "Paste", "View", "Tools",
                                             "Quit", "Copy", "Edit", "Open", "7"})}) {
        std::vector<Region> regions = detect(detector, page);
        ASSERT_GE(regions.size(), 3u);
        auto together = readRegions(page, regions, orientation, recognition, dictionary);
        for (size_t i = 0; i < regions.size(); ++i) {
            auto alone = readRegion(page, regions[i], orientation, recognition, dictionary);
            ASSERT_EQ(alone.has_value(), together[i].has_value()) << i;
            if (!alone) continue;
            EXPECT_EQ(alone->text, together[i]->text);
            EXPECT_EQ(alone->confidence, together[i]->confidence) << alone->text;
        }
    }
}

// The recogniser reads a short line padded to its training width on fewer
// columns than that: its outputs are those of the whole padded run, bit for
// bit, for lines of every width up to the padding, alone and in a batch.
TEST_F(InstalledModels, ShortLinesReadOnFewerColumnsAsPaddedWhole) {
    Model recognition(models_ + "/rec.onnx");
    cv::Mat text = renderLines({"Export as PNG 2024 Cancel, Save changes, Open the library window"});
    cv::resize(text, text, cv::Size(std::max(1, text.cols * 48 / text.rows), 48));
    ASSERT_GE(text.cols, 320);
    std::vector<cv::Mat> lines;
    for (int columns : {1, 9, 24, 47, 79, 128, 150, 216, 217, 250, 319})
        lines.push_back(text(cv::Range::all(), cv::Range(0, columns)).clone());
    EXPECT_LT(recognition.session().paddedRunColumns(79, 320), 320);
    std::vector<std::vector<cv::Mat>> batches;
    for (const cv::Mat &line : lines) batches.push_back({line});
    batches.push_back({lines[0], lines[3], lines[6], lines[2]});
    for (const auto &batch : batches) {
        const runtime::Tensor fewer = recognition.runBatchAlone(batch, 320);
        const runtime::Tensor whole = recognition.runBatch(batch, 320);
        ASSERT_EQ(fewer.shape(), whole.shape());
        EXPECT_TRUE(std::equal(whole.data(), whole.data() + whole.elementCount(), fewer.data()))
            << batch.size() << " lines, the first of " << batch[0].cols << " columns";
    }
}

// Lines cut the same to the pixel are read once and share that reading;
// lines of the same size that differ in a letter or a pixel keep their own.
// Each tile of the page is one rendered line, every region cut at the same
// place in its tile, so equal texts give equal line images.
TEST_F(InstalledModels, RepeatedLinesReadAsEachAlone) {
    Model recognition(models_ + "/rec.onnx"), orientation(models_ + "/cls.onnx");
    const Dictionary dictionary = readDictionary(recognition);
    const struct {
        std::vector<std::string> texts;
        // A tile whose line gets one pixel of grey in its paper, or -1.
        int marked;
    } pages[] = {
        {{"Row 1", "Row 7", "Row 1", "Row 1", "Cancel", "Row 7"}, -1},
        {{"Open", "Open", "Open", "Open", "Open", "Open", "Open", "Open", "Open", "Open", "Open"}, -1},
        {{"Save", "Save"}, 1},
        {{"42", "47", "42", "74", "47"}, 2},
        {{"Total due", "Total due", "Total", "Total due"}, -1},
    };
    for (const auto &p : pages) {
        std::vector<cv::Mat> tiles;
        int width = 0;
        for (const std::string &text : p.texts) {
            tiles.push_back(renderLines({text}));
            width = std::max(width, tiles.back().cols);
        }
        cv::Mat page;
        std::vector<Region> regions;
        int y = 0;
        for (size_t i = 0; i < tiles.size(); ++i) {
            cv::Mat tile;
            cv::copyMakeBorder(tiles[i], tile, 0, 0, 0, width - tiles[i].cols, cv::BORDER_CONSTANT,
                               cv::Scalar(255, 255, 255));
            if (int(i) == p.marked) tile.at<cv::Vec3b>(tile.rows / 2, 24) = {200, 200, 200};
            page.push_back(tile);
            const float left = 20, right = float(tiles[i].cols - 20), top = float(y + 14),
                        bottom = float(y + tile.rows - 14);
            Region region;
            region.crop = {cv::Point2f(left, top), {right, top}, {right, bottom}, {left, bottom}};
            region.box = region.crop;
            regions.push_back(region);
            y += tile.rows;
        }
        const auto together = readRegions(page, regions, orientation, recognition, dictionary);
        ASSERT_EQ(together.size(), regions.size());
        for (size_t i = 0; i < regions.size(); ++i) {
            const auto alone = readRegion(page, regions[i], orientation, recognition, dictionary);
            ASSERT_EQ(alone.has_value(), together[i].has_value()) << p.texts[i] << " at " << i;
            if (!alone) continue;
            EXPECT_EQ(alone->text, together[i]->text) << i;
            EXPECT_EQ(alone->confidence, together[i]->confidence) << alone->text << " at " << i;
        }
    }
}

// A page of one colour, small (scaled up for the model) or large, holds no
// region, and the detector's model is not run on it; one pixel apart is
// looked at.
TEST_F(InstalledModels, PagesOfOneColourAreNotDetected) {
    Model detector(models_ + "/det.onnx");
    const struct {
        int width, height;
        cv::Scalar colour;
    } pages[] = {{64, 32, {255, 255, 255}}, {1, 1, {0, 0, 255}}, {1920, 1080, {43, 43, 43}}, {4000, 100, {0, 0, 0}}};
    for (const auto &p : pages) {
        const cv::Mat page(p.height, p.width, CV_8UC3, p.colour);
        EXPECT_TRUE(detect(detector, page).empty()) << p.width << "x" << p.height;
    }
    EXPECT_EQ(detector.runSeconds(), 0.0);
    cv::Mat dot(32, 64, CV_8UC3, cv::Scalar(255, 255, 255));
    dot.at<cv::Vec3b>(31, 63) = {254, 255, 255};
    EXPECT_TRUE(detect(detector, dot).empty());
    EXPECT_GT(detector.runSeconds(), 0.0);
}

// A thin page (a crop of a line or two, widened as the program widens
// it) is detected on the calling thread alone, and its map is the one the
// session's two threads give, to the bit; pages of a window's size keep
// both threads.
TEST_F(InstalledModels, ThinPagesAreDetectedOnOneThreadAsOnTwo) {
    Model detector(models_ + "/det.onnx");
    const std::vector<std::vector<std::string>> texts{
        {"Export as PNG"}, {"The quick brown fox jumps over the lazy dog."}, {"Version 1.0.0 (build 2417)", "Cancel"}};
    for (const auto &text : texts)
        for (double fontScale : {0.5, 1.0, 1.8})
            for (bool widened : {false, true}) {
                cv::Mat page = renderLines(text, fontScale, fontScale < 1 ? 1 : 2);
                if (widened) page = withMargin(page, thinImageMargin(page.size()));
                const cv::Size input = detectionInputSize(page.cols, page.rows);
                const std::string name = text[0] + " at " + std::to_string(fontScale) + (widened ? " widened" : "");
                // A crop of one line of body text, widened to a window's width, is thin.
                if (widened && text.size() == 1 && fontScale <= 1) {
                    EXPECT_TRUE(detectsOnOneThread(input)) << name;
                }
                if (!detectsOnOneThread(input)) continue;
                cv::Mat resized;
                cv::resize(page, resized, input, 0, 0, cv::INTER_LINEAR);
                const runtime::Tensor alone = detector.runAlone(resized, 0), pooled = detector.run(resized, 0);
                ASSERT_EQ(alone.shape(), pooled.shape()) << name;
                EXPECT_TRUE(std::equal(pooled.data(), pooled.data() + pooled.elementCount(), alone.data())) << name;
            }
    for (const cv::Size window : {cv::Size(560, 280), cv::Size(990, 760), cv::Size(2560, 1600), cv::Size(1280, 420)})
        EXPECT_FALSE(detectsOnOneThread(detectionInputSize(window.width, window.height)))
            << window.width << "x" << window.height;
}

TEST_F(InstalledModels, LinesAreOrientedOnOneThreadEachAsOnTwo) {
    Model orientation(models_ + "/cls.onnx");
    const auto rendered = [](const std::vector<std::string> &texts, double fontScale) {
        std::vector<cv::Mat> lines;
        for (const std::string &text : texts) lines.push_back(renderLines({text}, fontScale, fontScale < 1 ? 1 : 2));
        return lines;
    };
    std::vector<cv::Mat> pictures;
    cv::Mat noise(60, 300, CV_8UC3);
    cv::randu(noise, 0, 256);
    pictures.push_back(noise);
    cv::Mat ramp(40, 500, CV_8UC3);
    for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(cv::Scalar::all(x % 256));
    pictures.push_back(ramp);
    pictures.push_back(cv::Mat(48, 48, CV_8UC3, cv::Scalar::all(0)));
    std::vector<cv::Mat> tiny{cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(255)), cv::Mat(3, 2, CV_8UC3, cv::Scalar::all(9)),
                              cv::Mat(1, 7, CV_8UC3, cv::Scalar::all(128))};
    std::vector<std::string> many;
    for (int i = 0; i < 27; ++i) many.push_back("Line " + std::to_string(i) + std::string(size_t(i % 5) * 6, 'w'));
    std::vector<cv::Mat> mixed = rendered({"OK", "Cancel", "The quick brown fox jumps over the lazy dog again"}, 1.0);
    for (const cv::Mat &line : rendered({"Settings", "$ git log --oneline -4"}, 0.5)) mixed.push_back(line);
    mixed.push_back(pictures[0]);
    mixed.push_back(tiny[1]);
    struct Case {
        const char *name;
        std::vector<cv::Mat> lines;
    };
    const std::vector<Case> cases{
        {"uniform text", rendered({"File", "Edit", "View", "Go", "Bookmarks", "Tools", "Help", "Window"}, 1.0)},
        {"mixed", mixed},
        {"pictures", pictures},
        {"tiny images", tiny},
        {"many lines", rendered(many, 0.8)},
        {"one line", rendered({"Version 1.0.0 (build 2417)"}, 1.8)},
    };
    for (const Case &c : cases) {
        // The scores as batches of eight run on the session's two threads.
        std::vector<std::pair<float, float>> pooled;
        for (size_t start = 0; start < c.lines.size(); start += 8) {
            std::vector<cv::Mat> images;
            for (size_t k = start; k < std::min(c.lines.size(), start + 8); ++k)
                images.push_back(orientationInput(c.lines[k]));
            const runtime::Tensor turn = orientation.runBatch(images, 192);
            ASSERT_EQ(turn.elementCount(), 2 * images.size()) << c.name;
            for (size_t k = 0; k < images.size(); ++k) pooled.emplace_back(turn.data()[2 * k], turn.data()[2 * k + 1]);
        }
        const std::vector<std::pair<float, float>> scores = orientationsOf(orientation, c.lines);
        ASSERT_EQ(scores.size(), pooled.size()) << c.name;
        for (size_t i = 0; i < scores.size(); ++i)
            EXPECT_EQ(std::memcmp(&scores[i], &pooled[i], sizeof scores[i]), 0)
                << c.name << ", line " << i << ": " << scores[i].first << " / " << scores[i].second << " against "
                << pooled[i].first << " / " << pooled[i].second;
    }
}

// Outcome of loading and running one model in a child process: 0 read, 1 an
// error was reported, anything else a crash, a hang or an abort.
int childOutcome(const std::string &bytes, const cv::Mat &image, int width) {
    pid_t pid = fork();
    if (pid == 0) {
        // A flipped dimension may ask for absurd amounts of memory.
        rlimit memory{size_t(4) << 30, size_t(4) << 30};
        setrlimit(RLIMIT_AS, &memory);
        alarm(120);
        try {
            runtime::SessionOptions options;
            options.setIntraOpNumThreads(2);
            runtime::Session session(runtimeEnvironment(), bytes.data(), bytes.size(), options);
            runtime::Tensor input = makeInputTensor(image, width);
            session.run({session.inputName(0)}, {input}, {session.outputName(0)});
            _exit(0);
        } catch (const std::exception &) {
            _exit(1);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Models with a few flipped bits either read or fail with the runtime's error.
// OCRTOOL_FUZZ_RUNS raises the number of damaged models for a longer pass.
TEST_F(InstalledModels, BitFlippedModelsNeverCrash) {
    const char *runsVariable = std::getenv("OCRTOOL_FUZZ_RUNS");
    const int runs = runsVariable ? std::atoi(runsVariable) : 8;
    cv::Mat line = renderLines({"Fuzz 42"});
    cv::resize(line, line, cv::Size(192, 48));
    struct Target {
        const char *file;
        int width;
    };
    for (const Target target : {Target{"/cls.onnx", 192}, Target{"/rec.onnx", 320}}) {
        const std::string original = readFile(models_ + target.file);
        std::mt19937 random(1234);
        // The graph's nodes come before the weights in the file: half the
        // flips go there, where a flip changes names, attributes and shapes.
        std::uniform_int_distribution<size_t> head(0, std::min<size_t>(original.size(), 65536) - 1),
            anywhere(0, original.size() - 1);
        for (int run = 0; run < runs; ++run) {
            std::string damaged = original;
            const int flips = 1 + run % 4;
            for (int f = 0; f < flips; ++f) {
                size_t at = run % 2 ? anywhere(random) : head(random);
                damaged[at] = char(damaged[at] ^ (1 << (random() % 8)));
            }
            int outcome = childOutcome(damaged, line, target.width);
            EXPECT_LE(outcome, 1) << target.file << " run " << run << " ended with " << outcome;
        }
    }
}

} // namespace
} // namespace ocrtool::test

namespace ocrtool::test {
namespace {

// A folder holding links to the installed models, with or without the
// packed weights written beside them.
std::string linkedModels(const TemporaryFolder &folder, const std::string &name, const std::string &models,
                         bool packed) {
    const std::string path = folder.file(name);
    std::filesystem::create_directory(path);
    for (const char *model : {"/det.onnx", "/cls.onnx", "/rec.onnx"})
        std::filesystem::create_symlink(models + model, path + model);
    if (packed) writePackedWeights(path);
    return path;
}

// The model's first output for `input`, loaded with `packed` as its packed
// weights ("" packs at load); `mapped` says which road the load took.
std::vector<float> scoresWithPacked(const std::string &model, const std::string &packed,
                                    runtime::SessionOptions options, const runtime::Tensor &input, bool &mapped) {
    options.setPackedWeights(packed);
    runtime::Session session(runtimeEnvironment(), model, options);
    mapped = session.weightsMapped();
    auto out = session.run({session.inputName(0)}, {input}, {session.outputName(0)});
    return std::vector<float>(out[0].data(), out[0].data() + out[0].elementCount());
}

// The program reads the same from weights mapped from the packed files as
// from weights it packs as it loads, to the bit, and does map them.
TEST_F(InstalledModels, MappedWeightsReadAsWeightsPackedAtLoad) {
    const std::string plain = linkedModels(folder_, "plain", models_, false);
    const std::string packed = linkedModels(folder_, "packed", models_, true);
    for (const std::string &folder : {plain, packed}) {
        const bool mapped = folder == packed;
        EXPECT_EQ(Model(folder + "/rec.onnx", true, recognitionInFloats()).session().weightsMapped(), mapped);
        EXPECT_EQ(Model(folder + "/cls.onnx").session().weightsMapped(), mapped);
        EXPECT_EQ(Model(folder + "/det.onnx", true, detectorInFloats()).session().weightsMapped(), mapped);
    }

    const auto page = [](const std::vector<cv::Mat> &parts) {
        int width = 1;
        for (const cv::Mat &p : parts) width = std::max(width, p.cols + 40);
        std::vector<cv::Mat> rows;
        for (const cv::Mat &p : parts) {
            cv::Mat row(p.rows + 30, width, CV_8UC3, cv::Scalar::all(255));
            p.copyTo(row(cv::Rect(20, 15, p.cols, p.rows)));
            rows.push_back(row);
        }
        cv::Mat out;
        cv::vconcat(rows, out);
        return out;
    };
    cv::Mat noise(60, 300, CV_8UC3);
    cv::randu(noise, 0, 256);
    struct Case {
        const char *name;
        cv::Mat image;
    };
    const std::vector<Case> cases{
        {"uniform text", renderLines({"File", "Edit", "View", "Go", "Bookmarks", "Tools", "Help", "Window"})},
        {"mixed", page({renderLines({"Invoice 2024-117", "Total due 1,544.60"}, 1.2),
                        renderLines({"$ git log --oneline -4", "3f9c2d1 Fix the rounding"}, 0.5, 1), noise,
                        renderLines({"OK", "Cancel"}, 0.8)})},
        {"tiny 1x1", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(255))},
        {"tiny 3x2", cv::Mat(3, 2, CV_8UC3, cv::Scalar::all(9))},
        {"tiny 1x7", cv::Mat(1, 7, CV_8UC3, cv::Scalar::all(128))},
        {"one line", renderLines({"Version 1.0.0 (build 2417)"}, 1.8)},
    };
    for (const Case &c : cases) {
        const std::string image = folder_.file("page.png");
        ASSERT_TRUE(cv::imwrite(image, c.image)) << c.name;
        const std::string fromPacking = recognizeImage(image, plain), fromMapping = recognizeImage(image, packed);
        EXPECT_EQ(fromMapping, fromPacking) << c.name;
        if (std::string(c.name) == "uniform text" || std::string(c.name) == "one line") {
            EXPECT_THAT(fromMapping, HasSubstr(std::string(c.name) == "one line" ? "2417" : "Bookmarks")) << c.name;
        }
    }
}

// A packed file that is short, of another version, model or settings, or
// whose table does not match what the kernels ask for is never read: the
// session packs at load and computes what it computes without the file.
TEST_F(InstalledModels, PackedWeightsNotMadeForTheModelAreRefused) {
    const std::string models = linkedModels(folder_, "models", models_, false);
    const std::string model = models + "/det.onnx", good = folder_.file("good.packed");
    runtime::SessionOptions options;
    options.setIntraOpNumThreads(1);
    runtime::writePackedWeights(model, options, good);
    runtime::SessionOptions otherSettings = options;
    otherSettings.setIntegerProducts(true);
    otherSettings.keepProductsInFloats(0, 1);
    const std::string foreign = folder_.file("foreign.packed"), other = folder_.file("other.packed");
    runtime::writePackedWeights(models + "/cls.onnx", options, foreign);
    ASSERT_NE(otherSettings.packingDigest(), options.packingDigest());
    runtime::writePackedWeights(model, otherSettings, other);
    const std::string bytes = readFile(good);
    ASSERT_GT(bytes.size(), 4096u);

    // The header's fields and the table's check, as the file lays them out.
    constexpr size_t versionAt = 8, countAt = 12, hashAt = 16, tableHashAt = 48, tableAt = 128, entrySize = 32;
    const auto read32 = [](const std::string &b, size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    const auto resealed = [&](std::string b) {
        const uint32_t count = read32(b, countAt);
        const uint64_t h = runtime::contentHash(b.data(), tableHashAt);
        const uint64_t table = runtime::contentHash(b.data() + tableAt, size_t(count) * entrySize, h);
        std::memcpy(b.data() + tableHashAt, &table, 8);
        return b;
    };
    const auto changed = [](std::string b, size_t at, uint32_t value) {
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    ASSERT_EQ(resealed(bytes), bytes);
    const uint32_t count = read32(bytes, countAt);
    ASSERT_GT(count, 1u);
    // A copy of the first entry after the last, in the gap before the payload.
    ASSERT_LE(tableAt + (count + 1) * entrySize, 4096u);
    std::string oneMore = bytes;
    oneMore.replace(tableAt + count * entrySize, entrySize, bytes.substr(tableAt, entrySize));
    oneMore = changed(oneMore, countAt, count + 1);

    struct Case {
        const char *name;
        std::string file;
    };
    const std::vector<Case> cases{
        {"missing", ""},
        {"empty", std::string()},
        {"header only", bytes.substr(0, tableAt)},
        {"truncated payload", bytes.substr(0, bytes.size() - 100)},
        {"wrong version", resealed(changed(bytes, versionAt, read32(bytes, versionAt) + 1))},
        {"wrong model hash", resealed(changed(bytes, hashAt, read32(bytes, hashAt) ^ 1u))},
        {"flipped table byte", changed(bytes, tableAt + 20, read32(bytes, tableAt + 20) ^ 0x100u)},
        {"entry of another size", resealed(changed(bytes, tableAt + 24, read32(bytes, tableAt + 24) + 64))},
        {"entry of another layout", resealed(changed(bytes, tableAt, read32(bytes, tableAt) ^ 1u))},
        {"more entries than asked for", resealed(oneMore)},
        {"another model's", readFile(foreign)},
        {"other settings", readFile(other)},
    };

    // The detector needs sides in whole blocks of 32.
    cv::Mat page;
    cv::resize(renderLines({"Packed check 42", "Second line"}), page, cv::Size(320, 96));
    const runtime::Tensor input = makeInputTensor(page, 0);
    const auto scoresWith = [&](const std::string &packed, bool &mapped) {
        return scoresWithPacked(model, packed, options, input, mapped);
    };
    bool mapped = false;
    const std::vector<float> packing = scoresWith("", mapped);
    EXPECT_FALSE(mapped);
    EXPECT_EQ(scoresWith(good, mapped), packing);
    EXPECT_TRUE(mapped) << "the good file is read";
    for (const Case &c : cases) {
        const std::string path = folder_.file("case.packed");
        std::filesystem::remove(path);
        if (std::string(c.name) != "missing") writeFile(path, c.file);
        const std::vector<float> scores = scoresWith(path, mapped);
        EXPECT_FALSE(mapped) << c.name;
        EXPECT_EQ(scores.size(), packing.size()) << c.name;
        EXPECT_TRUE(scores == packing) << c.name;
    }
}

// A packed file keeps the model's hash with the stamp of the model's file
// (device, inode, size, times of change) so that it is not hashed at every
// start. A model changed since, even with its size and modification time
// kept, is hashed again and its stale packed weights are not read; one only
// touched or moved is hashed again and still reads them.
TEST_F(InstalledModels, PackedWeightsFollowTheModelFileAsItChanges) {
    const std::string original = readFile(models_ + "/det.onnx");
    // The largest weights lie in the file as they are: each value's sign
    // turned, in place, keeps the file's size and its framing.
    onnx::ModelProto proto;
    ASSERT_TRUE(proto.ParseFromString(original));
    const onnx::TensorProto *largest = nullptr;
    const auto consider = [&](const onnx::TensorProto &t) {
        if (!largest || t.raw_data().size() > largest->raw_data().size()) largest = &t;
    };
    for (const onnx::TensorProto &t : proto.graph().initializer()) consider(t);
    for (const onnx::NodeProto &node : proto.graph().node())
        for (const onnx::AttributeProto &a : node.attribute())
            if (a.has_t()) consider(a.t());
    ASSERT_TRUE(largest && largest->raw_data().size() >= 4096);
    const size_t at = original.find(largest->raw_data());
    ASSERT_NE(at, std::string::npos);
    std::string changed = original;
    for (size_t i = 3; i < largest->raw_data().size(); i += 4) changed[at + i] = char(changed[at + i] ^ 0x80);

    cv::Mat page;
    cv::resize(renderLines({"Stamped check 42", "Second line"}), page, cv::Size(320, 96));
    const runtime::Tensor input = makeInputTensor(page, 0);
    runtime::SessionOptions options;
    options.setIntraOpNumThreads(1);
    const auto scoresOf = [&](const std::string &model, const std::string &packed, bool &mapped) {
        return scoresWithPacked(model, packed, options, input, mapped);
    };
    const auto setTimes = [](const std::string &path, const struct stat &from) {
        const timespec times[2] = {from.st_atim, from.st_mtim};
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    const auto statOf = [](const std::string &path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info;
    };
    const auto stampOf = [](const std::string &path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        const runtime::FileStamp stamp = runtime::FileStamp::of(fd);
        if (fd >= 0) ::close(fd);
        return stamp;
    };

    struct Case {
        const char *name;
        bool contentChanged;
        std::function<bool(const std::string &model)> change;
    };
    const std::vector<Case> cases{
        {"unchanged", false, [](const std::string &) { return true; }},
        {"written in place, times set back", true,
         [&](const std::string &model) {
             const struct stat before = statOf(model);
             const int fd = ::open(model.c_str(), O_WRONLY);
             const bool written = fd >= 0 && ::pwrite(fd, changed.data() + at, largest->raw_data().size(), off_t(at)) ==
                                                 ssize_t(largest->raw_data().size());
             if (fd >= 0) ::close(fd);
             return written && setTimes(model, before);
         }},
        {"replaced by another file of its size and times", true,
         [&](const std::string &model) {
             const struct stat before = statOf(model);
             const std::string next = model + ".next";
             writeFile(next, changed);
             return setTimes(next, before) && std::rename(next.c_str(), model.c_str()) == 0;
         }},
        {"touched", false,
         [&](const std::string &model) {
             struct stat later = statOf(model);
             later.st_mtim.tv_sec += 60;
             return setTimes(model, later);
         }},
        {"moved", false,
         [&](const std::string &model) {
             const std::string next = model + ".moved";
             writeFile(next, original);
             return std::rename(next.c_str(), model.c_str()) == 0;
         }},
    };
    const std::string model = folder_.file("det.onnx"), packed = folder_.file("det.packed");
    bool mapped = false;
    writeFile(model, original);
    const std::vector<float> originalScores = scoresOf(model, "", mapped);
    writeFile(model, changed);
    const std::vector<float> changedScores = scoresOf(model, "", mapped);
    ASSERT_NE(changedScores, originalScores) << "the changed weights must change the map";
    for (const Case &c : cases) {
        std::filesystem::remove(model);
        std::filesystem::remove(packed);
        writeFile(model, original);
        // The clock past the model's change, as for any model not written
        // just now: only then is its stamp kept.
        for (timespec now{};;) {
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            const struct stat info = statOf(model);
            if (now.tv_sec > info.st_ctim.tv_sec ||
                (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
                break;
            ::usleep(1000);
        }
        runtime::writePackedWeights(model, options, packed);
        ASSERT_NE(runtime::PackSource::modelHashFor(packed, stampOf(model)), 0u) << c.name << ": the stamp is kept";
        ASSERT_TRUE(c.change(model)) << c.name;
        if (std::string(c.name) != "unchanged") {
            EXPECT_EQ(runtime::PackSource::modelHashFor(packed, stampOf(model)), 0u) << c.name;
        }
        ASSERT_EQ(size_t(statOf(model).st_size), original.size()) << c.name;
        const std::vector<float> scores = scoresOf(model, packed, mapped);
        EXPECT_EQ(mapped, !c.contentChanged) << c.name;
        EXPECT_TRUE(scores == (c.contentChanged ? changedScores : originalScores)) << c.name;
    }
}

} // namespace
} // namespace ocrtool::test
