// The size an SVG drawing declares, read from its root element's text.
// Pure: no DOM. The browser reports an SVG without absolute width and
// height at its default size (300 × 150 scaled to the aspect), which says
// nothing of the drawing; the drawing's own viewBox does.
//
// Contract: svgSize(text) gives { width, height, from } for the first
// <svg> tag outside comments: its width and height when both are absolute lengths in px (or
// no unit), from "size"; else its viewBox's width and height, from
// "viewBox"; else null.

export function svgSize(text) {
  const tag = /<svg\b[^>]*>/i.exec(text.replace(/<!--[\s\S]*?-->/g, ''));
  if (!tag) return null;
  const attr = (name) => {
    const m = new RegExp('\\s' + name + '\\s*=\\s*(?:"([^"]*)"|\'([^\']*)\')', 'i').exec(tag[0]);
    return m ? (m[1] ?? m[2]).trim() : null;
  };
  const px = (value) => {
    const m = /^([0-9]*\.?[0-9]+(?:e[+-]?[0-9]+)?)\s*(px)?$/i.exec(value || '');
    return m ? Number(m[1]) : null;
  };
  const width = px(attr('width'));
  const height = px(attr('height'));
  if (width > 0 && height > 0) return { width, height, from: 'size' };
  const box = (attr('viewBox') || '').split(/[\s,]+/).filter(Boolean).map(Number);
  if (box.length === 4 && box.every(Number.isFinite) && box[2] > 0 && box[3] > 0) {
    return { width: box[2], height: box[3], from: 'viewBox' };
  }
  return null;
}
