// Mindmaps: Mermaid lays them out radially only, so a left-to-right or
// top-down choice is drawn in that layout and reported as a fallback.
(function () {
  'use strict';
  window.tovikIsMindmap = function (source) {
    var lines = String(source).split(/\r\n|[\n\r\u000b\u000c\u0085\u2028\u2029]/);
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i].replace(/^[ \t]+|[ \t]+$/g, '');
      if (line.length === 0 || line.indexOf('%%') === 0) continue;
      return line.toLowerCase() === 'mindmap';
    }
    return false;
  };
  window.tovikMindmapFallback = function (source, layout) {
    return window.tovikIsMindmap(source) && layout !== 'balanced';
  };
})();
