#include "cards/web/capture_card_web_entry.h"

#include "cards/capture_card_controller.h"
#include "cards/document/capture_card_error.h"
#include "cards/web/capture_card_web_view.h"
#include "cards/window/capture_card_model.h"

#include <QPointer>
#include <QWidget>

namespace tessaron {

namespace {

CaptureCardWebView *present(QWidget *parent, CaptureCardWebView::Generate generate) {
    auto holder = std::make_shared<QPointer<CaptureCardWebView>>();
    auto close = [holder] {
        if (*holder) (*holder)->accept();
    };
    auto *sheet = new CaptureCardWebView(close, std::move(generate), parent ? parent->window() : nullptr);
    *holder = sheet;
    QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
    return sheet;
}

} // namespace

CaptureCardWebView *presentCaptureCardWebSheet(CaptureCardController &cards, CaptureCardModel &model, QWidget *window) {
    QPointer<CaptureCardController> windows(&cards);
    QPointer<CaptureCardModel> target(&model);
    return present(window, [windows, target](const CaptureCardTextInput &input) {
        // A window closed meanwhile has no card to replace.
        if (!windows || !target) throw CaptureCardError(CaptureCardError::editorBusy);
        windows->replaceCard(*target, input);
    });
}

CaptureCardWebView *presentCaptureCardWebSheet(CaptureCardController &cards, QWidget *parent) {
    QPointer<CaptureCardController> windows(&cards);
    return present(parent, [windows](const CaptureCardTextInput &input) {
        if (!windows) throw CaptureCardError(CaptureCardError::editorBusy);
        windows->open(input, true);
    });
}

} // namespace tessaron
