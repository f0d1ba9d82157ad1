// An ordered set of identifiers that is never changed in place: with(),
// without() and their many-id forms give a new set that shares the old
// one's storage, so one toggle in a selection of a million assets copies a
// few ids, not a million. Pure: no DOM.
//
// Rules:
// 1. A set is `base` (a Set never changed once made) less `removed`, then
//    `added` in the order the ids came; an id is in `added` only while it
//    is not counted from `base`. Iteration gives that order, which is a
//    Set's order: an id taken out and put back comes last.
// 2. The changes beside `base` stay few: past about the square root of its
//    size they are folded into a new base, so a change costs at most that
//    many ids copied, and a fold, once per that many changes, the set's
//    size.
// 3. It is a Set to read (has, size, iteration, forEach); add, delete and
//    clear throw.

const MIN_FOLD = 256;

export class IdSet extends Set {
  constructor(base = new Set(), added = new Set(), removed = new Set()) {
    super();
    this.base = base;
    this.added = added;
    this.removed = removed;
  }

  static of(ids) {
    return new IdSet(new Set(ids));
  }

  get size() {
    return this.base.size - this.removed.size + this.added.size;
  }

  has(id) {
    return this.added.has(id) || (this.base.has(id) && !this.removed.has(id));
  }

  *[Symbol.iterator]() {
    for (const id of this.base) if (!this.removed.has(id)) yield id;
    yield* this.added;
  }

  values() {
    return this[Symbol.iterator]();
  }

  keys() {
    return this[Symbol.iterator]();
  }

  *entries() {
    for (const id of this) yield [id, id];
  }

  forEach(fn, self) {
    for (const id of this) fn.call(self, id, id, this);
  }

  add() {
    throw new TypeError('an IdSet is not changed in place');
  }

  delete() {
    throw new TypeError('an IdSet is not changed in place');
  }

  clear() {
    throw new TypeError('an IdSet is not changed in place');
  }

  // The set with the ids added (those it holds keep their place).
  with(ids) {
    let added = null;
    for (const id of ids) {
      if (this.has(id)) continue;
      // One taken out of the base and put back comes last: it is counted
      // from `added`, while `removed` keeps the base's copy out.
      added ??= new Set(this.added);
      added.add(id);
    }
    return added ? new IdSet(this.base, added, this.removed).folded() : this;
  }

  // The set without the ids.
  without(ids) {
    let added = this.added;
    let removed = this.removed;
    for (const id of ids) {
      if (added.has(id)) {
        if (added === this.added) added = new Set(this.added);
        added.delete(id);
      } else if (this.base.has(id) && !removed.has(id)) {
        if (removed === this.removed) removed = new Set(this.removed);
        removed.add(id);
      }
    }
    return added === this.added && removed === this.removed ? this : new IdSet(this.base, added, removed).folded();
  }

  // Rule 2.
  folded() {
    const limit = Math.max(MIN_FOLD, Math.ceil(Math.sqrt(this.base.size)));
    if (this.added.size + this.removed.size <= limit) return this;
    return new IdSet(new Set(this));
  }
}
