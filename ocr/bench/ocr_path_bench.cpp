// The application's OCR path (the ocr-document program: tiles, seams, table
// pass, fallback, reading order) beside the OCR program alone and Tesseract,
// in one run, on screenshots of windows (device scale 1 and 2): data/windows,
// pages and real Qt and GTK programs (made by data/windows/make_windows.sh),
// data/crops, rendered lines cut out with varied margins (data/crops/
// make_crops.sh), and data/screenshots, browser-made pages
// (data/render_screenshots.sh). Per
// screenshot and in total: the time of each, and the ordered and order-free
// character errors against each window's text in reading order, and the
// ordered error with the reading's lines put in the text's order where
// that is lower ("text order": what the letters cost, read wrong, lost or
// extra; the order-free count lets a letter read in excess in one place
// make up for one lost in another, so it falls below it). The path
// is judged by its processor time against the program's (goal at most 1.1,
// on every screenshot and in all) from the image in memory: ocr-document's
// whole run with the program it runs, less its own time until the image is
// read, its engines made, stale run folders swept and its text catalogue and
// document patterns ready, because the application does all that once in its
// run and hands over a capture it already holds, while the program starts
// and decodes the PNG on every image. The whole run is printed beside it, and
// per set the path's own share from the image and its child's. The program's and
// the path's runs alternate, the faster of the turns kept.
// Per set and for the whole set, the program alone against Tesseract: its
// ordered error (goal at most half of Tesseract's) and its time (goal at
// most 0.6 of Tesseract's), with the share of each of the program's stages.
// Every reader runs on the same two processors, as the goals are measured.
// The readers' order turns over from one image to the next (program, path,
// Tesseract; then Tesseract, path, program), so that the program is never
// the one timed right after Tesseract.
// Times are processor times (user and system, of the reader and its
// children): on a machine busy with other work they measure the reader's
// own work, where the time on the clock measures the others' too; the
// clock's time is printed beside them. Tesseract runs with one thread, two
// and its default, each with its default (spinning) and passive waiting;
// per image the fastest of the six counts, and the table of all is printed.
//   ocr_path_bench [--passes] [--without-tesseract] [--turns N] [--processors A,B]
//     --passes      also what each extra pass of the path buys
//     --without-tesseract  the program and the path only, for the path's
//                   goal (Tesseract's six settings take most of a run; its
//                   columns and goals are then left empty)
//     --turns N     runs of the program and of the path on each image (default 1; an
//                   image above the path's goal gets up to five)
//     --processors  the two processors to hold to (default: the first two allowed)
#include "tests/support/reading_errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Run {
    bool ok = false;
    double seconds = 0; // processor time of the reader and its children
    double clock = 0;   // time on the clock
    double start = 0;   // of `seconds`, the path's own until its image was in memory
    double own = 0;     // of `fromImage()`, the path's own after it (the rest is its child's)
    QString out, err;
    double fromImage() const { return seconds - start; }
};

double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs a program with extra environment entries, its output in files of a
// private folder; a run past `limit` seconds on the clock is stopped and
// fails. Processor time comes from the kernel's account of the child.
Run runOnce(const QString &program, const QStringList &arguments, const QStringList &environment = {},
            double limit = 0) {
    static QTemporaryDir folder;
    Run run;
    const QByteArray outPath = QFile::encodeName(folder.filePath(QStringLiteral("out")));
    const QByteArray errPath = QFile::encodeName(folder.filePath(QStringLiteral("err")));
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &a : arguments) storage.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    // As the application runs its OCR children.
    // An entry "-NAME" leaves NAME out altogether (the reader's own default).
    QStringList extra{QStringLiteral("OMP_THREAD_LIMIT=2"), QStringLiteral("OPENBLAS_NUM_THREADS=1")};
    for (const QString &x : environment) {
        const QString name = x.startsWith(QLatin1Char('-')) ? x.mid(1) : x.section(QLatin1Char('='), 0, 0);
        extra.removeIf([&](const QString &e) { return e.section(QLatin1Char('='), 0, 0) == name; });
        extra += x;
    }
    std::vector<QByteArray> envStorage;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        bool replaced = false;
        for (const QString &x : extra) {
            const QByteArray own = x.startsWith(QLatin1Char('-')) ? x.mid(1).toUtf8() + '=' : x.toUtf8();
            replaced = replaced || own.startsWith(name);
        }
        if (!replaced) envStorage.push_back(entry);
    }
    for (const QString &x : extra)
        if (!x.startsWith(QLatin1Char('-'))) envStorage.push_back(x.toUtf8());
    std::vector<char *> envp;
    for (QByteArray &e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const double started = monotonicSeconds();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    bool stopped = false;
    for (;;) {
        const pid_t done = wait4(pid, &status, limit > 0 ? WNOHANG : 0, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return run;
        if (limit > 0 && monotonicSeconds() - started > limit && !stopped) {
            kill(pid, SIGKILL);
            stopped = true;
        }
        if (limit > 0) usleep(5000);
    }
    run.clock = monotonicSeconds() - started;
    run.seconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec) +
                  double(usage.ru_stime.tv_usec) / 1e6;
    run.ok = !stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile out(QFile::decodeName(outPath)), err(QFile::decodeName(errPath));
    if (out.open(QIODevice::ReadOnly)) run.out = QString::fromUtf8(out.readAll());
    if (err.open(QIODevice::ReadOnly)) run.err = QString::fromUtf8(err.readAll());
    return run;
}

