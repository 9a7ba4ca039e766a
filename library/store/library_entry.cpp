#include "library/store/library_entry.h"

#include "core/text.h"
#include "ai/text_analysis.h"
#include "core/exact_json.h"
#include "core/json_coding.h"
#include "library/store/library_text_services.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdio>

namespace tessaron {

namespace {

constexpr std::array<const char *, 7> kTagStatusNames = {"waiting",   "running", "complete",   "failed",
                                                         "cancelled", "paused",  "unavailable"};

void appendString(QByteArray &out, const QString &text) {
    core::appendExactJsonString(out, text, true);
}

void appendStrings(QByteArray &out, const QStringList &list) {
    out.append('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) out.append(',');
        appendString(out, list[i]);
    }
    out.append(']');
}

// The index streams its entries with keys in code-point order (written here
// in that order by hand); `first` tracks the comma.
struct ObjectWriter {
    QByteArray &out;
    bool first = true;
    void key(const char *name) {
        out.append(first ? "" : ",");
        first = false;
        out.append('"');
        out.append(name);
        out.append("\":");
    }
    void string(const char *name, const QString &value) {
        key(name);
        appendString(out, value);
    }
    void integer(const char *name, qint64 value) {
        key(name);
        out.append(QByteArray::number(value));
    }
    void boolean(const char *name, bool value) {
        key(name);
        out.append(value ? "true" : "false");
    }
    void strings(const char *name, const QStringList &value) {
        key(name);
        appendStrings(out, value);
    }
};

void appendEntry(QByteArray &out, const LibraryEntry &e) {
    out.append('{');
    ObjectWriter w{out};
    w.string("createdAt", LibraryIndex::formatDate(e.createdAt));
    if (e.deletedAt) w.string("deletedAt", LibraryIndex::formatDate(*e.deletedAt));
    if (e.digest) w.string("digest", *e.digest);
    if (e.favorite) w.boolean("favorite", *e.favorite);
    w.string("file", e.file);
    w.string("hash", e.hash);
    w.integer("height", e.height);
    w.string("id", core::uuidString(e.id));
    if (e.knowledgeID) w.string("knowledgeID", core::uuidString(*e.knowledgeID));
    w.string("ocr", e.ocr);
    if (e.ocrCleaned) w.string("ocrCleaned", *e.ocrCleaned);
    if (e.ocrOriginal) w.string("ocrOriginal", *e.ocrOriginal);
    if (e.ocrWatermarkFiltering) w.boolean("ocrWatermarkFiltering", *e.ocrWatermarkFiltering);
    if (e.ocrWatermarkLines) w.strings("ocrWatermarkLines", *e.ocrWatermarkLines);
    w.integer("pinCount", e.pinCount);
    if (e.processing) w.string("processing", *e.processing);
    if (e.tagProcessing) w.string("tagProcessing", rawValue(*e.tagProcessing));
    w.strings("tags", e.tags);
    w.string("thumb", e.thumb);
    if (e.title) w.string("title", *e.title);
    if (e.titleOrigin) w.string("titleOrigin", *e.titleOrigin);
    if (e.vaultOriginID) w.string("vaultOriginID", core::uuidString(*e.vaultOriginID));
    if (e.vaultTransferID) w.string("vaultTransferID", core::uuidString(*e.vaultTransferID));
    w.integer("width", e.width);
    out.append('}');
}

[[noreturn]] void fail(core::JsonError::Reason reason, const QString &message) {
    throw core::JsonError(reason, message);
}

QStringList requireStrings(const QJsonValue &value, const QString &key) {
    if (!value.isArray()) fail(core::JsonError::WrongType, key);
    QStringList list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isString()) fail(core::JsonError::WrongType, key);
        list.append(item.toString());
    }
    return list;
}

qint64 integerValue(const QJsonValue &value, const QString &key) {
    if (!value.isDouble()) fail(core::JsonError::WrongType, key);
    const double d = value.toDouble();
    if (d != static_cast<double>(static_cast<qint64>(d))) fail(core::JsonError::WrongType, key);
    return static_cast<qint64>(d);
}

