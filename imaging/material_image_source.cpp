#include "imaging/material_image_source.h"

#include "core/launch_hooks.h"

namespace tessaron {

namespace {
MaterialImagePreviewOpener &opener() {
    static MaterialImagePreviewOpener installed;
    return installed;
}
} // namespace

void setMaterialImagePreviewOpener(MaterialImagePreviewOpener o) {
    opener() = std::move(o);
}
const core::LaunchHook setMaterialImagePreviewOpenerHook{"setMaterialImagePreviewOpener",
                                                         [] { return bool(opener()); }};

const MaterialImagePreviewOpener &materialImagePreviewOpener() {
    return opener();
}

bool openMaterialImagePreview(const std::vector<MaterialImageSource> &items, int index, QWidget *parent) {
    if (!opener()) return false;
    opener()(items, index, parent);
    return true;
}

} // namespace tessaron
