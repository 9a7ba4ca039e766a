#include "chat/skills/task_skill.h"

#include "core/hashing.h"
#include "core/json_coding.h"
#include "localization/generated/skills_ui_key.h"
#include "localization/l10n.h"
#include "core/text.h"

#include <QJsonArray>

namespace tessaron {

namespace {

bool isTrimmable(QChar c) {
    const auto u = c.unicode();
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85) return true;
    const auto category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

struct BuiltInKeys {
    const char *id;
    SkillsUIKey name, summary, starter;
};

const BuiltInKeys *builtInKeys(const TaskSkill &skill) {
    static const BuiltInKeys table[] = {
        {"builtin.organize", SkillsUIKey::organize_name, SkillsUIKey::organize_summary, SkillsUIKey::organize_starter},
        {"builtin.compare", SkillsUIKey::compare_name, SkillsUIKey::compare_summary, SkillsUIKey::compare_starter},
        {"builtin.guide", SkillsUIKey::guide_name, SkillsUIKey::guide_summary, SkillsUIKey::guide_starter},
        {"builtin.rewrite", SkillsUIKey::rewrite_name, SkillsUIKey::rewrite_summary, SkillsUIKey::rewrite_starter},
    };
    if (!skill.isBuiltIn || L10n::languageID() == QLatin1String("zh-Hans")) return nullptr;
    for (const auto &row : table)
        if (skill.id == QLatin1String(row.id)) return &row;
    return nullptr;
}

} // namespace

int characterCount(const QString &text) {
    return int(core::graphemeCount(text));
}

QString trimmedText(const QString &text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmable(text[begin])) ++begin;
    while (end > begin && isTrimmable(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

SkillError::SkillError(Case c) : Error(QStringLiteral("skills"), c, QStringLiteral("skill error")) {}

std::optional<QString> SkillError::errorDescription() const {
    switch (kind()) {
    case invalid:
        return L10n::skills(SkillsUIKey::error_invalid);
    case unreadable:
        return L10n::skills(SkillsUIKey::error_unreadable);
    case tooLarge:
        return L10n::skills(SkillsUIKey::error_tooLarge);
    case frontmatter:
        return L10n::skills(SkillsUIKey::error_frontmatter);
    case capacity:
        return L10n::skills(SkillsUIKey::error_capacity);
    case corrupt:
        return L10n::skills(SkillsUIKey::error_corrupt);
    }
    return std::nullopt;
}

void TaskSkill::validate() const {
    auto check = [](bool ok) {
        if (!ok) throw SkillError(SkillError::invalid);
    };
    const int idLength = characterCount(id);
    check(idLength >= 1 && idLength <= 100);
    check(!trimmedText(name).isEmpty() && characterCount(name) <= 64);
    for (const QChar c : name) {
        const auto u = c.unicode();
        check(!(u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029));
    }
    check(characterCount(summary) <= 1200);
    check(!trimmedText(instructions).isEmpty() && characterCount(instructions) <= 12000);
    check(characterCount(starter) <= 1200);
    check(compatibilityNotes.size() <= 20);
    for (const QString &note : compatibilityNotes) check(characterCount(note) <= 200);
}

QString TaskSkill::revision() const {
    QByteArray bytes = name.toUtf8();
    bytes.append('\0');
    bytes += summary.toUtf8();
    bytes.append('\0');
    bytes += instructions.toUtf8();
    return core::sha256Hex(bytes);
}

QString TaskSkill::displayName() const {
    const auto *keys = builtInKeys(*this);
    return keys ? L10n::skills(keys->name) : name;
}
QString TaskSkill::displaySummary() const {
    const auto *keys = builtInKeys(*this);
    return keys ? L10n::skills(keys->summary) : summary;
}
QString TaskSkill::displayStarter() const {
    const auto *keys = builtInKeys(*this);
    return keys ? L10n::skills(keys->starter) : starter;
}

QJsonObject TaskSkill::toJson() const {
    return {{"id", id},
            {"name", name},
            {"summary", summary},
            {"instructions", instructions},
            {"starter", starter},
            {"isBuiltIn", isBuiltIn},
            {"compatibilityNotes", QJsonArray::fromStringList(compatibilityNotes)}};
}

TaskSkill TaskSkill::fromJson(const QJsonObject &o) {
    TaskSkill s;
    s.id = core::requireString(o, QStringLiteral("id"));
    s.name = core::requireString(o, QStringLiteral("name"));
    s.summary = core::requireString(o, QStringLiteral("summary"));
    s.instructions = core::requireString(o, QStringLiteral("instructions"));
    s.starter = core::requireString(o, QStringLiteral("starter"));
    s.isBuiltIn = core::requireBool(o, QStringLiteral("isBuiltIn"));
    for (const QJsonValue &note : core::requireArray(o, QStringLiteral("compatibilityNotes"))) {
        if (!note.isString()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("compatibilityNotes"));
        s.compatibilityNotes << note.toString();
    }
    return s;
}

} // namespace tessaron
