// Loading the lists the page shows: the filtered assets, the projects and
// the tag vocabulary. Each load replaces its list in the shared state, which
// announces it (state.js); a failed load leaves the old list in place.
import * as api from './api.js';
import { buildQuery } from './gallery/filters.js';
import { asList } from './lib/format.js';
import { setAssets, setProjects, setTags } from './state.js';

// Sequence number of the latest gallery load; a reply that belongs to an
// older request is dropped so that the newest filter state always wins.
let assetLoadSeq = 0;

export async function loadAssets() {
  const seq = ++assetLoadSeq;
  const list = await api.assets.list(buildQuery());
  if (seq !== assetLoadSeq) return; // a newer load is on its way
  setAssets(asList(list));
}

export async function loadProjects() {
  setProjects(asList(await api.projects.list()));
}

export async function loadTags() {
  setTags(asList(await api.tags.list()));
}
