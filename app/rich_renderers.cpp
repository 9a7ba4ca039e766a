#include "app/rich_renderers.h"

#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "knowledge_pages/blocks/mermaid_renderer.h"

namespace tessaron {

const RichRenderers &richRenderers() {
    // Never destroyed: a formula still being typeset when the application
    // ends is finished first, as every queue's work is.
    static auto *math = new MathRenderer;
    static auto *mathImages = new MathImageRenderer(*math);
    static auto *diagrams = new MermaidRenderer;
    static const RichRenderers renderers{*math, *mathImages, *diagrams};
    return renderers;
}

} // namespace tessaron
