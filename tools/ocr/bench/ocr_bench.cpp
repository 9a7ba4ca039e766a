// Compares tessaron-ocr with the Tesseract program on generated screenshots of
// English and Simplified Chinese interface text (Noto fonts, scale 1 and 2):
// character error rate, wall and processor time of each, and their ratios
// (Tesseract in six settings, its fastest per image counting); the same
// program with its 8-bit products beside it (their accuracy guard); and Latin
// word recall on prose in seven faces at 12-34 px.
//
//   ocr_bench                 run the comparison
//   ocr_bench --fixture PATH  write the Chinese test fixture image
//   ocr_bench --images DIR    write the benchmark's screenshots and prose pages and stop
#include "tests/support/reading_errors.h"

#include <fcntl.h>
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

const QStringList englishLines{
    "Tessaron Library",
    "File    Edit    View    Capture    Help",
    "Recent screenshots",
    "Screenshot 2024-05-17 at 14.32.08.png",
    "Recognised text is kept with every image in the library.",
    "Export as PNG",
    "Copy text to clipboard",
    "Open the knowledge folder",
    "Settings: keyboard shortcuts and capture options",
    "Storage used: 1.2 GB of 50 GB",
    "Search notes, images and cards",
    "The quick brown fox jumps over the lazy dog.",
    "Version 1.0.0 (build 2417)",
    "Cancel    Save changes",
};

const QStringList chineseLines{
    "截图库",
    "文件    编辑    视图    截图    帮助",
    "最近的截图",
    "截图 2024-05-17 14.32.08.png",
    "识别的文字会和图片一起保存在库中。",
    "导出为图片",
    "复制文字到剪贴板",
    "打开知识库文件夹",
    "设置：键盘快捷键和截图选项",
    "已用存储空间：1.2 GB，共 50 GB",
    "搜索笔记、图片和卡片",
    "敏捷的棕色狐狸跳过了懒狗。",
    "版本 1.0.0（构建 2417）",
    "取消    保存更改",
};

// Prose in a serif face, where the recogniser tends to drop word spaces.
const QStringList serifLines{
    "Meeting notes",
    "The committee reviewed every proposal before the deadline.",
    "Most of the members agreed that the budget should grow next year.",
    "A few of them asked for a second reading of the housing plan.",
    "The chair thanked the volunteers for their patient work.",
    "Minutes were taken by the secretary and shared with all.",
    "Questions about the new library hours went to the city office.",
    "The next meeting will be held in the main hall on Thursday.",
    "Please bring your own copy of the agenda and the annual report.",
    "Coffee and tea will be served after the public session.",
    "Anyone who wishes to speak should write to the clerk in advance.",
    "Late submissions cannot be considered this quarter.",
    "Thank you for your attention and your continued support.",
    "Close    Print",
};

// Source code in a monospaced face, shown dark: wide letter blanks, no word spaces to add.
const QStringList codeLines{
    "main.cpp",
    "int main(int argc, char **argv) {",
    "    if (argc < 2) return usage();",
    "    std::string path = argv[1];",
    "    auto image = loadImage(path);",
    "    illegal_fill(image, 0x1f);",
    "    for (int i = 0; i < count; ++i)",
    "        total += weights[i] * values[i];",
    "    return writeResult(image, total);",
    "}",
    "// millimetres, lilliput, willful",
    "const char *mode = \"rw\";",
    "struct Point { int x, y; };",
    "Build    Run",
};

// Prose for the word-space check: three sentences, wrapped to the page.
const char *const kProse = "Catch them the moment you see them, add a few words of context, and find them later. "
                           "Every screenshot you keep can be searched by the words it shows, in any language. "
                           "Notes, images and cards stay together in one quiet library on your own computer.";

