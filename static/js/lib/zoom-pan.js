// The arithmetic of a zoomable, pannable picture: no DOM, no state.
//
// A view is { scale, x, y }: the picture, laid out fit-inside and centred
// in its stage, is drawn scaled by `scale` about its centre and then moved
// by (x, y) pixels, the CSS transform `translate(x, y) scale(scale)` with
// the default origin. Points are given relative to the stage's centre,
// which is also the laid-out picture's centre.
//
// Rules:
// 1. FIT, scale 1 and no offset, is the picture as laid out, and the only
//    view at scale 1.
// 2. Every view these functions give is clamped (clampView): its scale lies
//    between 1 and the limits' maxScale, and on each axis the picture
//    either stays inside the stage or covers the box it has at the fit, so
//    that it can never be lost off screen.
// 3. Zooming about a point keeps the picture's point under it in place,
//    unless rule 2 has to move the picture; zooming in from a view rule 2
//    allows about a point of the picture never has to.

export const FIT = Object.freeze({ scale: 1, x: 0, y: 0 });

// The wheel's zoom factor: one ordinary notch (100 pixels) zooms by about
// 1.16, up or down; a delta in lines (deltaMode 1) counts 16 pixels a line
// and one in pages (2) 400.
export function wheelFactor(deltaY, deltaMode = 0) {
  const pixels = deltaY * (deltaMode === 1 ? 16 : deltaMode === 2 ? 400 : 1);
  return Math.pow(1.0015, -pixels);
}

// `limits` is { width, height } of the laid-out picture, { stageWidth,
// stageHeight } of its stage, and maxScale.
export function clampView(view, limits) {
  const scale = Math.min(Math.max(view.scale, 1), Math.max(1, limits.maxScale));
  // Zooming in and out again by reciprocal factors lands a rounding error
  // away from the fit.
  if (scale - 1 < 1e-9) return FIT;
  const reach = (size, stage) => Math.max(stage - size * scale, size * scale - size, 0) / 2;
  const clamp = (v, r) => Math.min(Math.max(v, -r), r) || 0;
  return {
    scale,
    x: clamp(view.x, reach(limits.width, limits.stageWidth)),
    y: clamp(view.y, reach(limits.height, limits.stageHeight)),
  };
}

// The view zoomed by `factor` about `point` (relative to the stage's
// centre).
export function zoomAt(view, factor, point, limits) {
  const scale = Math.min(Math.max(view.scale * factor, 1), Math.max(1, limits.maxScale));
  const k = scale / view.scale;
  return clampView(
    { scale, x: point.x - k * (point.x - view.x), y: point.y - k * (point.y - view.y) },
    limits
  );
}

// The view moved by (dx, dy) pixels.
export function panBy(view, dx, dy, limits) {
  return clampView({ scale: view.scale, x: view.x + dx, y: view.y + dy }, limits);
}

// One step of a two-finger pinch, from the fingers' points `before` to
// `after` (two points each, relative to the stage's centre): the picture
// zooms by the change of their distance about their old midpoint and
// follows the midpoint's move.
export function pinchStep(view, before, after, limits) {
  const distance = ([a, b]) => Math.hypot(a.x - b.x, a.y - b.y);
  const middle = ([a, b]) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
  const from = middle(before);
  const to = middle(after);
  const factor = distance(before) > 0 ? distance(after) / distance(before) : 1;
  const zoomed = zoomAt(view, factor, from, limits);
  return panBy(zoomed, to.x - from.x, to.y - from.y, limits);
}

// The scale at which the picture shows one image pixel per CSS pixel, given
// its natural width and its laid-out width; 1 when either is unknown.
export function actualSizeScale(naturalWidth, layoutWidth) {
  return naturalWidth > 0 && layoutWidth > 0 ? naturalWidth / layoutWidth : 1;
}
