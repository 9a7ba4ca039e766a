#include "cards/web/capture_card_web_entry.h"

#include "cards/document/capture_card_text_input.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/web/capture_card_web_view.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

CaptureCardWebHooks &CaptureCardWebHooks::shared() {
    static CaptureCardWebHooks hooks;
    return hooks;
}

CaptureCardWebView *presentCaptureCardWebSheet(QWidget *parent, CaptureCardStore store) {
    if (store.directory.isEmpty()) store.directory = CaptureCardStore::defaultDirectory();
    auto holder = std::make_shared<QPointer<CaptureCardWebView>>();
    auto close = [holder] {
        if (*holder) (*holder)->accept();
    };
    auto generate = [holder, store](const CaptureCardTextInput &input) {
        const CaptureCardDocument document = captureCardDocument(input);
        store.saveCardDocument(document);
        if (const auto &open = CaptureCardWebHooks::shared().openCard) return open(document);
        // No card window: the saved card's first page, drawn off the GUI thread.
        CaptureCardWebView *sheet = *holder;
        if (!sheet) return;
        sheet->showSavedCard({});
        auto *watcher = new QFutureWatcher<QImage>(sheet);
        QObject::connect(watcher, &QFutureWatcher<QImage>::finished, sheet, [sheet, watcher] {
            watcher->deleteLater();
            try {
                sheet->showSavedCard(watcher->result());
            } catch (const std::exception &) {
                sheet->showSavedCard({}); // the card is saved; only its picture is missing
            }
        });
        watcher->setFuture(QtConcurrent::run([document] { return CaptureCardLayout(document).renderPage(0, 1200.0); }));
    };
    auto *sheet = new CaptureCardWebView(close, generate, parent ? parent->window() : nullptr);
    *holder = sheet;
    QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
    return sheet;
}

} // namespace tessaron