// The prose in one face and pixel size, black on white, wrapped at 900 px;
// the lines it was wrapped into go to `lines`.
QImage renderProse(const QString &family, int pixels, QStringList &lines) {
    QFont font(family);
    font.setPixelSize(pixels);
    QFontMetrics metrics(font);
    lines.clear();
    QString line;
    for (const QString &word : QString(kProse).split(' ')) {
        const QString longer = line.isEmpty() ? word : line + ' ' + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > 900) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    lines << line;
    const int step = pixels * 3 / 2 + 4;
    QImage image(960, 40 + step * int(lines.size()), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(QColor(20, 20, 20));
    for (int i = 0; i < lines.size(); ++i) p.drawText(QPoint(30, 20 + metrics.ascent() + i * step), lines[i]);
    return image;
}

// A window with a title bar, a toolbar row and labels, drawn at `scale`.
QImage renderScreenshot(const QStringList &lines, const QString &family, int scale, bool dark = false) {
    const int width = 960 * scale, height = 540 * scale;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(dark ? QColor(24, 24, 28) : QColor(236, 236, 236));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(QRect(20 * scale, 16 * scale, 920 * scale, 508 * scale), dark ? QColor(34, 36, 42) : Qt::white);
    p.fillRect(QRect(20 * scale, 16 * scale, 920 * scale, 34 * scale), QColor(50, 54, 62));
    QFont title(family);
    title.setPixelSize(16 * scale);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QPoint(36 * scale, 39 * scale), lines[0]);
    QFont body(family);
    body.setPixelSize(15 * scale);
    p.setFont(body);
    int y = 80 * scale;
    for (int i = 1; i < lines.size(); ++i) {
        bool button = i == 5 || i == 6 || i == lines.size() - 1;
        const QColor ink = dark ? QColor(214, 216, 222) : QColor(34, 34, 34);
        p.setPen(i == 2 ? (dark ? QColor(110, 170, 255) : QColor(30, 90, 200)) : ink);
        if (button) {
            QRect r(36 * scale, y - 17 * scale, (p.fontMetrics().horizontalAdvance(lines[i]) + 24 * scale), 24 * scale);
            p.fillRect(r, dark ? QColor(52, 56, 64) : QColor(242, 244, 248));
            p.setPen(dark ? QColor(90, 94, 102) : QColor(180, 184, 190));
            p.drawRect(r);
            p.setPen(ink);
            p.drawText(QPoint(48 * scale, y), lines[i]);
        } else {
            p.drawText(QPoint(36 * scale, y), lines[i]);
        }
        y += 33 * scale;
    }
    return image;
}

std::u32string decodeUtf8(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out += cp;
        i += len;
    }
    return out;
}

// Whitespace removed and full-width forms folded, the same for every engine.
std::u32string normalise(const std::string &text) {
    std::u32string out;
    for (char32_t c : decodeUtf8(text)) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == 0x3000 || c == 0x0C) continue;
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        if (c == 0x3002) c = '.';
        out += c;
    }
    return out;
}

