#pragma once

#include "capture/capture_hand_over.h"
#include "ocr/results/ocr_knowledge_import.h"
#include "ocr/results/result_panel.h"

#include <functional>
#include <memory>

class QImage;

namespace tessaron {

class ScheduledOcrProvider;

// The application's one OCR provider, behind the background budget and
// listed in the task log; its engines load on the first recognition.
ScheduledOcrProvider &ocrProvider();
// The knowledge workspace as the OCR windows reach it.
const std::shared_ptr<OcrKnowledgeWorkspace> &ocrKnowledgeWorkspace();
// What the OCR result window reaches: the recognition timed for analytics,
// the knowledge workspace and the studio's preview.
ResultPanel::Services ocrResultServices();
// The application's OCR result window (made on first use).
ResultPanel &ocrResultPanel();
// Recognises the image in that window.
void recognizeText(const QImage &image, OcrResultSource source);
// A capture's OCR action (and "Recognize Text"): the result window.
// Gets the OCR engines ready for a region about to be read.
void prepareRecognizeText();
std::function<void(const QImage &)> captureRecognizer();
// A capture's Collect action: the annotated image in the knowledge inbox.
CaptureReceiver captureCollector();

} // namespace tessaron
