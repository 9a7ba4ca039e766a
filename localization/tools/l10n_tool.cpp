// Small command-line front end of the localization layer, used by the tests
// (and by hand) to run the resource check, to check the shipped texts' words
// and marks, and to see which interface language a launch resolves to.
#include "localization/catalogs.h"
#include "localization/catalogue_words.h"
#include "localization/l10n.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--verify-localization-resources") == 0)
        return tessaron::runLocalizationVerification();
    // --check-words BUNDLE: every text of the bundle's tables, against the
    // table of words and marks a reader of that language must not meet.
    if (argc == 3 && std::strcmp(argv[1], "--check-words") == 0) {
        const auto faults = tessaron::CatalogueWords::checkBundle(QString::fromLocal8Bit(argv[2]));
        for (const auto &f : faults)
            std::printf("%s\n", (f.language + QLatin1Char('/') + f.key + QStringLiteral(": ") + f.text +
                                 QStringLiteral(" (") + f.rule + QLatin1Char(')'))
                                    .toUtf8()
                                    .constData());
        if (!faults.isEmpty()) {
            std::fprintf(stderr, "%lld texts use words or marks their readers do not expect\n",
                         static_cast<long long>(faults.size()));
            return 1;
        }
        std::printf("catalogue words: every shipped text passes\n");
        return 0;
    }
    QCoreApplication app(argc, argv);
    tessaron::prepareLaunchLanguage();
    const QByteArray line = (tessaron::L10n::languageID() + QLatin1Char('\t') +
                             tessaron::L10n::feedback(tessaron::FeedbackUIKey::feedback_copied))
                                .toUtf8();
    std::printf("%s\n", line.constData());
    return 0;
}