// Words of the truth found in the reading, each used once; Latin text only.
std::vector<std::string> wordsOf(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

size_t wordsFound(const std::string &truth, const std::string &reading) {
    std::vector<std::string> read = wordsOf(reading);
    size_t found = 0;
    for (const auto &w : wordsOf(truth)) {
        auto it = std::find(read.begin(), read.end(), w);
        if (it == read.end()) continue;
        read.erase(it);
        ++found;
    }
    return found;
}

using tessaron::testing::editDistance;
using tessaron::testing::orderFreeErrors;

// The "text" strings of the program's JSON, in order.
std::string textsOfJson(const std::string &json) {
    std::string out;
    size_t at = 0;
    while ((at = json.find("\"text\":\"", at)) != std::string::npos) {
        at += 8;
        std::string text;
        while (at < json.size() && json[at] != '"') {
            if (json[at] == '\\' && at + 1 < json.size()) {
                char e = json[++at];
                if (e == 'n')
                    text += '\n';
                else if (e == 't')
                    text += '\t';
                else if (e == 'u')
                    at += 4; // control characters only
                else
                    text += e;
            } else {
                text += json[at];
            }
            ++at;
        }
        out += text + "\n";
    }
    return out;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the process and its threads
    std::string out;
    std::string err;
};

// The phases the program reports on its error output with TESSARON_OCR_PHASES.
struct Phases {
    double load = 0, detection = 0, recognition = 0;
    Phases &operator+=(const Phases &o) {
        load += o.load;
        detection += o.detection;
        recognition += o.recognition;
        return *this;
    }
};

Phases phasesOf(const std::string &err) {
    Phases p;
    const size_t at = err.find("phases: ");
    if (at != std::string::npos)
        std::sscanf(err.c_str() + at, "phases: load %lf ms, detection %lf ms, recognition %lf ms", &p.load,
                    &p.detection, &p.recognition);
    return p;
}

// The machine's one-minute load average: wall times of two-thread programs
// depend on it, the more so the busier the machine.
double loadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

std::string readWhole(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream s;
    s << file.rdbuf();
    return s.str();
}

// `extra` are NAME=VALUE settings put in this process's environment for the
// child, in place of its own; an entry "-NAME" leaves NAME out (the child's
// own default). A run past `limit` seconds on the clock is stopped and fails.
Run runProgram(const std::vector<std::string> &command, const std::string &outputPath,
               const std::vector<std::string> &extra = {}, double limit = 0) {
    const std::string errorPath = outputPath + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = command, settings;
    auto nameOf = [](const std::string &entry) {
        const std::string bare = entry.rfind('-', 0) == 0 ? entry.substr(1) : entry;
        return bare.substr(0, bare.find('='));
    };
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const bool replaced =
            std::any_of(extra.begin(), extra.end(), [&](const std::string &x) { return nameOf(x) == nameOf(entry); });
        if (!replaced) settings.push_back(entry);
    }
    for (const std::string &x : extra)
        if (x.rfind('-', 0) != 0) settings.push_back(x);
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : settings) envp.push_back(e.data());
    envp.push_back(nullptr);
    Run run;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    struct rusage usage {};
    bool stopped = false;
    for (;;) {
        const pid_t done = wait4(pid, &status, limit > 0 ? WNOHANG : 0, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return run;
        if (limit > 0 && !stopped && elapsed() > limit) {
            kill(pid, SIGKILL);
            stopped = true;
        }
        if (limit > 0) usleep(5000);
    }
    run.seconds = elapsed();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = !stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.out = readWhole(outputPath);
    run.err = readWhole(errorPath);
    return run;
}

// Best of two runs, so that a cold file cache does not decide the time.
Run bestOf(const std::vector<std::string> &command, const std::string &outputPath,
           const std::vector<std::string> &extra = {}, double limit = 0) {
    Run first = runProgram(command, outputPath, extra, limit);
    Run second = runProgram(command, outputPath, extra, limit);
    return (second.ok && (!first.ok || second.cpuSeconds < first.cpuSeconds)) ? second : first;
}

// Tesseract's settings: one thread, two threads and its default (as many as
// it may run on), each with its default waiting (its OpenMP threads spin
// while they wait for each other) and with passive waiting. Per image the
// one of least processor time counts; the table of all six is printed.
struct TesseractSetting {
    const char *name;
    std::vector<std::string> environment;
};
const TesseractSetting kTesseractSettings[] = {
    {"1 thread", {"OMP_THREAD_LIMIT=1", "-OMP_WAIT_POLICY"}},
    {"1 thread passive", {"OMP_THREAD_LIMIT=1", "OMP_WAIT_POLICY=PASSIVE"}},
    {"2 threads", {"OMP_THREAD_LIMIT=2", "-OMP_WAIT_POLICY"}},
    {"2 threads passive", {"OMP_THREAD_LIMIT=2", "OMP_WAIT_POLICY=PASSIVE"}},
    {"default", {"-OMP_THREAD_LIMIT", "-OMP_WAIT_POLICY"}},
    {"default passive", {"-OMP_THREAD_LIMIT", "OMP_WAIT_POLICY=PASSIVE"}},
};
constexpr size_t kTesseractSettingCount = std::size(kTesseractSettings);

// What each setting took over the images: processor time of the runs it
// finished, the images it was the fastest on, and those it was stopped on
// (past twice the fastest's time on the clock it can no longer win).
struct SettingTally {
    double seconds[kTesseractSettingCount] = {};
    int won[kTesseractSettingCount] = {}, stopped[kTesseractSettingCount] = {};
};