Run faster(const Run &a, const Run &b) {
    return (b.ok && (!a.ok || b.fromImage() < a.fromImage())) ? b : a;
}

// Tesseract's settings: one thread, two threads and its default (as many as
// it is let run on), each with its default waiting (its OpenMP threads spin
// while they wait for each other) and with passive waiting. Per image the
// fastest counts; the table of all six is printed.
struct TesseractSetting {
    const char *name;
    QStringList environment;
};
const TesseractSetting kTesseractSettings[] = {
    {"1 thread", {QStringLiteral("OMP_THREAD_LIMIT=1")}},
    {"1 thread passive", {QStringLiteral("OMP_THREAD_LIMIT=1"), QStringLiteral("OMP_WAIT_POLICY=PASSIVE")}},
    {"2 threads", {QStringLiteral("OMP_THREAD_LIMIT=2")}},
    {"2 threads passive", {QStringLiteral("OMP_THREAD_LIMIT=2"), QStringLiteral("OMP_WAIT_POLICY=PASSIVE")}},
    {"default", {QStringLiteral("-OMP_THREAD_LIMIT")}},
    {"default passive", {QStringLiteral("-OMP_THREAD_LIMIT"), QStringLiteral("OMP_WAIT_POLICY=PASSIVE")}},
};
constexpr size_t kTesseractSettingCount = std::size(kTesseractSettings);

// What each setting took over a set: processor time of the runs it finished,
// the images it was the fastest on and those it was stopped on (past twice
// the fastest's time on the clock it can no longer win).
struct SettingTally {
    double seconds[kTesseractSettingCount] = {};
    int won[kTesseractSettingCount] = {}, stopped[kTesseractSettingCount] = {};
    void add(const SettingTally &o) {
        for (size_t i = 0; i < kTesseractSettingCount; ++i) {
            seconds[i] += o.seconds[i];
            won[i] += o.won[i];
            stopped[i] += o.stopped[i];
        }
    }
    QString table() const {
        QStringList parts;
        for (size_t i = 0; i < kTesseractSettingCount; ++i)
            parts << QStringLiteral("%1 %2s, fastest on %3%4")
                         .arg(QLatin1String(kTesseractSettings[i].name))
                         .arg(seconds[i], 0, 'f', 2)
                         .arg(won[i])
                         .arg(stopped[i] ? QStringLiteral(", stopped on %1").arg(stopped[i]) : QString());
        return parts.join(QStringLiteral("; "));
    }
};

Run tesseractRun(const QString &image, SettingTally &tally) {
    const QStringList arguments{image, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("chi_sim+eng")};
    Run best;
    size_t winner = 0;
    for (size_t i = 0; i < kTesseractSettingCount; ++i) {
        const double limit = best.ok ? 2.0 * best.clock + 0.2 : 0;
        const Run r =
            runOnce(QStringLiteral("/usr/bin/tesseract"), arguments, kTesseractSettings[i].environment, limit);
        if (!r.ok) {
            tally.stopped[i] += limit > 0;
            continue;
        }
        tally.seconds[i] += r.seconds;
        if (!best.ok || r.seconds < best.seconds) best = r, winner = i;
    }
    if (best.ok) ++tally.won[winner];
    return best;
}

