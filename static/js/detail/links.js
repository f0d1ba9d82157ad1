// The "Linked assets" section: the asset's links, and a picker that searches
// the whole catalogue for assets to link.
//
// The picker drops replies that arrive after a newer search was sent, so
// stale candidates are never shown; it never offers the open asset itself
// or an asset already linked. A failed search or link shows its reason
// under the picker and keeps the search text; a failed unlink shows it
// beside its button.
import * as api from '../api.js';
import { debounce, escapeHtml } from '../lib/dom.js';
import { asList } from '../lib/format.js';
import { clearNotice, runAction, showError } from '../lib/notice.js';
import { createSuggestionList } from '../lib/suggestions.js';
import { staticThumbHtml, watchThumbnail } from '../gallery/thumbs.js';

const MAX_CANDIDATES = 30;
const TYPING_PAUSE_MS = 200;

export function sectionHtml(asset) {
  const linkCount = asList(asset.linked_asset_ids).length;
  return `
    <details class="detail-section">
      <summary>Linked assets${linkCount > 0 ? ' (' + linkCount + ')' : ''}</summary>
      <ul id="linked-assets-list" class="sub-list"></ul>
      <div class="linked-assets-add">
        <input type="text" id="linked-assets-search" placeholder="Search assets to link..." autocomplete="off">
        <ul id="linked-assets-suggest" class="suggest-list hidden"></ul>
      </div>
    </details>`;
}

function linkHtml(a) {
  return (
    `<li data-linked-id="${escapeHtml(a.id)}">` +
    `<span class="linked-asset-name" title="${escapeHtml(a.original_name)}">${escapeHtml(a.original_name)}</span>` +
    '<button type="button" class="linked-asset-open">Open</button>' +
    '<button type="button" class="linked-asset-unlink danger">Unlink</button></li>'
  );
}

function candidateHtml(c) {
  return (
    `<li data-candidate-id="${escapeHtml(c.id)}"><span class="linked-asset-thumb">${staticThumbHtml(c)}</span>` +
    `<span class="linked-asset-suggest-name">${escapeHtml(c.original_name)}</span></li>`
  );
}

// Loads and draws the links of `asset` in the section inside `root`.
// `open(target)` replaces the panel with the linked asset's panel.
// Resolves once the first list is drawn, or its failure shown.
export async function mount(root, asset, { open }) {
  const list = root.querySelector('#linked-assets-list');
  const search = root.querySelector('#linked-assets-search');
  let linked = new Set(asList(asset.linked_asset_ids));
  let candidates = [];
  let requestCounter = 0;

  const picker = root.querySelector('.linked-assets-add');
  const fetchCandidates = async () => {
    const mine = ++requestCounter;
    let reply;
    try {
      reply = await api.assets.search(search.value.trim());
    } catch (err) {
      if (mine === requestCounter) showError(picker, err);
      return;
    }
    if (mine !== requestCounter) return; // a newer search has started
    clearNotice(picker);
    candidates = asList(reply)
      .filter((a) => a.id !== asset.id && !linked.has(a.id))
      .slice(0, MAX_CANDIDATES);
    if (document.activeElement === search) showCandidates();
  };
  // Fills the picker and watches each candidate's thumbnail in the same
  // task, before any of them can settle.
  const showCandidates = () => {
    suggestions.fill(candidates);
    suggestList.querySelectorAll(':scope > li').forEach((li, i) => {
      const img = li.querySelector('.thumb-img');
      if (img) watchThumbnail(img, candidates[i]);
    });
  };
  const link = async (candidate) => {
    suggestions.hide();
    clearNotice(picker);
    try {
      await api.links.add(asset.id, candidate.id);
      search.value = '';
      await refresh();
    } catch (err) {
      showError(picker, err);
    }
  };
  const suggestList = root.querySelector('#linked-assets-suggest');
  const suggestions = createSuggestionList({
    input: search,
    list: suggestList,
    render: candidateHtml,
    onPick: link,
    onKey(e, highlighted) {
      if (e.key === 'Enter' && highlighted !== null) {
        e.preventDefault();
        link(highlighted);
      }
    },
  });
  const refresh = async () => {
    const reply = asList(await api.links.list(asset.id));
    if (reply.length === 0) {
      list.innerHTML = '<li class="linked-assets-empty">No linked assets.</li>';
    } else {
      list.innerHTML = reply.map(linkHtml).join('');
      list.querySelectorAll('li[data-linked-id]').forEach((li, i) => {
        const target = reply[i];
        li.querySelector('.linked-asset-open').addEventListener('click', () => open(target));
        const unlink = li.querySelector('.linked-asset-unlink');
        unlink.addEventListener('click', () =>
          runAction(unlink, async () => {
            await api.links.remove(asset.id, target.id);
            await refresh();
          })
        );
      });
    }
    linked = new Set(reply.map((a) => a.id));
    await fetchCandidates();
  };

  search.addEventListener('input', debounce(fetchCandidates, TYPING_PAUSE_MS));
  search.addEventListener('focus', () => {
    if (candidates.length) showCandidates();
    else fetchCandidates();
  });

  await refresh().catch((err) => showError(list, err));
}
