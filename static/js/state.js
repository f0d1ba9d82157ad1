// The state the client's parts share, and the events that announce changes.
//
// Rules:
// 1. Only setIndex, setProjects and setTags replace `index`, `projects`
//    and `allTags`; each announces the change with its event
//    ("assets", "projects", "tags"), dispatched synchronously, so the
//    listeners have run when the setter returns.
// 2. `selectedAssetIds` keeps identifiers in the order they were added and
//    may hold assets the gallery does not show (it survives filter changes).
// 3. `renderedAssetOrder` always describes the gallery's last drawing: each
//    shown asset once, at its first place. Prev and Next follow it.
// 4. `collapsedGroups` and `snapshotCache` live as long as the page; a
//    snapshot is kept under its asset's thumbnail URL, which changes with
//    every new version of the file.
// Nothing here touches the DOM or storage.

import { EMPTY_INDEX } from './lib/asset-index.js';

export const state = {
  projects: [], // project records of the last project load
  allTags: [], // tag vocabulary of the last tag load, for suggestions
  index: EMPTY_INDEX, // compact index of the last gallery load (lib/asset-index.js)
  viewMode: 'grid', // "grid" or "list"
  selectMode: false,
  selectedAssetIds: new Set(),
  renderedAssetOrder: { length: 0, idAt: () => undefined, placeOf: () => -1 },
  collapsedGroups: new Set(), // titles of the collapsed gallery groups
  snapshotCache: new Map(), // thumbnail URL -> PNG data URL of a 3D or DXF snapshot
};

const events = new EventTarget();

// Calls fn(state) after every change of that kind: "assets", "projects" or
// "tags". Listeners run in the order they subscribed.
export function subscribe(kind, fn) {
  events.addEventListener(kind, () => fn(state));
}

function announce(kind) {
  events.dispatchEvent(new Event(kind));
}

export function setIndex(index) {
  state.index = index;
  announce('assets');
}

export function setProjects(list) {
  state.projects = list;
  announce('projects');
}

export function setTags(list) {
  state.allTags = list;
  announce('tags');
}

export function isSelected(id) {
  return state.selectMode && state.selectedAssetIds.has(id);
}