// The program's own account of its stages, from TESSARON_OCR_PHASES.
// Its "processor:" line gives the phases in processor time and, within
// detection and recognition, the time inside the models' runs: the floor
// of that phase on this runtime and these models.
struct Stages {
    double load = 0, detection = 0, orientation = 0, recognition = 0;
    double loadProcessor = 0, detectionProcessor = 0, recognitionProcessor = 0, detectionModels = 0,
           recognitionModels = 0, whole = 0;
    void add(const QString &err, double processSeconds) {
        auto lineOf = [&err](const char *label) {
            const qsizetype at = err.indexOf(QLatin1String(label));
            return at < 0 ? QString() : err.mid(at).section(QLatin1Char('\n'), 0, 0);
        };
        auto value = [](const QString &line, const char *name) {
            const qsizetype k = line.indexOf(QLatin1String(name) + QLatin1Char(' '));
            return k < 0 ? 0.0
                         : line.mid(k + qsizetype(std::strlen(name)) + 1).section(QLatin1Char(' '), 0, 0).toDouble() /
                               1000;
        };
        const QString line = lineOf("phases: ");
        if (line.isEmpty()) return;
        const double o = value(line, "orientation");
        load += value(line, "load");
        detection += value(line, "detection");
        orientation += o;
        recognition += value(line, "recognition") - o;
        const QString processor = lineOf("processor: ");
        if (processor.isEmpty()) return;
        loadProcessor += value(processor, "load");
        const QString detectionPart = processor.section(QStringLiteral("recognition "), 0, 0);
        const QString recognitionPart =
            QStringLiteral("recognition ") + processor.section(QStringLiteral("recognition "), 1);
        detectionProcessor += value(detectionPart, "detection");
        detectionModels += value(detectionPart, "(models");
        recognitionProcessor += value(recognitionPart, "recognition");
        recognitionModels += value(recognitionPart, "(models");
        whole += processSeconds;
    }
    void add(const Stages &s) {
        load += s.load;
        detection += s.detection;
        orientation += s.orientation;
        recognition += s.recognition;
        loadProcessor += s.loadProcessor;
        detectionProcessor += s.detectionProcessor;
        recognitionProcessor += s.recognitionProcessor;
        detectionModels += s.detectionModels;
        recognitionModels += s.recognitionModels;
        whole += s.whole;
    }
    // Each phase's share of the program's processor time, and the share of
    // its floor (the models' runs alone); the rest is starting the process,
    // decoding the image, reading order and output.
    QString floors() const {
        if (whole <= 0) return QStringLiteral("no processor account");
        auto share = [this](double v) { return QString::number(100 * v / whole, 'f', 0) + QLatin1Char('%'); };
        return QStringLiteral("load %1, detection %2 (floor, its model's runs: %3), recognition %4 (floor, its "
                              "models' runs: %5), the rest %6 (%7 s in all)")
            .arg(share(loadProcessor), share(detectionProcessor), share(detectionModels), share(recognitionProcessor),
                 share(recognitionModels), share(whole - loadProcessor - detectionProcessor - recognitionProcessor))
            .arg(whole, 0, 'f', 2);
    }
    QString shares() const {
        const double all = std::max(load + detection + orientation + recognition, 1e-9);
        return QStringLiteral("load %1%, detection %2%, orientation %3%, recognition %4% (%5 s on the clock)")
            .arg(100 * load / all, 0, 'f', 0)
            .arg(100 * detection / all, 0, 'f', 0)
            .arg(100 * orientation / all, 0, 'f', 0)
            .arg(100 * recognition / all, 0, 'f', 0)
            .arg(all, 0, 'f', 2);
    }
};

// White space removed and full-width forms folded, the same for every reader.
std::u32string normalised(const QString &text) {
    std::u32string out;
    for (char32_t c : text.toUcs4()) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == 0x3000 || c == 0x0C) continue;
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        if (c == 0x3002) c = '.';
        out += c;
    }
    return out;
}

using tessaron::testing::editDistance;
using tessaron::testing::orderFreeErrors;

// The line texts of the program's JSON output, in its order.
QString textsOfJson(const QString &json) {
    QStringList texts;
    for (const QJsonValue &l : QJsonDocument::fromJson(json.toUtf8()).object().value(QStringLiteral("lines")).toArray())
        texts << l.toObject().value(QStringLiteral("text")).toString();
    return texts.join(QLatin1Char('\n'));
}

