// Pure formatting of catalogue values for display: labels, sizes, dates,
// ratings and file formats. No DOM, no state.

// The short label shown for each category; a category missing here shows
// as "FILE" (categoryLabel), except as a group title (see grouping.js).
export const CATEGORY_LABELS = {
  video: 'VIDEO',
  audio: 'AUDIO',
  '3d': '3D',
  '2d': 'SVG',
  image: 'IMAGE',
  dxf: 'DXF',
  cnc: 'CNC',
  other: 'FILE',
};

export function categoryLabel(category) {
  return CATEGORY_LABELS[category] || 'FILE';
}

// A list from the server, which sends JSON null for an empty one.
export function asList(v) {
  return Array.isArray(v) ? v : [];
}

export function sameList(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

export function likeClass(liked) {
  if (liked === 1) return 'liked';
  if (liked === -1) return 'disliked';
  return '';
}

export function likeLabel(liked) {
  if (liked === 1) return 'Liked';
  if (liked === -1) return 'Disliked';
  return '';
}

// The mark of the active rating button in the detail panel.
export function likeActiveClass(liked) {
  if (liked === 1) return 'active-liked';
  if (liked === -1) return 'active-disliked';
  return 'active-neutral';
}

// The 3D viewer's format argument: the text after the last ".", lower case
// (the whole name when there is no "."), with "glb" read as "gltf".
export function modelExt(name) {
  const s = String(name || '');
  const dot = s.lastIndexOf('.');
  const ext = (dot >= 0 ? s.slice(dot + 1) : s).toLowerCase();
  return ext === 'glb' ? 'gltf' : ext;
}

// "512 B" below 1024, else one decimal in KB, MB or GB (GB is the largest).
export function formatBytes(n) {
  if (n < 1024) return n + ' B';
  const units = ['KB', 'MB', 'GB'];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return value.toFixed(1) + ' ' + units[unit];
}

// The browser's local date and time, or "unknown" for a missing timestamp.
export function formatDate(iso) {
  if (!iso) return 'unknown';
  return new Date(iso).toLocaleString();
}

// A stored URL becomes a link only when it is plainly a web address; any
// other scheme (javascript: above all) must not run in this page.
export function isWebUrl(url) {
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}
