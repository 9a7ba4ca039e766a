#include "ocr/engines/local_ocr_process.h"

#include "core/child_process.h"
#include "core/files.h"
#include "ocr/engines/ocr_work.h"
#include "platform/app_paths.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaron {

namespace {

enum ColourType : char { grey = 0, rgb = 2, rgba = 6 };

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

QByteArray headerOf(int w, int h, char colour) {
    QByteArray header(13, 0);
    qToBigEndian<quint32>(quint32(w), header.data());
    qToBigEndian<quint32>(quint32(h), header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = colour;
    return header;
}

// The stream's checksum. zlib's takes a byte at a time, 2.8 ms of a page at
// scale 2; sixteen at a time it is a fifth of that.
uLong adlerOf(uLong adler, const unsigned char *p, size_t n) {
    constexpr uint32_t kMod = 65521;
    uint32_t a = adler & 0xffff, b = (adler >> 16) & 0xffff;
#if defined(__SSE2__)
    constexpr size_t kRun = 5552; // the most bytes before a sum can overflow
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    const auto total = [](__m128i v) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
        return uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    };
    while (n >= 16) {
        size_t blocks = std::min(n, kRun) / 16;
        const uint64_t length = blocks * 16;
        n -= length;
        __m128i sumsBefore = zero, sums = zero, weighted = zero;
        for (; blocks > 0; --blocks, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            sumsBefore = _mm_add_epi32(sumsBefore, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstWeights));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), lastWeights));
        }
        b = uint32_t((b + length * a + 16 * total(sumsBefore) + total(weighted)) % kMod);
        a = uint32_t((a + total(sums)) % kMod);
    }
#endif
    for (; n > 0; --n) {
        a += *p++;
        b += a;
        if (n % 4096 == 1) {
            a %= kMod;
            b %= kMod;
        }
    }
    return uLong(((b % kMod) << 16) | (a % kMod));
}

// One row as the file holds it: the filter byte (none), then R, G, B(, A).
void writeRow(const QImage &image, int y, int channels, char *d) {
    *d++ = 0;
    const int w = image.width();
    if (channels == 1) {
        std::memcpy(d, image.constScanLine(y), size_t(w));
        return;
    }
    const auto *pixel = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    if (channels == 4) {
        for (int x = 0; x < w; ++x, d += 4) {
            d[0] = char(qRed(pixel[x]));
            d[1] = char(qGreen(pixel[x]));
            d[2] = char(qBlue(pixel[x]));
            d[3] = char(qAlpha(pixel[x]));
        }
        return;
    }
    for (int x = 0; x < w; ++x, d += 3) {
        d[0] = char(qRed(pixel[x]));
        d[1] = char(qGreen(pixel[x]));
        d[2] = char(qBlue(pixel[x]));
    }
}

