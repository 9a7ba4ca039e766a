#include "ai/actions/screenshot_action_model.h"

#include "ai/prompt_helpers.h"
#include "ai/translation/text_translation.h"
#include "ai/translation/translation_target.h"
#include "core/continuation.h"
#include "core/text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "imaging/image_encoding.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

struct ScreenshotActionModel::Run {
    QUuid generation;
    ScreenshotAction action;
    QString input;
    ScreenshotScene scene;
    TranslationLanguage target;
    Completion completion;
    AIClientSnapshot client;
    QList<TextTranslation::Chunk> chunks; // translate only
    qsizetype index = 0;
    QString output;
    std::shared_ptr<std::atomic_bool> cancelled;
};

ScreenshotActionModel::NoteImporter &ScreenshotActionModel::noteImporter() {
    static NoteImporter hook;
    return hook;
}

namespace {
QString defaultComplete(const AIClientSnapshot &snapshot, const QString &system, const QString &user,
                        const AICancelCheck &cancel) {
    AIClientSnapshot withKey = snapshot;
    withKey.withStoredKey();
    return withKey.complete(system, user, std::nullopt, cancel);
}
} // namespace

ScreenshotActionModel::ScreenshotActionModel(const QString &text, const std::optional<QString> &original, QImage image,
                                             QString title, AIClientSnapshot client, QObject *parent)
    : QObject(parent), original_(original.value_or(text)), image_(std::move(image)), client_(std::move(client)),
      providedTextCount_(core::graphemeCount(text)), initialTitle_(title), title_(std::move(title)),
      generation_(QUuid::createUuid()), cancelled_(std::make_shared<std::atomic_bool>(false)),
      completion_(&defaultComplete) {
    encodePNG = [](const QImage &picture) { return tessaron::encodePNG(picture); };
    initialInput_ = input_ = core::leadingGraphemes(text, ScreenshotActions::kInputLimit);
    scene_ = detectScreenshotScene(text);
    target_ = defaultTranslationTarget(text, platform::UserDefaults::standard());
    if (providedTextCount_ > ScreenshotActions::kInputLimit)
        status_ = L10n::ai(AIUIKey::scene_truncated, {QString::number(providedTextCount_)});
}

ScreenshotActionModel::~ScreenshotActionModel() {
    cancelled_->store(true);
}

void ScreenshotActionModel::setTitle(const QString &title) {
    title_ = title;
    emit changed();
}
void ScreenshotActionModel::setInput(const QString &input) {
    input_ = input;
    emit changed();
}
void ScreenshotActionModel::setScene(ScreenshotScene scene) {
    scene_ = scene;
    emit changed();
}
void ScreenshotActionModel::setTarget(TranslationLanguage target) {
    target_ = target;
    emit changed();
}
void ScreenshotActionModel::setOutput(const QString &output) {
    output_ = output;
    emit changed();
}

bool ScreenshotActionModel::canRun() const {
    return !input_.trimmed().isEmpty() && core::graphemeCount(input_) <= ScreenshotActions::kInputLimit;
}

bool ScreenshotActionModel::hasUnsavedWork() const {
    if (saved_) return false;
    return busy_ || importFrozen_ || !output_.isEmpty() || input_ != initialInput_ || title_ != initialTitle_;
}

void ScreenshotActionModel::run(ScreenshotAction action) {
    if (!canRun() || busy_ || importFrozen_) return;
    if (client_.provider == AIProviderKind::off) {
        status_ = L10n::describe(AIError(AIError::notConfigured));
        emit changed();
        return;
    }
    auto run = std::make_shared<Run>();
    run->action = action;
    run->input = input_;
    run->scene = scene_;
    run->target = target_;
    run->completion = completion_;
    run->client = client_;
    generation_ = QUuid::createUuid();
    cancelled_->store(true);
    cancelled_ = std::make_shared<std::atomic_bool>(false);
    run->generation = generation_;
    run->cancelled = cancelled_;
    busy_ = true;
    status_ = L10n::ai(AIUIKey::scene_working);
    lastAction_ = action;
    emit changed();
    if (action == ScreenshotAction::translate) {
        try {
            run->chunks = TextTranslation::translationChunks(run->input);
        } catch (...) {
            fail(run, std::current_exception());
            return;
        }
    }
    requestNext(run);
}

