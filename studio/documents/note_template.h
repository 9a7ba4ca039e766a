#pragma once

// The ten note templates of studio drafts: their titles, sections, writing
// rules, colours, the outline of a new draft and the sample that previews show.

#include "markdown_editor/content_paragraphs.h"
#include "knowledge/store/content_draft.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tessaron {

namespace NoteTemplates {
const std::vector<NoteTemplate> &allCases();
QString rawValue(NoteTemplate t);
std::optional<NoteTemplate> fromRawValue(const QString &raw);
QString title(NoteTemplate t);
QString detail(NoteTemplate t);
QString symbol(NoteTemplate t);
bool isSocial(NoteTemplate t);
QStringList sections(NoteTemplate t);
QString writingRule(NoteTemplate t);
QString ink(NoteTemplate t);
QString paper(NoteTemplate t);
// The starting body of a new draft: the section placeholders, the material
// heading and one "### title" block per source.
QString outline(NoteTemplate t, const QList<ContentSource> &sources);
// A complete draft in the template, for previews.
ContentDraft sample(NoteTemplate t);
} // namespace NoteTemplates

} // namespace tessaron
