#pragma once

// The state behind the web card sheet: the typed address, the article read
// from it or the address of pasted text, the editable draft, the progress
// and message of the running read, and a new draft source that waits for
// the user while the draft has edits. Every read runs under a 45-second
// deadline that counts suspend; a generation number drops every late
// result. Main thread only.

#include "cards/document/capture_card_text_input.h"
#include "cards/web/capture_card_web_reader.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace tessaron {

class BootClockDeadline;

class CaptureCardWebModel : public QObject {
    Q_OBJECT
  public:
    // A fresh article, or empty manual text for an address.
    using Replacement = std::variant<WebArticle, QUrl>;
    // A stand-in for the reader (tests): starts reading and returns a handle
    // whose release cancels it.
    using Fetch = std::function<std::shared_ptr<void>(const QString &address, CaptureCardWebReader::Completion)>;

    static constexpr qsizetype kMaxTextBytes = 2'000'000;
    static constexpr qsizetype kMinTextCharacters = 40;

    explicit CaptureCardWebModel(QObject *parent = nullptr);
    ~CaptureCardWebModel() override;

    const QString &address() const { return address_; }
    void setAddress(const QString &address);
    const std::optional<WebArticle> &article() const { return article_; }
    bool loading() const { return loading_; }
    const QString &error() const { return error_; }
    const QString &text() const { return text_; }
    void setText(const QString &text);
    const QString &title() const { return title_; }
    void setTitle(const QString &title);
    bool manual() const { return manual_; }
    const std::optional<Replacement> &replacement() const { return replacement_; }
    void keepDraft(); // the user keeps the edited draft
    const std::optional<QUrl> &manualSource() const { return manualSource_; }
    CaptureCardWebReader::Phase phase() const { return phase_; }

    std::optional<QUrl> sourceURL() const;
    bool hasSource() const { return article_.has_value() || manual_; }
    bool hasEdits() const;
    bool canRead() const;
    bool canGenerate() const;
    std::optional<CaptureCardTextInput> textInput() const;

    void read();
    void cancel();
    void usePastedText();
    void applyReplacement();
    // Hands the draft to `handler`; true when it accepted it.
    bool generate(const std::function<void(const CaptureCardTextInput &)> &handler);

    void setFetch(Fetch fetch) { fetch_ = std::move(fetch); }
    void setDeadline(std::chrono::milliseconds deadline) { deadlineAfter_ = deadline; }

  signals:
    void changed();

  private:
    void finishRead(quint64 generation, const WebArticle *article, std::exception_ptr error);

    QString address_;
    QString readAddress_; // the address of the read under way or last ended
    std::optional<WebArticle> article_;
    bool loading_ = false;
    QString error_;
    QString text_;
    QString title_;
    bool manual_ = false;
    std::optional<Replacement> replacement_;
    std::optional<QUrl> manualSource_;
    CaptureCardWebReader::Phase phase_ = CaptureCardWebReader::Phase::reading;
    Fetch fetch_;
    std::shared_ptr<void> task_;
    BootClockDeadline *deadline_;
    std::chrono::milliseconds deadlineAfter_{45'000};
    quint64 generation_ = 1;
};

} // namespace tessaron
