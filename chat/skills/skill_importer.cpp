#include "chat/skills/skill_importer.h"

#include "localization/generated/skills_ui_key.h"
#include "localization/l10n.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

[[noreturn]] void fail(SkillError::Case c) {
    throw SkillError(c);
}

bool isSpaceOrTab(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimSpaces(const QString &text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isSpaceOrTab(text[b])) ++b;
    while (e > b && isSpaceOrTab(text[e - 1])) --e;
    return text.mid(b, e - b);
}

bool startsWithWhiteSpace(const QString &line) {
    return !line.isEmpty() && line.at(0).isSpace();
}

QByteArray readDescriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fail(SkillError::unreadable);
    if (st.st_size > SkillImporter::byteLimit) fail(SkillError::tooLarge);
    QByteArray bytes;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(SkillError::unreadable);
        if (n == 0) break;
        if (bytes.size() + n > SkillImporter::byteLimit) fail(SkillError::tooLarge);
        bytes.append(chunk, n);
    }
    return bytes;
}

QString scalar(const QString &value) {
    if (value.startsWith(QLatin1Char('"'))) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson("[" + value.toUtf8() + "]", &error);
        if (error.error != QJsonParseError::NoError || doc.array().size() != 1 || !doc.array()[0].isString())
            fail(SkillError::frontmatter);
        return doc.array()[0].toString();
    }
    if (value.startsWith(QLatin1Char('\''))) {
        if (value.size() < 2 || !value.endsWith(QLatin1Char('\''))) fail(SkillError::frontmatter);
        return value.mid(1, value.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    }
    if (value.isEmpty() || QStringLiteral("[{&*!").contains(value.at(0))) fail(SkillError::frontmatter);
    const qsizetype comment = value.indexOf(QLatin1String(" #"));
    return comment < 0 ? value : value.left(comment);
}

} // namespace

TaskSkill SkillImporter::read(const QString &location) {
    const int fd = ::open(QFile::encodeName(location).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fail(SkillError::unreadable);
    int file = -1;
    auto closeAll = [&] {
        if (file >= 0 && file != fd) ::close(file);
        ::close(fd);
    };
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0) fail(SkillError::unreadable);
        if (S_ISDIR(st.st_mode)) {
            file = ::openat(fd, "SKILL.md", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            if (file < 0) fail(SkillError::unreadable);
        } else {
            if (QFileInfo(location).fileName().toLower() != QLatin1String("skill.md")) fail(SkillError::unreadable);
            file = fd;
        }
        const QByteArray bytes = readDescriptor(file);
        closeAll();
        return decode(bytes);
    } catch (...) {
        closeAll();
        throw;
    }
}

TaskSkill SkillImporter::decode(const QByteArray &bytes) {
    if (bytes.size() > byteLimit) fail(SkillError::tooLarge);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) fail(SkillError::unreadable);
    if (text.contains(QChar(0))) fail(SkillError::unreadable);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() < 2 || lines[0] != QLatin1String("---")) fail(SkillError::frontmatter);
    const qsizetype close = lines.indexOf(QStringLiteral("---"), 1);
    if (close < 0) fail(SkillError::frontmatter);

    std::map<QString, QString> top, meta;
    bool unsupported = false, sawMetadata = false;
    static const QStringList topKeys{"name", "description", "x-tovik-starter"};
    static const QStringList metaKeys{"tessaron-display-name", "tessaron-starter", "tovik-display-name",
                                      "tovik-starter"};
    static const QStringList blockIndicators{"|", "|-", "|+", ">", ">-", ">+"};
    for (qsizetype i = 1; i < close; ++i) {
        const QString &line = lines[i];
        const QString trimmed = trimSpaces(line);
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) || startsWithWhiteSpace(line)) continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) fail(SkillError::frontmatter);
        const QString key = trimSpaces(line.left(colon)), value = trimSpaces(line.mid(colon + 1));
        if (key == QLatin1String("metadata")) {
            if (sawMetadata || !value.isEmpty()) fail(SkillError::frontmatter);
            sawMetadata = true;
            for (; i + 1 < close; ++i) {
                const QString &entry = lines[i + 1];
                const QString t = trimSpaces(entry);
                if (!t.isEmpty() && !startsWithWhiteSpace(entry)) break;
                if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) continue;
                const qsizetype c = t.indexOf(QLatin1Char(':'));
                const bool twoSpaces = entry.startsWith(QLatin1String("  ")) && !entry.at(2).isSpace();
                const QString k = c < 0 ? QString() : trimSpaces(t.left(c));
                if (!twoSpaces || c < 0 || !metaKeys.contains(k)) {
                    unsupported = true;
                    continue;
                }
                if (meta.count(k)) fail(SkillError::frontmatter);
                meta[k] = scalar(trimSpaces(t.mid(c + 1)));
            }
            continue;
        }
        if (!topKeys.contains(key)) {
            unsupported = true;
            continue;
        }
        if (top.count(key)) fail(SkillError::frontmatter);
        if (blockIndicators.contains(value)) {
            QStringList block;
            for (; i + 1 < close; ++i) {
                const QString &next = lines[i + 1];
                if (!next.isEmpty() && !startsWithWhiteSpace(next)) break;
                block << trimSpaces(next);
            }
            top[key] = trimmedText(
                block.join(value.startsWith(QLatin1Char('>')) ? QStringLiteral(" ") : QStringLiteral("\n")));
        } else {
            top[key] = scalar(value);
        }
    }
    if (top.empty() || !top.count("name") || !top.count("description") || top["description"].isEmpty())
        fail(SkillError::frontmatter);
    const QString body = trimmedText(lines.mid(close + 1).join(QLatin1Char('\n')));
    if (characterCount(body) > 12000) fail(SkillError::tooLarge);

    TaskSkill skill;
    skill.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto pick = [&](std::initializer_list<std::pair<std::map<QString, QString> *, const char *>> order)
        -> std::optional<QString> {
        for (const auto &[map, key] : order)
            if (map->count(QLatin1String(key))) return map->at(QLatin1String(key));
        return std::nullopt;
    };
    skill.name = *pick({{&meta, "tessaron-display-name"}, {&meta, "tovik-display-name"}, {&top, "name"}});
    skill.summary = top["description"];
    skill.instructions = body;
    skill.starter = pick({{&meta, "tessaron-starter"}, {&meta, "tovik-starter"}, {&top, "x-tovik-starter"}})
                        .value_or(L10n::skills(SkillsUIKey::starter_default));
    skill.isBuiltIn = false;
    skill.compatibilityNotes << L10n::skills(SkillsUIKey::import_limitations);
    if (unsupported) skill.compatibilityNotes << L10n::skills(SkillsUIKey::import_metadata);
    skill.validate();
    return skill;
}

} // namespace tessaron
