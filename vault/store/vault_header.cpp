#include "vault/store/vault_header.h"

#include "vault/store/secret_bytes.h"
#include "vault/store/vault_crypto.h"
#include "vault/store/vault_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <cmath>

namespace tessaron::vault {

namespace {

// Fixed words of the label scheme; a vault written with others cannot be opened.
constexpr char kDomain[] = "tessaron-vault";
constexpr char kSchemeVersion[] = "1";

QByteArray label(const QUuid &vault, const QStringList &purpose) {
    QStringList fields{QString::fromLatin1(kDomain), QString::fromLatin1(kSchemeVersion), canonicalUuid(vault)};
    fields += purpose;
    return fields.join(u'|').toUtf8();
}

[[noreturn]] void refuse(const char *why) {
    throw VaultError(VaultError::invalid, QString::fromLatin1(why));
}

quint32 unsignedField(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) refuse(key);
    const double d = v.toDouble();
    if (d < 0 || d > 4294967295.0 || std::floor(d) != d) refuse(key);
    return quint32(d);
}

QByteArray base64Field(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) refuse(key);
    const auto result =
        QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) refuse(key);
    return *result;
}

QByteArray jsonString(const QString &s) {
    // Only Base64, UUID and fixed ASCII text reach here; escape what JSON needs.
    QByteArray out = "\"";
    for (const char c : s.toUtf8()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

QString canonicalUuid(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

void VaultHeader::validate() const {
    if (version != kVersion) refuse("version");
    if (id.isNull()) refuse("id");
    if (kdf != kdfName()) refuse("kdf");
    if (memory != kMemoryKiB || iterations != kIterations || parallelism != kParallelism) refuse("kdf parameters");
    if (salt.size() != kSaltBytes) refuse("salt");
    if (wrappedKey.size() != kWrappedKeyBytes) refuse("wrappedKey");
    if (index.size() < crypto::kBoxOverhead || index.size() > kMaximumIndexBytes) refuse("index");
}

QByteArray VaultHeader::encode() const {
    QByteArray out;
    out.reserve(index.size() * 4 / 3 + 400);
    out += "{\"version\":" + QByteArray::number(version);
    out += ",\"id\":" + jsonString(canonicalUuid(id));
    out += ",\"kdf\":" + jsonString(kdf);
    out += ",\"memory\":" + QByteArray::number(memory);
    out += ",\"iterations\":" + QByteArray::number(iterations);
    out += ",\"parallelism\":" + QByteArray::number(parallelism);
    out += ",\"salt\":\"" + salt.toBase64() + '"';
    out += ",\"wrappedKey\":\"" + wrappedKey.toBase64() + '"';
    out += ",\"index\":\"" + index.toBase64() + "\"}";
    return out;
}

VaultHeader VaultHeader::decode(const QByteArray &json) {
    if (json.size() > kMaximumFileBytes) refuse("header too large");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) refuse("header is not a JSON object");
    const QJsonObject o = doc.object();
    VaultHeader h;
    const QJsonValue version = o.value(QLatin1String("version"));
    if (!version.isDouble() || std::floor(version.toDouble()) != version.toDouble()) refuse("version");
    h.version = qint64(version.toDouble());
    const QJsonValue id = o.value(QLatin1String("id"));
    if (!id.isString() || id.toString().size() != 36) refuse("id");
    h.id = QUuid::fromString(id.toString());
    const QJsonValue kdf = o.value(QLatin1String("kdf"));
    if (!kdf.isString()) refuse("kdf");
    h.kdf = kdf.toString();
    h.memory = unsignedField(o, "memory");
    h.iterations = unsignedField(o, "iterations");
    h.parallelism = unsignedField(o, "parallelism");
    h.salt = base64Field(o, "salt");
    h.wrappedKey = base64Field(o, "wrappedKey");
    h.index = base64Field(o, "index");
    h.validate();
    return h;
}

namespace labels {

QByteArray master(const VaultHeader &h) {
    return label(h.id, {h.kdf, QString::number(h.memory), QString::number(h.iterations), QString::number(h.parallelism),
                        QString::fromLatin1(h.salt.toBase64()), QStringLiteral("master")});
}

QByteArray index(const QUuid &vault) {
    return label(vault, {QStringLiteral("index")});
}

QByteArray image(const QUuid &vault, const QUuid &record) {
    return label(vault, {QStringLiteral("image:") + canonicalUuid(record)});
}

QByteArray file(const QUuid &vault, const QUuid &record) {
    return label(vault, {QStringLiteral("file:") + canonicalUuid(record)});
}

QByteArray chunk(const QUuid &vault, const QStringList &fields) {
    return label(vault, {(QStringList{QStringLiteral("chunk")} + fields).join(u':')});
}

} // namespace labels

namespace keys {

SecretBytes keyEncryptionKey(const QString &password, const VaultHeader &header) {
    QByteArray utf8 = password.toUtf8();
    SecretBytes secret = SecretBytes::takeFrom(utf8);
    if (secret.empty() || secret.size() > 1024) throw VaultError(VaultError::wrongPasswordOrDamaged);
    return crypto::argon2id(secret, header.salt, header.iterations, header.memory, header.parallelism);
}

QByteArray wrapMasterKey(const SecretBytes &master, const SecretBytes &kek, const VaultHeader &header) {
    return crypto::seal(master, kek, labels::master(header));
}

SecretBytes unwrapMasterKey(const SecretBytes &kek, const VaultHeader &header) {
    SecretBytes master;
    try {
        master = crypto::open(header.wrappedKey, kek, labels::master(header));
    } catch (const VaultError &) {
        throw VaultError(VaultError::wrongPasswordOrDamaged);
    }
    if (master.size() != std::size_t(crypto::kKeyBytes)) throw VaultError(VaultError::wrongPasswordOrDamaged);
    return master;
}

SecretBytes purposeKey(const SecretBytes &master, const QUuid &vault, const QByteArray &label) {
    return crypto::hkdfSha256(master, canonicalUuid(vault).toUtf8(), label);
}

VaultHeader newHeader(const QString &password, const SecretBytes &master) {
    VaultHeader h;
    h.id = QUuid::createUuid();
    h.salt = QByteArray(VaultHeader::kSaltBytes, Qt::Uninitialized);
    crypto::fillRandom(reinterpret_cast<unsigned char *>(h.salt.data()), std::size_t(h.salt.size()));
    const SecretBytes kek = keyEncryptionKey(password, h);
    h.wrappedKey = wrapMasterKey(master, kek, h);
    return h;
}

} // namespace keys

} // namespace tessaron::vault
