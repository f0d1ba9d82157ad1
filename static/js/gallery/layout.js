// The gallery's windowing arithmetic: where every group title and row of
// cards sits in the whole result, and which of them a stretch of the page
// shows. Pure: no DOM. Lengths are CSS pixels.
//
// metrics: { columns, cardHeight, rowGap, headerHeight, sectionGap }, as
// measured from the page. A section is { count, header, collapsed }: its
// cards, whether it has a title row, and whether its cards are hidden.
//
// Invariants of a layout:
// 1. Sections follow each other in the given order, sectionGap apart; a
//    section is its title row (headerHeight, when it has one) followed by
//    ceil(count / columns) rows of cards, rowGap apart, unless collapsed.
// 2. `height` is the bottom of the last section (no gap after it).
// 3. Card k of a section is in row floor(k / columns), column k % columns.

export function layoutSections(sections, metrics) {
  const { columns, cardHeight, rowGap, headerHeight, sectionGap } = metrics;
  const stride = cardHeight + rowGap;
  let top = 0;
  const placed = sections.map((s, i) => {
    if (i > 0) top += sectionGap;
    const itemsTop = top + (s.header ? headerHeight : 0);
    const rows = s.collapsed ? 0 : Math.ceil(s.count / columns);
    const bottom = itemsTop + (rows > 0 ? rows * stride - rowGap : 0);
    const section = { top, itemsTop, rows, bottom };
    top = bottom;
    return section;
  });
  return { sections: placed, height: top, stride, columns };
}

// The parts of the layout that meet [from, to): for each such section, in
// order, { index, firstRow, lastRow } with lastRow < firstRow when none of
// its rows does (its title row alone is in view).
export function visibleParts(layout, from, to) {
  const parts = [];
  const sections = layout.sections;
  for (let i = firstSectionEndingAfter(sections, from); i < sections.length; i++) {
    const s = sections[i];
    if (s.top >= to) break;
    const firstRow = Math.max(0, Math.floor((from - s.itemsTop) / layout.stride));
    const lastRow = Math.min(s.rows - 1, Math.floor((to - s.itemsTop) / layout.stride));
    parts.push({ index: i, firstRow, lastRow });
  }
  return parts;
}

// The first section whose bottom is past y, by binary search (sections'
// bottoms ascend).
function firstSectionEndingAfter(sections, y) {
  let lo = 0;
  let hi = sections.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sections[mid].bottom <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The cards of a section's rows firstRow..lastRow: [first, end) as card
// numbers within the section.
export function cardRange(layout, count, firstRow, lastRow) {
  if (lastRow < firstRow) return [0, 0];
  return [firstRow * layout.columns, Math.min(count, (lastRow + 1) * layout.columns)];
}

// Browsers cap an element's height (Chromium near 2^25 px), so a layout
// taller than MAX_SCROLL_HEIGHT is shown in a page of that height and its
// scroll position is mapped onto the layout proportionally.
export const MAX_SCROLL_HEIGHT = 12_000_000;

// The page height that stands for a layout of `height`.
export function scrollHeight(height) {
  return Math.min(height, MAX_SCROLL_HEIGHT);
}

// The layout's y shown at the top of a viewport of `viewport` px, when the
// page is scrolled `scrolled` px into the gallery: the same number when the
// layout fits, else mapped so that the start and the end of the page show
// the start and the end of the layout.
export function layoutOffset(scrolled, viewport, height) {
  const page = scrollHeight(height);
  if (page === height || page <= viewport) return scrolled;
  const within = Math.min(Math.max(scrolled, 0), page - viewport);
  return within * ((height - viewport) / (page - viewport)) + (scrolled - within);
}
