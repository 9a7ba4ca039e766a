#include "ai/translation/text_translation_model.h"

#include "ai/ai_errors.h"
#include "ai/translation/text_translation.h"
#include "ai/translation/translation_target.h"
#include "core/continuation.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"
#include "controls/feedback_hud.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

struct TextTranslationModel::Run {
    QUuid generation;
    TranslationLanguage target;
    Completion complete;
    AIClientSnapshot snapshot;
    QString original;
    bool retrying = false;
    QList<TextTranslation::Chunk> chunks;
    qsizetype index = 0;
    QString result;
    std::shared_ptr<std::atomic_bool> cancelled;
};

TextTranslationModel::Recognizer &TextTranslationModel::recognizer() {
    static Recognizer hook;
    return hook;
}

QString TextTranslationModel::defaultComplete(const AIClientSnapshot &snapshot, const QString &system,
                                              const QString &user, const AICancelCheck &cancel) {
    AIClientSnapshot withKey = snapshot;
    withKey.withStoredKey();
    return withKey.complete(system, user, std::nullopt, cancel);
}

TextTranslationModel::TextTranslationModel(QString original, QString source, QImage image, AIClientSource ai,
                                           bool remembersTarget, TranslationLanguage target, QObject *parent)
    : QObject(parent), original_(std::move(original)), target_(target), image_(std::move(image)),
      source_(std::move(source)), ai_(std::move(ai)), defaults_(ai_.defaults()), remembersTarget_(remembersTarget),
      generation_(QUuid::createUuid()), cancelled_(std::make_shared<std::atomic_bool>(false)),
      complete_(&TextTranslationModel::defaultComplete) {}

TextTranslationModel::~TextTranslationModel() {
    cancelled_->store(true);
}

std::unique_ptr<TextTranslationModel> TextTranslationModel::forSelection(const QString &text, const QString &source,
                                                                         AIClientSource ai,
                                                                         const QStringList &preferredLanguages) {
    const TranslationLanguage target = defaultTranslationTarget(text, ai.defaults(), preferredLanguages);
    return std::make_unique<TextTranslationModel>(text, source, QImage(), std::move(ai), false, target);
}

std::unique_ptr<TextTranslationModel> TextTranslationModel::forWindow(const QString &text, const QString &source,
                                                                      const QImage &image, AIClientSource ai) {
    const TranslationLanguage target =
        storedTranslationTarget(ai.defaults()).value_or(defaultTranslationTarget(text, ai.defaults()));
    return std::make_unique<TextTranslationModel>(text, source, image, std::move(ai), true, target);
}

void TextTranslationModel::newGeneration() {
    generation_ = QUuid::createUuid();
    cancelled_->store(true);
    cancelled_ = std::make_shared<std::atomic_bool>(false);
}

void TextTranslationModel::cancel() {
    newGeneration();
    busy_ = false;
    recognizing_ = false;
    progress_.clear();
    emit changed();
}

void TextTranslationModel::translate(const AIClientSnapshot &snapshot) {
    if (recognizing_) return;
    cancel();
    error_.clear();
    retryHelps_ = true;
    auto run = std::make_shared<Run>();
    try {
        run->chunks = TextTranslation::translationChunks(original_);
    } catch (const TextTranslationError &e) {
        error_ = L10n::describe(e);
        retryHelps_ = false;
        emit changed();
        return;
    }
    run->generation = generation_;
    run->target = target_;
    run->complete = complete_;
    run->snapshot = snapshot;
    run->original = original_;
    run->retrying = !translated_.isEmpty();
    run->cancelled = cancelled_;
    busy_ = true;
    emit changed();
    step(run);
}