// Tesseract in every setting on one image, the run of least processor time kept.
Run fastestTesseract(const std::vector<std::string> &command, const std::string &outputPath, SettingTally &tally,
                     std::string &winner) {
    Run best;
    size_t won = 0;
    for (size_t i = 0; i < kTesseractSettingCount; ++i) {
        const double limit = best.ok ? 2.0 * best.seconds + 0.2 : 0;
        const Run r = bestOf(command, outputPath, kTesseractSettings[i].environment, limit);
        if (!r.ok) {
            tally.stopped[i] += limit > 0;
            continue;
        }
        tally.seconds[i] += r.cpuSeconds;
        if (!best.ok || r.cpuSeconds < best.cpuSeconds) best = r, won = i;
    }
    if (best.ok) ++tally.won[won];
    winner = best.ok ? kTesseractSettings[won].name : "none";
    return best;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Ours as the application runs it (its child processes inherit this):
    // one thread in the matrix library beside its own two workers. Tesseract
    // runs in each of its settings, which set these for it; the prose pages,
    // read only for their words, keep two threads waiting passively (spinning
    // threads on processors busy with other work took up to seventy times as
    // long and kept this benchmark from finishing).
    setenv("OMP_THREAD_LIMIT", "2", 1);
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    if (!std::getenv("OMP_WAIT_POLICY")) setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--fixture") {
        // Small test image of three Chinese interface labels.
        QImage image(220, 130, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QFont font("Noto Sans CJK SC");
        font.setPixelSize(22);
        p.setFont(font);
        p.setPen(QColor(20, 20, 20));
        p.drawText(QPoint(16, 34), QString::fromUtf8("设置"));
        p.drawText(QPoint(16, 72), QString::fromUtf8("导出为图片"));
        p.drawText(QPoint(16, 110), QString::fromUtf8("打开截图库"));
        p.end();
        return image.save(argv[2]) ? 0 : 1;
    }
    const std::string program = OCRTOOL_PROGRAM, models = OCRTOOL_MODEL_DIR;
    if (!std::filesystem::exists(models + "/rec.onnx") && !(argc == 3 && std::string(argv[1]) == "--images")) {
        std::printf("ocr_bench: the OCR models are not installed (run ./dev deps, then build); nothing measured\n");
        return 0;
    }
    QTemporaryDir temporary;
    const bool imagesOnly = argc == 3 && std::string(argv[1]) == "--images";
    const QString folderPath = imagesOnly ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    struct Folder {
        QString p;
        QString path() const { return p; }
    } folder{folderPath};
    struct Case {
        const char *name;
        const QStringList *lines;
        const char *family;
        int scale;
        bool dark = false;
    };
    const Case cases[] = {
        {"english@1x", &englishLines, "Noto Sans", 1},        {"english@2x", &englishLines, "Noto Sans", 2},
        {"serif@1x", &serifLines, "Noto Serif", 1},           {"code-dark@1x", &codeLines, "DejaVu Sans Mono", 1, true},
        {"chinese@1x", &chineseLines, "Noto Sans CJK SC", 1}, {"chinese@2x", &chineseLines, "Noto Sans CJK SC", 2}};
    // Both paths of the program report their phase times: the 8-bit products
    // it runs by default, and the exact float path TESSARON_OCR_INT8=0 asks for.
    const std::vector<std::string> integerPath{"TESSARON_OCR_PHASES=1", "TESSARON_OCR_INT8=1"},
        floatPath{"TESSARON_OCR_PHASES=1", "TESSARON_OCR_INT8=0"};
    std::printf("%-12s %-10s | %9s %9s %9s | %9s %9s %9s %7s | %7s %7s %7s %7s %s\n", "image", "size", "CER ours",
                "CER 8-bit", "CER tess", "time ours", "time 8-bit", "time tess", "ratio", "cpu ours", "cpu 8-bit",
                "cpu tess", "ratio", "tesseract's fastest");
    size_t errorsOurs = 0, errorsInteger = 0, errorsTess = 0, errorsApp = 0, characters = 0;
    size_t wordsOurs = 0, wordsInteger = 0, wordsTess = 0, words = 0;
    double timeOurs = 0, timeInteger = 0, timeTess = 0, timeApp = 0, cpuOurs = 0, cpuInteger = 0, cpuTess = 0;
    Phases phasesOurs, phasesInteger;
    bool guardHeld = true;
    std::vector<std::string> pageRows;
    const double loadBefore = loadAverage();
    // The application's whole path (tiles, seams, table pass, fallback), when built.
    const std::string documentProgram = OCRTOOL_DOCUMENT_PROGRAM;
    const bool withApp = std::filesystem::exists(documentProgram);
    std::vector<std::string> appRows;
    bool tesseractFailed = false;
    SettingTally settings;
    const std::string temp = folder.path().toStdString();
    for (const auto &c : cases) {
        QImage image = renderScreenshot(*c.lines, c.family, c.scale, c.dark);
        std::string path = (folder.path() + "/" + c.name + ".png").toStdString();
        image.save(QString::fromStdString(path));
        if (imagesOnly) continue;
        std::u32string truth = normalise(c.lines->join("\n").toStdString());
        Run ours = bestOf({program, path, models}, temp + "/ours.json", floatPath);
        Run integer = bestOf({program, path, models}, temp + "/int8.json", integerPath);
        std::string winner;
        Run tess =
            fastestTesseract({"tesseract", path, "stdout", "-l", "chi_sim+eng"}, temp + "/tess.txt", settings, winner);
        tesseractFailed = tesseractFailed || !tess.ok;
        const std::u32string readOurs = normalise(textsOfJson(ours.out)),
                             readInteger = normalise(textsOfJson(integer.out));
        size_t eOurs = editDistance(readOurs, truth), eInteger = editDistance(readInteger, truth);
        size_t eTess = editDistance(normalise(tess.out), truth);
        errorsOurs += eOurs;
        errorsInteger += eInteger;
        errorsTess += eTess;
        characters += truth.size();
        if (std::string(c.name).rfind("chinese", 0) != 0) {
            const std::string truthText = c.lines->join("\n").toStdString();
            words += wordsOf(truthText).size();
            wordsOurs += wordsFound(truthText, textsOfJson(ours.out));
            wordsInteger += wordsFound(truthText, textsOfJson(integer.out));
            wordsTess += wordsFound(truthText, tess.out);
        }
        // The guard's per-page part: the order-free error of the 8-bit path
        // at most half a point above the float path's.
        const double freeOurs = 100.0 * double(orderFreeErrors(truth, readOurs)) / double(truth.size());
        const double freeInteger = 100.0 * double(orderFreeErrors(truth, readInteger)) / double(truth.size());
        guardHeld = guardHeld && freeInteger <= freeOurs + 0.5;
        char pageRow[160];
        std::snprintf(pageRow, sizeof pageRow, "%-12s order-free error: fp32 %5.2f%%, 8-bit %5.2f%%%s", c.name,
                      freeOurs, freeInteger, freeInteger <= freeOurs + 0.5 ? "" : "  (8-bit worse by more than 0.5)");
        pageRows.push_back(pageRow);
        timeOurs += ours.seconds;
        timeInteger += integer.seconds;
        timeTess += tess.seconds;
        cpuOurs += ours.cpuSeconds;
        cpuInteger += integer.cpuSeconds;
        cpuTess += tess.cpuSeconds;
        phasesOurs += phasesOf(ours.err);
        phasesInteger += phasesOf(integer.err);
        if (withApp) {
            Run app = bestOf({documentProgram, path}, temp + "/app.txt");
            size_t eApp = editDistance(normalise(app.out), truth);
            errorsApp += eApp;
            timeApp += app.seconds;
            char row[160];
            std::snprintf(row, sizeof row, "%-12s application path: CER %6.2f%%  time %6.2fs%s", c.name,
                          100.0 * double(eApp) / truth.size(), app.seconds, app.ok ? "" : "  (failed)");
            appRows.push_back(row);
        }
        std::printf("%-12s %4dx%-5d | %8.2f%% %8.2f%% %8.2f%% | %8.2fs %8.2fs %8.2fs %7.2f | %6.2fs %6.2fs %6.2fs "
                    "%7.2f %s%s\n",
                    c.name, image.width(), image.height(), 100.0 * double(eOurs) / truth.size(),
                    100.0 * double(eInteger) / truth.size(), 100.0 * double(eTess) / truth.size(), ours.seconds,
                    integer.seconds, tess.seconds, tess.seconds > 0 ? ours.seconds / tess.seconds : 0.0,
                    ours.cpuSeconds, integer.cpuSeconds, tess.cpuSeconds,
                    tess.cpuSeconds > 0 ? ours.cpuSeconds / tess.cpuSeconds : 0.0, winner.c_str(),
                    ours.ok && integer.ok ? "" : "  (tessaron-ocr failed)");
    }
    // Prose: Latin word recall per face and size, beside Tesseract (eng).
    const char *const faces[] = {"DejaVu Sans", "DejaVu Serif", "Noto Sans",       "Noto Serif",
                                 "Nimbus Sans", "P052",         "DejaVu Sans Mono"};
    const int sizes[] = {12, 13, 14, 15, 16, 18, 20, 22, 24, 28, 34};
    if (imagesOnly) {
        for (const char *face : faces)
            for (int size : sizes) {
                QStringList lines;
                renderProse(face, size, lines)
                    .save(folder.path() + "/prose-" + QString(face).replace(' ', '-') + "-" + QString::number(size) +
                          ".png");
            }
        return 0;
    }
    const double cerOurs = 100.0 * double(errorsOurs) / characters,
                 cerInteger = 100.0 * double(errorsInteger) / characters,
                 cerTess = 100.0 * double(errorsTess) / characters;
    std::printf("%-23s | %8.2f%% %8.2f%% %8.2f%% | %8.2fs %8.2fs %8.2fs %7.2f\n", "all", cerOurs, cerInteger, cerTess,
                timeOurs, timeInteger, timeTess, timeTess > 0 ? timeOurs / timeTess : 0.0);
    const double recallOurs = words ? 100.0 * double(wordsOurs) / words : 0,
                 recallInteger = words ? 100.0 * double(wordsInteger) / words : 0;
    if (words > 0)
        std::printf("Latin word recall: ours %.1f%%, 8-bit %.1f%%, tesseract %.1f%% (%zu words)\n", recallOurs,
                    recallInteger, 100.0 * double(wordsTess) / words, words);
    for (const auto &row : pageRows) std::printf("%s\n", row.c_str());
    // The accuracy guard of the 8-bit products against the float path of this run.
    guardHeld = guardHeld && cerInteger <= cerOurs + 0.05 && recallInteger >= recallOurs - 0.3;
    std::printf("accuracy guard of the 8-bit products against the float path (CER at most 0.05 points above, word "
                "recall at most 0.3 points below, no page's order-free error 0.5 points above): %s\n",
                guardHeld ? "held" : "broken, so the program keeps its float path");
    for (const auto &row : appRows) std::printf("%s\n", row.c_str());
    if (withApp)
        std::printf("%-12s application path: CER %6.2f%%  time %6.2fs  (program alone: CER %.2f%%)\n", "all",
                    100.0 * double(errorsApp) / characters, timeApp, cerOurs);
    if (tesseractFailed) std::printf("note: tesseract did not run on every image (is it installed with chi_sim?)\n");
    std::printf("phases, ours (fp32): load %.0f ms, detection %.0f ms, recognition %.0f ms (sums over the pages)\n",
                phasesOurs.load, phasesOurs.detection, phasesOurs.recognition);
    std::printf("phases, 8-bit:       load %.0f ms, detection %.0f ms, recognition %.0f ms\n", phasesInteger.load,
                phasesInteger.detection, phasesInteger.recognition);
    std::printf("processor time: ours %.2fs, 8-bit %.2fs, tesseract %.2fs (its fastest setting per image), ratio "
                "%.2f (8-bit %.2f)\n",
                cpuOurs, cpuInteger, cpuTess, cpuTess > 0 ? cpuOurs / cpuTess : 0.0,
                cpuTess > 0 ? cpuInteger / cpuTess : 0.0);
    std::printf("tesseract's settings (processor time, images it was the fastest on):\n");
    size_t mostWon = 0;
    for (size_t i = 0; i < kTesseractSettingCount; ++i) {
        std::printf("  %-18s %6.2fs  fastest on %d", kTesseractSettings[i].name, settings.seconds[i], settings.won[i]);
        if (settings.stopped[i]) std::printf(", stopped on %d", settings.stopped[i]);
        std::printf("\n");
        if (settings.won[i] > settings.won[mostWon]) mostWon = i;
    }
    std::printf("tesseract's fastest setting: %s\n", kTesseractSettings[mostWon].name);
    std::printf("load average during the run: %.1f at the start, %.1f at the end (%u processors)\n", loadBefore,
                loadAverage(), std::thread::hardware_concurrency());
    const double timeRatio = timeTess > 0 ? timeOurs / timeTess : 0.0, cpuRatio = cpuTess > 0 ? cpuOurs / cpuTess : 0.0;
    std::printf("time ratio tessaron-ocr / tesseract (chi_sim+eng, its fastest setting per image): %.2f (8-bit "
                "%.2f)\n",
                timeRatio, timeTess > 0 ? timeInteger / timeTess : 0.0);
    std::printf("goal: CER ratio <= 0.50 (%s), wall time ratio <= 0.55 (%s), processor time ratio <= 0.60 (%s)\n",
                cerOurs <= 0.5 * cerTess ? "met" : "missed", timeRatio <= 0.55 ? "met" : "missed",
                cpuRatio <= 0.6 ? "met" : "missed");

    std::printf("prose word recall, ours / tesseract (eng), per face and pixel size:\n%-17s", "");
    for (int size : sizes) std::printf(" %9d", size);
    std::printf("\n");
    size_t proseWords = 0, proseOurs = 0, proseTess = 0, below = 0, behind = 0;
    size_t proseInteger = 0, belowInteger = 0, behindInteger = 0, movedInteger = 0;
    for (const char *face : faces) {
        std::printf("%-17s", face);
        for (int size : sizes) {
            QStringList lines;
            const QImage image = renderProse(face, size, lines);
            const std::string path = temp + "/prose.png";
            image.save(QString::fromStdString(path));
            const std::string truthText = lines.join("\n").toStdString();
            const Run ours = runProgram({program, path, models}, temp + "/prose.json");
            const Run tess = runProgram({"tesseract", path, "stdout", "-l", "eng"}, temp + "/prose.txt");
            const Run integer = runProgram({program, path, models}, temp + "/prose-int8.json", integerPath);
            const size_t total = wordsOf(truthText).size(), foundOurs = wordsFound(truthText, textsOfJson(ours.out)),
                         foundTess = wordsFound(truthText, tess.out);
            proseWords += total;
            proseOurs += foundOurs;
            proseTess += foundTess;
            below += foundOurs * 100 < total * 99;
            behind += foundOurs < foundTess;
            const size_t foundInteger = wordsFound(truthText, textsOfJson(integer.out));
            proseInteger += foundInteger;
            belowInteger += foundInteger * 100 < total * 99;
            behindInteger += foundInteger < foundTess;
            movedInteger += textsOfJson(integer.out) != textsOfJson(ours.out);
            std::printf(" %4.2f/%4.2f", double(foundOurs) / double(total), double(foundTess) / double(total));
        }
        std::printf("\n");
    }
    std::printf("prose word recall: ours %.3f, tesseract %.3f (%zu words); below 0.99: %zu of %zu, behind "
                "tesseract: %zu\n",
                double(proseOurs) / double(proseWords), double(proseTess) / double(proseWords), proseWords, below,
                std::size(faces) * std::size(sizes), behind);
    std::printf("prose word recall, 8-bit: %.3f; below 0.99: %zu, behind tesseract: %zu; pages read otherwise than "
                "on the float path: %zu\n",
                double(proseInteger) / double(proseWords), belowInteger, behindInteger, movedInteger);
    return 0;
}
