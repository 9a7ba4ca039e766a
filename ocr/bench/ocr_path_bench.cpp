// The application's OCR path (the ocr-document program: tiles, seams, table
// pass, fallback, reading order) beside the OCR program alone and Tesseract,
// in one run, on screenshots of windows (device scale 1 and 2): data/windows,
// pages and real Qt and GTK programs (made by data/windows/make_windows.sh),
// data/crops, rendered lines cut out with varied margins (data/crops/
// make_crops.sh), and data/screenshots, browser-made pages
// (data/render_screenshots.sh). Per
// screenshot and in total: the time of each (the path's as ocr-document
// reports it: from the image in memory to its document), and the ordered and
// order-free character errors against each window's text in reading order.
// The program's and the path's runs alternate, the fastest of three of each
// kept. Per set and for the whole set, the program alone against Tesseract:
// its ordered error (goal at most half of Tesseract's) and its time (goal at
// most 0.6 of Tesseract's). The run holds to two processors, as the goals
// are measured.
//   ocr_path_bench [--passes]   also what each extra pass of the path buys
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
#include <vector>

#include <sched.h>

namespace {

struct Run {
    bool ok = false;
    double seconds = 0;
    QString out, err;
};

Run runOnce(const QString &program, const QStringList &arguments) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // As the application runs its OCR children.
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("2"));
    env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    p.start(program, arguments);
    p.waitForFinished(-1);
    Run run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

Run faster(const Run &a, const Run &b) {
    return (b.ok && (!a.ok || b.seconds < a.seconds)) ? b : a;
}

// The faster of two runs: a cold file cache or a busy moment does not decide.
Run bestOf(const QString &program, const QStringList &arguments) {
    return faster(runOnce(program, arguments), runOnce(program, arguments));
}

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

