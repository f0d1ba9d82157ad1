// How the gallery groups a listing's index (lib/asset-index.js). Pure: no
// DOM, no state. A group is { title, positions }: positions into the index,
// ascending, so that inside a group the listing's order holds.
import { CATEGORY_LABELS } from '../lib/format.js';

// The project's name, or "Unknown project" for an id not among `projects`.
export function projectName(projects, id) {
  const p = projects.find((x) => x.id === id);
  return p ? p.name : 'Unknown project';
}

// English month names: a month group's title reads the same in every
// browser, like the rest of the page's words.
const MONTH_NAMES = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

// The title of a month of upload, "YYYY-MM": "December 2026". Any other
// text stands for itself.
export function monthTitle(month) {
  const m = /^(\d{4})-(\d{2})$/.exec(month);
  const name = m ? MONTH_NAMES[Number(m[2]) - 1] : undefined;
  return name ? `${name} ${m[1]}` : String(month);
}

// The groups to draw. By "month" (of upload): one group per month, the
// newest month first unless `sort` is "oldest", then the oldest first; null
// when the index has no months (it was not asked for them), so the caller
// draws the listing ungrouped. Otherwise sorted by title with the locale's
// comparison. By "category": the category's label (the raw category when
// it has none). By project: each project's name, "No project" for the
// assets in none. Groups are keyed by title text, so a project named "No
// project" shares the group of the assets without one, and two projects of
// one name (or two unknown ones) share theirs; an asset stands in such a
// group once.
export function groupIndex(index, groupBy, projects, sort) {
  if (groupBy === 'month') return index.months ? monthGroups(index, sort === 'oldest') : null;
  const byTitle = groupBy === 'category' ? categoryGroups(index) : projectGroups(index, projects);
  return Array.from(byTitle.keys())
    .sort((x, y) => x.localeCompare(y))
    .map((title) => ({ title, positions: unionOf(byTitle.get(title)) }));
}

// Every month holds one code, so each group is the positions of one code.
function monthGroups(index, oldestFirst) {
  const codes = index.months.length;
  const monthCodes = index.monthCodes;
  const lists = positionsByCode(index.count, codes, (p) => monthCodes[p]);
  const order = Array.from({ length: codes }, (_, c) => c).filter((c) => lists[c].length > 0);
  const key = (c) => String(index.months[c]);
  order.sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0) * (oldestFirst ? 1 : -1));
  return order.map((c) => ({ title: monthTitle(key(c)), positions: lists[c] }));
}

// For each code below `codes`, the ascending positions p whose codeOf(p)
// it is.
function positionsByCode(count, codes, codeOf) {
  const counts = new Int32Array(codes);
  for (let p = 0; p < count; p++) counts[codeOf(p)]++;
  const lists = Array.from(counts, (n) => new Int32Array(n));
  const filled = new Int32Array(codes);
  for (let p = 0; p < count; p++) {
    const c = codeOf(p);
    lists[c][filled[c]++] = p;
  }
  return lists;
}

// title -> the position lists that make up the group.
function categoryGroups(index) {
  const codesOfTitle = new Map();
  index.categories.forEach((category, code) => {
    const title = CATEGORY_LABELS[category] || category;
    if (!codesOfTitle.has(title)) codesOfTitle.set(title, []);
    codesOfTitle.get(title).push(code);
  });
  const titleOfCode = new Int32Array(index.categories.length);
  const titles = Array.from(codesOfTitle.keys());
  titles.forEach((title, t) => codesOfTitle.get(title).forEach((code) => (titleOfCode[code] = t)));
  const codes = index.categoryCodes;
  const lists = positionsByCode(index.count, titles.length, (p) => titleOfCode[codes[p]]);
  return new Map(titles.map((title, t) => [title, [lists[t]]]));
}

function projectGroups(index, projects) {
  const byTitle = new Map();
  const add = (title, positions) => {
    if (!byTitle.has(title)) byTitle.set(title, []);
    byTitle.get(title).push(positions);
  };
  const inSome = new Uint8Array(index.count);
  for (const [id, positions] of index.projectPositions) {
    for (const p of positions) inSome[p] = 1;
    add(projectName(projects, id), positions);
  }
  let none = 0;
  for (let p = 0; p < index.count; p++) none += 1 - inSome[p];
  if (none > 0) {
    const positions = new Int32Array(none);
    for (let p = 0, k = 0; p < index.count; p++) if (!inSome[p]) positions[k++] = p;
    add('No project', positions);
  }
  return byTitle;
}

// The ascending union of ascending position lists, each position once.
function unionOf(lists) {
  if (lists.length === 1) return lists[0];
  const all = new Int32Array(lists.reduce((n, l) => n + l.length, 0));
  let n = 0;
  for (const l of lists) {
    all.set(l, n);
    n += l.length;
  }
  all.sort();
  let k = 0;
  for (let i = 0; i < all.length; i++) if (i === 0 || all[i] !== all[i - 1]) all[k++] = all[i];
  return all.subarray(0, k);
}

// The positions in drawing order, each once at its first place: the order
// Prev and Next follow. Ungrouped (groups null) it is the listing's order.
export function renderOrder(groups, count) {
  if (!groups) return identityOrder(count);
  const seen = new Uint8Array(count);
  const order = new Int32Array(count);
  let n = 0;
  for (const { positions } of groups) {
    for (const p of positions) {
      if (seen[p]) continue;
      seen[p] = 1;
      order[n++] = p;
    }
  }
  return order.subarray(0, n);
}

function identityOrder(count) {
  const order = new Int32Array(count);
  for (let p = 0; p < count; p++) order[p] = p;
  return order;
}
