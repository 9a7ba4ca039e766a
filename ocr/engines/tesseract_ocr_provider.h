#pragma once

#include "ocr/engines/ocr_tiles.h"
#include "ocr/engines/ocr_work.h"

#include <QString>

#include <memory>
#include <optional>

namespace tessaron {

// The Tesseract program of the runtime folder "OCR", run once per tile.
class TesseractOcrProvider : public OcrProvider {
  public:
    struct Word {
        QString text;
        QRectF rect;
        double confidence = 0;
    };

    // None when the runtime under `root` is incomplete or too new for this system.
    static std::shared_ptr<TesseractOcrProvider> make(const QString &root, const OCRWork::Limits &limits);

    QString name() const override { return QStringLiteral("Tesseract (local)"); }
    OcrLines recognize(const QImage &image) override;

    QString recognizeTSV(const QImage &tile, int segmentation, double timeout, const LocalOCRError &timeoutError,
                         const QString &languages = allLanguages()) const;
    // The languages of a scanned page, by the script Tesseract detects on it
    // (when the runtime has its script model); all four otherwise.
    QString pageLanguages(const QImage &page, double timeout) const;

    const QString &root() const { return root_; }
    const QString &executable() const { return executable_; }
    const OCRWork::Limits &limits() const { return limits_; }

    static OcrLines lines(const QString &tsv, const TesseractTiles::Tile &tile);
    static OcrLines groupWords(const std::vector<Word> &words);
    static QStringList arguments(const QString &input, const QString &root, int segmentation,
                                 const QString &languages = allLanguages());
    // The four language models of the runtime, as one "-l" value.
    static QString allLanguages();
    // The language models for the script Tesseract's script detection
    // reports ("Script: Latin" in its output): English for Latin, the Chinese
    // ones and English for Han, Japanese and English for Japanese (kana);
    // all four for anything else, an unsure detection or none.
    static QString languagesForScript(const QString &detection);

    // The running system's version as [major, minor, patch] (Linux kernel here).
    static std::vector<int> systemVersion();

  private:
    TesseractOcrProvider(QString root, OCRWork::Limits limits);
    QString root_;
    QString executable_;
    OCRWork::Limits limits_;
};

// The dash rule: a short flat mark in a numeric column becomes an em dash.
OcrLine normalizeTableDash(const OcrLine &line, const OcrTableLayout &layout);

// True when any scalar of the character lies in the CJK ranges.
bool isCJKCharacter(const QString &character);

// The deadline of one whole recognition of `tileCount` tiles.
double ocrRecognitionDeadline(const OCRWork::Limits &limits, size_t tileCount);

} // namespace tessaron
