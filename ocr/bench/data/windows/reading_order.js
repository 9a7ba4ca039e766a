// Put into a page after its content: replaces the page by its visible text in
// reading order, which `chromium --dump-dom` then shows. Elements marked
// data-pane are panes, read one after another in document order; within a
// pane, and for the text between panes, the pieces of text that share a row
// (vertical overlap of more than half the smaller height) read left to right
// and rows top to bottom.
(function () {
  function pieces(root, skip) {
    const out = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (skip(node)) continue;
      // A row the window's foot cuts through, marked data-cut, is no text of the window.
      if (node.parentElement && node.parentElement.closest('[data-cut]')) continue;
      const text = node.textContent;
      // One piece per word, so that a text node broken over lines splits where it breaks.
      const re = /\S+/g;
      let m;
      while ((m = re.exec(text))) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const r = range.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) out.push({text: m[0], top: r.top, bottom: r.bottom, left: r.left, right: r.right});
      }
    }
    return out;
  }
  function rows(list) {
    list.sort((a, b) => a.top - b.top || a.left - b.left);
    const result = [];
    for (const p of list) {
      const row = result[result.length - 1];
      const h = Math.min(p.bottom - p.top, row ? row.bottom - row.top : 0);
      if (row && Math.min(row.bottom, p.bottom) - Math.max(row.top, p.top) > 0.5 * h) {
        row.items.push(p);
        row.top = Math.min(row.top, p.top);
        row.bottom = Math.max(row.bottom, p.bottom);
      } else {
        result.push({top: p.top, bottom: p.bottom, items: [p]});
      }
    }
    return result.map(r => r.items.sort((a, b) => a.left - b.left).map(i => i.text).join(' '));
  }
  function insidePane(node, pane) {
    for (let e = node.parentElement; e && e !== pane; e = e.parentElement)
      if (e.hasAttribute('data-pane')) return true;
    return false;
  }
  function read(container) {
    const lines = [];
    let loose = [];
    const flush = () => { lines.push(...rows(loose)); loose = []; };
    const visit = (element) => {
      for (const child of element.childNodes) {
        if (child.nodeType === Node.ELEMENT_NODE && child.hasAttribute('data-pane')) {
          flush();
          lines.push(...read(child));
        } else if (child.nodeType === Node.ELEMENT_NODE && child.querySelector('[data-pane]')) {
          visit(child);
        } else if (child.nodeType === Node.ELEMENT_NODE || child.nodeType === Node.TEXT_NODE) {
          loose.push(...pieces(child, (n) => insidePane(n, container)));
        }
      }
    };
    visit(container);
    flush();
    return lines;
  }
  const text = read(document.body).join('\n');
  document.body.innerHTML = '';
  const pre = document.createElement('pre');
  pre.id = 'reading-order';
  pre.textContent = text;
  document.body.appendChild(pre);
})();