void TextTranslationModel::step(std::shared_ptr<Run> run) {
    if (run->generation != generation_) return;
    const qsizetype n = run->chunks.size();
    progress_ = L10n::ai(AIUIKey::translation_progress, {QString::number(run->index + 1), QString::number(n)});
    emit changed();
    QString system, user;
    try {
        std::tie(system, user) = TextTranslation::translationPrompt(run->chunks[run->index].text, run->target);
    } catch (...) {
        fail(run, std::current_exception());
        return;
    }
    auto cancelled = run->cancelled;
    QtConcurrent::run([complete = run->complete, snapshot = run->snapshot, system, user, cancelled] {
        if (cancelled->load()) throw AICancelledError();
        return complete(snapshot, system, user, [cancelled] { return cancelled->load(); });
    }) | core::then(this, [this, run](QFuture<QString> done) {
        if (run->generation != generation_) return;
        try {
            const QString reply = done.result();
            if (run->cancelled->load()) throw AICancelledError();
            const TextTranslation::Chunk &chunk = run->chunks[run->index];
            run->result += TextTranslation::parseTranslation(reply, run->original) + chunk.separator;
        } catch (...) {
            fail(run, std::current_exception());
            return;
        }
        ++run->index;
        if (run->index < run->chunks.size()) {
            publishPartial(run->result, run->retrying);
            step(run);
            return;
        }
        translated_ = run->result;
        partialRetry_.reset();
        isIncomplete_ = false;
        busy_ = false;
        progress_.clear();
        emit changed();
    });
}

void TextTranslationModel::fail(const std::shared_ptr<Run> &run, std::exception_ptr error) {
    if (run->generation != generation_) return;
    busy_ = false;
    progress_.clear();
    try {
        std::rethrow_exception(core::unwrappedException(error));
    } catch (const AICancelledError &) {
        emit changed();
        return;
    } catch (const AIResponseError &e) {
        try {
            run->result += TextTranslation::parseTranslation(e.partialText(), run->original);
        } catch (const TextTranslationError &) {
        }
        publishPartial(run->result, run->retrying);
        error_ = L10n::describe(e);
    } catch (const AIError &e) {
        publishPartial(run->result, run->retrying);
        error_ = L10n::describe(e);
        retryHelps_ = e.kind() != AIError::notConfigured && e.kind() != AIError::invalidEndpoint;
    } catch (const std::exception &e) {
        publishPartial(run->result, run->retrying);
        error_ = L10n::describe(e);
    }
    emit changed();
}

void TextTranslationModel::publishPartial(const QString &text, bool retrying) {
    if (text.isEmpty()) return;
    if (retrying) {
        partialRetry_ = text;
    } else {
        translated_ = text;
        isIncomplete_ = true;
    }
    emit changed();
}

void TextTranslationModel::translateInto(TranslationLanguage language) {
    if (language == target_) return;
    setTarget(language);
    translate(ai_.settings());
}

void TextTranslationModel::setTarget(TranslationLanguage language) {
    if (language == target_) return;
    cancel();
    target_ = language;
    translated_.clear();
    partialRetry_.reset();
    isIncomplete_ = false;
    error_.clear();
    if (remembersTarget_) storeTranslationTarget(language, defaults_);
    emit changed();
}

void TextTranslationModel::setOriginal(const QString &text) {
    cancel();
    original_ = text;
    translated_.clear();
    partialRetry_.reset();
    isIncomplete_ = false;
    error_.clear();
    emit changed();
}

void TextTranslationModel::recognizeImage() {
    if (image_.isNull()) return;
    cancel();
    translated_.clear();
    partialRetry_.reset();
    isIncomplete_ = false;
    error_.clear();
    recognizing_ = true;
    progress_ = L10n::ai(AIUIKey::translation_recognizing);
    emit changed();
    const QUuid generation = generation_;
    if (!recognizer()) { // only where no OCR engine was installed (tests)
        recognizing_ = false;
        progress_.clear();
        emit changed();
        return;
    }
    recognizer()(image_) | core::then(this, [this, generation](QFuture<QString> done) {
        if (generation != generation_) return;
        recognizing_ = false;
        progress_.clear();
        std::exception_ptr failure;
        try {
            original_ = done.result();
            didRecognize_ = true;
            if (!platform::Settings::translationTarget.stored(defaults_))
                target_ = defaultTranslationTarget(original_, defaults_);
        } catch (...) {
            failure = core::unwrappedException(std::current_exception());
        }
        if (failure && !done.isCanceled()) {
            try {
                std::rethrow_exception(failure);
            } catch (const AICancelledError &) {
            } catch (const std::exception &e) {
                error_ = L10n::describe(e);
            }
        }
        emit changed();
    });
}

void TextTranslationModel::copyTranslation() {
    if (translated_.isEmpty() || busy_) return;
    QGuiApplication::clipboard()->setText(translated_);
    FeedbackHUD::showSuccess(L10n::ai(AIUIKey::translation_copied));
}

} // namespace tessaron
