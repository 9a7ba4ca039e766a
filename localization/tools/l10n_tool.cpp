// Small command-line front end of the localization layer, used by the tests
// (and by hand) to run the resource check and to see which interface language
// a launch resolves to.
#include "localization/catalogs.h"
#include "localization/l10n.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--verify-localization-resources") == 0)
        return tessaron::runLocalizationVerification();
    QCoreApplication app(argc, argv);
    tessaron::prepareLaunchLanguage();
    const QByteArray line = (tessaron::L10n::languageID() + QLatin1Char('\t') +
                             tessaron::L10n::feedback(tessaron::FeedbackUIKey::feedback_copied))
                                .toUtf8();
    std::printf("%s\n", line.constData());
    return 0;
}
