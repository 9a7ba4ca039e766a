// Renders one Mermaid source to a PNG: Mermaid draws SVG (labels as SVG text,
// so the picture can be read back from a canvas), the SVG is drawn at twice
// its size on a canvas and returned as Base64 with its size in points.
(function () {
  'use strict';
  var counter = 0;
  function svgSize(svg) {
    var box = svg.viewBox && svg.viewBox.baseVal;
    if (box && box.width > 0 && box.height > 0) return { width: box.width, height: box.height };
    var r = svg.getBBox();
    return { width: r.width, height: r.height };
  }
  window.tovikRenderDiagram = async function (source, dark) {
    var appearance = window.tovikAppearance(source);
    var variables = window.tovikThemeVariables(appearance.style, dark);
    mermaid.initialize({
      startOnLoad: false,
      securityLevel: 'strict',
      theme: 'base',
      themeVariables: variables,
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      class: { htmlLabels: false },
      mindmap: { padding: 12 },
      // Gantt charts take the width of their container, which the off-screen page does not have.
      gantt: { useWidth: 800 },
      deterministicIds: true
    });
    counter += 1;
    var id = 'tovik-diagram-' + counter;
    var result = await mermaid.render(id, source);
    var holder = document.createElement('div');
    holder.innerHTML = result.svg;
    var svg = holder.querySelector('svg');
    if (!svg) throw new Error('no svg');
    document.body.appendChild(holder);
    var size = svgSize(svg);
    document.body.removeChild(holder);
    var width = Math.max(1, Math.min(16000, Math.ceil(size.width)));
    var height = Math.max(1, Math.min(16000, Math.ceil(size.height)));
    svg.setAttribute('width', String(width));
    svg.setAttribute('height', String(height));
    svg.setAttribute('xmlns', 'http://www.w3.org/2000/svg');
    svg.style.maxWidth = '';
    var text = new XMLSerializer().serializeToString(svg);
    var image = new Image();
    image.src = 'data:image/svg+xml;base64,' + btoa(unescape(encodeURIComponent(text)));
    await image.decode();
    var scale = Math.min(2, 16000 / Math.max(width, height));
    var canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    var context = canvas.getContext('2d');
    context.fillStyle = variables.background;
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    var png = canvas.toDataURL('image/png');
    var comma = png.indexOf(',');
    return {
      png: png.slice(comma + 1),
      width: width,
      height: height,
      layoutFallback: window.tovikMindmapFallback(source, appearance.layout)
    };
  };
})();
