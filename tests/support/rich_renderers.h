#pragma once

// Formula and diagram renderers for tests: a test that looks at what they
// cache makes its own set; the others share one set of the test program.

#include "knowledge_pages/blocks/math_image_renderer.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "knowledge_pages/blocks/mermaid_renderer.h"
#include "knowledge_pages/blocks/rich_renderers.h"

namespace tessaron::testing {

struct TestRenderers {
    MathRenderer math;
    MathImageRenderer mathImages{math};
    MermaidRenderer diagrams;

    RichRenderers renderers() { return {math, mathImages, diagrams}; }
};

// Kept to the end of the test program, as the application keeps its own:
// pages and views made by a test may still be rendering when it ends.
inline const RichRenderers &testRenderers() {
    static auto *shared = new TestRenderers;
    static const RichRenderers renderers = shared->renderers();
    return renderers;
}

} // namespace tessaron::testing
