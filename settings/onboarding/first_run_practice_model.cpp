#include "settings/onboarding/first_run_practice_model.h"

#include "core/continuation.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_work.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "platform/settings_schema.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace tessaron {

// --- progress ---

FirstRunPracticeProgress::FirstRunPracticeProgress(platform::UserDefaults &defaults, QObject *parent)
    : QObject(parent), defaults_(defaults) {
    status_ = fromRawValue(platform::Settings::practiceStatus.read(defaults_));
}

QString FirstRunPracticeProgress::rawValue(Status status) {
    switch (status) {
    case Status::unoffered:
        return QStringLiteral("unoffered");
    case Status::available:
        return QStringLiteral("available");
    case Status::dismissed:
        return QStringLiteral("dismissed");
    case Status::completed:
        return QStringLiteral("completed");
    }
    return {};
}

FirstRunPracticeProgress::Status FirstRunPracticeProgress::fromRawValue(const QString &raw) {
    for (Status s : {Status::available, Status::dismissed, Status::completed})
        if (rawValue(s) == raw) return s;
    return Status::unoffered;
}

void FirstRunPracticeProgress::set(Status status) {
    status_ = status;
    platform::Settings::practiceStatus.write(rawValue(status), defaults_);
    emit statusChanged();
}

void FirstRunPracticeProgress::offer() {
    if (status_ == Status::unoffered) set(Status::available);
}

void FirstRunPracticeProgress::complete(bool recognized) {
    if (recognized) set(Status::completed);
}

// --- model ---

FirstRunPracticeModel::FirstRunPracticeModel(Recognize recognize, Persist persist, QObject *parent)
    : QObject(parent), recognize_(std::move(recognize)), persist_(std::move(persist)) {}

FirstRunPracticeModel::~FirstRunPracticeModel() {
    if (cancelTask_) cancelTask_();
}

FirstRunPracticeModel::Recognize FirstRunPracticeModel::defaultRecognize(ScheduledOcrProvider &ocr) {
    return [&ocr](const QImage &image) -> QFuture<QString> {
        return ocr.runTrackedOCRAsync([image] { return image; }) |
               core::then(QCoreApplication::instance(),
                          [](const TrackedOcrResult &result) { return OcrDocument(result.lines).text; });
    };
}

void FirstRunPracticeModel::setStep(Step step) {
    if (step_ == step) return;
    step_ = step;
    emit changed();
}

void FirstRunPracticeModel::setText(const QString &text) {
    if (text_ == text) return;
    text_ = text;
    copied_ = false;
    emit changed();
}

void FirstRunPracticeModel::setMessage(const QString &message) {
    message_ = message;
    emit changed();
}

void FirstRunPracticeModel::setCapturing(bool capturing) {
    capturing_ = capturing;
    emit changed();
}

void FirstRunPracticeModel::setOpenedCard(bool opened) {
    openedCard_ = opened;
    emit changed();
}

void FirstRunPracticeModel::cancelWork() {
    generation_ = QUuid::createUuid();
    if (cancelTask_) std::exchange(cancelTask_, {})();
    recognizing_ = false;
    saving = false;
    capturing_ = false;
    emit changed();
}

void FirstRunPracticeModel::accept(const QImage &image, bool recognize) {
    cancelWork();
    image_ = image;
    if (!text_.isEmpty()) copied_ = false;
    text_.clear();
    recognized_ = false;
    savedNoteID_.reset();
    importID_.reset();
    importedText_.reset();
    openedCard_ = false;
    message_.clear();
    step_ = Step::extract;
    emit changed();
    if (recognize) startRecognition();
}

void FirstRunPracticeModel::startRecognition() {
    if (image_.isNull() || saving) return;
    cancelWork();
    recognizing_ = true;
    message_.clear();
    emit changed();
    const QUuid generation = generation_;
    QFuture<QString> future = recognize_(image_);
    cancelTask_ = [future]() mutable { future.cancel(); };
    QPointer<FirstRunPracticeModel> self(this);
    future | core::then(this, [self, generation](const QString &text) {
        if (!self || self->generation_ != generation) return;
        self->cancelTask_ = {};
        if (text.trimmed().isEmpty()) {
            self->recognizing_ = false;
            self->message_ = L10n::describe(OcrError(OcrError::noText));
            emit self->changed();
            return;
        }
        self->text_ = text;
        self->copied_ = false;
        self->recognized_ = true;
        self->recognizing_ = false;
        emit self->changed();
    }) | core::onFailed(this, [self, generation](const std::exception &error) {
        if (!self || self->generation_ != generation) return;
        self->cancelTask_ = {};
        self->recognizing_ = false;
        const auto *e = dynamic_cast<const Error *>(&error);
        if (!(e && e->domain() == QLatin1String("cancelled"))) self->message_ = L10n::describe(error);
        emit self->changed();
    }) | core::onCanceled(this, [self, generation] {
        if (!self || self->generation_ != generation) return;
        self->cancelTask_ = {};
        self->recognizing_ = false;
        emit self->changed();
    });
}

void FirstRunPracticeModel::copyText() {
    if (!hasText() || recognizing_) return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard) {
        clipboard->clear();
        clipboard->setText(text_);
    }
    copied_ = clipboard && clipboard->text() == text_;
    emit changed();
}

void FirstRunPracticeModel::saveNote() {
    if (!hasText() || recognizing_ || saving || !persist_) return;
    // A second save of unchanged text goes to the same import.
    if (!importID_ || importedText_ != text_) {
        importedText_ = text_;
        importID_ = QUuid::createUuid();
    }
    saving = true;
    message_.clear();
    emit changed();
    const QUuid generation = generation_;
    QPointer<FirstRunPracticeModel> self(this);
    persist_(*importID_, text_) | core::then(this, [self, generation](const std::optional<QString> &id) {
        if (!self || self->generation_ != generation) return;
        self->savedNoteID_ = id;
        self->saving = false;
        self->step_ = Step::done;
        emit self->changed();
    }) | core::onFailed(this, [self, generation](const std::exception &error) {
        if (!self || self->generation_ != generation) return;
        self->saving = false;
        self->message_ = L10n::describe(error);
        emit self->changed();
    });
}

CaptureCardDocument FirstRunPracticeModel::sampleDocument() {
    CaptureCardDocument document;
    document.style = CaptureCardStyle::linen;
    document.mode = CaptureCardMode::knowledge;
    document.series = CaptureCardSeries::illustrated;
    document.automaticSeries = false;
    document.format = CaptureCardFormat::long_;
    document.palette = CaptureCardPalette::paper;
    document.title = L10n::settings(SettingsUIKey::practice_sampleTitle);
    document.body = L10n::settings(SettingsUIKey::practice_sampleText);
    CaptureCardKnowledge knowledge;
    knowledge.summary = L10n::settings(SettingsUIKey::practice_sampleSummary);
    knowledge.points.push_back({L10n::settings(SettingsUIKey::practice_samplePoint), document.body});
    knowledge.takeaway = L10n::settings(SettingsUIKey::practice_sampleTakeaway);
    document.knowledge = knowledge;
    return document;
}

} // namespace tessaron
