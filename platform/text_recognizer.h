#pragma once

#include "core/error.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron::platform {

// The platform text recogniser: a recognition request, its observations and
// the handler that performs it on one image. Here it runs Tesseract in
// process. Boxes are normalised to the image with the origin at the bottom
// left, as recognisers of this kind report them.

// An error with a domain, a code and an optional underlying error.
class RecognitionError : public Error {
  public:
    RecognitionError(QString domain, int code, QString message, std::shared_ptr<const Error> underlying = nullptr)
        : Error(std::move(domain), code, std::move(message)), underlying_(std::move(underlying)) {}
    const std::shared_ptr<const Error> &underlying() const { return underlying_; }

    // The recogniser's image-reader failure.
    static QString imageReaderDomain() { return QStringLiteral("TextRecognition.CRImageReaderError"); }

  private:
    std::shared_ptr<const Error> underlying_;
};

struct RecognizedTextQuad {
    QPointF topLeft, topRight, bottomRight, bottomLeft; // normalised, bottom-left origin
};

struct RecognizedText {
    // One recognised character (a symbol of the engine) and where it stands.
    struct CharacterBox {
        qsizetype start = 0, end = 0; // UTF-16 range in `string`
        QRectF box;                   // normalised, bottom-left origin
    };

    QString string;
    float confidence = 0;
    std::optional<RecognizedTextQuad> wholeStringBox;
    std::vector<CharacterBox> characterBoxes; // in string order; empty when the engine gave none
    // The box of a range of the string: the whole string's box, or the union
    // of the character boxes when every visible character of the range has one.
    std::optional<RecognizedTextQuad> boundingBox(qsizetype start, qsizetype end) const;
};

struct RecognizedTextObservation {
    QRectF boundingBox;                     // normalised, bottom-left origin
    std::vector<RecognizedText> candidates; // best first
    std::vector<RecognizedText> topCandidates(int count) const;
};

class RecognizeTextRequest {
  public:
    enum class RecognitionLevel { accurate, fast };

    RecognitionLevel recognitionLevel = RecognitionLevel::accurate;
    QStringList recognitionLanguages; // e.g. "zh-Hans", "en-US"; empty: all supported
    bool automaticallyDetectsLanguage = false;
    double minimumTextHeight = 0;
    bool usesLanguageCorrection = true;

    // Languages this recogniser can read at the current level (throws RecognitionError).
    QStringList supportedRecognitionLanguages() const;

    // Results of the last perform; empty before.
    std::vector<RecognizedTextObservation> results;

    // Asks a running perform to stop; thread-safe.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

  private:
    std::atomic<bool> cancelled_{false};
};

// Finds where lines of text stand by page layout alone: nothing is read, so
// it needs no language data and is quick enough for a whole screen.
class DetectTextRectanglesRequest {
  public:
    // One box a line, in reading order; empty before a perform.
    std::vector<QRectF> results; // normalised, bottom-left origin
};

class ImageRequestHandler {
  public:
    explicit ImageRequestHandler(QImage image) : image_(std::move(image)) {}
    // Recognises the image synchronously; throws RecognitionError.
    void perform(RecognizeTextRequest &request) const;
    // Finds the text lines synchronously; throws RecognitionError.
    void perform(DetectTextRectanglesRequest &request) const;

  private:
    QImage image_;
};

// The folder of the recogniser's language data.
QString textRecognizerDataPath();

} // namespace tessaron::platform
