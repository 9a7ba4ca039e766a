#include "ocr/engines/local_ocr_process.h"

#include "core/child_process.h"
#include "core/files.h"
#include "ocr/engines/ocr_work.h"
#include "platform/app_paths.h"

#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <cstring>

#include <zlib.h>

namespace tessaron {

namespace {

void appendChunk(QByteArray &out, const char *type, const QByteArray &data) {
    char field[4];
    qToBigEndian<quint32>(quint32(data.size()), field);
    out.append(field, 4);
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(out.constData() + start), uInt(out.size() - start));
    qToBigEndian<quint32>(quint32(crc), field);
    out.append(field, 4);
}

} // namespace

QByteArray encodeOcrInputPng(const QImage &source) {
    if (source.isNull()) return {};
    // The file lives for one run, in memory: rows without filters, stored
    // as they are. Even the fastest compression took 16-24 ms of a window at
    // scale 2, as long as the rest of what the path adds to the program, and
    // the reader inflates stored rows faster too. Only an image larger than
    // a screen at scale 2 (a long scrolling capture) is compressed, with the
    // fastest level, to keep the file and its copy in memory small.
    enum ColourType : char { grey = 0, rgb = 2, rgba = 6 };
    const bool isGrey = source.format() == QImage::Format_Grayscale8;
    const bool alpha = !isGrey && source.hasAlphaChannel();
    const QImage image = isGrey ? source : source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    const int w = image.width(), h = image.height(), channels = isGrey ? 1 : alpha ? 4 : 3;
    QByteArray rows;
    rows.resize(qsizetype(h) * (1 + qsizetype(channels) * w));
    char *d = rows.data();
    for (int y = 0; y < h; ++y) {
        *d++ = 0; // no filter
        if (isGrey) {
            std::memcpy(d, image.constScanLine(y), size_t(w));
            d += w;
            continue;
        }
        const auto *pixel = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            *d++ = char(qRed(pixel[x]));
            *d++ = char(qGreen(pixel[x]));
            *d++ = char(qBlue(pixel[x]));
            if (alpha) *d++ = char(qAlpha(pixel[x]));
        }
    }
    z_stream stream{};
    constexpr qsizetype kLargestStored = qsizetype(64) << 20;
    if (deflateInit(&stream, rows.size() <= kLargestStored ? Z_NO_COMPRESSION : 1) != Z_OK) return {};
    QByteArray packed;
    packed.resize(qsizetype(deflateBound(&stream, uLong(rows.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(rows.data());
    stream.avail_in = uInt(rows.size());
    stream.next_out = reinterpret_cast<Bytef *>(packed.data());
    stream.avail_out = uInt(packed.size());
    const int status = deflate(&stream, Z_FINISH);
    packed.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return {};
    QByteArray header(13, 0);
    qToBigEndian<quint32>(quint32(w), header.data());
    qToBigEndian<quint32>(quint32(h), header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = isGrey ? grey : alpha ? rgba : rgb;
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out.reserve(8 + 25 + packed.size() + 12 + 12);
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", {});
    return out;
}

ReadyOcrProgram::ReadyOcrProgram(QString program, std::function<QStringList(const QString &)> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

void ReadyOcrProgram::prepare() {
    std::lock_guard guard(lock_);
    if (waiting_ && waiting_->isRunning()) return;
    waiting_.reset();
    core::ChildProcessRequest request;
    request.program = program_;
    request.arguments = [this](const QString &folder) { return arguments_(folder + QStringLiteral("/input.png")); };
    request.environment = [](const QString &folder) { return LocalOCRProcess::childEnvironment(folder); };
    request.outputFileName = QStringLiteral("output.txt");
    // One that cannot start leaves the run to start its own.
    waiting_ = core::startChildProcess(request);
}

std::unique_ptr<core::StartedChild> ReadyOcrProgram::take() {
    std::unique_ptr<core::StartedChild> child;
    {
        std::lock_guard guard(lock_);
        child = std::move(waiting_);
    }
    if (child && !child->isRunning()) child.reset();
    return child;
}

QStringList LocalOCRProcess::childEnvironment(const QString &folder) {
    QStringList env = core::minimalChildEnvironment(folder);
    // The neural program calls its matrix library from its own workers: the
    // library's own threads would only spin beside them.
    env << QStringLiteral("OMP_THREAD_LIMIT=2") << QStringLiteral("OPENBLAS_NUM_THREADS=1");
    return env;
}

void LocalOCRProcess::cancelOcrProcess(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    if (!failure_) failure_ = std::move(error);
    // The running child is ended by the hand-over's poll, which sees the
    // recorded failure within one poll interval, then waits the grace.
}

bool LocalOCRProcess::hasFailure() const {
    std::lock_guard guard(lock_);
    return bool(failure_);
}

QString LocalOCRProcess::runOcrProcess(const QImage &image, const QString &program,
                                       const std::function<QStringList(const QString &)> &arguments, double timeLimit,
                                       const LocalOCRError &timeoutError, qint64 outputLimitBytes,
                                       ReadyOcrProgram *ready) {
    const double deadline = OCRWork::uptime() + std::max(0.0, timeLimit);
    auto throwIfFailed = [this] {
        std::lock_guard guard(lock_);
        if (failure_) std::rethrow_exception(failure_);
    };
    auto watchdog = [&] {
        if (OCRWork::isCancelled()) cancelOcrProcess(std::make_exception_ptr(CancellationError()));
        if (OCRWork::uptime() >= deadline) cancelOcrProcess(std::make_exception_ptr(timeoutError));
        return hasFailure();
    };

    watchdog();
    throwIfFailed();
    const QByteArray png = encodeOcrInputPng(image);
    if (png.isEmpty()) throw core::FileError(EIO, QStringLiteral("cannot write the OCR input image"));
    watchdog();
    throwIfFailed();

    core::ChildProcessRequest request;
    request.program = program;
    request.arguments = [&](const QString &folder) { return arguments(folder + QStringLiteral("/input.png")); };
    request.environment = [](const QString &folder) { return childEnvironment(folder); };
    request.inputFiles.insert(QStringLiteral("input.png"), png);
    request.outputFileName = QStringLiteral("output.txt");
    // The watchdog below ends the child; this is only a backstop.
    request.timeoutMs = int(std::min(3600.0, std::max(0.0, timeLimit) + 60.0) * 1000);
    request.outputLimitBytes = outputLimitBytes;
    request.pollIntervalMs = 10;
    request.terminationGraceMs = std::max(1, int(std::lround(terminationGrace_ * 1000)));
    request.isCancelled = watchdog;
    const bool untrusted = OCRWork::current().untrustedSource;
    if (untrusted) request.sandbox = core::Sandbox{{platform::resourcesDirectory(), QFileInfo(program).absolutePath()}};

    using Status = core::ChildProcessResult::Status;
    core::ChildProcessResult result;
    // Started ahead for the user's next region: background work starts its own.
    std::unique_ptr<core::StartedChild> waiting =
        ready && !untrusted && !OCRWork::current().isBackground ? ready->take() : nullptr;
    const bool handed = waiting != nullptr;
    if (handed) result = core::runStartedChildProcess(std::move(waiting), request);
    // A waiting program that went before it got the image: a run of its own.
    if (!handed || result.status == Status::LaunchFailed) result = core::runChildProcess(request);
    // A recorded failure wins, whatever the child's exit status was.
    throwIfFailed();
    switch (result.status) {
    case Status::Exited:
        if (result.exitCode != 0) throw LocalOCRError::makeEngineExit(result.exitCode);
        break;
    case Status::Signaled:
        throw LocalOCRError::makeEngineExit(result.signal);
    case Status::TimedOut:
        throw timeoutError;
    case Status::Cancelled:
        throw CancellationError();
    case Status::OutputLimit:
    case Status::MemoryLimit:
        throw LocalOCRError::makeImagePreparation();
    case Status::LaunchFailed:
        throw core::FileError(ENOEXEC, result.message);
    }
    QString text = QString::fromUtf8(result.output);
    if (text.toUtf8() != result.output) throw core::FileError(EILSEQ, QStringLiteral("OCR output is not UTF-8"));
    return text;
}

} // namespace tessaron
