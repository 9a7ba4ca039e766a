#include "cards/web/capture_card_web_entry.h"

#include "cards/document/capture_card_text_input.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/web/capture_card_web_view.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/common_text.h"
#include "localization/l10n.h"
#include "ui/theme.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

// Without a card window: the saved card's first page in a window of its
// own, shown once the page is drawn (off the GUI thread).
void showSavedCard(const CaptureCardDocument &document, QWidget *parent) {
    auto *watcher = new QFutureWatcher<QImage>();
    QPointer<QWidget> owner(parent);
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, [watcher, owner, title = document.title] {
        watcher->deleteLater();
        QImage page;
        try {
            page = watcher->result();
        } catch (const std::exception &) {
            page = QImage(); // the card is saved; only its picture is missing
        }
        auto *window = new QDialog(owner);
        window->setObjectName(QStringLiteral("card.webSavedCard"));
        window->setWindowTitle(title.isEmpty() ? L10n::capture(CaptureUIKey::card_webTitle) : title);
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto *column = new QVBoxLayout(window);
        column->setContentsMargins(22, 22, 22, 22);
        column->setSpacing(14);
        auto *picture = new QLabel(window);
        picture->setObjectName(QStringLiteral("card.webSavedPage"));
        picture->setAlignment(Qt::AlignCenter);
        if (!page.isNull()) {
            const qreal ratio = window->devicePixelRatioF();
            QPixmap pixmap =
                QPixmap::fromImage(page.scaled(QSize(480, 560) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(ratio);
            picture->setPixmap(pixmap);
        }
        column->addWidget(picture);
        auto *footer = new QHBoxLayout;
        footer->addWidget(makeLabel(L10n::capture(CaptureUIKey::card_local), AppFonts::Points::caption(), window,
                                    {.tone = TextTone::secondary, .plainText = true}),
                          1);
        auto *done = new QPushButton(L10n::text(CommonText::done), window);
        done->setObjectName(QStringLiteral("card.webSavedDone"));
        done->setDefault(true);
        QObject::connect(done, &QPushButton::clicked, window, &QDialog::accept);
        footer->addWidget(done);
        column->addLayout(footer);
        window->show();
    });
    watcher->setFuture(QtConcurrent::run([document] { return CaptureCardLayout(document).renderPage(0, 1200.0); }));
}

} // namespace

CaptureCardWebHooks &CaptureCardWebHooks::shared() {
    static CaptureCardWebHooks hooks;
    return hooks;
}

CaptureCardWebView *presentCaptureCardWebSheet(QWidget *parent, CaptureCardStore store) {
    if (store.directory.isEmpty()) store.directory = CaptureCardStore::defaultDirectory();
    QWidget *owner = parent ? parent->window() : nullptr;
    auto holder = std::make_shared<QPointer<CaptureCardWebView>>();
    auto close = [holder] {
        if (*holder) (*holder)->accept();
    };
    auto generate = [store, owner = QPointer<QWidget>(owner)](const CaptureCardTextInput &input) {
        const CaptureCardDocument document = captureCardDocument(input);
        store.saveCardDocument(document);
        if (const auto &open = CaptureCardWebHooks::shared().openCard) return open(document);
        showSavedCard(document, owner);
    };
    auto *sheet = new CaptureCardWebView(close, generate, owner);
    *holder = sheet;
    QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
    return sheet;
}

} // namespace tessaron