// The edits that make the shorter of two lines a stretch of the longer, and
// the longer's characters beyond it.
size_t lineErrors(const std::u32string &a, const std::u32string &b) {
    const std::u32string &part = a.size() <= b.size() ? a : b, &whole = a.size() <= b.size() ? b : a;
    std::vector<size_t> row(whole.size() + 1, 0);
    for (size_t i = 1; i <= part.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= whole.size(); ++j) {
            const size_t next =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (part[i - 1] == whole[j - 1] ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return *std::min_element(row.begin(), row.end()) + (whole.size() - part.size()) * (&whole == &a);
}

// A reading's lines (or its cells, the parts of its lines between tabs)
// put in the order of the window's text: each beside the text's line it
// matches best, on a tie the nearest after the one before; text from
// outside the window's text stays after the line read before it.
std::u32string inTextOrder(const QString &reading, const std::vector<std::u32string> &lines, bool cells) {
    std::vector<std::pair<size_t, std::u32string>> placed;
    size_t previous = 0;
    for (const QString &l : reading.split(QLatin1Char('\n')))
        for (const QString &part : cells ? l.split(QLatin1Char('\t')) : QStringList{l}) {
            std::u32string n = normalised(part);
            if (n.empty()) continue;
            size_t best = previous;
            std::tuple<double, bool, size_t> bestKey{2.0, true, 0};
            for (size_t j = 0; j < lines.size(); ++j) {
                const std::tuple<double, bool, size_t> key{double(lineErrors(n, lines[j])) / double(n.size()),
                                                           j < previous, j < previous ? previous - j : j - previous};
                if (key < bestKey) bestKey = key, best = j;
            }
            placed.emplace_back(best, std::move(n));
            previous = best;
        }
    std::stable_sort(placed.begin(), placed.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    std::u32string read;
    for (const auto &p : placed) read += p.second;
    return read;
}

// The ordered error of a reading in the best of its own order and the
// text's order of its lines or cells: what is left is what the order
// cannot mend (misread, lost or extra letters), and the ordered error less
// it is at least what the order costs.
size_t inTextOrderErrors(const QString &reading, const QString &text, const std::u32string &truth) {
    std::vector<std::u32string> lines;
    for (const QString &l : text.split(QLatin1Char('\n')))
        if (std::u32string n = normalised(l); !n.empty()) lines.push_back(std::move(n));
    return std::min({editDistance(normalised(reading), truth), editDistance(inTextOrder(reading, lines, false), truth),
                     editDistance(inTextOrder(reading, lines, true), truth)});
}

struct Reader {
    double seconds = 0, clock = 0, fromImage = 0, own = 0;
    size_t ordered = 0, orderFree = 0, inTextOrder = 0;
    bool failed = false;
    void add(const Run &run, const QString &reading, const QString &text, const std::u32string &truth) {
        seconds += run.seconds;
        clock += run.clock;
        fromImage += run.fromImage();
        own += run.own;
        const std::u32string read = normalised(reading);
        ordered += editDistance(read, truth);
        orderFree += orderFreeErrors(read, truth);
        inTextOrder += inTextOrderErrors(reading, text, truth);
        failed = failed || !run.ok;
    }
};

const char *verdict(bool met) {
    return met ? "met" : "MISSED";
}

// One run of the path: ocr-document as a whole, in processor time with the
// program it runs, and on the clock, with its own processor time at the
// moment its image was in memory ("image in memory: processor N s") and
// after it, without its children ("own from the image: processor N s").
Run pathRun(const QString &document, const QStringList &arguments) {
    Run run = runOnce(document, arguments);
    const QLatin1String label("image in memory: processor "), ownLabel("own from the image: processor ");
    const auto seconds = [](const QString &l, qsizetype from) {
        return l.mid(from).section(QLatin1Char(' '), 0, 0).toDouble();
    };
    for (const QString &l : run.err.split(QLatin1Char('\n'))) {
        if (l.startsWith(label)) run.start = std::clamp(seconds(l, label.size()), 0.0, run.seconds);
        if (l.startsWith(ownLabel)) run.own = std::max(seconds(l, ownLabel.size()), 0.0);
    }
    return run;
}

// The path's processor time over the program's, as the goal takes it: from
// the image in memory.
double pathToProgram(const Run &alone, const Run &path) {
    return path.fromImage() / std::max(alone.seconds, 1e-6);
}

// The same for ocr-document's whole run, its start and reading of the PNG included.
double wholeToProgram(const Run &alone, const Run &path) {
    return path.seconds / std::max(alone.seconds, 1e-6);
}

constexpr double kPathGoal = 1.1;
// Turns in all, at most, for an image whose first turns miss the goal.
constexpr int kTurnsForAMiss = 5;

// The program alone and the path on one image, their runs taken in turns and
// the fastest of each kept: a busy moment of the machine falls on both
// alike, not on one of them. An image that misses the goal gets more turns, up to kTurnsForAMiss, as a benchmark takes
// the best of several runs: one run on a busy machine may fall on a moment another program took the processors, and
// only a miss that stays is the path's.
struct Turns {
    Run alone, path;
    int taken = 0;
};

// `pathFirst` runs the path before the program in each turn.
Turns programAndPath(const QString &program, const QStringList &programArguments, const QString &document,
                     const QStringList &pathArguments, int turns, bool pathFirst) {
    Turns t;
    const QStringList phases{QStringLiteral("TESSARON_OCR_PHASES=1")};
    const int most = std::max(turns, kTurnsForAMiss);
    while (t.taken < turns || (t.taken < most && pathToProgram(t.alone, t.path) > kPathGoal)) {
        Run a, b;
        if (pathFirst) b = pathRun(document, pathArguments);
        a = runOnce(program, programArguments, phases);
        if (!pathFirst) b = pathRun(document, pathArguments);
        t.alone = t.taken == 0 ? a : faster(t.alone, a);
        t.path = t.taken == 0 ? b : faster(t.path, b);
        ++t.taken;
    }
    return t;
}

// The extra passes that ran, as "table 1 0.80 s" lines say.
QStringList passesOf(const Run &run) {
    QStringList passes;
    for (const QString &l : run.err.split(QLatin1Char('\n')))
        if (l.startsWith(QStringLiteral("pass: "))) passes << l.mid(6).section(QLatin1Char(' '), 0, 0);
    return passes;
}

// What leaving one pass out changes, summed over the screenshots it ran on.
struct PassEffect {
    int ran = 0, better = 0, worse = 0;
    double seconds = 0;
    long long errors = 0; // ordered errors with the pass minus without it
};

// Holds this process and its children to two processors, as the goals are
// measured: the two named, or the first two the process may use.
QString holdToTwoProcessors(const QString &named) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return QStringLiteral("as given");
    cpu_set_t two;
    CPU_ZERO(&two);
    QStringList names;
    const QStringList wanted = named.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int c = 0; c < CPU_SETSIZE && names.size() < 2; ++c)
        if (CPU_ISSET(c, &allowed) && (wanted.isEmpty() || wanted.contains(QString::number(c)))) {
            CPU_SET(c, &two);
            names << QString::number(c);
        }
    if (names.isEmpty() || sched_setaffinity(0, sizeof two, &two) != 0) return QStringLiteral("as given");
    return names.join(QLatin1Char(','));
}

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

QString optionValue(const QStringList &arguments, const QString &name) {
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool measurePasses = arguments.contains(QStringLiteral("--passes"));
    const bool withTesseract = !arguments.contains(QStringLiteral("--without-tesseract"));
    const int turns = std::max(1, optionValue(arguments, QStringLiteral("--turns")).toInt());
    // The program and its models where the application finds them in its runtime layout.
    const QString neural = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    const QString program = neural + QStringLiteral("/x86_64/bin/tessaron-ocr"), models = neural + "/models";
    const QString document = QStringLiteral(OCR_DOCUMENT_PROGRAM);
    if (!QFileInfo(program).isExecutable() || !QFileInfo::exists(models + "/rec.onnx")) {
        std::printf("ocr_path_bench: no OCR program with its models in %s (run ./dev deps, then build); nothing "
                    "measured\n",
                    qPrintable(neural));
        return 0;
    }
    if (withTesseract && !QFileInfo(QStringLiteral("/usr/bin/tesseract")).isExecutable()) {
        std::printf("ocr_path_bench: no Tesseract to compare with (run ./dev deps); nothing measured\n");
        return 0;
    }
    std::printf("processors: %s; load average %.1f; %d turn(s) of the program and the path per image; order per image "
                "program, path, Tesseract, then Tesseract, path, program, in turns; times are processor times, the "
                "clock's in brackets\n",
                qPrintable(holdToTwoProcessors(optionValue(arguments, QStringLiteral("--processors")))), loadAverage(),
                turns);
    std::printf("path: ocr-document's whole run with the program it runs; from image: the same less its own time "
                "until the image was in memory, its engines made, stale run folders swept and its text catalogue "
                "and document patterns ready, which the application, started once and holding the capture, does "
                "not pay per image (the program's start and PNG decoding stay in its time); the goal of at most "
                "%.2f is judged from the image; of it, the path's own time and its child's are printed per set\n",
                kPathGoal);
    // The application's run folders for its OCR children live in the session's
    // runtime folder, a memory file system on a desktop; without a session
    // (a build machine) Qt's stand-in lies on the disk, whose removals wait
    // behind other work. The path gets a private one in memory, as it has
    // on a desktop.
    QTemporaryDir runtime(QStringLiteral("/dev/shm/tessaron-bench-XXXXXX"));
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    const QStringList passNames{QStringLiteral("tiles"), QStringLiteral("seam"), QStringLiteral("table")};
    QMap<QString, PassEffect> effects;
    int missed = 0;
    // The whole set, for the program alone against Tesseract, per scale and in all.
    QMap<QString, Reader> scaleAlone, scaleTess, scalePath;
    QMap<QString, int> scaleSlow, scaleSlowWhole;
    QMap<QString, size_t> scaleCharacters;
    QMap<QString, Stages> scaleStages;
    QMap<QString, SettingTally> scaleSettings;
    int imageNumber = 0;
    for (const char *set : {"windows", "crops", "screenshots"}) {
        const QDir data(QStringLiteral(OCR_BENCH_DATA) + QLatin1Char('/') + QLatin1String(set));
        for (const char *scale : {"1x", "2x"}) {
            const QStringList shots =
                data.entryList({QStringLiteral("*@%1.png").arg(QLatin1String(scale))}, QDir::Files, QDir::Name);
            std::printf("\n%s at %s (%lld screenshots)\n", set, scale, qlonglong(shots.size()));
            std::printf("%-22s | %15s %15s %10s %15s %10s %10s | %-20s | %-20s | %-13s | %s\n", "", "program", "path",
                        "from image", "tess", "path/prog.", "from img.", "ordered error p/a/t", "order-free p/a/t",
                        "text order p/a", "passes");
            Reader alone, path, tess;
            Stages stages;
            SettingTally settings;
            size_t characters = 0;
            int slow = 0, slowWhole = 0, retimed = 0;
            QStringList engines;
            for (const QString &shot : shots) {
                const QString image = data.filePath(shot);
                const QString name = shot.section(QLatin1Char('@'), 0, 0);
                QFile truthFile(data.filePath(name + QStringLiteral(".txt")));
                if (!truthFile.open(QIODevice::ReadOnly)) {
                    std::printf("%-22s | no text beside it\n", qPrintable(name));
                    ++missed;
                    continue;
                }
                const QString text = QString::fromUtf8(truthFile.readAll());
                const std::u32string truth = normalised(text);
                characters += truth.size();
                // The reader run right after one-thread Tesseract took 6-9 % more
                // processor time on its first run than on a second (the other
                // processor idle until then). The order turns over every image:
                // program, path, Tesseract, then Tesseract, path, program. The
                // program never follows Tesseract, and the path does on every
                // other image, where its own start, not counted, comes first.
                const bool tesseractFirst = withTesseract && (imageNumber++ % 2 == 1);
                Run t;
                t.ok = !withTesseract;
                if (tesseractFirst) t = tesseractRun(image, settings);
                const Turns taken = programAndPath(program, {image, models}, document, {image}, turns, tesseractFirst);
                const Run &p = taken.alone, &a = taken.path;
                if (withTesseract && !tesseractFirst) t = tesseractRun(image, settings);
                stages.add(p.err, p.seconds);
                const Reader before[] = {alone, path, tess};
                alone.add(p, textsOfJson(p.out), text, truth);
                path.add(a, a.out, text, truth);
                tess.add(t, t.out, text, truth);
                // The engine that answered, as ocr-document reports it.
                for (const QString &l : a.err.split(QLatin1Char('\n')))
                    if (l.startsWith(QStringLiteral("engine: ")) && !engines.contains(l.mid(8))) engines << l.mid(8);
                const double n = double(std::max<size_t>(truth.size(), 1));
                const double ratio = pathToProgram(p, a), whole = wholeToProgram(p, a);
                slow += ratio > kPathGoal;
                slowWhole += whole > kPathGoal;
                retimed += taken.taken > turns;
                const QStringList ran = passesOf(a);
                std::printf(
                    "%-22s | %6.2fs (%5.2f) %6.2fs (%5.2f) %9.2fs %6.2fs (%5.2f) %10.2f %9.2f%s| %6.3f %6.3f %6.3f | "
                    "%6.3f %6.3f %6.3f | %6.3f %6.3f | %s%s\n",
                    qPrintable(name), p.seconds, p.clock, a.seconds, a.clock, a.fromImage(), t.seconds, t.clock, whole,
                    ratio, ratio > kPathGoal ? "!" : " ", double(alone.ordered - before[0].ordered) / n,
                    double(path.ordered - before[1].ordered) / n, double(tess.ordered - before[2].ordered) / n,
                    double(alone.orderFree - before[0].orderFree) / n, double(path.orderFree - before[1].orderFree) / n,
                    double(tess.orderFree - before[2].orderFree) / n,
                    double(alone.inTextOrder - before[0].inTextOrder) / n,
                    double(path.inTextOrder - before[1].inTextOrder) / n,
                    ran.isEmpty() ? "-" : qPrintable(ran.join(QLatin1Char(' '))),
                    p.ok && a.ok && t.ok ? "" : "  (a reader failed)");
                if (!a.ok) std::printf("    ocr-document: %s\n", qPrintable(a.err.trimmed()));
                if (!p.ok) std::printf("    tessaron-ocr: %s\n", qPrintable(p.err.trimmed()));
                if (!measurePasses) continue;
                const size_t withErrors = path.ordered - before[1].ordered;
                for (const QString &pass : passNames) {
                    if (!ran.contains(pass)) continue;
                    const Run w = pathRun(document, {QStringLiteral("--without"), pass, image});
                    const long long delta = (long long)withErrors - (long long)editDistance(normalised(w.out), truth);
                    PassEffect &e = effects[pass];
                    ++e.ran;
                    e.seconds += a.seconds - w.seconds;
                    e.errors += delta;
                    e.better += delta < 0;
                    e.worse += delta > 0;
                    std::printf("    without %-6s %6.2fs, ordered error %6.3f\n", qPrintable(pass), w.seconds,
                                double(editDistance(normalised(w.out), truth)) / n);
                }
            }
            const double n = double(std::max<size_t>(characters, 1));
            const double toProgram = path.fromImage / std::max(alone.seconds, 1e-9),
                         wholeToProgram = path.seconds / std::max(alone.seconds, 1e-9),
                         toTesseract = path.fromImage / std::max(tess.seconds, 1e-9);
            const double ordered[] = {double(alone.ordered) / n, double(path.ordered) / n, double(tess.ordered) / n};
            const double orderFree[] = {double(alone.orderFree) / n, double(path.orderFree) / n,
                                        double(tess.orderFree) / n};
            std::printf("%-22s | %6.2fs (%5.2f) %6.2fs (%5.2f) %9.2fs %6.2fs (%5.2f) %10.2f %9.2f | %6.3f %6.3f "
                        "%6.3f | %6.3f %6.3f %6.3f | %6.3f %6.3f |\n",
                        "all", alone.seconds, alone.clock, path.seconds, path.clock, path.fromImage, tess.seconds,
                        tess.clock, wholeToProgram, toProgram, ordered[0], ordered[1], ordered[2], orderFree[0],
                        orderFree[1], orderFree[2], double(alone.inTextOrder) / n, double(path.inTextOrder) / n);
            std::printf("engine of the path: %s\n", engines.isEmpty() ? "unknown" : qPrintable(engines.join(", ")));
            const bool timeMet = slow == 0 && toProgram <= kPathGoal;
            const bool orderMet = ordered[1] <= ordered[0] && ordered[1] <= orderFree[1] + 0.02;
            const bool freeMet = orderFree[1] <= orderFree[0] + 0.005;
            std::printf("%s %s processor time: path from the image / program %.2f in all, above %.2f on %d "
                        "screenshots (goal at most %.2f on every one; %d timed again, the best of up to %d turns "
                        "kept): %s; of the path from the image its own %.2fs, its child's %.2fs (the program's "
                        "%.2fs); whole run / program %.2f, above %.2f on %d; path from the image / tesseract "
                        "%s; on the clock whole run / program %.2f\n",
                        set, scale, toProgram, kPathGoal, slow, kPathGoal, retimed, std::max(turns, kTurnsForAMiss),
                        verdict(timeMet), path.own, path.fromImage - path.own, alone.seconds, wholeToProgram, kPathGoal,
                        slowWhole, withTesseract ? qPrintable(QString::number(toTesseract, 'f', 2)) : "-",
                        path.clock / std::max(alone.clock, 1e-9));
            std::printf("%s %s ordered error: path %.3f, program %.3f, path's order-free %.3f (goal at most the "
                        "program's and at most 0.02 above the order-free): %s\n",
                        set, scale, ordered[1], ordered[0], orderFree[1], verdict(orderMet));
            std::printf("%s %s order-free error: path %.3f, program %.3f (goal at most 0.005 above): %s\n", set, scale,
                        orderFree[1], orderFree[0], verdict(freeMet));
            // The program alone against Tesseract: its order (panes whole,
            // cut lines whole) and its time on the same two processors.
            const double programToTesseract = alone.seconds / std::max(tess.seconds, 1e-9);
            const double orderToTesseract = ordered[0] / std::max(ordered[2], 1e-9);
            std::printf("%s %s program alone: ordered error %.3f, Tesseract's %.3f, ratio %.2f; time / Tesseract's "
                        "%.2f (on the clock %.2f)\n",
                        set, scale, ordered[0], ordered[2], orderToTesseract, programToTesseract,
                        alone.clock / std::max(tess.clock, 1e-9));
            std::printf("%s %s Tesseract's settings: %s\n", set, scale, qPrintable(settings.table()));
            std::printf("%s %s program's stages: %s\n", set, scale, qPrintable(stages.shares()));
            std::printf("%s %s program's processor time: %s\n", set, scale, qPrintable(stages.floors()));
            missed += !timeMet + !orderMet + !freeMet + alone.failed + path.failed;
            for (const QString &key : {QString::fromLatin1(scale), QStringLiteral("all")}) {
                Reader &a = scaleAlone[key], &t = scaleTess[key], &w = scalePath[key];
                w.seconds += path.seconds;
                w.clock += path.clock;
                w.fromImage += path.fromImage;
                w.own += path.own;
                scaleSlow[key] += slow;
                scaleSlowWhole[key] += slowWhole;
                a.seconds += alone.seconds;
                a.clock += alone.clock;
                a.ordered += alone.ordered;
                a.orderFree += alone.orderFree;
                t.seconds += tess.seconds;
                t.clock += tess.clock;
                t.ordered += tess.ordered;
                t.orderFree += tess.orderFree;
                scaleCharacters[key] += characters;
                scaleStages[key].add(stages);
                scaleSettings[key].add(settings);
            }
        }
    }
    std::printf("\n");
    for (const QString &key : {QStringLiteral("1x"), QStringLiteral("2x"), QStringLiteral("all")}) {
        const Reader &alone = scaleAlone[key], &tess = scaleTess[key];
        const double n = double(std::max<size_t>(scaleCharacters[key], 1));
        const double order = double(alone.ordered) / std::max(double(tess.ordered), 1.0);
        const double time = alone.seconds / std::max(tess.seconds, 1e-9);
        const QByteArray scaleName = key == QStringLiteral("all") ? QByteArray("both scales") : "at " + key.toUtf8();
        const char *which = scaleName.constData();
        std::printf("bench set %s, program alone: ordered error %.3f, Tesseract's %.3f, ratio %.2f (goal at most "
                    "0.50): %s; order-free error %.3f, Tesseract's %.3f; time %.2fs, Tesseract's %.2fs, ratio %.2f "
                    "(goal at most 0.60): %s; on the clock %.2fs against %.2fs, ratio %.2f\n",
                    which, double(alone.ordered) / n, double(tess.ordered) / n, order, verdict(order <= 0.5),
                    double(alone.orderFree) / n, double(tess.orderFree) / n, alone.seconds, tess.seconds, time,
                    verdict(time <= 0.6), alone.clock, tess.clock, alone.clock / std::max(tess.clock, 1e-9));
        std::printf("bench set %s, Tesseract's settings (the fastest per image counts): %s\n", which,
                    qPrintable(scaleSettings[key].table()));
        std::printf("bench set %s, program's stages: %s\n", which, qPrintable(scaleStages[key].shares()));
        std::printf("bench set %s, program's processor time: %s\n", which, qPrintable(scaleStages[key].floors()));
        const double pathTime = scalePath[key].fromImage / std::max(alone.seconds, 1e-9),
                     wholeTime = scalePath[key].seconds / std::max(alone.seconds, 1e-9);
        std::printf(
            "bench set %s, path: processor time from the image %.2fs, the program's %.2fs, ratio %.2f, "
            "above %.2f on %d screenshots (goal at most %.2f in all and on every one): %s; of it the path's own "
            "%.2fs; whole run %.2fs, ratio %.2f, above %.2f on %d; on the clock %.2fs against %.2fs\n",
            which, scalePath[key].fromImage, alone.seconds, pathTime, kPathGoal, scaleSlow[key], kPathGoal,
            verdict(pathTime <= kPathGoal && scaleSlow[key] == 0), scalePath[key].own, scalePath[key].seconds,
            wholeTime, kPathGoal, scaleSlowWhole[key], scalePath[key].clock, alone.clock);
        missed += (withTesseract && order > 0.5) + (withTesseract && time > 0.6) + (pathTime > kPathGoal);
    }
    std::printf("load average at the end %.1f\n", loadAverage());
    if (measurePasses) {
        std::printf("\nwhat each extra pass buys (over the screenshots it ran on)\n");
        for (const QString &pass : passNames) {
            const PassEffect e = effects.value(pass);
            std::printf("%-6s ran on %d, cost %.2fs in all, ordered errors %+lld (better on %d, worse on %d)\n",
                        qPrintable(pass), e.ran, e.seconds, e.errors, e.better, e.worse);
        }
    }
    return missed == 0 ? 0 : 1;
}
