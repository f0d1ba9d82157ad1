// The compact index of a filtered listing, as GET /api/asset-index gives it:
// what ordering, grouping, counting, selection and Prev/Next need, without
// the records. Pure: no DOM, no state.
//
// Invariants of an AssetIndex:
// 1. Positions 0..count-1 are the listing's order (newest first).
// 2. `ids` holds the ids at those positions, ID_LENGTH characters each, with
//    no separator; a million ids are one string, not a million.
// 3. categoryAt(p) is one of `categories`; projectPositions maps each
//    project with a member among the positions to those positions,
//    ascending (an Int32Array).

export const ID_LENGTH = 36;

export class AssetIndex {
  constructor({ count, ids, categories, category, projects }) {
    this.count = count;
    this.ids = ids;
    this.categories = categories;
    // Codes fit a byte while a listing has at most 256 categories, which
    // the server's fixed set of categories keeps far from.
    this.categoryCodes = categories.length <= 256 ? Uint8Array.from(category) : Uint16Array.from(category);
    this.projectPositions = new Map(Object.entries(projects).map(([id, ps]) => [id, Int32Array.from(ps)]));
  }

  idAt(position) {
    return this.ids.substr(position * ID_LENGTH, ID_LENGTH);
  }

  categoryAt(position) {
    return this.categories[this.categoryCodes[position]];
  }

  // The position of the id, or -1 when the listing does not hold it.
  positionOf(id) {
    if (typeof id !== 'string' || id.length !== ID_LENGTH) return -1;
    for (let from = 0; ; ) {
      const at = this.ids.indexOf(id, from);
      if (at < 0) return -1;
      if (at % ID_LENGTH === 0) return at / ID_LENGTH;
      from = at + 1;
    }
  }

  has(id) {
    return this.positionOf(id) >= 0;
  }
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
// agree (ids of another length than count says) is refused with an Error
// rather than shown misaligned.
export function parseIndex(reply) {
  const r = reply || {};
  const count = Number(r.count) || 0;
  const ids = typeof r.ids === 'string' ? r.ids : '';
  const category = Array.isArray(r.category) ? r.category : [];
  if (ids.length !== count * ID_LENGTH || category.length !== count) {
    throw new Error('asset index: parts of different lengths');
  }
  return new AssetIndex({
    count,
    ids,
    categories: Array.isArray(r.categories) ? r.categories : [],
    category,
    projects: r.projects && typeof r.projects === 'object' ? r.projects : {},
  });
}
