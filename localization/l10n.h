#pragma once

#include "localization/interface_language.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>

namespace tessaron {

// The key catalogs (full declarations in localization/generated/<name>.h,
// or all at once in localization/catalogs.h).
enum class AIUIKey : std::uint16_t;
enum class CaptureUIKey : std::uint16_t;
enum class FeedbackUIKey : std::uint16_t;
enum class ImageUIKey : std::uint16_t;
enum class KnowledgeUIKey : std::uint16_t;
enum class SettingsUIKey : std::uint16_t;
enum class SharingUIKey : std::uint16_t;
enum class ShellUIKey : std::uint16_t;
enum class SkillsUIKey : std::uint16_t;
enum class VaultUIKey : std::uint16_t;
enum class VideoUIKey : std::uint16_t;
enum class CommonText : std::uint16_t;
enum class CaptureText : std::uint16_t;
enum class SettingsText : std::uint16_t;

class LocalizedText;

// The launch-wide interface language and its texts. The registry, session and
// text store are built once per process on first use (any thread) and never
// change; a missing or broken resource bundle ends the process.
namespace L10n {

const LanguageRegistry &registry();
const LanguageSession &session();
const LocalizedText &strings();
QString languageID();
QString languageName();
// Evaluated at every call: "TESSARON_TEST_LANGUAGE" on a test host, else the
// argument after "--localization-preview", when it names a registered language.
std::optional<QString> previewLanguage();
LanguageAvailability availability();

// Area functions: the text of the key in the launch language (fallback "en",
// then the raw key), filled with the arguments by formatLocalized().
QString ai(AIUIKey key, const QStringList &arguments = {});
QString capture(CaptureUIKey key, const QStringList &arguments = {});
QString feedback(FeedbackUIKey key, const QStringList &arguments = {});
QString image(ImageUIKey key, const QStringList &arguments = {});
QString knowledge(KnowledgeUIKey key, const QStringList &arguments = {});
QString settings(SettingsUIKey key, const QStringList &arguments = {});
QString sharing(SharingUIKey key, const QStringList &arguments = {});
QString shell(ShellUIKey key, const QStringList &arguments = {});
QString skills(SkillsUIKey key, const QStringList &arguments = {});
QString vault(VaultUIKey key, const QStringList &arguments = {});
QString video(VideoUIKey key, const QStringList &arguments = {});

// The typed text sets, unformatted (text with fallback).
QString text(CommonText key);
QString text(CaptureText key);
QString text(SettingsText key);

// The texts of a key in every registered language (strict lookups; a language
// whose table lacks the key adds nothing), for texts written into stored files
// and recognised whichever language wrote them.
QStringList textsInAllLanguages(const QString &rawKey, const QString &table);

// One user-facing sentence for any failure (see localized_failure.h).
QString describe(const std::exception &error);

// Dates and byte counts: see presentation_formatting.h (L10n::locale, L10n::bytes).

} // namespace L10n

// Entry-point hooks (called by app/main.cpp).
// "--verify-localization-resources": runs the resource check, prints the
// success line to stdout or the failure line to stderr; returns the exit status.
int runLocalizationVerification();
// Normal start: unless a preview language is forced, migrates the stored
// preference (a shown welcome marks an existing installation), then
// fixes the language of this launch.
void prepareLaunchLanguage();

} // namespace tessaron
