#pragma once

// A card document laid out into pages of blocks, and the drawing of a page.
// Pure functions of the document and the bundled fonts; any thread.

#include "cards/document/capture_card_document.h"
#include "cards/document/capture_card_look.h"
#include "cards/layout/card_styled_text.h"

#include <QImage>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

struct CaptureCardBlock {
    qsizetype sourceStart = 0;
    qsizetype sourceLength = 0;
    std::shared_ptr<const CardStyledText> text;
    QRectF frame;
    QRectF textFrame;
    CardContentKind kind = CardContentKind::paragraph;
    qint64 number = 0;
    bool highlighted = false;
    bool continued = false;
};

struct CaptureCardPage {
    std::shared_ptr<const CardStyledText> text; // shared by the pages of one section
    qsizetype rangeStart = 0;
    qsizetype rangeLength = 0;
    double bodyTop = 0;
    std::vector<CaptureCardBlock> blocks;
};

struct CaptureCardLayout {
    CaptureCardDocument document;
    std::vector<CaptureCardPage> pages;
    QString title;
    double titleSize = 0;
    double titleHeight = 0;
    std::optional<QSizeF> canvasSize;

    struct TitleBlock {
        QString title;
        double size = 0;
        double height = 0;
    };

    CaptureCardLayout() = default;
    // Validates the document and hands it to its design's layout. Throws
    // CaptureCardError (invalidSize, invalid, pageLimit, image,
    // knowledgeTooLong, typographyOverflow), or AICancelledError when
    // `cancelled` answers true between steps.
    explicit CaptureCardLayout(const CaptureCardDocument &document, const std::function<bool()> &cancelled = {});

    // Knowledge cards that the flexible design does not take.
    static CaptureCardLayout knowledgeLayout(const CaptureCardDocument &document,
                                             const std::function<bool()> &cancelled = {});
    static CaptureCardLayout editorialLayout(const CaptureCardDocument &document);
    static CaptureCardLayout manuscriptLayout(const CaptureCardDocument &document,
                                              const std::function<bool()> &cancelled = {});
    static QImage renderKnowledgePage(const CaptureCardLayout &layout, int index, std::optional<double> maxPixelSize);
    static QImage renderEditorialPage(const CaptureCardLayout &layout, int index, std::optional<double> maxPixelSize);
    static QImage renderManuscriptPage(const CaptureCardLayout &layout, int index, std::optional<double> maxPixelSize);

    // The page drawn as an sRGB, 8-bit, premultiplied image; `maxPixelSize`
    // bounds its longer side. Throws CaptureCardError::image.
    QImage renderPage(int index, std::optional<double> maxPixelSize = std::nullopt) const;

    static TitleBlock titleBlock(const CaptureCardDocument &document);
    static CardStyledText styledBody(const QString &section, const CaptureCardDocument &document);
    static CardStyledText styledBlockText(const CardStyledText &block, const CaptureCardDocument &document,
                                          bool highlighted, bool centered);
    // A drawing surface of at most 12,000,000 pixels whose painter draws in
    // points (`pointWidth` across). Throws CaptureCardError::image.
    static QImage makeBitmap(double width, double height, std::optional<double> maxPixelSize);
    static QImage decodeImage(const QByteArray &png, std::optional<double> maxPixelSize);

    static constexpr int kMaxPages = 20;

  private:
    void layOutClassic(const std::function<bool()> &cancelled);
    QImage renderClassicPage(int index, std::optional<double> maxPixelSize) const;
};

} // namespace tessaron
