#pragma once

// The whole stored state of one capture card, its JSON form, its limits and
// the page size its format asks for.

#include "cards/document/capture_card_knowledge.h"
#include "cards/document/capture_card_types.h"

#include <QByteArray>
#include <QSize>
#include <QUuid>

#include <optional>

namespace tessaron {

struct CaptureCardDocument {
    int schema = 1;
    QUuid id = QUuid::createUuid();
    double updatedAt = 0; // seconds since 2001-01-01 UTC; set to now by the constructor
    QString title;
    QString body;
    QString footer;
    CaptureCardStyle style = CaptureCardStyle::jade;
    CaptureCardMode mode = CaptureCardMode::text;
    double fontSize = 18;
    std::optional<CaptureCardTypeface> typeface;
    std::optional<QString> systemFontFamily;
    std::optional<double> bodyFontSize;
    std::optional<double> titleFontSize;
    std::optional<CaptureCardIllustration> illustration;
    std::optional<CaptureCardSeries> series;
    std::optional<bool> automaticSeries;
    std::optional<QString> annotation;
    std::optional<CaptureManuscriptPaper> manuscriptPaper;
    std::optional<QString> manuscriptOriginal;
    std::optional<QString> manuscriptReplacement;
    std::optional<CaptureCardFormat> format;
    std::optional<CaptureCardPalette> palette;
    std::optional<qint64> customWidth;
    std::optional<qint64> customHeight;
    std::optional<double> cardDate;
    std::optional<bool> showsDate;
    std::optional<QByteArray> sourcePNG;
    std::optional<QString> sourceText;
    std::optional<QString> summarySource;
    std::optional<bool> summaryIncomplete;
    std::optional<CaptureCardInputKind> inputKind;
    std::optional<QString> sourceLabel;
    std::optional<QString> sourceURL;
    std::optional<bool> literalText;
    std::optional<bool> omittedSourceImages;
    std::optional<CaptureCardKnowledge> knowledge;

    CaptureCardDocument();

    // A document that passes every check could also be stored: its encoded form
    // fits the store's file limit.
    bool isValid() const;
    // Throws CaptureCardError: `invalid` for a broken limit, `storageLimit`
    // for a document whose file would exceed the store's cap.
    void validate() const;
    bool hasValidCustomSize() const;
    bool isManuscript() const;
    bool isBrief() const;
    QSize canvasSize() const;
    bool operator==(const CaptureCardDocument &other) const;

    // Compact JSON of the stored form.
    QByteArray encode() const;
    // Throws core::JsonError (the message "Unknown card style" for a style
    // outside the accepted names); checks no limit.
    static CaptureCardDocument decode(const QByteArray &data);
    static CaptureCardDocument fromJson(const QJsonObject &object);

    static constexpr qint64 kMaxFileBytes = 64'000'000;

  private:
    bool passesLimits() const;
};

// The web address rule of a card's source: http or https to a public host,
// no credentials, no white space inside, at most 8,192 bytes after trimming.
bool cardSourceAddressAccepted(const QString &text);

} // namespace tessaron