QDateTime dateValue(const QJsonValue &value, const QString &key) {
    if (!value.isString()) fail(core::JsonError::WrongType, key);
    const std::optional<QDateTime> date = LibraryIndex::parseDate(value.toString());
    if (!date) fail(core::JsonError::BadValue, key);
    return *date;
}

QUuid uuidValue(const QJsonValue &value, const QString &key) {
    if (!value.isString()) fail(core::JsonError::WrongType, key);
    const std::optional<QUuid> id = core::parseUuid(value.toString());
    if (!id) fail(core::JsonError::BadValue, key);
    return *id;
}

QString stringValue(const QJsonValue &value, const QString &key) {
    if (!value.isString()) fail(core::JsonError::WrongType, key);
    return value.toString();
}

bool boolValue(const QJsonValue &value, const QString &key) {
    if (!value.isBool()) fail(core::JsonError::WrongType, key);
    return value.toBool();
}

const QJsonValue &required(const QJsonObject &o, const QString &key, QJsonValue &slot) {
    slot = o.value(key);
    if (slot.isUndefined()) fail(core::JsonError::MissingKey, key);
    return slot;
}

// An absent key and an explicit null read the same way.
bool present(const QJsonObject &o, const QString &key, QJsonValue &slot) {
    slot = o.value(key);
    return !slot.isUndefined() && !slot.isNull();
}

LibraryEntry decodeEntry(const QJsonObject &o) {
    static const QString kId = QStringLiteral("id"), kFile = QStringLiteral("file"), kThumb = QStringLiteral("thumb"),
                         kCreated = QStringLiteral("createdAt"), kWidth = QStringLiteral("width"),
                         kHeight = QStringLiteral("height"), kOcr = QStringLiteral("ocr"),
                         kTags = QStringLiteral("tags"), kHash = QStringLiteral("hash"),
                         kPin = QStringLiteral("pinCount"), kDigest = QStringLiteral("digest"),
                         kFavorite = QStringLiteral("favorite"), kProcessing = QStringLiteral("processing"),
                         kTag = QStringLiteral("tagProcessing"), kDeleted = QStringLiteral("deletedAt"),
                         kKnowledge = QStringLiteral("knowledgeID"), kTitle = QStringLiteral("title"),
                         kOrigin = QStringLiteral("titleOrigin"), kOriginal = QStringLiteral("ocrOriginal"),
                         kCleaned = QStringLiteral("ocrCleaned"), kLines = QStringLiteral("ocrWatermarkLines"),
                         kFiltering = QStringLiteral("ocrWatermarkFiltering"),
                         kTransfer = QStringLiteral("vaultTransferID"), kOriginId = QStringLiteral("vaultOriginID");
    LibraryEntry e;
    QJsonValue v;
    e.id = uuidValue(required(o, kId, v), kId);
    e.file = stringValue(required(o, kFile, v), kFile);
    e.thumb = stringValue(required(o, kThumb, v), kThumb);
    e.createdAt = dateValue(required(o, kCreated, v), kCreated);
    e.width = integerValue(required(o, kWidth, v), kWidth);
    e.height = integerValue(required(o, kHeight, v), kHeight);
    e.ocr = stringValue(required(o, kOcr, v), kOcr);
    e.tags = requireStrings(required(o, kTags, v), kTags);
    e.hash = stringValue(required(o, kHash, v), kHash);
    e.pinCount = integerValue(required(o, kPin, v), kPin);
    if (present(o, kDigest, v)) e.digest = stringValue(v, kDigest);
    if (present(o, kFavorite, v)) e.favorite = boolValue(v, kFavorite);
    if (present(o, kProcessing, v)) e.processing = stringValue(v, kProcessing);
    if (present(o, kTag, v)) {
        e.tagProcessing = libraryTagStatusFromRawValue(stringValue(v, kTag));
        if (!e.tagProcessing) fail(core::JsonError::BadValue, kTag);
    }
    if (present(o, kDeleted, v)) e.deletedAt = dateValue(v, kDeleted);
    if (present(o, kKnowledge, v)) e.knowledgeID = uuidValue(v, kKnowledge);
    if (present(o, kTitle, v)) e.title = stringValue(v, kTitle);
    if (present(o, kOrigin, v)) e.titleOrigin = stringValue(v, kOrigin);
    if (present(o, kOriginal, v)) e.ocrOriginal = stringValue(v, kOriginal);
    if (present(o, kCleaned, v)) e.ocrCleaned = stringValue(v, kCleaned);
    if (present(o, kLines, v)) e.ocrWatermarkLines = requireStrings(v, kLines);
    if (present(o, kFiltering, v)) e.ocrWatermarkFiltering = boolValue(v, kFiltering);
    if (present(o, kTransfer, v)) e.vaultTransferID = uuidValue(v, kTransfer);
    if (present(o, kOriginId, v)) e.vaultOriginID = uuidValue(v, kOriginId);
    return e;
}

