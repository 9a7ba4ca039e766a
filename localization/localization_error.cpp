#include "localization/localization_error.h"

namespace tessaron {

namespace {
QString quoted(const QString &s) {
    return QLatin1Char('"') + s + QLatin1Char('"');
}
} // namespace

LocalizationError::LocalizationError(Case kind, QString first, QString second, QString description)
    : Error(QStringLiteral("localization"), static_cast<int>(kind), std::move(description)), kind_(kind),
      first_(std::move(first)), second_(std::move(second)) {}

LocalizationError LocalizationError::missingResource(const QString &name) {
    return {Case::missingResource, name, {}, QStringLiteral("missingResource(%1)").arg(quoted(name))};
}

LocalizationError LocalizationError::missingKey(const QString &table, const QString &key) {
    return {Case::missingKey, table, key,
            QStringLiteral("missingKey(table: %1, key: %2)").arg(quoted(table), quoted(key))};
}

LocalizationError LocalizationError::unavailableLanguage(const QString &selection) {
    return {Case::unavailableLanguage, selection, {}, QStringLiteral("unavailableLanguage(%1)").arg(quoted(selection))};
}

LocalizationError LocalizationError::invalidManifest() {
    return {Case::invalidManifest, {}, {}, QStringLiteral("invalidManifest")};
}

} // namespace tessaron
