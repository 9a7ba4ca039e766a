#pragma once

#include "ocr/engines/ocr_line.h"
#include "platform/text_recognizer.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

// The engine backed by the platform text recogniser: a whole-image pass in
// horizontal strips and a table text pass in enlarged vertical strips.
class MacOcrProvider : public OcrProvider {
  public:
    using BaseTextPass = std::function<OcrLines(const QImage &)>;
    using TableTextPass = std::function<std::optional<OcrLines>(const QImage &, const OcrLines &)>;

    MacOcrProvider(QString name, BaseTextPass base, TableTextPass table)
        : name_(std::move(name)), baseTextPass_(std::move(base)), tableTextPass_(std::move(table)) {}

    QString name() const override { return name_; }
    OcrLines recognize(const QImage &image) override;

  private:
    QString name_;
    BaseTextPass baseTextPass_;
    TableTextPass tableTextPass_;
};

OcrLines recognizeBaseText(const QImage &image);
std::shared_ptr<platform::RecognizeTextRequest> makeBaseTextRequest();

std::optional<OcrLines> recognizeTableStrips(const QImage &image, const OcrLines &lines);
std::shared_ptr<platform::RecognizeTextRequest> makeTableStripRequest();

// The factory's platform engine with both passes.
std::shared_ptr<MacOcrProvider> makeMacOcrProvider();

} // namespace tessaron
