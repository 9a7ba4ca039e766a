#include "image/board/collage_kinds.h"

#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

namespace tessaron::CollageKinds {

QString title(CollageMode mode) {
    switch (mode) {
    case CollageMode::layout:
        return L10n::image(ImageUIKey::collage_layout);
    case CollageMode::stitch:
        return L10n::image(ImageUIKey::collage_stitch);
    case CollageMode::poster:
        return L10n::image(ImageUIKey::collage_poster);
    case CollageMode::free:
        return L10n::image(ImageUIKey::shared_capture_ruler_free);
    case CollageMode::steps:
        return L10n::image(ImageUIKey::guide_title);
    }
    return {};
}

QString title(CollageTemplate templ) {
    switch (templ) {
    case CollageTemplate::rows:
        return L10n::image(ImageUIKey::template_rows);
    case CollageTemplate::columns:
        return L10n::image(ImageUIKey::template_columns);
    case CollageTemplate::grid:
        return L10n::image(ImageUIKey::template_grid);
    case CollageTemplate::leading:
        return L10n::image(ImageUIKey::template_leading);
    case CollageTemplate::top:
        return L10n::image(ImageUIKey::template_top);
    case CollageTemplate::twoColumns:
        return L10n::image(ImageUIKey::template_twoColumns);
    case CollageTemplate::threeColumns:
        return L10n::image(ImageUIKey::template_threeColumns);
    case CollageTemplate::trailing:
        return L10n::image(ImageUIKey::template_trailing);
    case CollageTemplate::bottom:
        return L10n::image(ImageUIKey::template_bottom);
    }
    return {};
}

QString title(PosterStyle style) {
    static const ImageUIKey keys[] = {
        ImageUIKey::poster_editorial, ImageUIKey::poster_journal,   ImageUIKey::poster_feature,
        ImageUIKey::poster_gallery,   ImageUIKey::poster_contact,   ImageUIKey::poster_compare,
        ImageUIKey::poster_briefing,  ImageUIKey::poster_filmstrip, ImageUIKey::poster_magazine,
        ImageUIKey::poster_travel,    ImageUIKey::poster_artbook,   ImageUIKey::poster_minimal};
    return L10n::image(keys[int(style)]);
}

QString title(StepGuideLayout layout) {
    switch (layout) {
    case StepGuideLayout::vertical:
        return L10n::image(ImageUIKey::guide_vertical);
    case StepGuideLayout::side:
        return L10n::image(ImageUIKey::guide_side);
    case StepGuideLayout::compact:
        return L10n::image(ImageUIKey::guide_compact);
    }
    return {};
}

const PosterPreset &preset(PosterStyle style) {
    using T = CollageTemplate;
    static const ImageInk white{{1, 1, 1, 1}};
    static const PosterPreset presets[] = {
        {T::leading, false, 24, 10, 0, ImageInk{{0.19, 0.20, 0.21, 1}}},
        {T::grid, false, 20, 8, 0, ImageInk{{0.19, 0.20, 0.21, 1}}},
        {T::top, false, 20, 12, 6, white},
        {T::twoColumns, false, 28, 18, 6, white},
        {T::threeColumns, false, 12, 6, 0, ImageInk{{0.12, 0.13, 0.14, 1}}},
        {T::columns, false, 18, 18, 0, ImageInk{{0.94, 0.95, 0.95, 1}}},
        {T::bottom, false, 24, 12, 4, ImageInk{{0.91, 0.94, 0.93, 1}}},
        {T::rows, false, 16, 10, 0, ImageInk{{0.10, 0.11, 0.12, 1}}},
        {T::top, true, 48, 8, 0, white},
        {T::leading, true, 36, 10, 8, ImageInk{{0.94, 0.96, 0.96, 1}}},
        {T::twoColumns, true, 64, 20, 0, ImageInk{{0.97, 0.97, 0.96, 1}}},
        {T::bottom, true, 40, 12, 16, ImageInk{{0.19, 0.20, 0.21, 1}}},
    };
    return presets[int(style)];
}

void applyPosterStyle(ImageDocument &d, PosterStyle style) {
    const PosterPreset &p = preset(style);
    d.posterStyle = style;
    d.appearance.padding = p.padding;
    d.gap = p.gap;
    d.appearance.radius = p.radius;
    d.appearance.background = p.background;
    if (p.largeTitle)
        d.collageOuterInset = p.padding;
    else
        d.collageOuterInset.reset();
    if (p.largeTitle && !d.posterText) {
        d.posterText =
            PosterText{L10n::image(ImageUIKey::poster_eyebrowDefault), L10n::image(ImageUIKey::poster_headlineDefault),
                       L10n::image(ImageUIKey::poster_subtitleDefault)};
        d.showsCanvasTitle = true;
    }
    if (d.collageTracks) {
        d.collageTracks = CollageTracks{};
        d.appearance.padding = p.largeTitle ? p.padding : p.gap;
    }
}

void applyModeDefaults(ImageDocument &d, CollageMode mode) {
    d.collageMode = mode;
    if (!d.collageTemplate) d.collageTemplate = CollageTemplate::grid;
    if (mode == CollageMode::layout || mode == CollageMode::poster)
        d.collageTracks = CollageTracks{};
    else
        d.collageTracks.reset();
    if (mode == CollageMode::poster && !d.posterStyle) d.posterStyle = PosterStyle::magazine;
    d.canvasSize.reset();
    d.canvasTitle.reset();
    d.collageOuterInset.reset();
    d.showsCanvasTitle = false;
    d.arrangement = ImageArrangement::vertical;
    const bool strip = mode == CollageMode::steps || mode == CollageMode::stitch;
    d.appearance.ratio = QStringLiteral("自动");
    if (strip) {
        d.appearance.look = ImageLook::original;
        d.appearance.padding = 32;
        d.appearance.radius = 12;
        d.appearance.background = ImageInk{{1, 1, 1, 1}};
        d.gap = 0;
    } else {
        const bool poster = mode == CollageMode::poster;
        d.appearance.look = poster ? ImageLook::card : ImageLook::original;
        d.appearance.radius = 0;
        d.appearance.background = poster ? ImageInk{{0.19, 0.20, 0.21, 1}} : ImageInk{{1, 1, 1, 1}};
        d.gap = 8;
        d.appearance.padding = mode == CollageMode::layout || poster ? d.gap : 12;
    }
    const bool linked = mode == CollageMode::layout || mode == CollageMode::poster;
    for (ImagePiece &p : d.pieces) {
        p.placement.reset();
        p.fillsFrame = !strip;
        p.fitsImageInFrame = !linked;
        p.imagePosition = QPointF(0.5, 0.5);
    }
    if (mode == CollageMode::poster && usesLargeTitle(*d.posterStyle)) {
        applyPosterStyle(d, *d.posterStyle);
        d.showsCanvasTitle = true;
    }
}

} // namespace tessaron::CollageKinds