// Past a screen at scale 2 (a long scrolling capture) the rows are
// compressed at the fastest level, to keep the file and its copy small.
QByteArray compressedPng(const QImage &image, int channels, char colour) {
    const int w = image.width(), h = image.height();
    const qsizetype rowBytes = 1 + qsizetype(channels) * w;
    QByteArray rows(qsizetype(h) * rowBytes, Qt::Uninitialized);
    for (int y = 0; y < h; ++y) writeRow(image, y, channels, rows.data() + y * rowBytes);
    z_stream stream{};
    if (deflateInit(&stream, 1) != Z_OK) return {};
    QByteArray packed(qsizetype(deflateBound(&stream, uLong(rows.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(rows.data());
    stream.avail_in = uInt(rows.size());
    stream.next_out = reinterpret_cast<Bytef *>(packed.data());
    stream.avail_out = uInt(packed.size());
    const int status = deflate(&stream, Z_FINISH);
    packed.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return {};
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out.reserve(8 + 25 + packed.size() + 12 + 12);
    appendChunk(out, "IHDR", headerOf(w, h, colour));
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", {});
    return out;
}

} // namespace

QByteArray encodeOcrInputPng(const QImage &source) {
    if (source.isNull()) return {};
    // The file lives for one run, in memory: rows without filters, stored as
    // they are (even the fastest compression cost as much as the rest of
    // what the path adds to the program, and the reader inflates stored rows
    // faster too). They are written once, straight into the file between the
    // stored blocks' headers, and summed while still in the cache: every
    // extra copy of a page at scale 2 cost milliseconds.
    const bool isGrey = source.format() == QImage::Format_Grayscale8;
    const bool alpha = !isGrey && source.hasAlphaChannel();
    const QImage image = isGrey ? source : source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    const int w = image.width(), h = image.height(), channels = isGrey ? 1 : alpha ? 4 : 3;
    const char colour = isGrey ? grey : alpha ? rgba : rgb;
    const qsizetype rowBytes = 1 + qsizetype(channels) * w, raw = qsizetype(h) * rowBytes;
    constexpr qsizetype kLargestStored = qsizetype(64) << 20;
    if (raw > kLargestStored) return compressedPng(image, channels, colour);

    constexpr qsizetype kBlock = 65535; // the most a stored block holds
    const qsizetype blocks = (raw + kBlock - 1) / kBlock, idat = 2 + raw + 5 * blocks + 4;
    static constexpr char kEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    QByteArray out;
    out.reserve(8 + 25 + 12 + idat + 12);
    out.append("\x89PNG\r\n\x1a\n", 8);
    appendChunk(out, "IHDR", headerOf(w, h, colour));
    const qsizetype idatStart = out.size();
    out.resize(idatStart + 8 + idat + 4);
    char *const file = out.data();
    qToBigEndian<quint32>(quint32(idat), file + idatStart);
    std::memcpy(file + idatStart + 4, "IDAT\x78\x01", 6);
    char *d = file + idatStart + 10;
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(file + idatStart + 4), 6);
    uLong adler = 1;
    std::vector<char> row(static_cast<size_t>(rowBytes));
    qsizetype leftInBlock = 0, leftInAll = raw;
    for (int y = 0; y < h; ++y) {
        writeRow(image, y, channels, row.data());
        adler = adlerOf(adler, reinterpret_cast<const unsigned char *>(row.data()), size_t(rowBytes));
        const char *rowStart = d;
        for (qsizetype done = 0; done < rowBytes;) {
            if (leftInBlock == 0) {
                leftInBlock = std::min(kBlock, leftInAll);
                *d++ = leftInBlock == leftInAll ? 1 : 0; // the last block says so
                qToLittleEndian<quint16>(quint16(leftInBlock), d);
                qToLittleEndian<quint16>(quint16(~leftInBlock), d + 2);
                d += 4;
            }
            const qsizetype n = std::min(leftInBlock, rowBytes - done);
            std::memcpy(d, row.data() + done, size_t(n));
            d += n;
            done += n;
            leftInBlock -= n;
            leftInAll -= n;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef *>(rowStart), uInt(d - rowStart));
    }
    qToBigEndian<quint32>(quint32(adler), d);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(d), 4);
    qToBigEndian<quint32>(quint32(crc), d + 4);
    out.append(kEnd, 12);
    return out;
}

namespace {

// Memory of its own for a large page's raw pixels, in huge pages where the
// system gives them on request: a page at scale 2 is 12 MB, and three
// thousand first touches of small pages cost about as much as the writing.
class PixelMemory {
  public:
    explicit PixelMemory(size_t size) : size_((size + kHugePage - 1) / kHugePage * kHugePage) {
        void *p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        data_ = static_cast<char *>(p);
        ::madvise(p, size_, MADV_HUGEPAGE);
    }
    ~PixelMemory() {
        if (data_) ::munmap(data_, size_);
    }
    PixelMemory(const PixelMemory &) = delete;
    PixelMemory &operator=(const PixelMemory &) = delete;
    char *data() const { return data_; }

    static constexpr size_t kHugePage = size_t(2) << 20;

  private:
    size_t size_;
    char *data_ = nullptr;
};

// The raw pixels file of `source`, written where `place(size)` says.
template <typename Place> QByteArray writeOcrInputPixels(const QImage &source, Place place) {
    if (source.isNull()) return {};
    const bool isGrey = source.format() == QImage::Format_Grayscale8;
    const bool alpha = !isGrey && source.hasAlphaChannel();
    const bool packed = source.format() == QImage::Format_RGB888;
    const QImage image =
        isGrey || packed ? source : source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    const int w = image.width(), h = image.height(), channels = isGrey ? 1 : 3;
    const QByteArray header = QByteArray(isGrey ? "P5\n" : "P6\n") + QByteArray::number(w) + ' ' +
                              QByteArray::number(h) + QByteArrayLiteral("\n255\n");
    const qsizetype rowBytes = qsizetype(channels) * w;
    const auto [file, start] = place(header.size() + qsizetype(h) * rowBytes);
    if (!start) return {};
    std::memcpy(start, header.constData(), size_t(header.size()));
    char *d = start + header.size();
    for (int y = 0; y < h; ++y, d += rowBytes) {
        if (isGrey || packed) {
            std::memcpy(d, image.constScanLine(y), size_t(rowBytes));
            continue;
        }
        const auto *pixel = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        char *p = d;
        for (int x = 0; x < w; ++x, p += 3) {
            const QRgb c = pixel[x];
            const int a = alpha ? qAlpha(c) : 255;
            if (a == 255) {
                p[0] = char(qRed(c));
                p[1] = char(qGreen(c));
                p[2] = char(qBlue(c));
                continue;
            }
            // Source over opaque white, rounded as the program rounds it.
            const auto overWhite = [a](int v) { return char((v * a + 255 * (255 - a) + 127) / 255); };
            p[0] = overWhite(qRed(c));
            p[1] = overWhite(qGreen(c));
            p[2] = overWhite(qBlue(c));
        }
    }
    return file;
}

} // namespace

QByteArray encodeOcrInputPixels(const QImage &source) {
    return writeOcrInputPixels(source, [](qsizetype size) {
        QByteArray file(size, Qt::Uninitialized);
        char *start = file.data();
        return std::pair{std::move(file), start};
    });
}

ReadyOcrProgram::ReadyOcrProgram(QString program, std::function<QStringList(const QString &)> arguments,
                                 OcrInputForm form)
    : program_(std::move(program)), form_(form), arguments_(std::move(arguments)) {}

namespace {

QString inputNameOf(OcrInputForm form) {
    return form == OcrInputForm::rawPixels ? QStringLiteral("input.pnm") : QStringLiteral("input.png");
}

} // namespace

void ReadyOcrProgram::prepare() {
    std::lock_guard guard(lock_);
    if (waiting_ && waiting_->isRunning()) return;
    waiting_.reset();
    core::ChildProcessRequest request;
    request.program = program_;
    request.arguments = [this](const QString &folder) {
        return arguments_(folder + QLatin1Char('/') + inputNameOf(form_));
    };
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
                                       ReadyOcrProgram *ready, OcrInputForm form) {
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
    // A large page's pixels are written into memory of their own, which
    // lives until the child has ended.
    std::unique_ptr<PixelMemory> memory;
    const auto placed = [&memory](qsizetype size) {
        if (size_t(size) < PixelMemory::kHugePage) {
            QByteArray file(size, Qt::Uninitialized);
            char *start = file.data();
            return std::pair{std::move(file), start};
        }
        memory = std::make_unique<PixelMemory>(size_t(size));
        char *start = memory->data();
        return std::pair{start ? QByteArray::fromRawData(start, size) : QByteArray(), start};
    };
    const QByteArray input =
        form == OcrInputForm::rawPixels ? writeOcrInputPixels(image, placed) : encodeOcrInputPng(image);
    if (input.isEmpty()) throw core::FileError(EIO, QStringLiteral("cannot write the OCR input image"));
    watchdog();
    throwIfFailed();

    const QString inputName = inputNameOf(form);
    core::ChildProcessRequest request;
    request.program = program;
    request.arguments = [&](const QString &folder) { return arguments(folder + QLatin1Char('/') + inputName); };
    request.environment = [](const QString &folder) { return childEnvironment(folder); };
    request.inputFiles.insert(inputName, input);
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
        ready && ready->form() == form && !untrusted && !OCRWork::current().isBackground ? ready->take() : nullptr;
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
