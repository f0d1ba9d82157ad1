// The page's address and the browser's history: the address names what is
// shown (lib/view-url.js), and Back closes the lightbox, then the detail
// panel, before it leaves KIVO.
//
// Rules:
// 1. Above the entry the page was opened on, the history holds one entry
//    of ours while the detail panel is open and one more while the
//    lightbox is: `depth` counts them, and each of ours carries its depth
//    in its state ({ kivoDepth }). A change of what is shown only
//    replaces the current entry's address; opening pushes, closing from
//    the page goes back.
// 2. Back and Forward (popstate) make the page follow the entry: a depth
//    without the lightbox closes it, an address without an asset closes
//    the panel (asking about unsaved changes first; a refusal pushes the
//    panel's entry again), an address naming another asset opens it.
// 3. Nothing is written before the start-up has drawn the page
//    (startLinks): until then the address is the link that was opened.
import { closeDetail, openDetail, shownAssetId } from './detail/panel.js';
import { assetOfHash, viewAddress, viewRecord } from './lib/view-url.js';
import { closeLightbox, isLightboxOpen } from './lightbox.js';
import { recordFor } from './records.js';
import { getState, subscribe } from './store.js';

// A go() whose popstate never came (it cannot be told) is given up after this.
const POP_WAIT_MS = 1000;

let started = false;
let depth = 0;
let popping = 0; // timer of a history.go() of ours whose popstate is awaited
let scheduled = false;

// The filter record the address names, or null (the saved filters apply).
export function linkedView() {
  return viewRecord(location.search);
}

// The address of the view with the asset open, as a whole URL.
export function linkTo(id) {
  return location.origin + viewAddress(location.pathname, getState(), id);
}

// Opens the asset the address names, once the gallery is drawn. The entry
// the page was opened on loses the asset, so that Back from the panel
// stays in KIVO; an asset that is gone opens nothing.
export async function openLinkedAsset() {
  const id = assetOfHash(location.hash);
  history.replaceState(null, '', viewAddress(location.pathname, getState(), null));
  if (!id) return;
  const record = await recordFor(id).catch(() => null);
  if (record) openDetail(record);
}

// From now on the address follows the page (rule 3).
export function startLinks() {
  started = true;
  depth = history.state?.kivoDepth ?? 0;
  window.addEventListener('popstate', onPopState);
  subscribe(schedule, ['filters', 'sort', 'groupBy', 'viewMode']);
  schedule();
}

// Asks for the address and the history to be brought in line with the
// page, once the current task is done (a step that closes and reopens
// moves nothing).
export function schedule() {
  if (!started || scheduled) return;
  scheduled = true;
  setTimeout(sync, 0);
}

function wantedDepth() {
  if (!shownAssetId()) return 0;
  return isLightboxOpen() ? 2 : 1;
}

function sync() {
  scheduled = false;
  if (popping) return; // the popstate goes on from here
  const want = wantedDepth();
  const address = viewAddress(location.pathname, getState(), shownAssetId());
  if (want < depth) {
    popping = setTimeout(() => {
      popping = 0;
      schedule();
    }, POP_WAIT_MS);
    history.go(want - depth);
    return;
  }
  while (depth < want) {
    depth++;
    history.pushState({ kivoDepth: depth }, '', address);
  }
  history.replaceState(depth > 0 ? { kivoDepth: depth } : null, '', address);
}

async function onPopState() {
  depth = history.state?.kivoDepth ?? 0;
  if (popping) {
    clearTimeout(popping);
    popping = 0;
    schedule();
    return;
  }
  const id = assetOfHash(location.hash);
  if (isLightboxOpen() && depth < wantedDepth()) closeLightbox();
  if (!id && shownAssetId()) closeDetail(false);
  else if (id && id !== shownAssetId()) {
    const record = await recordFor(id).catch(() => null);
    if (record && (!shownAssetId() || closeDetail(false))) openDetail(record);
  }
  schedule();
}
