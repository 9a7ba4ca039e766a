// Compares tessaron-ocr with the Tesseract program on generated screenshots of
// English and Simplified Chinese interface text (Noto fonts, scale 1 and 2):
// character error rate and wall time of each, and their ratios.
//
//   ocr_bench                 run the comparison
//   ocr_bench --fixture PATH  write the Chinese test fixture image
//   ocr_bench --images DIR    write the benchmark's screenshots and stop
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

size_t editDistance(const std::u32string &a, const std::u32string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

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
};

// The machine's one-minute load average: wall times of two-thread programs
// depend on it, the more so the busier the machine.
double loadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

Run runProgram(const std::vector<std::string> &command, const std::string &outputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = command;
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Run run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream file(outputPath, std::ios::binary);
    std::ostringstream s;
    s << file.rdbuf();
    run.out = s.str();
    return run;
}

// Best of two runs, so that a cold file cache does not decide the time.
Run bestOf(const std::vector<std::string> &command, const std::string &outputPath) {
    Run first = runProgram(command, outputPath);
    Run second = runProgram(command, outputPath);
    return (second.ok && second.seconds < first.seconds) ? second : first;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Both programs as the application runs them (its child processes inherit
    // this): Tesseract with two OpenMP threads, ours with one thread in the
    // matrix library beside its own two workers.
    setenv("OMP_THREAD_LIMIT", "2", 1);
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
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
    std::printf("%-12s %-10s | %9s %9s %7s | %9s %9s %7s\n", "image", "size", "CER ours", "CER tess", "ratio",
                "time ours", "time tess", "ratio");
    size_t errorsOurs = 0, errorsTess = 0, errorsApp = 0, characters = 0;
    size_t wordsOurs = 0, wordsTess = 0, words = 0;
    double timeOurs = 0, timeTess = 0, timeApp = 0, cpuOurs = 0, cpuTess = 0;
    const double loadBefore = loadAverage();
    // The application's whole path (tiles, seams, table pass, fallback), when built.
    const std::string documentProgram = OCRTOOL_DOCUMENT_PROGRAM;
    const bool withApp = std::filesystem::exists(documentProgram);
    std::vector<std::string> appRows;
    bool tesseractFailed = false;
    for (const auto &c : cases) {
        QImage image = renderScreenshot(*c.lines, c.family, c.scale, c.dark);
        std::string path = (folder.path() + "/" + c.name + ".png").toStdString();
        image.save(QString::fromStdString(path));
        if (imagesOnly) continue;
        std::u32string truth = normalise(c.lines->join("\n").toStdString());
        Run ours = bestOf({program, path, models}, folder.path().toStdString() + "/ours.json");
        Run tess =
            bestOf({"tesseract", path, "stdout", "-l", "chi_sim+eng"}, folder.path().toStdString() + "/tess.txt");
        tesseractFailed = tesseractFailed || !tess.ok;
        size_t eOurs = editDistance(normalise(textsOfJson(ours.out)), truth);
        size_t eTess = editDistance(normalise(tess.out), truth);
        errorsOurs += eOurs;
        errorsTess += eTess;
        characters += truth.size();
        if (std::string(c.name).rfind("chinese", 0) != 0) {
            const std::string truthText = c.lines->join("\n").toStdString();
            words += wordsOf(truthText).size();
            wordsOurs += wordsFound(truthText, textsOfJson(ours.out));
            wordsTess += wordsFound(truthText, tess.out);
        }
        timeOurs += ours.seconds;
        timeTess += tess.seconds;
        cpuOurs += ours.cpuSeconds;
        cpuTess += tess.cpuSeconds;
        if (withApp) {
            Run app = bestOf({documentProgram, path}, folder.path().toStdString() + "/app.txt");
            size_t eApp = editDistance(normalise(app.out), truth);
            errorsApp += eApp;
            timeApp += app.seconds;
            char row[160];
            std::snprintf(row, sizeof row, "%-12s application path: CER %6.2f%%  time %6.2fs%s", c.name,
                          100.0 * double(eApp) / truth.size(), app.seconds, app.ok ? "" : "  (failed)");
            appRows.push_back(row);
        }
        double cerOurs = double(eOurs) / truth.size(), cerTess = double(eTess) / truth.size();
        std::printf("%-12s %4dx%-5d | %8.2f%% %8.2f%% %7.2f | %8.2fs %8.2fs %7.2f%s\n", c.name, image.width(),
                    image.height(), 100 * cerOurs, 100 * cerTess, cerTess > 0 ? cerOurs / cerTess : 0.0, ours.seconds,
                    tess.seconds, tess.seconds > 0 ? ours.seconds / tess.seconds : 0.0,
                    ours.ok ? "" : "  (tessaron-ocr failed)");
    }
    if (imagesOnly) return 0;
    double cerOurs = double(errorsOurs) / characters, cerTess = double(errorsTess) / characters;
    std::printf("%-23s | %8.2f%% %8.2f%% %7.2f | %8.2fs %8.2fs %7.2f\n", "all", 100 * cerOurs, 100 * cerTess,
                cerTess > 0 ? cerOurs / cerTess : 0.0, timeOurs, timeTess, timeTess > 0 ? timeOurs / timeTess : 0.0);
    if (words > 0)
        std::printf("Latin word recall: ours %.1f%%, tesseract %.1f%% (%zu words)\n", 100.0 * double(wordsOurs) / words,
                    100.0 * double(wordsTess) / words, words);
    for (const auto &row : appRows) std::printf("%s\n", row.c_str());
    if (withApp)
        std::printf("%-12s application path: CER %6.2f%%  time %6.2fs  (program alone: CER %.2f%%)\n", "all",
                    100.0 * double(errorsApp) / characters, timeApp, 100 * cerOurs);
    if (tesseractFailed) std::printf("note: tesseract did not run on every image (is it installed with chi_sim?)\n");
    std::printf("processor time: ours %.2fs, tesseract %.2fs, ratio %.2f\n", cpuOurs, cpuTess,
                cpuTess > 0 ? cpuOurs / cpuTess : 0.0);
    std::printf("load average during the run: %.1f at the start, %.1f at the end (%u processors)\n", loadBefore,
                loadAverage(), std::thread::hardware_concurrency());
    std::printf("time ratio tessaron-ocr / tesseract (chi_sim+eng, OMP_THREAD_LIMIT=2): %.2f\n",
                timeTess > 0 ? timeOurs / timeTess : 0.0);
    std::printf("goal: CER ratio <= 0.50 (%s), time ratio <= 0.50 (%s)\n", cerOurs <= 0.5 * cerTess ? "met" : "missed",
                timeOurs <= 0.5 * timeTess ? "met" : "missed");
    return 0;
}
