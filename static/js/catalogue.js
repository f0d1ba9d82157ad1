// Loading the lists the page shows: the index of the filtered assets, the
// projects and the tag vocabulary. Each load replaces its list in the shared state, which
// announces it (state.js); a failed load leaves the old list in place.
import * as api from './api.js';
import { buildQuery } from './gallery/filters.js';
import { parseIndex } from './lib/asset-index.js';
import { asList } from './lib/format.js';
import { renewRecords } from './records.js';
import { setIndex, setProjects, setTags } from './state.js';

// Sequence number of the latest gallery load; a reply that belongs to an
// older request is dropped so that the newest filter state always wins.
let assetLoadSeq = 0;

// The records already read count as stale from here on, so the gallery
// reads the ones it shows again: a reload follows every change.
export async function loadAssets() {
  const seq = ++assetLoadSeq;
  const reply = await api.assets.index(buildQuery());
  if (seq !== assetLoadSeq) return; // a newer load is on its way
  renewRecords();
  setIndex(parseIndex(reply));
}

export async function loadProjects() {
  setProjects(asList(await api.projects.list()));
}

export async function loadTags() {
  setTags(asList(await api.tags.list()));
}
