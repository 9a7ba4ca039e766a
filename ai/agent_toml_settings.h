#pragma once

// What the application reads from the TOML configuration of Kimi Code and
// Codex CLI: Kimi's model and provider tables (written back into each run's
// private configuration), and the Codex settings that are carried over to a
// run started with the user's configuration ignored.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace tessaron {

struct CLISettingValue {
    using Array = std::vector<CLISettingValue>;
    using Table = std::map<QString, CLISettingValue>; // keys in code order
    std::variant<QString, bool, std::int64_t, double, Array, Table> value;

    const QString *string() const { return std::get_if<QString>(&value); }
    const Table *table() const { return std::get_if<Table>(&value); }
    // The value as TOML source (strings as JSON string literals, tables inline).
    QString tomlText() const;
};

// A text as a TOML basic string: a JSON string literal with "/" left as is.
QString tomlString(const QString &text);

struct KimiConnectionSettings {
    std::optional<QString> default_model;
    std::optional<std::map<QString, CLISettingValue::Table>> providers;
    std::optional<std::map<QString, CLISettingValue::Table>> models;
    std::optional<CLISettingValue::Table> thinking;

    // Absent file: all fields absent. Oversized, unreadable or undecodable:
    // LocalCLIError::configuration.
    static KimiConnectionSettings load(const QString &path);
    static KimiConnectionSettings decode(const QByteArray &toml);
};

struct CodexInheritance {
    std::optional<QString> model;
    std::optional<QString> baseURL;
    QStringList arguments;              // "-c", "key=value" pairs
    QMap<QString, QString> environment; // secrets travel here, under random names
    QStringList readNames;              // the user's own variables the provider reads
};

struct CodexConnectionSettings {
    struct Provider {
        std::optional<QString> name, base_url, wire_api;
        std::optional<bool> requires_openai_auth;
        std::optional<QString> env_key, experimental_bearer_token;
        std::optional<QMap<QString, QString>> http_headers, env_http_headers;
        bool hasExternalAuth = false;
    };
    std::optional<QString> model, model_provider, model_reasoning_effort, model_verbosity, openai_base_url,
        cli_auth_credentials_store, profile;
    std::optional<std::map<QString, Provider>> model_providers;

    // $CODEX_HOME/config.toml, else ~/.codex/config.toml.
    static QString defaultLocation();
    // A missing file inherits nothing; every refusal is LocalCLIError::configuration.
    static CodexInheritance load(const QString &path);
    static CodexConnectionSettings decode(const QByteArray &toml);
    CodexInheritance codexOverrides() const;
};

// Throws LocalCLIError::configuration unless an http(s) URL with a host and no
// user, password, query or fragment.
void validateCodexEndpoint(const QString &text);

// The one-model catalog handed to Codex for web search through a custom endpoint.
std::optional<QByteArray> webSearchModelCatalog(const QByteArray &catalog, const QString &model);

} // namespace tessaron
