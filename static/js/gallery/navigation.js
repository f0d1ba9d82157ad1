// Where the keyboard focus goes in the gallery, in layout terms. Pure: no
// DOM. A slot is { section, k }: card k of a section of the drawing, the
// sections being { count, collapsed, positions } as the gallery draws them
// (positions: the index positions of a group's cards, ascending, or null
// for the one section of an ungrouped drawing); `columns` is the layout's
// number of columns (1 in the list view).
//
// Contract:
// 1. Only cards that are drawn can take the focus, so the slots of
//    collapsed and empty sections are skipped.
// 2. ArrowLeft and ArrowRight go one card back or on in the drawing order,
//    across section ends; ArrowUp and ArrowDown go one row up or down in the
//    same column, to the last card of a shorter row, and into the previous
//    or next section's nearest row; Home and End go to the first and the
//    last card. A step past either end, or any other key, gives null.

export function targetSlot(sections, columns, slot, key) {
  switch (key) {
    case 'Home':
      return firstSlot(sections);
    case 'End':
      return lastSlot(sections);
    case 'ArrowRight':
      return slot.k + 1 < sections[slot.section].count ? { section: slot.section, k: slot.k + 1 } : nextStart(sections, slot);
    case 'ArrowLeft':
      return slot.k > 0 ? { section: slot.section, k: slot.k - 1 } : previousEnd(sections, slot);
    case 'ArrowDown':
      return rowBelow(sections, columns, slot);
    case 'ArrowUp':
      return rowAbove(sections, columns, slot);
    default:
      return null;
  }
}

// The first slot that can take the focus, or null when none can.
export function firstSlot(sections) {
  const s = nextShown(sections, 0, 1);
  return s < 0 ? null : { section: s, k: 0 };
}

export function lastSlot(sections) {
  const s = nextShown(sections, sections.length - 1, -1);
  return s < 0 ? null : { section: s, k: sections[s].count - 1 };
}

// The first slot of the index position p in a section that is not
// collapsed (an asset may stand in several groups), or null.
export function slotOfPosition(sections, p) {
  for (let i = 0; i < sections.length; i++) {
    const s = sections[i];
    if (s.collapsed) continue;
    const k = s.positions ? indexOfAscending(s.positions, p) : p < s.count ? p : -1;
    if (k >= 0) return { section: i, k };
  }
  return null;
}

// The first slot whose card ends below layout y (the first card in a window
// whose top is y), or null; `layout` as layoutSections makes it.
export function firstSlotBelow(layout, sections, cardHeight, y) {
  for (let i = 0; i < sections.length; i++) {
    const placed = layout.sections[i];
    if (placed.rows === 0 || placed.bottom <= y) continue;
    const row = Math.max(0, Math.floor((y - placed.itemsTop - cardHeight) / layout.stride) + 1);
    const k = row * layout.columns;
    if (k < sections[i].count) return { section: i, k };
  }
  return null;
}

// The page's scroll into the gallery that shows layout y at the top of a
// viewport of `viewport` px: the inverse of layout.js's layoutOffset for a
// layout of `height` px (whose page is `page` px tall, scrollHeight).
export function scrolledFor(y, viewport, height, page) {
  if (page === height || page <= viewport || y <= 0) return y;
  if (y <= height - viewport) return y * ((page - viewport) / (height - viewport));
  return y - (height - viewport) + (page - viewport);
}

function nextStart(sections, slot) {
  const s = nextShown(sections, slot.section + 1, 1);
  return s < 0 ? null : { section: s, k: 0 };
}

function previousEnd(sections, slot) {
  const s = nextShown(sections, slot.section - 1, -1);
  return s < 0 ? null : { section: s, k: sections[s].count - 1 };
}

function rowBelow(sections, columns, { section, k }) {
  const count = sections[section].count;
  const column = k % columns;
  if ((Math.floor(k / columns) + 1) * columns < count) return { section, k: Math.min(k + columns, count - 1) };
  const s = nextShown(sections, section + 1, 1);
  return s < 0 ? null : { section: s, k: Math.min(column, sections[s].count - 1) };
}

function rowAbove(sections, columns, { section, k }) {
  if (k >= columns) return { section, k: k - columns };
  const s = nextShown(sections, section - 1, -1);
  if (s < 0) return null;
  const count = sections[s].count;
  const lastRowStart = Math.floor((count - 1) / columns) * columns;
  return { section: s, k: Math.min(lastRowStart + (k % columns), count - 1) };
}

// The first section from `from` in direction `dir` whose cards are drawn,
// or -1.
function nextShown(sections, from, dir) {
  for (let s = from; s >= 0 && s < sections.length; s += dir) {
    if (sections[s].count > 0 && !sections[s].collapsed) return s;
  }
  return -1;
}

function indexOfAscending(list, value) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo < list.length && list[lo] === value ? lo : -1;
}
