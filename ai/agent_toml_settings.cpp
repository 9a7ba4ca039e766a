#include "ai/agent_toml_settings.h"

#include "ai/local_cli_configuration.h"
#include "ai/local_cli_files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include <charconv>
#include <cmath>
#include <string_view>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

namespace tessaron {

namespace {

[[noreturn]] void refuse() {
    throw LocalCLIError(LocalCLIError::configuration);
}

QString text(const toml::node &node) {
    if (const auto *s = node.as_string()) return QString::fromStdString(s->get());
    refuse();
}

toml::table parseToml(const QByteArray &bytes) {
    try {
        return toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const toml::parse_error &) {
        refuse();
    }
}

CLISettingValue settingValue(const toml::node &node) {
    if (const auto *s = node.as_string()) return {QString::fromStdString(s->get())};
    if (const auto *b = node.as_boolean()) return {b->get()};
    if (const auto *i = node.as_integer()) return {std::int64_t(i->get())};
    if (const auto *f = node.as_floating_point()) {
        if (!std::isfinite(f->get())) refuse();
        return {f->get()};
    }
    if (const auto *a = node.as_array()) {
        CLISettingValue::Array array;
        for (const auto &element : *a) array.push_back(settingValue(element));
        return {std::move(array)};
    }
    if (const auto *t = node.as_table()) {
        CLISettingValue::Table table;
        for (const auto &[key, element] : *t)
            table[QString::fromStdString(std::string(key.str()))] = settingValue(element);
        return {std::move(table)};
    }
    refuse(); // dates and times are not offered as text
}

CLISettingValue::Table settingTable(const toml::node &node) {
    const auto *t = node.as_table();
    if (!t) refuse();
    return std::get<CLISettingValue::Table>(settingValue(*t).value);
}

std::map<QString, CLISettingValue::Table> tableOfTables(const toml::node &node) {
    const auto *t = node.as_table();
    if (!t) refuse();
    std::map<QString, CLISettingValue::Table> result;
    for (const auto &[key, element] : *t)
        result[QString::fromStdString(std::string(key.str()))] = settingTable(element);
    return result;
}

QMap<QString, QString> textMap(const toml::node &node) {
    const auto *t = node.as_table();
    if (!t) refuse();
    QMap<QString, QString> map;
    for (const auto &[key, element] : *t) map[QString::fromStdString(std::string(key.str()))] = text(element);
    return map;
}

std::optional<QString> optionalText(const toml::table &table, const char *key) {
    if (const toml::node *node = table.get(key)) return text(*node);
    return std::nullopt;
}

QString numberText(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString result = QString::fromLatin1(buffer, int(end - buffer));
    if (!result.contains(QLatin1Char('.')) && !result.contains(QLatin1Char('e'))) result += QStringLiteral(".0");
    return result;
}

QString generatedName(const char *prefix) {
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

void appendOverride(QStringList &arguments, const QString &key, const std::optional<QString> &value) {
    if (value) arguments << QStringLiteral("-c") << key + QLatin1Char('=') + tomlString(*value);
}

} // namespace

QString tomlString(const QString &text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\b':
            out += QStringLiteral("\\b");
            break;
        case '\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString CLISettingValue::tomlText() const {
    struct Writer {
        QString operator()(const QString &s) const { return tomlString(s); }
        QString operator()(bool b) const { return b ? QStringLiteral("true") : QStringLiteral("false"); }
        QString operator()(std::int64_t i) const { return QString::number(qlonglong(i)); }
        QString operator()(double d) const { return numberText(d); }
        QString operator()(const Array &a) const {
            QStringList parts;
            for (const auto &element : a) parts << element.tomlText();
            return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
        }
        QString operator()(const Table &t) const {
            if (t.empty()) return QStringLiteral("{  }");
            QStringList parts;
            for (const auto &[key, element] : t) parts << tomlString(key) + QStringLiteral(" = ") + element.tomlText();
            return QStringLiteral("{ ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" }");
        }
    };
    return std::visit(Writer{}, value);
}

KimiConnectionSettings KimiConnectionSettings::decode(const QByteArray &bytes) {
    const toml::table document = parseToml(bytes);
    KimiConnectionSettings settings;
    settings.default_model = optionalText(document, "default_model");
    if (const toml::node *node = document.get("providers")) settings.providers = tableOfTables(*node);
    if (const toml::node *node = document.get("models")) settings.models = tableOfTables(*node);
    if (const toml::node *node = document.get("thinking")) settings.thinking = settingTable(*node);
    return settings;
}

KimiConnectionSettings KimiConnectionSettings::load(const QString &path) {
    const std::optional<QByteArray> bytes = readAgentSettingsFile(path);
    if (!bytes) return {};
    return decode(*bytes);
}

QString CodexConnectionSettings::defaultLocation() {
    const QString codexHome = qEnvironmentVariable("CODEX_HOME");
    if (!codexHome.isEmpty()) return QDir(codexHome).filePath(QStringLiteral("config.toml"));
    return QDir::homePath() + QStringLiteral("/.codex/config.toml");
}

CodexConnectionSettings CodexConnectionSettings::decode(const QByteArray &bytes) {
    const toml::table document = parseToml(bytes);
    CodexConnectionSettings s;
    s.model = optionalText(document, "model");
    s.model_provider = optionalText(document, "model_provider");
    s.model_reasoning_effort = optionalText(document, "model_reasoning_effort");
    s.model_verbosity = optionalText(document, "model_verbosity");
    s.openai_base_url = optionalText(document, "openai_base_url");
    s.cli_auth_credentials_store = optionalText(document, "cli_auth_credentials_store");
    s.profile = optionalText(document, "profile");
    if (const toml::node *node = document.get("model_providers")) {
        const auto *providers = node->as_table();
        if (!providers) refuse();
        s.model_providers.emplace();
        for (const auto &[key, entry] : *providers) {
            const auto *table = entry.as_table();
            if (!table) refuse();
            Provider p;
            p.name = optionalText(*table, "name");
            p.base_url = optionalText(*table, "base_url");
            p.wire_api = optionalText(*table, "wire_api");
            if (const toml::node *flag = table->get("requires_openai_auth")) {
                const auto *b = flag->as_boolean();
                if (!b) refuse();
                p.requires_openai_auth = b->get();
            }
            p.env_key = optionalText(*table, "env_key");
            p.experimental_bearer_token = optionalText(*table, "experimental_bearer_token");
            if (const toml::node *h = table->get("http_headers")) p.http_headers = textMap(*h);
            if (const toml::node *h = table->get("env_http_headers")) p.env_http_headers = textMap(*h);
            p.hasExternalAuth = table->contains("auth") || table->contains("gateway_oauth");
            (*s.model_providers)[QString::fromStdString(std::string(key.str()))] = std::move(p);
        }
    }
    return s;
}

CodexInheritance CodexConnectionSettings::load(const QString &path) {
    const std::optional<QByteArray> bytes = readAgentSettingsFile(path);
    if (!bytes) return {};
    return decode(*bytes).codexOverrides();
}

void validateCodexEndpoint(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() ||
        url.hasFragment() || text.contains(QLatin1Char('@')))
        refuse();
}

CodexInheritance CodexConnectionSettings::codexOverrides() const {
    if (profile) refuse();
    CodexInheritance result;
    QStringList &args = result.arguments;
    result.model = model;
    appendOverride(args, QStringLiteral("model"), model);
    appendOverride(args, QStringLiteral("model_reasoning_effort"), model_reasoning_effort);
    appendOverride(args, QStringLiteral("model_verbosity"), model_verbosity);
    if (cli_auth_credentials_store) {
        static const QStringList allowed{"file", "keyring", "auto", "ephemeral"};
        if (!allowed.contains(*cli_auth_credentials_store)) refuse();
        appendOverride(args, QStringLiteral("cli_auth_credentials_store"), cli_auth_credentials_store);
    }
    if (openai_base_url) {
        validateCodexEndpoint(*openai_base_url);
        appendOverride(args, QStringLiteral("openai_base_url"), openai_base_url);
    }
    result.baseURL = openai_base_url;
    const QString selected = model_provider.value_or(QStringLiteral("openai"));
    const Provider *entry = nullptr;
    if (model_providers) {
        const auto it = model_providers->find(selected);
        if (it != model_providers->end()) entry = &it->second;
    }
    if (!entry) {
        if (selected != QLatin1String("openai")) refuse();
        return result;
    }
    if (entry->base_url) result.baseURL = entry->base_url;
    if (entry->hasExternalAuth) refuse();
    const QString prefix = QStringLiteral("model_providers.tessaron_inherited.");
    appendOverride(args, QStringLiteral("model_provider"), QStringLiteral("tessaron_inherited"));
    appendOverride(args, prefix + QStringLiteral("name"), entry->name.value_or(selected));
    if (entry->base_url) {
        validateCodexEndpoint(*entry->base_url);
        appendOverride(args, prefix + QStringLiteral("base_url"), entry->base_url);
    }
    appendOverride(args, prefix + QStringLiteral("wire_api"), entry->wire_api);
    if (entry->requires_openai_auth)
        args << QStringLiteral("-c")
             << prefix + QStringLiteral("requires_openai_auth=") +
                    (*entry->requires_openai_auth ? QStringLiteral("true") : QStringLiteral("false"));
    if (entry->experimental_bearer_token && !entry->experimental_bearer_token->isEmpty()) {
        if (entry->requires_openai_auth.value_or(false)) refuse();
        const QString name = generatedName("TESSARON_CODEX_BEARER_");
        result.environment[name] = *entry->experimental_bearer_token;
        appendOverride(args, prefix + QStringLiteral("env_key"), name);
    } else {
        appendOverride(args, prefix + QStringLiteral("env_key"), entry->env_key);
        if (entry->env_key) result.readNames << *entry->env_key;
    }
    QMap<QString, QString> headers = entry->env_http_headers.value_or(QMap<QString, QString>{});
    if (entry->http_headers)
        for (auto it = entry->http_headers->begin(); it != entry->http_headers->end(); ++it) {
            const QString name = generatedName("TESSARON_CODEX_HEADER_");
            result.environment[name] = it.value();
            headers[it.key()] = name;
        }
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        appendOverride(args, prefix + QStringLiteral("env_http_headers.") + tomlString(it.key()), it.value());
        if (!result.environment.contains(it.value())) result.readNames << it.value();
    }
    return result;
}

std::optional<QByteArray> webSearchModelCatalog(const QByteArray &catalog, const QString &model) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(catalog, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue models = document.object().value(QStringLiteral("models"));
    if (!models.isArray()) return std::nullopt;
    for (const QJsonValue &value : models.toArray())
        if (!value.isObject()) return std::nullopt;
    for (const QJsonValue &value : models.toArray()) {
        QJsonObject object = value.toObject();
        const QJsonValue slug = object.value(QStringLiteral("slug"));
        if (!slug.isString() || slug.toString() != model) continue;
        if (object.value(QStringLiteral("use_responses_lite")) != QJsonValue(true)) return std::nullopt;
        object[QStringLiteral("use_responses_lite")] = false;
        object[QStringLiteral("experimental_supported_tools")] = QJsonArray{};
        return QJsonDocument(QJsonObject{{QStringLiteral("models"), QJsonArray{object}}})
            .toJson(QJsonDocument::Compact);
    }
    return std::nullopt;
}

} // namespace tessaron
