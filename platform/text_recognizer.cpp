#include "platform/text_recognizer.h"

#include "core/on_demand_libraries.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

#include <tesseract/baseapi.h>
#include <tesseract/capi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>

namespace tessaron::platform {

namespace {

struct LanguageCode {
    const char *identifier;
    const char *model;
};
constexpr LanguageCode kLanguages[] = {
    {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"en-US", "eng"}, {"ja-JP", "jpn"}};

// Initialised engines are expensive (language models); keep them for reuse.
class EnginePool {
  public:
    static EnginePool &shared() {
        static EnginePool pool;
        return pool;
    }
    std::unique_ptr<tesseract::TessBaseAPI> take(const QString &languages) {
        {
            std::lock_guard lock(mutex_);
            auto it = idle_.find(languages);
            if (it != idle_.end() && !it->second.empty()) {
                auto api = std::move(it->second.back());
                it->second.pop_back();
                return api;
            }
        }
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        const QByteArray path = QFile::encodeName(textRecognizerDataPath());
        if (api->Init(path.constData(), languages.toUtf8().constData(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
        api->SetVariable("debug_file", "/dev/null");
        return api;
    }
    void give(const QString &languages, std::unique_ptr<tesseract::TessBaseAPI> api) {
        api->Clear();
        // Tesseract's own caches are built by the first engine and go away
        // before this pool at exit; release the engines ahead of them.
        static const bool registered = [] { return std::atexit([] { shared().clear(); }) == 0; }();
        (void)registered;
        std::lock_guard lock(mutex_);
        auto &list = idle_[languages];
        if (list.size() < 2) list.push_back(std::move(api));
    }

    void clear() {
        std::lock_guard lock(mutex_);
        idle_.clear();
    }

  private:
    std::mutex mutex_;
    std::map<QString, std::vector<std::unique_ptr<tesseract::TessBaseAPI>>> idle_;
};

// The recogniser's OpenMP teams oversubscribe the machine when several
// recognitions run at once and slow every one of them down; one thread per
// recognition is faster here. Set for the calling thread, when OpenMP is there.
void limitOpenMPThreads() {
    using SetThreads = void (*)(int);
    static const auto setThreads = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(1);
}

bool isCJK(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF);
}

// Tesseract separates the words of a line with spaces, also between CJK
// characters, which are written without them.
QString joinCJKWords(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char(' ') && !out.isEmpty() && isCJK(out.back())) {
            qsizetype j = i;
            while (j < text.size() && text[j] == QLatin1Char(' ')) ++j;
            if (j < text.size() && isCJK(text[j])) {
                i = j - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Tesseract loads on first use: a failure is the recogniser's error, never a
// call into a library that is not there.
void requireLibraries() {
    if (const std::optional<LibraryLoadFailure> failure = OnDemand::text()) throw OnDemandLibraryUnavailable(*failure);
}

bool cancelCallback(void *request, int) {
    return static_cast<const RecognizeTextRequest *>(request)->isCancelled();
}

} // namespace

QString textRecognizerDataPath() {
    const QString bundled = resourcePath(QStringLiteral("OCR/tessdata"));
    if (QFileInfo::exists(bundled + QStringLiteral("/eng.traineddata"))) return bundled;
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

std::optional<RecognizedTextQuad> RecognizedText::boundingBox(qsizetype start, qsizetype end) const {
    if (start < 0 || end > string.size() || start >= end) return std::nullopt;
    if (start == 0 && end == string.size() && wholeStringBox) return wholeStringBox;
    QRectF united;
    std::vector<bool> covered(size_t(end - start), false);
    for (const CharacterBox &c : characterBoxes) {
        if (c.end <= start || c.start >= end) continue;
        united = united.isNull() ? c.box : united.united(c.box);
        for (qsizetype i = std::max(c.start, start); i < std::min(c.end, end); ++i) covered[size_t(i - start)] = true;
    }
    for (qsizetype i = start; i < end; ++i)
        if (!covered[size_t(i - start)] && !string[i].isSpace()) return std::nullopt;
    if (united.isNull()) return std::nullopt;
    // The rectangle's top in the bottom-left space is its larger y.
    return RecognizedTextQuad{QPointF(united.left(), united.bottom()), QPointF(united.right(), united.bottom()),
                              QPointF(united.right(), united.top()), QPointF(united.left(), united.top())};
}

std::vector<RecognizedText> RecognizedTextObservation::topCandidates(int count) const {
    return {candidates.begin(), candidates.begin() + std::min<qsizetype>(count, qsizetype(candidates.size()))};
}

QStringList RecognizeTextRequest::supportedRecognitionLanguages() const {
    const QString data = textRecognizerDataPath();
    if (!QFileInfo(data).isDir())
        throw RecognitionError(QStringLiteral("TextRecognition"), 2, QStringLiteral("recogniser data missing"));
    QStringList out;
    for (const auto &l : kLanguages)
        if (QFileInfo::exists(data + QLatin1Char('/') + QLatin1String(l.model) + QStringLiteral(".traineddata")))
            out << QLatin1String(l.identifier);
    return out;
}

void ImageRequestHandler::perform(RecognizeTextRequest &request) const {
    request.results.clear();
    if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0)
        throw RecognitionError(RecognitionError::imageReaderDomain(), 1, QStringLiteral("the image cannot be read"));
    const QStringList supported = request.supportedRecognitionLanguages();
    QStringList models;
    const QStringList wanted = request.recognitionLanguages.isEmpty() ? supported : request.recognitionLanguages;
    for (const auto &l : kLanguages)
        if (wanted.contains(QLatin1String(l.identifier)) && supported.contains(QLatin1String(l.identifier)))
            models << QLatin1String(l.model);
    if (models.isEmpty())
        throw RecognitionError(QStringLiteral("TextRecognition"), 3,
                               QStringLiteral("no recognition language available"));
    // English first reads Latin text best in a mixed set.
    if (models.removeOne(QStringLiteral("eng"))) models.prepend(QStringLiteral("eng"));
    const QString languages = models.join(QLatin1Char('+'));

    requireLibraries();
    auto api = EnginePool::shared().take(languages);
    if (!api)
        throw RecognitionError(QStringLiteral("TextRecognition"), 4, QStringLiteral("the recogniser cannot start"));
    const QImage rgb = image_.convertToFormat(QImage::Format_RGB888);
    const int W = rgb.width(), H = rgb.height();
    limitOpenMPThreads();
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(rgb.constBits(), W, H, 3, int(rgb.bytesPerLine()));
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelCallback;
    monitor.cancel_this = &request;
    const int status = api->Recognize(&monitor);
    if (request.isCancelled()) {
        EnginePool::shared().give(languages, std::move(api));
        throw RecognitionError(QStringLiteral("cancelled"), 0, QStringLiteral("cancelled"));
    }
    if (status != 0) {
        EnginePool::shared().give(languages, std::move(api));
        throw RecognitionError(QStringLiteral("TextRecognition"), 5, QStringLiteral("recognition failed"));
    }
    std::vector<RecognizedTextObservation> observations;
    auto norm = [&](double x, double y) { return QPointF(x / W, 1.0 - y / H); };
    // The symbols of the line being read, placed in its text once it is complete.
    struct Symbol {
        QString text;
        QRectF box;
    };
    std::optional<RecognizedTextObservation> line;
    std::vector<Symbol> symbols;
    const auto finishLine = [&] {
        if (!line) return;
        RecognizedText &candidate = line->candidates.front();
        qsizetype at = 0;
        for (const Symbol &symbol : symbols) {
            const qsizetype found = candidate.string.indexOf(symbol.text, at);
            if (symbol.text.isEmpty() || found < 0) continue;
            candidate.characterBoxes.push_back({found, found + symbol.text.size(), symbol.box});
            at = found + symbol.text.size();
        }
        observations.push_back(std::move(*line));
        line.reset();
        symbols.clear();
    };
    // Deleted by the library, whose object it is (Tesseract loads on first use).
    struct IteratorDelete {
        void operator()(tesseract::ResultIterator *iterator) const { TessResultIteratorDelete(iterator); }
    };
    std::unique_ptr<tesseract::ResultIterator, IteratorDelete> it(api->GetIterator());
    if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                finishLine();
                int l = 0, t = 0, r = 0, b = 0;
                if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b) || r <= l || b <= t) continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text) continue;
                QString string = QString::fromUtf8(text.get());
                while (string.endsWith(QLatin1Char('\n'))) string.chop(1);
                string = joinCJKWords(string);
                if (string.trimmed().isEmpty()) continue;
                RecognizedText candidate;
                candidate.string = string;
                candidate.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
                // The top edge follows the baseline's slope.
                int x1 = l, y1 = b, x2 = r, y2 = b;
                it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2);
                double slope = x2 != x1 ? double(y2 - y1) / double(x2 - x1) : 0.0;
                if (!std::isfinite(slope)) slope = 0;
                const double topLeftY = t + slope * 0, topRightY = t + slope * (r - l);
                candidate.wholeStringBox =
                    RecognizedTextQuad{norm(l, topLeftY), norm(r, topRightY), norm(r, b), norm(l, b)};
                RecognizedTextObservation observation;
                observation.boundingBox =
                    QRectF(double(l) / W, 1.0 - double(b) / H, double(r - l) / W, double(b - t) / H);
                observation.candidates.push_back(std::move(candidate));
                line = std::move(observation);
            }
            if (!line) continue;
            int l = 0, t = 0, r = 0, b = 0;
            if (!it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b) || r <= l || b <= t) continue;
            std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            if (!symbol) continue;
            symbols.push_back({QString::fromUtf8(symbol.get()),
                               QRectF(double(l) / W, 1.0 - double(b) / H, double(r - l) / W, double(b - t) / H)});
        } while (it->Next(tesseract::RIL_SYMBOL));
    }
    finishLine();
    it.reset();
    EnginePool::shared().give(languages, std::move(api));
    request.results = std::move(observations);
}

