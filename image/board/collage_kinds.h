#pragma once

// What the collage enumerations mean beyond their stored texts: the visible
// names, each poster style's template and preset, and applying a style.

#include "image/document/image_document.h"

#include <QString>

namespace tessaron {

struct PosterPreset {
    CollageTemplate templ;
    bool largeTitle;
    double padding;
    double gap;
    double radius;
    ImageInk background;
};

namespace CollageKinds {

QString title(CollageMode mode);
QString title(CollageTemplate templ);
QString title(PosterStyle style);
QString title(StepGuideLayout layout);

const PosterPreset &preset(PosterStyle style);
inline CollageTemplate templateOf(PosterStyle style) {
    return preset(style).templ;
}
inline bool usesLargeTitle(PosterStyle style) {
    return preset(style).largeTitle;
}
// layout, stitch and poster.

// Stores the style and its preset on the document (the editor records it
// as one edit).
void applyPosterStyle(ImageDocument &document, PosterStyle style);

// The defaults a mode other than free brings: template, tracks, margins,
// look and how every piece sits in its frame.
void applyModeDefaults(ImageDocument &document, CollageMode mode);

} // namespace CollageKinds

} // namespace tessaron
