// The application's OCR path (the ocr-document program: tiles, seams, table
// pass, fallback, reading order) beside the OCR program alone and Tesseract,
// in one run, on two sets of browser-made screenshots (device scale 1 and 2;
// data/screenshots, made by data/render_screenshots.sh). For each set: the
// time of each (the path's as ocr-document reports it: from the image in
// memory to its document) and the path's ratios to the other two, and the
// ordered and order-free character errors against each page's text.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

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

// The faster of two runs: a cold file cache or a busy moment does not decide.
Run bestOf(const QString &program, const QStringList &arguments) {
    const Run a = runOnce(program, arguments), b = runOnce(program, arguments);
    return (b.ok && (!a.ok || b.seconds < a.seconds)) ? b : a;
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

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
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
    const QDir data(QStringLiteral(OCR_BENCH_DATA));
    int missed = 0;
    for (const char *scale : {"1x", "2x"}) {
        const QStringList shots =
            data.entryList({QStringLiteral("*@%1.png").arg(QLatin1String(scale))}, QDir::Files, QDir::Name);
        std::printf("\nscreenshots at %s (%lld pages)\n", scale, qlonglong(shots.size()));
        std::printf("%-22s | %8s %8s %8s | %-22s | %-22s\n", "", "program", "path", "tess", "ordered error p/a/t",
                    "order-free error p/a/t");
        Reader alone, path, tess;
        size_t characters = 0;
        QStringList engines;
        for (const QString &shot : shots) {
            const QString image = data.filePath(shot);
            const QString name = shot.section(QLatin1Char('@'), 0, 0);
            QFile truthFile(data.filePath(name + QStringLiteral(".txt")));
            truthFile.open(QIODevice::ReadOnly);
            const std::u32string truth = normalised(QString::fromUtf8(truthFile.readAll()));
            characters += truth.size();
            const Run p = bestOf(program, {image, models});
            Run a = bestOf(document, {image});
            // The path's own time, as the running application spends it (the
            // process start of ocr-document is not part of the path).
            const qsizetype at = a.err.indexOf(QStringLiteral("time: "));
            if (at >= 0) a.seconds = a.err.mid(at + 6).section(QLatin1Char(' '), 0, 0).toDouble();
            const Run t = bestOf(QStringLiteral("tesseract"), {image, QStringLiteral("stdout"), QStringLiteral("-l"),
                                                               QStringLiteral("chi_sim+eng")});
            const Reader before[] = {alone, path, tess};
            alone.add(p, textsOfJson(p.out), truth);
            path.add(a, a.out, truth);
            tess.add(t, t.out, truth);
            // The engine that answered, as ocr-document reports it.
            for (const QString &l : a.err.split(QLatin1Char('\n')))
                if (l.startsWith(QStringLiteral("engine: ")) && !engines.contains(l.mid(8))) engines << l.mid(8);
            const double n = double(truth.size());
            std::printf(
                "%-22s | %7.2fs %7.2fs %7.2fs | %6.3f %6.3f %6.3f   | %6.3f %6.3f %6.3f%s\n", qPrintable(name),
                p.seconds, a.seconds, t.seconds, double(alone.ordered - before[0].ordered) / n,
                double(path.ordered - before[1].ordered) / n, double(tess.ordered - before[2].ordered) / n,
                double(alone.orderFree - before[0].orderFree) / n, double(path.orderFree - before[1].orderFree) / n,
                double(tess.orderFree - before[2].orderFree) / n, p.ok && a.ok && t.ok ? "" : "  (a reader failed)");
            if (!a.ok) std::printf("    ocr-document: %s\n", qPrintable(a.err.trimmed()));
        }
        const double n = double(std::max<size_t>(characters, 1));
        const double toProgram = path.seconds / alone.seconds, toTesseract = path.seconds / tess.seconds;
        const double ordered[] = {double(alone.ordered) / n, double(path.ordered) / n, double(tess.ordered) / n};
        const double orderFree[] = {double(alone.orderFree) / n, double(path.orderFree) / n,
                                    double(tess.orderFree) / n};
        std::printf("%-22s | %7.2fs %7.2fs %7.2fs | %6.3f %6.3f %6.3f   | %6.3f %6.3f %6.3f\n", "all", alone.seconds,
                    path.seconds, tess.seconds, ordered[0], ordered[1], ordered[2], orderFree[0], orderFree[1],
                    orderFree[2]);
        std::printf("engine of the path: %s\n", engines.isEmpty() ? "unknown" : qPrintable(engines.join(", ")));
        const bool timeMet = toProgram <= 1.2 && toTesseract <= 0.6;
        const bool orderMet = ordered[1] <= ordered[0] + 0.02, freeMet = orderFree[1] <= orderFree[0] + 0.005;
        std::printf("%s time: path / program %.2f (goal at most 1.20), path / tesseract %.2f (goal at most 0.60): %s\n",
                    scale, toProgram, toTesseract, verdict(timeMet));
        std::printf("%s ordered error: path %.3f, program %.3f (goal at most 0.02 above): %s; order-free error: path "
                    "%.3f, program %.3f (goal at most 0.005 above): %s\n",
                    scale, ordered[1], ordered[0], verdict(orderMet), orderFree[1], orderFree[0], verdict(freeMet));
        missed += !timeMet + !orderMet + !freeMet + alone.failed + path.failed;
    }
    return missed == 0 ? 0 : 1;
}
