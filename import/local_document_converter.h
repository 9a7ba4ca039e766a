#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tessaron {

// The application's client of the document converter program. The converter
// parses untrusted files, so it runs as a watched child and nothing it prints
// is trusted: every limit is checked again here.
class LocalDocumentConverter {
  public:
    // Failures of running a converting child: missing program, deadline
    // passed, or a run that gave no usable result.
    class Failure : public Error, public LocalizedError {
      public:
        enum Case { unavailable = 1, timeout, failed };
        explicit Failure(Case c);
        Case errorCase() const { return static_cast<Case>(code()); }
        std::optional<QString> errorDescription() const override;
    };

    struct Output {
        struct Asset {
            QString name;
            QByteArray data;
        };
        struct Page {
            qint64 index = 0;
            QString markdown;
            bool needsOCR = false;
        };

        qint64 protocolVersion = 1;
        QString engine;
        QString markdown;
        QList<Asset> assets;
        QList<Page> pages;
        bool complexLayout = false;
        bool missingAssets = false;
        bool usedOCR = false; // set once a page was recognised
        // 1-based numbers of recognised pages on which nothing was found.
        QList<int> blankPages;

        // The converter's JSON; throws Error("json") when a key is missing or
        // has the wrong type, or an asset is not valid Base64.
        static Output decoded(const QByteArray &json);
        // Throws Failure::failed when the output breaks a limit.
        void validate() const;
        // UTF-8 bytes of the document's and every page's Markdown.
        qint64 markdownBytes() const;
    };

    static constexpr qint64 inputLimit = 25'000'000;
    static constexpr qint64 outputLimit = 100'000'000;
    static constexpr qint64 defaultMemoryLimit = 1'500'000'000;
    static constexpr double defaultTimeout = 90;
    static constexpr int maximumPages = 500;
    static constexpr int maximumAssets = 126;
    static constexpr qint64 maximumAssetBytes = 20'000'000;
    static constexpr qint64 maximumAssetTotal = 60'000'000;
    static constexpr qint64 maximumMarkdownBytes = 2'000'000;

    // The bundled converter when it is an executable file.
    static std::optional<QString> executableURL();

    struct Run {
        qint64 memoryLimit = defaultMemoryLimit;
        double timeout = defaultTimeout;
        std::function<bool()> isCancelled;
        // Empty runs the bundled converter.
        QString program;
    };

    // Blocks until the converter has ended. Throws Failure, NoteImportError
    // (tooLarge), OperationCancelled, Error("json") or the runner's launch error.
    static Output convert(const QByteArray &data, const QString &fileExtension, const Run &run);
    static Output convert(const QByteArray &data, const QString &fileExtension) {
        return convert(data, fileExtension, Run());
    }
};

} // namespace tessaron
