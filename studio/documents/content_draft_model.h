#pragma once

// Making drafts and sources, new versions, and the stored JSON form of a
// draft (strict: any missing key, wrong type or unknown raw value fails).

#include "knowledge/store/content_draft.h"

#include <QByteArray>

namespace tessaron {

struct KnowledgeDraft;

namespace ContentDrafts {

constexpr qsizetype maxSourceText = 8'000;

// The current time in seconds since 2001-01-01 UTC.
double now();

// A source taken from a knowledge item: the text cut to 8,000 characters,
// with the partial-recognition notice in front when recognition failed.
ContentSource source(const KnowledgeDraft &item);
// A new unsaved draft: title from the one source or the template, body the
// template's outline.
ContentDraft make(NoteTemplate noteTemplate, const QList<ContentSource> &sources, double date);
// The next version of the same work, unsaved.
ContentDraft newVersion(const ContentDraft &draft, double date);
// The body still holds a placeholder mark of some interface language.
bool needsCompletion(const ContentDraft &draft);

// Compact JSON, keys in declaration order, absent optionals left out,
// "/" written as "\/".
QByteArray encode(const ContentDraft &draft);
// Throws core::JsonError on anything the form does not allow.
ContentDraft decode(const QByteArray &json);

} // namespace ContentDrafts

} // namespace tessaron
