// Loading the lists the page shows: the index of the filtered assets, the
// projects and the tag vocabulary. Each load replaces its list in the
// shared state, which announces it (state.js); a failed load leaves the old
// list in place.
import * as api from './api.js';
import { buildQuery } from './gallery/filters.js';
import { indexOfRecords, parseIndex } from './lib/asset-index.js';
import { el } from './lib/dom.js';
import { asList } from './lib/format.js';
import { renewRecords, storeRecords } from './records.js';
import { setIndex, setProjects, setTags } from './state.js';

// Sequence number of the latest gallery load; a reply that belongs to an
// older request is dropped so that the newest filter state always wins.
let assetLoadSeq = 0;

// The listing's first page, asked for beside its index: enough records to
// fill a first screen in any view.
const FIRST_PAGE = 120;

// Loads the index of the filtered listing. The records already read count
// as stale from here on, so the gallery reads the ones it shows again: a
// reload follows every change. A large listing's index takes a while, so
// the ungrouped gallery first shows the listing's first page, as an index
// of that page alone, and the whole index replaces it when it comes.
export async function loadAssets() {
  const seq = ++assetLoadSeq;
  const query = buildQuery();
  renewRecords();
  let whole = false;
  if (!el('group-by').value) {
    const page = new URLSearchParams(query);
    page.set('limit', String(FIRST_PAGE));
    api.assets
      .list(page.toString())
      .then((list) => {
        if (seq !== assetLoadSeq || whole) return;
        const records = asList(list);
        storeRecords(records);
        // A page that is the whole listing is drawn when the index comes.
        if (records.length === FIRST_PAGE) setIndex(indexOfRecords(records));
      })
      .catch(() => {}); // the index's own load reports a failure
  }
  const reply = await api.assets.index(query);
  if (seq !== assetLoadSeq) return; // a newer load is on its way
  whole = true;
  setIndex(parseIndex(reply));
}

export async function loadProjects() {
  setProjects(asList(await api.projects.list()));
}

export async function loadTags() {
  setTags(asList(await api.tags.list()));
}
