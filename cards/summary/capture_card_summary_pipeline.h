#pragma once

// The multi-pass AI summary of a card's source: one request for a short
// text; for a long one, a digest per section, reductions of the digests in
// groups until one card remains, and a factual review of every complete
// card. A reduction that cannot finish still gives a partial card built from
// the section digests. Results are cached per source and client.
//
// One summary runs at a time per pipeline, as one blocking job off the GUI
// thread; the caller hands progress on to its own thread.

#include "cards/summary/capture_card_knowledge_request.h"

#include <QHash>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

class CaptureCardSummaryPipeline {
  public:
    // Sends one request and returns the reply text; throws on failure
    // (AICancelledError when cancelled).
    using Complete = std::function<QString(const AIClientSnapshot &, const QString &system, const QString &user)>;
    enum class Phase { reading, reducing };
    struct Progress {
        Phase phase = Phase::reading;
        int index = 1;
        int count = 1;
        bool repairing = false;
        bool reviewing = false;
        bool operator==(const Progress &) const = default;
    };
    using ProgressCallback = std::function<void(const Progress &)>;

    struct Draft {
        QString title;
        CaptureCardKnowledge knowledge;
    };
    struct Result {
        QString title;
        CaptureCardKnowledge knowledge;
        std::optional<QString> notice; // present only on a partial card
    };

    struct Digest {
        QString title;
        QString summary;
        std::vector<CaptureCardKnowledge::Point> points;
        std::optional<QString> excerpt;
        QStringList tags;
        QString series;

        Digest() = default;
        Digest(const QString &title, const CaptureCardKnowledge &knowledge);
        QString jsonText() const;
    };

    QHash<QString, Draft> cache;
    QString cachedSource;
    QString cachedClient;

    // Throws CaptureCardError, CaptureCardResponseError, AICancelledError or
    // whatever `complete` throws.
    Result summarize(const QString &source, const AIClientSnapshot &client, const Complete &complete,
                     const ProgressCallback &progress = {}, const std::function<bool()> &cancelled = {});

    // Nothing for a text of at most 16,000 characters, else its sections.
    // Throws CaptureCardError::invalid for a blank or oversized source.
    static std::optional<QStringList> prepareSections(const QString &source);
    static QString clientKey(const AIClientSnapshot &client);

    static std::vector<std::vector<Digest>> reductionGroups(const std::vector<Digest> &digests);
    struct ReductionSource {
        QString json;
        CaptureCardKnowledgeRequest::EvidenceCatalog catalog;
    };
    static ReductionSource reductionSource(const std::vector<Digest> &group);
    static QString quotesText(const std::vector<Digest> &group);
    static CaptureCardKnowledge fallbackKnowledge(const std::vector<Digest> &digests, const AIClientSnapshot &client);
    static QString reviewSource(const QString &source, const CaptureCardKnowledge &draft);
    // The first match of the quote with any white space between its characters.
    static std::optional<std::pair<qsizetype, qsizetype>> rangeIgnoringWhitespace(const QString &quote,
                                                                                  const QString &text);
    static QString reviewInstruction();

  private:
    struct Step;
    Draft requestStep(const Step &step);
    Draft review(const Draft &draft, const QString &source);

    const AIClientSnapshot *client_ = nullptr;
    const Complete *complete_ = nullptr;
    const ProgressCallback *progress_ = nullptr;
    const std::function<bool()> *cancelled_ = nullptr;
    void checkCancelled() const;
    void report(const Progress &progress) const;
};

// Cuts a text into sections of at most 12,000 characters, each but the last
// ending at a line feed after its 6,000th character where there is one.
QStringList splitIntoSections(const QString &text);

} // namespace tessaron
