// The compact index of a filtered listing, as GET /api/asset-index gives it:
// what ordering, grouping, counting, selection and Prev/Next need, without
// the records. Pure: no DOM, no state.
//
// Invariants of an AssetIndex:
// 1. Positions 0..count-1 are the listing's order (the order its query
//    names; newest first by default).
// 2. `ids` holds the ids at those positions, ID_LENGTH characters each, with
//    no separator; a million ids are one string, not a million.
// 3. categoryAt(p) is one of `categories`; projectPositions maps each
//    project with a member among the positions to those positions,
//    ascending (an Int32Array).
// 4. positionOf answers from a hash table of positions (an Int32Array of
//    about 2 slots per id, 8 MB at a million ids) made at its first call,
//    so that a bulk action or Prev/Next over a large listing looks each id
//    up in constant time rather than scanning the 36 MB of ids.
// 5. `months` is null unless the index was asked for with its months of
//    upload; then monthAt(p) is one of `months` ("YYYY-MM"), kept as a
//    code per position (a Uint16Array: 65536 months are 5000 years).

export const ID_LENGTH = 36;

export class AssetIndex {
  constructor({ count, ids, categories, category, projects, months = null, month = [] }) {
    this.count = count;
    this.ids = ids;
    this.categories = categories;
    // Codes fit a byte while a listing has at most 256 categories, which
    // the server's fixed set of categories keeps far from.
    this.categoryCodes = categories.length <= 256 ? Uint8Array.from(category) : Uint16Array.from(category);
    this.projectPositions = new Map(Object.entries(projects).map(([id, ps]) => [id, Int32Array.from(ps)]));
    this.months = months;
    this.monthCodes = months ? Uint16Array.from(month) : null;
  }

  idAt(position) {
    return this.ids.substr(position * ID_LENGTH, ID_LENGTH);
  }

  categoryAt(position) {
    return this.categories[this.categoryCodes[position]];
  }

  // The month of upload at the position, or undefined without months.
  monthAt(position) {
    return this.months ? this.months[this.monthCodes[position]] : undefined;
  }

  // The first position of the id, or -1 when the listing does not hold it.
  positionOf(id) {
    if (typeof id !== 'string' || id.length !== ID_LENGTH) return -1;
    if (!this.slots) this.slots = hashPositions(this.ids, this.count);
    const mask = this.slots.length - 1;
    for (let slot = hashId(id, 0) & mask; ; slot = (slot + 1) & mask) {
      const p = this.slots[slot];
      if (p < 0) return -1;
      if (this.ids.startsWith(id, p * ID_LENGTH)) return p;
    }
  }

  has(id) {
    return this.positionOf(id) >= 0;
  }
}

// FNV-1a over the ID_LENGTH characters of `text` from `at`.
function hashId(text, at) {
  let h = 0x811c9dc5;
  for (let i = at; i < at + ID_LENGTH; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h >>> 0;
}

// An open-addressing table (linear probing, at most half full) of the
// positions 0..count-1 by the hash of their ids; -1 marks an empty slot.
// Positions go in ascending, so a repeated id is found at its first place.
function hashPositions(ids, count) {
  let size = 2;
  while (size < count * 2) size *= 2;
  const slots = new Int32Array(size).fill(-1);
  const mask = size - 1;
  for (let p = 0; p < count; p++) {
    let slot = hashId(ids, p * ID_LENGTH) & mask;
    while (slots[slot] >= 0) slot = (slot + 1) & mask;
    slots[slot] = p;
  }
  return slots;
}

// The index of the records' listing, in their order: what the first page
// of a listing says of its assets, as an index of that page alone.
export function indexOfRecords(records) {
  const categories = Array.from(new Set(records.map((r) => r.category))).sort();
  const projects = {};
  records.forEach((r, p) => {
    for (const id of new Set(Array.isArray(r.project_ids) ? r.project_ids : [])) (projects[id] ||= []).push(p);
  });
  return parseIndex({
    count: records.length,
    ids: records.map((r) => r.id).join(''),
    categories,
    category: records.map((r) => categories.indexOf(r.category)),
    projects,
  });
}

// The index of an empty listing.
export const EMPTY_INDEX = new AssetIndex({ count: 0, ids: '', categories: [], category: [], projects: {} });

// The reply of the index route as an AssetIndex. A reply whose parts do not
// agree (ids or months of another length than count says) is refused with
// an Error rather than shown misaligned.
export function parseIndex(reply) {
  const r = reply || {};
  const count = Number(r.count) || 0;
  const ids = typeof r.ids === 'string' ? r.ids : '';
  const category = Array.isArray(r.category) ? r.category : [];
  if (ids.length !== count * ID_LENGTH || category.length !== count) {
    throw new Error('asset index: parts of different lengths');
  }
  const months = Array.isArray(r.months) ? r.months : null;
  if (months && !(Array.isArray(r.month) && r.month.length === count)) {
    throw new Error('asset index: parts of different lengths');
  }
  return new AssetIndex({
    count,
    ids,
    categories: Array.isArray(r.categories) ? r.categories : [],
    category,
    projects: r.projects && typeof r.projects === 'object' ? r.projects : {},
    months,
    month: months ? r.month : [],
  });
}