int digits(const QString &s, int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar c = s[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

using core::graphemes;
using core::isLineBreak;

bool isTrimmedMark(const QString &grapheme) {
    static const QString marks = QStringLiteral("#*`|> ");
    return grapheme.size() == 1 && marks.contains(grapheme[0]);
}

bool containsLetter(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (QChar::isLetter(cp)) return true;
    }
    return false;
}

} // namespace

QString rawValue(LibraryTagStatus status) {
    return QString::fromLatin1(kTagStatusNames[static_cast<size_t>(status)]);
}

std::optional<LibraryTagStatus> libraryTagStatusFromRawValue(const QString &raw) {
    for (size_t i = 0; i < kTagStatusNames.size(); ++i)
        if (raw == QLatin1String(kTagStatusNames[i])) return static_cast<LibraryTagStatus>(i);
    return std::nullopt;
}

bool LibraryEntry::isWaitingForRecognition() const {
    return processing && (*processing == LibraryProcessing::waiting || *processing == LibraryProcessing::recognizing);
}

bool LibraryEntry::isTaggingPending() const {
    return tagProcessing &&
           (*tagProcessing == LibraryTagStatus::waiting || *tagProcessing == LibraryTagStatus::running);
}

bool LibraryEntry::canRetryTags() const {
    if (isWaitingForRecognition() || ocr.isEmpty()) return false;
    if (tagProcessing) {
        switch (*tagProcessing) {
        case LibraryTagStatus::failed:
        case LibraryTagStatus::cancelled:
        case LibraryTagStatus::paused:
        case LibraryTagStatus::unavailable:
            return true;
        default:
            break;
        }
    }
    return processing && *processing == LibraryProcessing::tagsFailed;
}

std::optional<QString> LibraryEntry::statusText() const {
    if (!processing) return std::nullopt;
    const QString &p = *processing;
    if (p == LibraryProcessing::waiting) return L10n::image(ImageUIKey::processing_waiting);
    if (p == LibraryProcessing::recognizing) return L10n::image(ImageUIKey::processing_recognizing);
    if (p == LibraryProcessing::paused) return L10n::image(ImageUIKey::processing_paused);
    if (p == LibraryProcessing::vault) return L10n::image(ImageUIKey::processing_vault);
    if (p == LibraryProcessing::tagsFailed) return L10n::image(ImageUIKey::ocr_tagsFailed);
    if (p == LibraryProcessing::cancelled) return L10n::image(ImageUIKey::ocr_cancelled);
    if (p == LibraryProcessing::noText) return L10n::image(ImageUIKey::ocr_noText);
    if (p == LibraryProcessing::failed) return L10n::image(ImageUIKey::ocr_failed);
    if (p == LibraryProcessing::completed) return L10n::image(ImageUIKey::ocr_completed);
    return p;
}

