// Zoom and pan of the lightbox's image (the arithmetic is lib/zoom-pan.js):
// the wheel zooms about the pointer, two pointers pinch, one pointer drags
// the zoomed image, and a double click on the image toggles between the fit
// and one image pixel per screen pixel (twice the fit when the image is no
// larger than its fit). The view shows as the image's CSS transform.
//
// Contract: mountZoom(stage, image) listens on `stage`, the box the image is
// centred in, and returns { reset(), zoomBy(factor), dragged() }. reset()
// goes back to the fit (a new image, a closed lightbox). zoomBy zooms about
// the stage's centre (the keys). dragged() tells whether the press that
// ended last moved the image, so that the click it makes is not taken as a
// click on the background.
import { FIT, actualSizeScale, clampView, panBy, pinchStep, wheelFactor, zoomAt } from './lib/zoom-pan.js';

// A press that moves less than this is a click, not a drag.
const kDragSlop = 4;
// The deepest zoom: this many times the image's one-to-one scale, or
// kMinDeepest times the fit for an image no larger than its fit.
const kDeepestOverActual = 4;
const kMinDeepest = 8;

export function mountZoom(stage, image) {
  let view = FIT;
  const pointers = new Map(); // pointer id -> its last point on the stage
  let moved = false;

  const limits = () => {
    const box = stage.getBoundingClientRect();
    const actual = actualSizeScale(image.naturalWidth, image.offsetWidth);
    return {
      width: image.offsetWidth,
      height: image.offsetHeight,
      stageWidth: box.width,
      stageHeight: box.height,
      maxScale: Math.max(kMinDeepest, kDeepestOverActual * actual),
    };
  };
  // A client point relative to the stage's centre.
  const local = (e) => {
    const box = stage.getBoundingClientRect();
    return { x: e.clientX - box.left - box.width / 2, y: e.clientY - box.top - box.height / 2 };
  };
  const show = (next) => {
    view = next;
    const zoomed = view.scale > 1;
    image.style.transform = zoomed ? `translate(${view.x}px, ${view.y}px) scale(${view.scale})` : '';
    image.classList.toggle('zoomed', zoomed);
  };

  stage.addEventListener(
    'wheel',
    (e) => {
      if (!image.getAttribute('src')) return;
      e.preventDefault();
      show(zoomAt(view, wheelFactor(e.deltaY, e.deltaMode), local(e), limits()));
    },
    { passive: false }
  );

  image.addEventListener('dblclick', (e) => {
    e.preventDefault();
    if (view.scale > 1) {
      show(FIT);
      return;
    }
    const actual = actualSizeScale(image.naturalWidth, image.offsetWidth);
    const target = actual > 1.01 ? actual : 2;
    show(zoomAt(view, target, local(e), limits()));
  });

  stage.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 && e.pointerType === 'mouse') return;
    if (pointers.size === 0) moved = false;
    pointers.set(e.pointerId, local(e));
  });
  // The stage captures a pointer only once it drags or pinches, so that a
  // plain click or double click still lands on what is under it.
  const capture = (id) => {
    if (!stage.hasPointerCapture(id)) stage.setPointerCapture(id);
  };
  stage.addEventListener('pointermove', (e) => {
    const last = pointers.get(e.pointerId);
    if (!last) return;
    const point = local(e);
    if (pointers.size >= 2) {
      const [a, b] = Array.from(pointers.keys());
      const before = [pointers.get(a), pointers.get(b)];
      pointers.set(e.pointerId, point);
      capture(a);
      capture(b);
      show(pinchStep(view, before, [pointers.get(a), pointers.get(b)], limits()));
      moved = true;
      return;
    }
    if (!moved && Math.hypot(point.x - last.x, point.y - last.y) < kDragSlop) return;
    pointers.set(e.pointerId, point);
    moved = true;
    capture(e.pointerId);
    if (view.scale <= 1) return;
    stage.classList.add('panning');
    show(panBy(view, point.x - last.x, point.y - last.y, limits()));
  });
  const release = (e) => {
    pointers.delete(e.pointerId);
    if (pointers.size === 0) stage.classList.remove('panning');
  };
  stage.addEventListener('pointerup', release);
  stage.addEventListener('pointercancel', release);
  // A window of another size lays the image out anew.
  window.addEventListener('resize', () => show(clampView(view, limits())));

  return {
    reset() {
      pointers.clear();
      moved = false;
      stage.classList.remove('panning');
      show(FIT);
    },
    zoomBy(factor) {
      if (image.getAttribute('src')) show(zoomAt(view, factor, { x: 0, y: 0 }, limits()));
    },
    dragged: () => moved,
  };
}
