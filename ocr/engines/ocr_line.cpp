#include "ocr/engines/ocr_line.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

namespace {
QString describeLocal(LocalOCRError::Case c, int a, int b) {
    switch (c) {
    case LocalOCRError::engineExit:
        return QStringLiteral("OCR engine exited with status %1").arg(a);
    case LocalOCRError::tileTimedOut:
        return QStringLiteral("OCR tile %1 of %2 timed out").arg(a).arg(b);
    case LocalOCRError::imageLimit:
        return QStringLiteral("image too large for OCR");
    case LocalOCRError::imagePreparation:
        return QStringLiteral("OCR image preparation failed");
    case LocalOCRError::totalTimedOut:
        return QStringLiteral("OCR timed out");
    }
    return {};
}
} // namespace

OcrError::OcrError(Case c) : Error(QStringLiteral("ocr"), int(c), QStringLiteral("no text recognised")) {}

LocalOCRError::LocalOCRError(Case c, int a, int b)
    : Error(QStringLiteral("local-ocr"), int(c), describeLocal(c, a, b)), a_(a), b_(b) {}

LocalOCRError LocalOCRError::makeEngineExit(int status) {
    return {engineExit, status, 0};
}
LocalOCRError LocalOCRError::makeTileTimedOut(int tile, int count) {
    return {tileTimedOut, tile, count};
}
LocalOCRError LocalOCRError::makeImageLimit() {
    return {imageLimit, 0, 0};
}
LocalOCRError LocalOCRError::makeImagePreparation() {
    return {imagePreparation, 0, 0};
}
LocalOCRError LocalOCRError::makeTotalTimedOut() {
    return {totalTimedOut, 0, 0};
}

std::optional<QString> OcrError::errorDescription() const {
    return L10n::capture(CaptureUIKey::ocr_noText);
}

std::optional<QString> LocalOCRError::errorDescription() const {
    switch (kind()) {
    case engineExit:
        return L10n::capture(CaptureUIKey::ocr_engineExit, {QString::number(a_)});
    case tileTimedOut:
        return L10n::capture(CaptureUIKey::ocr_tileTimedOut, {QString::number(a_), QString::number(b_)});
    case imageLimit:
        return L10n::capture(CaptureUIKey::ocr_imageLimit);
    case imagePreparation:
        return L10n::capture(CaptureUIKey::ocr_imagePreparation);
    case totalTimedOut:
        return L10n::capture(CaptureUIKey::ocr_totalTimedOut);
    }
    return std::nullopt;
}

QString LocalOCRError::analyticsCaseName() const {
    switch (kind()) {
    case engineExit:
        return QStringLiteral("engineExit");
    case tileTimedOut:
        return QStringLiteral("tileTimedOut");
    case imageLimit:
        return QStringLiteral("imageLimit");
    case imagePreparation:
        return QStringLiteral("imagePreparation");
    case totalTimedOut:
        return QStringLiteral("totalTimedOut");
    }
    return {};
}

void attachTable(OcrLines &lines, const OcrTableLayout &table) {
    for (auto &line : lines) {
        if (rectContains(table.bounds, rectCenter(line.rect))) {
            line.table = table;
            return;
        }
    }
}

} // namespace tessaron
