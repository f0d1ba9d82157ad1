// Loading the lists the page shows: the index of the filtered assets, the
// projects and the tag vocabulary. Each load replaces its list in the
// store, which announces it (store.js); a failed load leaves the old
// list in place, so the gallery keeps what it showed.
//
// The load* functions report their own failure in the page's banner, which
// offers to repeat them (connection.js), and resolve to whether they
// loaded: a caller goes on either way. The read* functions reject instead,
// for a caller that reports the failure itself (the start-up).
import * as api from './api.js';
import { loadFailed, loaded } from './connection.js';
import { indexOfRecords, parseIndex } from './lib/asset-index.js';
import { el } from './lib/dom.js';
import { asList } from './lib/format.js';
import { hasFilters, listingQuery } from './lib/page-state.js';
import { renewRecords, storeRecords } from './records.js';
import { getState, setIndex, setProjects, setTags } from './store.js';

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
// Grouped by month, the index also carries the assets' months of upload,
// taken in the browser's time zone.
// Rejects when the index cannot be read; a load overtaken by a newer one
// resolves without drawing, whatever its own outcome.
export async function readAssets() {
  const seq = ++assetLoadSeq;
  const { groupBy } = getState();
  const query = listingQuery(getState());
  renewRecords();
  let whole = false;
  if (!groupBy) {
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
  let reply;
  try {
    reply = await api.assets.index(indexQuery(query, groupBy));
  } catch (err) {
    if (seq !== assetLoadSeq) return; // the newer load reports its own outcome
    throw err;
  }
  if (seq !== assetLoadSeq) return; // a newer load is on its way
  whole = true;
  const index = parseIndex(reply);
  setIndex(index);
  announceCount(index.count);
}

// The listing's query for the index route: the months of upload are asked
// for only when the gallery groups by them, so that every other index
// request stays as it was.
function indexQuery(query, groupBy) {
  if (groupBy !== 'month') return query;
  const params = new URLSearchParams(query);
  params.set('months', '1');
  params.set('tz', String(timeZoneOffset()));
  return params.toString();
}

// Minutes east of UTC now, within the -14 h..+14 h the server accepts.
function timeZoneOffset() {
  const east = -new Date().getTimezoneOffset();
  return Math.max(-840, Math.min(840, east));
}

// Tells screen readers what the listing holds, in the live region above
// the gallery; the cards tell everyone else. The first page shown before
// the index says nothing: its count is not the listing's.
function announceCount(count) {
  let text = count.toLocaleString('en') + (count === 1 ? ' asset' : ' assets');
  if (count === 0) text = hasFilters(getState()) ? 'No assets found.' : 'The library is empty.';
  el('result-count').textContent = text;
}

export async function readProjects() {
  setProjects(asList(await api.projects.list()));
}

export async function readTags() {
  setTags(asList(await api.tags.list()));
}

export const loadAssets = () => reported('gallery', readAssets);
export const loadProjects = () => reported('projects', readProjects);
export const loadTags = () => reported('tags', readTags);

async function reported(what, read) {
  try {
    await read();
    loaded(what);
    return true;
  } catch (err) {
    loadFailed(what, err, () => reported(what, read));
    return false;
  }
}
