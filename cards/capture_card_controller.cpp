#include "cards/capture_card_controller.h"

#include "cards/document/capture_card_error.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/capture_card_window.h"
#include "controls/window_front.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

namespace tessaron {

namespace {
QString cap(CaptureUIKey key) {
    return L10n::capture(key);
}
} // namespace

CaptureCardController::CaptureCardController(CaptureCardModelServices services, CaptureCardViewHooks hooks)
    : services_(std::move(services)), hooks_(std::move(hooks)) {}

CaptureCardController::~CaptureCardController() {
    std::vector<Entry> open;
    open.swap(windows_);
    for (Entry &entry : open) {
        stopWork(*entry.model);
        if (auto *window = qobject_cast<CaptureCardWindow *>(entry.window.data())) {
            window->detach();
            delete window;
        }
    }
}

QWidget *CaptureCardController::window() const {
    return windows_.empty() ? nullptr : windows_.front().window.data();
}

CaptureCardModel *CaptureCardController::model() const {
    return windows_.empty() ? nullptr : windows_.front().model;
}

void CaptureCardController::bringForward(QWidget *window) {
    // Restored too where minimised, by the user or by a capture that hid it.
    bringWindowToFront(window);
}

bool CaptureCardController::hasSheet(QWidget *window) {
    if (!window) return false;
    // One minimised with the card counts: it comes forward with the card.
    for (QDialog *dialog : window->findChildren<QDialog *>())
        if (dialog->isVisible() || windowMinimised(dialog)) return true;
    return false;
}

void CaptureCardController::stopWork(CaptureCardModel &model) {
    model.deactivate();
    model.cancelRender();
    model.cancelPreparation();
    model.cancelRecognition();
    model.cancelSummary();
}

bool CaptureCardController::canReplaceCurrentCard() {
    if (windows_.empty()) return true;
    Entry &entry = windows_.front();
    if (hasSheet(entry.window) || entry.model->choosingFile()) {
        bringForward(entry.window);
        return false;
    }
    if (entry.model->isBusy()) {
        entry.model->setBlockedActionNotice(cap(CaptureUIKey::card_finishCurrent));
        bringForward(entry.window);
        return false;
    }
    return entry.model->save();
}

CaptureCardModel &CaptureCardController::open(const CaptureCardDocument &document) {
    if (!canReplaceCurrentCard()) throw CaptureCardError(CaptureCardError::editorBusy);
    std::vector<Entry> old;
    old.swap(windows_);
    for (Entry &entry : old) {
        stopWork(*entry.model);
        if (auto *window = qobject_cast<CaptureCardWindow *>(entry.window.data())) {
            window->detach();
            window->close();
            window->deleteLater();
        }
    }
    auto *window = new CaptureCardWindow(*this, document);
    CaptureCardModel &model = window->model();
    windows_.push_back({window, &model});
    QPointer<QWidget> weak(window);
    model.onShareReady = [weak] {
        if (weak) weak->lower();
    };
    bringForward(window);
    return model;
}

CaptureCardModel &CaptureCardController::open(const QUuid &id) {
    return open(store.loadCardDocument(id));
}

void CaptureCardController::openBlank() {
    CaptureCardDocument document;
    document.mode = CaptureCardMode::knowledge;
    document.style = CaptureCardStyle::linen;
    document.series = CaptureCardSeries::illustrated;
    document.automaticSeries = false;
    document.palette = CaptureCardPalette::paper;
    open(document);
}

void CaptureCardController::open(const QImage &image) {
    CaptureCardDocument document;
    document.mode = CaptureCardMode::knowledge;
    document.style = CaptureCardStyle::linen;
    document.series = CaptureCardSeries::illustrated;
    document.automaticSeries = false;
    document.palette = CaptureCardPalette::paper;
    try {
        open(document).prepareSource(image);
    } catch (const CaptureCardError &) {
        // The card on screen shows why it could not be left.
    }
}

void CaptureCardController::open(const CaptureCardTextInput &input, bool summarize) {
    const CaptureCardDocument document = captureCardDocument(input);
    CaptureCardModel &model = open(document);
    model.setPracticeHint(false);
    if (summarize || document.summarySource) model.summarize();
}

void CaptureCardController::presentCard(const CaptureCardTextInput &input, QWidget *parent) {
    try {
        open(input, false);
    } catch (const std::exception &error) {
        // Waits without a loop of its own: a capture that hides it and
        // gives it back finds it still up, and the caller goes on.
        auto *box = new QMessageBox(QMessageBox::Warning, cap(CaptureUIKey::card_make), cap(CaptureUIKey::card_make),
                                    QMessageBox::NoButton, parent);
        box->setObjectName(QStringLiteral("card.makeFailure"));
        box->setInformativeText(L10n::describe(error));
        box->addButton(cap(CaptureUIKey::card_cancel), QMessageBox::RejectRole);
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        bringWindowToFront(box);
    }
}

void CaptureCardController::replaceCard(CaptureCardModel &model, const CaptureCardTextInput &input) {
    for (Entry &entry : windows_) {
        if (entry.model != &model) continue;
        model.replace(input);
        model.summarize();
        return;
    }
    throw CaptureCardError(CaptureCardError::editorBusy);
}

bool CaptureCardController::hasUnsavedWork() const {
    for (const Entry &entry : windows_) {
        const CaptureCardModel &m = *entry.model;
        if (m.exporting() || m.preparing() || m.recognizing() || m.summarizing() || m.hasUnsavedChanges()) return true;
    }
    return false;
}

bool CaptureCardController::shouldTerminate() {
    for (Entry &entry : windows_) {
        CaptureCardModel &m = *entry.model;
        if (hasSheet(entry.window) || m.choosingFile() || m.exporting() || m.preparing() || !m.save()) {
            bringForward(entry.window);
            return false;
        }
    }
    return true;
}

bool CaptureCardController::windowShouldClose(QWidget *window) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [window](const Entry &e) { return e.window == window; });
    if (it == windows_.end()) return true;
    CaptureCardModel *model = it->model;
    // Its file panel answers into it: the card waits with the panel.
    if (model->choosingFile()) {
        bringForward(window);
        return false;
    }
    if (model->exporting() || model->preparing()) {
        model->setBlockedActionNotice(cap(CaptureUIKey::card_closeBusy));
        bringForward(window);
        return false;
    }
    if (model->save()) return true;
    if (hasSheet(window)) return false;
    // The card could not be saved: offer to drop its edits.
    auto *box = new QMessageBox(QMessageBox::Warning, cap(CaptureUIKey::card_title), cap(CaptureUIKey::card_unsaved),
                                QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("card.closeConfirmation"));
    box->setInformativeText(model->storageError());
    QPushButton *keep = box->addButton(cap(CaptureUIKey::card_keepEditing), QMessageBox::RejectRole);
    QPushButton *discard = box->addButton(cap(CaptureUIKey::card_discard), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("card.discard"));
    box->setEscapeButton(keep);
    box->setDefaultButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPointer<QWidget> weak(window);
    connect(box, &QMessageBox::buttonClicked, this, [this, weak, model, discard](QAbstractButton *button) {
        if (!weak) return;
        if (button != discard) {
            bringForward(weak);
            return;
        }
        auto found =
            std::find_if(windows_.begin(), windows_.end(), [&](const Entry &e) { return e.window == weak.data(); });
        if (found == windows_.end() || found->model != model) return;
        if (auto *card = qobject_cast<CaptureCardWindow *>(weak.data())) card->closeWithoutAsking();
    });
    bringForward(window);
    box->open();
    return false;
}

void CaptureCardController::windowWillClose(QWidget *window) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [window](const Entry &e) { return e.window == window; });
    if (it == windows_.end()) return;
    CaptureCardModel *model = it->model;
    windows_.erase(it);
    stopWork(*model);
    window->deleteLater();
}

} // namespace tessaron
