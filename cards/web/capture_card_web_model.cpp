#include "cards/web/capture_card_web_model.h"

#include "cards/document/capture_card_error.h"
#include "core/boot_clock_deadline.h"
#include "core/on_demand_libraries.h"
#include "cards/web/capture_card_web_error.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"

#include <QPointer>

namespace tessaron {

namespace {

qsizetype nonWhitespace(const QString &text) {
    qsizetype count = 0;
    for (const QChar c : text)
        if (!c.isSpace()) ++count;
    return count;
}

// Why an address cannot be read, before anything is fetched; nothing when it can.
std::optional<CaptureCardWebError> refusal(const QString &address) {
    try {
        CaptureCardWebReader::validatedURL(address);
        return std::nullopt;
    } catch (const CaptureCardWebError &error) {
        return error;
    }
}

// A well-formed address may still be refused (a private one): Read stays
// available for it, so that pressing it says why.
bool valid(const QString &address) {
    const auto refused = refusal(address);
    return !refused || refused->kind() != CaptureCardWebError::invalidURL;
}

} // namespace

CaptureCardWebModel::CaptureCardWebModel(QObject *parent) : QObject(parent), deadline_(new BootClockDeadline(this)) {}

CaptureCardWebModel::~CaptureCardWebModel() = default;

void CaptureCardWebModel::setAddress(const QString &address) {
    if (address == address_) return;
    address_ = address;
    cancel();
    error_.clear();
    emit changed();
}

void CaptureCardWebModel::setText(const QString &text) {
    if (text == text_) return;
    text_ = text;
    emit changed();
}

void CaptureCardWebModel::setTitle(const QString &title) {
    if (title == title_) return;
    title_ = title;
    emit changed();
}

void CaptureCardWebModel::keepDraft() {
    replacement_.reset();
    emit changed();
}

std::optional<QUrl> CaptureCardWebModel::sourceURL() const {
    if (article_) return article_->url;
    return manualSource_;
}

bool CaptureCardWebModel::hasEdits() const {
    const QString markdown = article_ ? article_->markdown : QString();
    const QString title = article_ ? article_->title : QString();
    return text_ != markdown || title_ != title;
}

bool CaptureCardWebModel::canRead() const {
    return !loading_ && valid(address_);
}

bool CaptureCardWebModel::canGenerate() const {
    return !loading_ && hasSource() && text_.toUtf8().size() <= kMaxTextBytes &&
           nonWhitespace(text_) >= kMinTextCharacters;
}

std::optional<CaptureCardTextInput> CaptureCardWebModel::textInput() const {
    if (!canGenerate()) return std::nullopt;
    const auto source = sourceURL();
    if (!source) return std::nullopt;
    CaptureCardTextInput input;
    input.text = text_;
    input.title = !title_.isEmpty() ? title_ : source->host();
    input.source = source->toString(QUrl::FullyEncoded);
    input.kind = CaptureCardInputKind::note;
    input.markdown = true;
    input.sourceURL = source->toString(QUrl::FullyEncoded);
    return input;
}

void CaptureCardWebModel::cancel() {
    ++generation_;
    task_.reset();
    deadline_->cancel();
    loading_ = false;
    replacement_.reset();
    emit changed();
}

void CaptureCardWebModel::read() {
    if (loading_) return;
    if (const auto refused = refusal(address_)) {
        error_ = refused->errorDescription().value_or(L10n::capture(CaptureUIKey::card_webInvalidURL));
        emit changed();
        return;
    }
    cancel();
    loading_ = true;
    readAddress_ = address_;
    error_.clear();
    phase_ = CaptureCardWebReader::Phase::reading;
    const quint64 generation = generation_;
    QPointer<CaptureCardWebModel> self(this);
    deadline_->start(deadlineAfter_, [self, generation] {
        if (!self || self->generation_ != generation) return;
        self->cancel();
        self->error_ = L10n::capture(CaptureUIKey::card_webTimeout);
        emit self->changed();
    });
    auto completion = [self, generation](const WebArticle *article, std::exception_ptr error) {
        if (self) self->finishRead(generation, article, error);
    };
    if (fetch_) {
        task_ = fetch_(address_, completion);
    } else {
        auto progress = [self, generation](CaptureCardWebReader::Phase phase) {
            if (!self || self->generation_ != generation) return;
            self->phase_ = phase;
            emit self->changed();
        };
        task_ = CaptureCardWebReader::read(address_, progress, completion);
    }
    emit changed();
}

void CaptureCardWebModel::finishRead(quint64 generation, const WebArticle *article, std::exception_ptr error) {
    if (generation != generation_) return;
    loading_ = false;
    deadline_->cancel();
    if (article) {
        replacement_ = *article;
        if (!hasEdits()) return applyReplacement();
        emit changed();
        return;
    }
    error_ = L10n::capture(CaptureUIKey::card_webUnavailable);
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CaptureCardWebError &e) {
        if (const auto description = e.errorDescription()) error_ = *description;
    } catch (const OnDemandLibraryUnavailable &e) {
        error_ = LocalizedFailure::joined(error_, L10n::libraryFailure(e.failure()));
    } catch (const std::exception &) {
        // any other failure reads as an unavailable page
    }
    // The unedited article of another address is not this page's: it goes,
    // so that nothing is made from it under the address that failed.
    if (article_ && !hasEdits()) {
        std::optional<QUrl> failed;
        try {
            failed = CaptureCardWebReader::validatedURL(readAddress_);
        } catch (const CaptureCardWebError &) {
            failed.reset(); // no address at all: not the article's either
        }
        if (!failed || *failed != article_->url) {
            article_.reset();
            title_.clear();
            text_.clear();
        }
    }
    emit changed();
}

void CaptureCardWebModel::usePastedText() {
    QUrl url;
    try {
        url = CaptureCardWebReader::validatedURL(address_);
    } catch (const CaptureCardWebError &) {
        return; // the sheet keeps the action disabled then
    }
    cancel();
    error_.clear();
    const auto source = sourceURL();
    if (source && *source == url) {
        manual_ = true;
        emit changed();
        return;
    }
    replacement_ = url;
    if (!hasEdits()) return applyReplacement();
    emit changed();
}

void CaptureCardWebModel::applyReplacement() {
    if (!replacement_) return;
    if (const QUrl *url = std::get_if<QUrl>(&*replacement_)) {
        article_.reset();
        manualSource_ = *url;
        manual_ = true;
        title_.clear();
        text_.clear();
    } else {
        const WebArticle a = std::get<WebArticle>(*replacement_);
        article_ = a;
        manualSource_.reset();
        manual_ = false;
        title_ = a.title;
        text_ = a.markdown;
    }
    replacement_.reset();
    emit changed();
}

bool CaptureCardWebModel::generate(const std::function<void(const CaptureCardTextInput &)> &handler) {
    const auto input = textInput();
    if (!input) return false;
    try {
        handler(*input);
    } catch (const CaptureCardError &e) {
        error_ = e.errorDescription().value_or(L10n::capture(CaptureUIKey::card_webCreateFailed));
        emit changed();
        return false;
    } catch (const std::exception &) {
        error_ = L10n::capture(CaptureUIKey::card_webCreateFailed);
        emit changed();
        return false;
    }
    error_.clear();
    emit changed();
    return true;
}

} // namespace tessaron