void ScreenshotActionModel::requestNext(std::shared_ptr<Run> run) {
    const bool translating = run->action == ScreenshotAction::translate;
    if (translating && run->index >= run->chunks.size()) {
        accept(run, run->output);
        return;
    }
    std::pair<QString, QString> request;
    try {
        request = screenshotActionRequest(run->action, translating ? run->chunks[run->index].text : run->input,
                                          run->scene, run->target);
    } catch (...) {
        fail(run, std::current_exception());
        return;
    }
    auto cancelled = run->cancelled;
    QtConcurrent::run([completion = run->completion, client = run->client, request, cancelled] {
        if (cancelled->load()) throw AICancelledError();
        return completion(client, request.first, request.second, [cancelled] { return cancelled->load(); });
    }) | core::then(this, [this, run, translating](QFuture<QString> done) {
        if (run->generation != generation_) return;
        QString reply;
        try {
            reply = done.result();
            if (run->cancelled->load()) throw AICancelledError();
            if (translating) {
                const TextTranslation::Chunk &chunk = run->chunks[run->index];
                run->output += TextTranslation::parseTranslation(reply, QString()) + chunk.separator;
            }
        } catch (...) {
            fail(run, std::current_exception());
            return;
        }
        if (translating) {
            ++run->index;
            requestNext(run);
        } else {
            accept(run, reply);
        }
    });
}

void ScreenshotActionModel::accept(const std::shared_ptr<Run> &run, const QString &output) {
    if (run->generation != generation_) return;
    if (output.trimmed().isEmpty() || core::graphemeCount(output) > ScreenshotActions::kReplyLimit) {
        fail(run, std::make_exception_ptr(AIError(AIError::badResponse)));
        return;
    }
    busy_ = false;
    if (input_ != run->input) {
        status_ = L10n::ai(AIUIKey::scene_sourceChanged);
        emit changed();
        return;
    }
    output_ = output;
    resultInput_ = run->input;
    status_ = L10n::ai(AIUIKey::scene_review);
    analysis_ = ScreenshotAnalysisRecord::make(run->action, client_.provider, client_.model, run->input,
                                               QDateTime::currentDateTimeUtc());
    emit changed();
}

void ScreenshotActionModel::fail(const std::shared_ptr<Run> &run, std::exception_ptr error) {
    if (run->generation != generation_) return;
    busy_ = false;
    try {
        std::rethrow_exception(core::unwrappedException(error));
    } catch (const AICancelledError &) {
        status_ = L10n::ai(AIUIKey::scene_stopped);
    } catch (const std::exception &e) {
        status_ = L10n::describe(e);
    }
    emit changed();
}

void ScreenshotActionModel::stop() {
    generation_ = QUuid::createUuid();
    cancelled_->store(true);
    cancelled_ = std::make_shared<std::atomic_bool>(false);
    busy_ = false;
    status_ = L10n::ai(AIUIKey::scene_stopped);
    emit changed();
}

QString ScreenshotActionModel::noteMarkdown() const {
    ScreenshotNoteContent content;
    content.title = title_;
    content.output = output_;
    content.input = input_;
    content.resultInput = resultInput_;
    content.original = original_;
    content.provider = client_.provider;
    content.model = client_.model;
    content.analysis = analysis_;
    return screenshotNoteMarkdown(content);
}

void ScreenshotActionModel::saveNote(std::function<void(bool)> done) {
    auto finish = [done](bool result) {
        if (done) done(result);
    };
    if (busy_ || saving_ || (input_.isEmpty() && output_.isEmpty()) || !noteImporter()) {
        finish(false);
        return;
    }
    saving_ = true;
    emit changed();
    auto hand = [this, finish] {
        QPointer<ScreenshotActionModel> self(this);
        noteImporter()(*importer_, [self, finish](std::optional<QString> error) {
            if (!self) {
                finish(false);
                return;
            }
            if (error) {
                self->status_ = *error;
                self->saving_ = false;
                emit self->changed();
                finish(false);
                return;
            }
            self->saved_ = true;
            self->status_ = L10n::ai(AIUIKey::scene_saved);
            self->saving_ = false;
            emit self->changed();
            finish(true);
        });
    };
    if (importer_) {
        hand();
        return;
    }
    ScreenshotNoteDocument document{QUuid::createUuid(), noteMarkdown(), {}};
    const QUuid imageId = QUuid::createUuid();
    if (image_.isNull()) {
        importer_ = document;
        importFrozen_ = true;
        hand();
        return;
    }
    QtConcurrent::run([encode = encodePNG, image = image_] { return encode(image); }) |
        core::then(this, [this, document, imageId, hand, finish](const QByteArray &png) mutable {
            if (png.isEmpty()) {
                status_ = L10n::describe(Error(QStringLiteral("file"), 0, QStringLiteral("PNG encoding failed")));
                saving_ = false;
                emit changed();
                finish(false);
                return;
            }
            document.attachments.insert(imageId, png);
            document.markdown +=
                L10n::knowledge(KnowledgeUIKey::ocr_imageSection, {imageId.toString(QUuid::WithoutBraces).toUpper()});
            importer_ = document;
            importFrozen_ = true;
            emit changed();
            hand();
        });
}

} // namespace tessaron