std::optional<QString> LibraryEntry::tagStatusText() const {
    if (!tagProcessing) return std::nullopt;
    switch (*tagProcessing) {
    case LibraryTagStatus::waiting:
        return L10n::image(ImageUIKey::tags_waiting);
    case LibraryTagStatus::running:
        return L10n::image(ImageUIKey::tags_running);
    case LibraryTagStatus::complete:
        return L10n::image(ImageUIKey::tags_complete);
    case LibraryTagStatus::failed:
        return L10n::image(ImageUIKey::ocr_tagsFailed);
    case LibraryTagStatus::cancelled:
        return L10n::image(ImageUIKey::tags_cancelled);
    case LibraryTagStatus::paused:
        return L10n::image(ImageUIKey::tags_paused);
    case LibraryTagStatus::unavailable:
        return L10n::image(ImageUIKey::tags_unavailable);
    }
    return std::nullopt;
}

void LibraryEntry::applyWatermarkFiltering(bool filter) {
    if (!ocrOriginal || !ocrCleaned) return;
    ocrWatermarkFiltering = filter;
    ocr = filter ? *ocrCleaned : *ocrOriginal;
    tags = extractKeywords(ocr);
}

bool LibraryEntry::hasFilteredWatermarkLines() const {
    return ocrOriginal && ocrCleaned && ocrWatermarkLines && !ocrWatermarkLines->isEmpty() && ocr == *ocrCleaned;
}

QString LibraryEntry::displayTitle() const {
    if (title && !title->isEmpty()) return *title;
    return L10n::image(ImageUIKey::shared_ai_chat_screenshotPrefix) +
           L10n::interfaceFormatted(createdAt, DateStyle::shortStyle, DateStyle::shortStyle);
}

std::optional<QString> LibraryEntry::derivedTitle(const QString &text) {
    // Lines end at the line-break characters; a CR LF pair is one break.
    const QString head = core::leadingGraphemes(text, 8000);
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < head.size(); ++i) {
        const char32_t c = head[i].unicode();
        if (isLineBreak(c)) {
            if (c == 0x0D && i + 1 < head.size() && head[i + 1].unicode() == 0x0A) ++i;
            if (!current.isEmpty()) lines.append(current);
            current.clear();
        } else {
            current.append(head[i]);
        }
    }
    if (!current.isEmpty()) lines.append(current);

    const int limit = std::min<int>(30, int(lines.size()));
    for (int i = 0; i < limit; ++i) {
        QStringList g = graphemes(core::leadingGraphemes(collapseWhitespace(lines[i]), 120));
        qsizetype begin = 0, end = g.size();
        while (begin < end && isTrimmedMark(g[begin])) ++begin;
        while (end > begin && isTrimmedMark(g[end - 1])) --end;
        if (end - begin < 4) continue;
        const QString line = g.mid(begin, end - begin).join(QString());
        if (!containsLetter(line)) continue;
        if (!scanSensitiveContent(line).isEmpty()) continue;
        static const std::array<QString, 5> prefixes = {QStringLiteral("http://"), QStringLiteral("https://"),
                                                        QStringLiteral("/"), QStringLiteral("at "),
                                                        QStringLiteral("File ")};
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const QString &p) { return line.startsWith(p); }))
            continue;
        if (line.contains(QStringLiteral(" | "))) continue;
        return g.mid(begin, std::min<qsizetype>(64, end - begin)).join(QString());
    }
    return std::nullopt;
}

void LibraryEntry::applyDerivedTitle() {
    if (titleOrigin && *titleOrigin != LibraryTitleOrigin::defaultOrigin && title && !title->isEmpty()) return;
    const std::optional<QString> derived = derivedTitle(ocr);
    if (!derived) return;
    title = *derived;
    titleOrigin = LibraryTitleOrigin::ocr;
}

void LibraryEntry::setUserTitle(const QString &text) {
    const QString normalized = core::leadingGraphemes(collapseWhitespace(text), 120);
    if (normalized.isEmpty()) return;
    title = normalized;
    titleOrigin = LibraryTitleOrigin::user;
}

