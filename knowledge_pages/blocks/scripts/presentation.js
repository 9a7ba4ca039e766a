// Diagram looks: theme variables of each style in the light and dark variant,
// read from the appearance comment line the source carries.
(function () {
  'use strict';
  var prefix = '%% tessaron-appearance: ';
  var palettes = {
    clarity: {
      light: { background: '#ffffff', primaryColor: '#e8f1fd', primaryBorderColor: '#3b7ddd', primaryTextColor: '#1d2733',
               lineColor: '#55657a', secondaryColor: '#eef7ee', tertiaryColor: '#fbf5e6', textColor: '#1d2733' },
      dark: { background: '#1e2228', primaryColor: '#24364f', primaryBorderColor: '#6aa5ff', primaryTextColor: '#e8edf3',
              lineColor: '#9aa8b8', secondaryColor: '#263a2c', tertiaryColor: '#3a3324', textColor: '#e8edf3' }
    },
    pastel: {
      light: { background: '#fffdf9', primaryColor: '#fde4ec', primaryBorderColor: '#e58aa8', primaryTextColor: '#4a3a40',
               lineColor: '#b08a98', secondaryColor: '#e3f4ec', tertiaryColor: '#e9e6fb', textColor: '#4a3a40' },
      dark: { background: '#262226', primaryColor: '#4a2f3a', primaryBorderColor: '#f0a3bd', primaryTextColor: '#f6e9ee',
              lineColor: '#c9a7b4', secondaryColor: '#2d4438', tertiaryColor: '#37324e', textColor: '#f6e9ee' }
    },
    ink: {
      light: { background: '#ffffff', primaryColor: '#ffffff', primaryBorderColor: '#111111', primaryTextColor: '#111111',
               lineColor: '#111111', secondaryColor: '#f2f2f2', tertiaryColor: '#e6e6e6', textColor: '#111111' },
      dark: { background: '#121212', primaryColor: '#121212', primaryBorderColor: '#f2f2f2', primaryTextColor: '#f2f2f2',
              lineColor: '#f2f2f2', secondaryColor: '#2a2a2a', tertiaryColor: '#3a3a3a', textColor: '#f2f2f2' }
    }
  };
  window.tovikAppearance = function (source) {
    var lines = String(source).split(/\r\n|[\n\r\u000b\u000c\u0085\u2028\u2029]/);
    for (var i = 0; i < lines.length; i++) {
      if (lines[i].indexOf(prefix) !== 0) continue;
      var words = lines[i].slice(prefix.length).split(' ').filter(function (w) { return w.length > 0; });
      return {
        style: words[0] === 'ink' || words[0] === 'pastel' ? words[0] : 'clarity',
        layout: words[1] === 'down' || words[1] === 'right' ? words[1] : 'balanced'
      };
    }
    return { style: 'clarity', layout: 'balanced' };
  };
  window.tovikThemeVariables = function (style, dark) {
    var palette = palettes[style] || palettes.clarity;
    var v = Object.assign({}, dark ? palette.dark : palette.light);
    v.fontFamily = "'Noto Sans', 'Noto Sans CJK SC', 'DejaVu Sans', sans-serif";
    v.fontSize = '15px';
    v.mainBkg = v.primaryColor;
    v.nodeBorder = v.primaryBorderColor;
    v.clusterBkg = v.secondaryColor;
    v.edgeLabelBackground = v.background;
    v.darkMode = !!dark;
    return v;
  };
})();