void ImageRequestHandler::perform(DetectTextRectanglesRequest &request) const {
    request.results.clear();
    if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0)
        throw RecognitionError(RecognitionError::imageReaderDomain(), 1, QStringLiteral("the image cannot be read"));
    requireLibraries();
    const QImage grey = image_.convertToFormat(QImage::Format_Grayscale8);
    const int W = grey.width(), H = grey.height();
    limitOpenMPThreads();
    // Layout analysis needs no language model: a fresh engine costs little.
    tesseract::TessBaseAPI api;
    api.InitForAnalysePage();
    api.SetVariable("debug_file", "/dev/null");
    api.SetPageSegMode(tesseract::PSM_AUTO_ONLY);
    api.SetImage(grey.constBits(), W, H, 1, int(grey.bytesPerLine()));
    struct IteratorDelete {
        void operator()(tesseract::PageIterator *iterator) const { TessPageIteratorDelete(iterator); }
    };
    std::unique_ptr<tesseract::PageIterator, IteratorDelete> it(api.AnalyseLayout());
    if (!it) return; // a page without any text
    do {
        if (!PTIsTextType(it->BlockType())) continue; // pictures and rules
        int l = 0, t = 0, r = 0, b = 0;
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b) || r <= l || b <= t) continue;
        request.results.emplace_back(double(l) / W, 1.0 - double(b) / H, double(r - l) / W, double(b - t) / H);
    } while (it->Next(tesseract::RIL_TEXTLINE));
}

} // namespace tessaron::platform