void LibraryEntry::pauseInterruptedWork() {
    if (isWaitingForRecognition()) processing = LibraryProcessing::paused;
    if (isTaggingPending()) tagProcessing = LibraryTagStatus::paused;
}

LibraryVaultTransferError::LibraryVaultTransferError(Case c)
    : Error(QStringLiteral("LibraryVaultTransferError"), c, QStringLiteral("library vault transfer")) {}

std::optional<QString> LibraryVaultTransferError::errorDescription() const {
    switch (kind()) {
    case sourceChanged:
        return L10n::vault(VaultUIKey::transfer_sourceChanged);
    case cleanupPending:
        return L10n::vault(VaultUIKey::transfer_pending);
    case recoveryIndex:
        return L10n::vault(VaultUIKey::transfer_recoveryIndex);
    case savedButCleanupFailed:
        return L10n::vault(VaultUIKey::transfer_cleanupUnconfirmed);
    case publicCopySaved:
        return L10n::vault(VaultUIKey::transfer_moveUnconfirmed);
    }
    return std::nullopt;
}

// The domain is the library's own: its codes are not errno values.
LibraryFileError::LibraryFileError(Case c, QString message)
    : Error(QStringLiteral("LibraryFile"), c, std::move(message)) {}

std::optional<QString> LibraryFileError::errorDescription() const {
    switch (kind()) {
    case noSuchFile:
        return L10n::feedback(FeedbackUIKey::system_missing);
    case readCorruptFile:
        return L10n::feedback(FeedbackUIKey::system_corrupt);
    case readUnknown:
        return L10n::feedback(FeedbackUIKey::system_readFailed);
    case writeUnknown:
        return L10n::feedback(FeedbackUIKey::system_writeFailed);
    }
    return L10n::feedback(FeedbackUIKey::system_failure);
}

std::optional<QString> LibraryVaultFileError::errorDescription() const {
    return kind() == limit ? L10n::image(ImageUIKey::error_limit) : L10n::vault(VaultUIKey::error_io);
}

namespace LibraryIndex {

QByteArray encode(const LibraryEntries &entries) {
    QByteArray out;
    out.reserve(qsizetype(entries.size()) * 400 + 2);
    out.append('[');
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out.append(',');
        appendEntry(out, entries[i]);
    }
    out.append(']');
    return out;
}

LibraryEntries decode(const QByteArray &data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) fail(core::JsonError::Malformed, error.errorString());
    if (!doc.isArray()) fail(core::JsonError::Malformed, QStringLiteral("index is not an array"));
    const QJsonArray array = doc.array();
    LibraryEntries entries;
    entries.reserve(size_t(array.size()));
    for (const QJsonValue &item : array) {
        if (!item.isObject()) fail(core::JsonError::WrongType, QStringLiteral("entry"));
        entries.push_back(decodeEntry(item.toObject()));
    }
    return entries;
}

QString formatDate(const QDateTime &date) {
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(), t.hour(),
                  t.minute(), t.second());
    return QString::fromLatin1(buffer);
}

// "yyyy-MM-ddTHH:mm:ss" then "Z" or a "+hh:mm" offset; fractions are refused.
std::optional<QDateTime> parseDate(const QString &s) {
    if (s.size() < 20) return std::nullopt;
    if (s[4] != QLatin1Char('-') || s[7] != QLatin1Char('-') || s[10] != QLatin1Char('T') ||
        s[13] != QLatin1Char(':') || s[16] != QLatin1Char(':'))
        return std::nullopt;
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    int offset = 0;
    const QString zone = s.mid(19);
    if (zone == QLatin1String("Z")) {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-')) &&
               zone[3] == QLatin1Char(':')) {
        const int h = digits(zone, 1, 2), m = digits(zone, 4, 2);
        if (h < 0 || m < 0 || h > 23 || m > 59) return std::nullopt;
        offset = (h * 60 + m) * 60 * (zone[0] == QLatin1Char('-') ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

} // namespace LibraryIndex

QString collapseWhitespace(const QString &text) {
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(space, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

} // namespace tessaron