size_t editDistance(const std::u32string &a, const std::u32string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// The characters compared as bags, without their order.
size_t orderFreeErrors(std::u32string a, std::u32string b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::u32string common;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    return std::max(a.size(), b.size()) - common.size();
}

// The line texts of the program's JSON output, in its order.
QString textsOfJson(const QString &json) {
    QStringList texts;
    for (const QJsonValue &l : QJsonDocument::fromJson(json.toUtf8()).object().value(QStringLiteral("lines")).toArray())
        texts << l.toObject().value(QStringLiteral("text")).toString();
    return texts.join(QLatin1Char('\n'));
}

struct Reader {
    double seconds = 0;
    size_t ordered = 0, orderFree = 0;
    bool failed = false;
    void add(const Run &run, const QString &reading, const std::u32string &truth) {
        seconds += run.seconds;
        const std::u32string read = normalised(reading);
        ordered += editDistance(read, truth);
        orderFree += orderFreeErrors(read, truth);
        failed = failed || !run.ok;
    }
};

const char *verdict(bool met) {
    return met ? "met" : "MISSED";
}

// One run of the path as ocr-document reports it: its own time, and its passes.
Run pathOnce(const QString &document, const QStringList &arguments) {
    Run run = runOnce(document, arguments);
    const qsizetype at = run.err.indexOf(QStringLiteral("time: "));
    if (at >= 0) run.seconds = run.err.mid(at + 6).section(QLatin1Char(' '), 0, 0).toDouble();
    return run;
}

Run pathRun(const QString &document, const QStringList &arguments) {
    return faster(pathOnce(document, arguments), pathOnce(document, arguments));
}

// The program alone and the path on one image, their runs taken in turns and
// the fastest of three of each kept: a busy moment of the machine falls on
// both alike, not on one of them.
std::pair<Run, Run> programAndPath(const QString &program, const QStringList &programArguments, const QString &document,
                                   const QStringList &pathArguments) {
    Run alone, path;
    for (int turn = 0; turn < 3; ++turn) {
        alone = turn == 0 ? runOnce(program, programArguments) : faster(alone, runOnce(program, programArguments));
        path = turn == 0 ? pathOnce(document, pathArguments) : faster(path, pathOnce(document, pathArguments));
    }
    return {alone, path};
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
// measured; the first two the process may use.
QString holdToTwoProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return QStringLiteral("as given");
    cpu_set_t two;
    CPU_ZERO(&two);
    QStringList names;
    for (int c = 0; c < CPU_SETSIZE && names.size() < 2; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &two);
            names << QString::number(c);
        }
    if (sched_setaffinity(0, sizeof two, &two) != 0) return QStringLiteral("as given");
    return names.join(QLatin1Char(','));
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const bool measurePasses = app.arguments().contains(QStringLiteral("--passes"));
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
    std::printf("processors: %s\n", qPrintable(holdToTwoProcessors()));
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
    // The whole set, for the program alone against Tesseract.
    Reader setAlone, setTess;
    size_t setCharacters = 0;
    for (const char *set : {"windows", "crops", "screenshots"}) {
        const QDir data(QStringLiteral(OCR_BENCH_DATA) + QLatin1Char('/') + QLatin1String(set));
        for (const char *scale : {"1x", "2x"}) {
            const QStringList shots =
                data.entryList({QStringLiteral("*@%1.png").arg(QLatin1String(scale))}, QDir::Files, QDir::Name);
            std::printf("\n%s at %s (%lld screenshots)\n", set, scale, qlonglong(shots.size()));
            std::printf("%-22s | %7s %7s %7s %5s | %-20s | %-20s | %s\n", "", "program", "path", "tess", "ratio",
                        "ordered error p/a/t", "order-free p/a/t", "passes");
            Reader alone, path, tess;
            size_t characters = 0;
            int slow = 0;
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
                const std::u32string truth = normalised(QString::fromUtf8(truthFile.readAll()));
                characters += truth.size();
                const auto [p, a] = programAndPath(program, {image, models}, document, {image});
                const Run t =
                    bestOf(QStringLiteral("tesseract"),
                           {image, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("chi_sim+eng")});
                const Reader before[] = {alone, path, tess};
                alone.add(p, textsOfJson(p.out), truth);
                path.add(a, a.out, truth);
                tess.add(t, t.out, truth);
                // The engine that answered, as ocr-document reports it.
                for (const QString &l : a.err.split(QLatin1Char('\n')))
                    if (l.startsWith(QStringLiteral("engine: ")) && !engines.contains(l.mid(8))) engines << l.mid(8);
                const double n = double(std::max<size_t>(truth.size(), 1));
                const double ratio = a.seconds / std::max(p.seconds, 1e-6);
                slow += ratio > 1.2;
                const QStringList ran = passesOf(a);
                std::printf(
                    "%-22s | %6.2fs %6.2fs %6.2fs %5.2f%s| %6.3f %6.3f %6.3f | %6.3f %6.3f %6.3f | %s%s\n",
                    qPrintable(name), p.seconds, a.seconds, t.seconds, ratio, ratio > 1.2 ? "!" : " ",
                    double(alone.ordered - before[0].ordered) / n, double(path.ordered - before[1].ordered) / n,
                    double(tess.ordered - before[2].ordered) / n, double(alone.orderFree - before[0].orderFree) / n,
                    double(path.orderFree - before[1].orderFree) / n, double(tess.orderFree - before[2].orderFree) / n,
                    ran.isEmpty() ? "-" : qPrintable(ran.join(QLatin1Char(' '))),
                    p.ok && a.ok && t.ok ? "" : "  (a reader failed)");
                if (!a.ok) std::printf("    ocr-document: %s\n", qPrintable(a.err.trimmed()));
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
            const double toProgram = path.seconds / alone.seconds, toTesseract = path.seconds / tess.seconds;
            const double ordered[] = {double(alone.ordered) / n, double(path.ordered) / n, double(tess.ordered) / n};
            const double orderFree[] = {double(alone.orderFree) / n, double(path.orderFree) / n,
                                        double(tess.orderFree) / n};
            std::printf("%-22s | %6.2fs %6.2fs %6.2fs %5.2f | %6.3f %6.3f %6.3f | %6.3f %6.3f %6.3f |\n", "all",
                        alone.seconds, path.seconds, tess.seconds, toProgram, ordered[0], ordered[1], ordered[2],
                        orderFree[0], orderFree[1], orderFree[2]);
            std::printf("engine of the path: %s\n", engines.isEmpty() ? "unknown" : qPrintable(engines.join(", ")));
            const bool timeMet = slow == 0 && toProgram <= 1.2;
            const bool orderMet = ordered[1] <= ordered[0] && ordered[1] <= orderFree[1] + 0.02;
            const bool freeMet = orderFree[1] <= orderFree[0] + 0.005;
            std::printf("%s %s time: path / program %.2f in all, above 1.20 on %d screenshots (goal at most 1.20 on "
                        "every one): %s; path / tesseract %.2f\n",
                        set, scale, toProgram, slow, verdict(timeMet), toTesseract);
            std::printf("%s %s ordered error: path %.3f, program %.3f, path's order-free %.3f (goal at most the "
                        "program's and at most 0.02 above the order-free): %s\n",
                        set, scale, ordered[1], ordered[0], orderFree[1], verdict(orderMet));
            std::printf("%s %s order-free error: path %.3f, program %.3f (goal at most 0.005 above): %s\n", set, scale,
                        orderFree[1], orderFree[0], verdict(freeMet));
            // The program alone against Tesseract: its order (panes whole,
            // cut lines whole) and its time on the same two processors.
            const double programToTesseract = alone.seconds / std::max(tess.seconds, 1e-9);
            const double orderToTesseract = ordered[0] / std::max(ordered[2], 1e-9);
            std::printf("%s %s program alone: ordered error %.3f, Tesseract's %.3f, ratio %.2f (goal at most 0.50): "
                        "%s; time / Tesseract's %.2f (goal at most 0.60): %s\n",
                        set, scale, ordered[0], ordered[2], orderToTesseract, verdict(orderToTesseract <= 0.5),
                        programToTesseract, verdict(programToTesseract <= 0.6));
            missed += !timeMet + !orderMet + !freeMet + alone.failed + path.failed;
            setAlone.seconds += alone.seconds;
            setAlone.ordered += alone.ordered;
            setTess.seconds += tess.seconds;
            setTess.ordered += tess.ordered;
            setCharacters += characters;
        }
    }
    {
        const double n = double(std::max<size_t>(setCharacters, 1));
        const double order = double(setAlone.ordered) / std::max(double(setTess.ordered), 1.0);
        const double time = setAlone.seconds / std::max(setTess.seconds, 1e-9);
        std::printf("\nbench set, program alone: ordered error %.3f, Tesseract's %.3f, ratio %.2f (goal at most 0.50): "
                    "%s; time %.2fs, Tesseract's %.2fs, ratio %.2f (goal at most 0.60): %s\n",
                    double(setAlone.ordered) / n, double(setTess.ordered) / n, order, verdict(order <= 0.5),
                    setAlone.seconds, setTess.seconds, time, verdict(time <= 0.6));
        missed += (order > 0.5) + (time > 0.6);
    }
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
