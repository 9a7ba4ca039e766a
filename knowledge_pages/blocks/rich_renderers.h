#pragma once

// The formula and diagram renderers of the application, made once where it
// is composed and handed to every view and export that draws them. Each
// starts its script engine or web page only at its first render.

namespace tessaron {

class MathRenderer;
class MathImageRenderer;
class MermaidRenderer;

struct RichRenderers {
    MathRenderer &math;            // formulas as markup, for web pages
    MathImageRenderer &mathImages; // formulas as pictures, for widgets
    MermaidRenderer &diagrams;
};

} // namespace tessaron
