// KIVO browser client: gallery, detail panel, uploads, bulk actions and the
// projects panel. Plain script (no build step), loaded after the two viewer
// modules so that their entry points are published before this runs.
//
// Contracts that hold throughout:
// - every server call goes through api(); the requests of one action are
//   awaited one after another, and a failed call ends the action there (the
//   error reaches the console only);
// - every text that comes from the catalogue enters markup through
//   escapeHtml() or is set as text, never as raw HTML;
// - after a change the lists it affects are reloaded from the server; the
//   client keeps no state of its own beyond three local-storage preferences.
'use strict';

// ---------------------------------------------------------------------------
// Shared constants and state

const CATEGORY_LABELS = {
  video: 'VIDEO',
  audio: 'AUDIO',
  '3d': '3D',
  '2d': 'SVG',
  image: 'IMAGE',
  dxf: 'DXF',
  cnc: 'CNC',
  other: 'FILE',
};

const FILTER_IDS = ['filter-q', 'filter-category', 'filter-tag', 'filter-project', 'filter-liked', 'group-by'];
const GRID_SIZES = ['small', 'medium', 'large'];
const THEME_KEY = 'kivo-theme';
const GRID_SIZE_KEY = 'kivo-grid-size';
const FILTER_STATE_KEY = 'kivo-filter-state';
const DISCARD_QUESTION = 'Discard unsaved changes to this asset?';

let projects = [];
let allTags = [];
let viewMode = 'grid';
let lastAssets = [];
let selectMode = false;
let renderedAssetOrder = [];
let selectedAssetIds = new Set();
const collapsedGroups = new Set();
const snapshot3DCache = new Map();
let disposeViewer3D = null;
let activeBeforeUnloadGuard = null;
let activeIsDirty = null;
let gridSize = readStoredGridSize();
let bulkTagEditor = null;

// The open detail panel: the record it was opened with, its opening values
// and its tag editor. Null while no panel is open.
let currentDetail = null;

// Sequence number of the latest gallery load; a reply that belongs to an
// older request is dropped so that the newest filter state always wins.
let assetLoadSeq = 0;

// Stop functions of the live 3D hover previews that are running; a redraw
// tears them down, since their cards leave the page.
const activeHoverViewers = new Set();

// ---------------------------------------------------------------------------
// API access and utilities

// The one way the client calls the server. Resolves to the parsed JSON
// reply, or null for 204; throws "<status> <body>" for any status outside
// 200..299.
async function api(path, opts = {}) {
  const res = await fetch(path, opts);
  if (!res.ok) {
    const text = await res.text();
    throw new Error(res.status + ' ' + text);
  }
  if (res.status === 204) return null;
  return res.json();
}

// Request options for a JSON body.
function jsonOpts(method, body) {
  return { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

function el(id) {
  return document.getElementById(id);
}

function escapeHtml(s) {
  if (s === undefined || s === null) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function likeClass(liked) {
  if (liked === 1) return 'liked';
  if (liked === -1) return 'disliked';
  return '';
}

function likeLabel(liked) {
  if (liked === 1) return 'Liked';
  if (liked === -1) return 'Disliked';
  return '';
}

// The version in the query makes the browser fetch the file again after a
// new version or a restore; the server ignores it.
function assetFileUrl(asset) {
  return '/api/assets/' + asset.id + '/file?v=' + (asset.version || 1);
}

function modelExt(name) {
  const s = String(name || '');
  const dot = s.lastIndexOf('.');
  const ext = (dot >= 0 ? s.slice(dot + 1) : s).toLowerCase();
  return ext === 'glb' ? 'gltf' : ext;
}

function formatBytes(n) {
  if (n < 1024) return n + ' B';
  const units = ['KB', 'MB', 'GB'];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return value.toFixed(1) + ' ' + units[unit];
}

function formatDate(iso) {
  if (!iso) return 'unknown';
  return new Date(iso).toLocaleString();
}

function debounce(fn, ms) {
  let timer = null;
  return function (...args) {
    clearTimeout(timer);
    timer = setTimeout(() => fn.apply(this, args), ms);
  };
}

// Already the server's normal form for tags, so suggestions and chips show
// what will be stored.
function normalizeTagClient(raw) {
  return String(raw || '')
    .toLowerCase()
    .trim()
    .replace(/\s+/g, '-')
    .replace(/[^a-z0-9-]+/g, '')
    .replace(/^-+|-+$/g, '');
}

// Substring, or the query as a subsequence of the tag, so that one missing
// or extra character still finds it.
function fuzzyMatch(tag, query) {
  if (!query) return true;
  if (tag.includes(query)) return true;
  let pos = 0;
  for (const ch of tag) {
    if (ch === query[pos]) pos++;
    if (pos === query.length) return true;
  }
  return false;
}

// A stored URL becomes a link only when it is plainly a web address; any
// other scheme (javascript: above all) must not run in this page.
function isWebUrl(url) {
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

function asList(v) {
  return Array.isArray(v) ? v : [];
}

function readStoredGridSize() {
  const stored = localStorage.getItem(GRID_SIZE_KEY);
  return GRID_SIZES.includes(stored) ? stored : 'small';
}

// ---------------------------------------------------------------------------
// Theme and lightbox

function activeTheme() {
  const set = document.documentElement.getAttribute('data-theme');
  if (set) return set;
  return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

function applyTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme);
  el('theme-toggle').textContent = theme === 'dark' ? 'Light mode' : 'Dark mode';
}

function openLightbox(url, alt) {
  lightboxImg.src = url;
  lightboxImg.alt = alt || '';
  lightboxOverlay.classList.remove('hidden');
}

function closeLightbox() {
  lightboxOverlay.classList.add('hidden');
  lightboxImg.removeAttribute('src');
}

// ---------------------------------------------------------------------------
// Suggestion lists (shared by the tag filter, the chip editors and the link
// picker): highlight movement with wrap-around.

function moveHighlight(listEl, state, delta) {
  const items = listEl.querySelectorAll('li');
  if (items.length === 0) return false;
  if (state.index < 0) state.index = delta > 0 ? 0 : items.length - 1;
  else state.index = (state.index + delta + items.length) % items.length;
  items.forEach((li, i) => li.classList.toggle('highlighted', i === state.index));
  items[state.index].scrollIntoView({ block: 'nearest' });
  return true;
}

function suggestionItems(listEl) {
  return listEl.classList.contains('hidden') ? [] : Array.from(listEl.querySelectorAll('li'));
}

function fillTagSuggestions(listEl, tags) {
  listEl.innerHTML = tags
    .map((t) => `<li data-tag="${escapeHtml(t)}">${escapeHtml(t)}</li>`)
    .join('');
  listEl.classList.toggle('hidden', tags.length === 0);
}

// ---------------------------------------------------------------------------
// Loading

function buildQuery() {
  const params = new URLSearchParams();
  const q = el('filter-q').value.trim();
  const category = el('filter-category').value;
  const tag = el('filter-tag').value.trim();
  const project = filterProject.value;
  const liked = el('filter-liked').value;
  if (q) params.append('q', q);
  if (category) params.append('category', category);
  if (tag) params.append('tag', tag);
  if (project && project !== '__create__') params.append('project_id', project);
  if (liked) params.append('liked', liked);
  return params.toString();
}

async function loadAssets() {
  const seq = ++assetLoadSeq;
  const query = buildQuery();
  const list = await api('/api/assets' + (query ? '?' + query : ''));
  if (seq !== assetLoadSeq) return; // a newer load is on its way
  lastAssets = asList(list);
  renderGallery(lastAssets);
}

async function loadProjects() {
  const list = await api('/api/projects');
  projects = asList(list);
  // The filter keeps its choice while that project still exists.
  const previous = filterProject.value;
  filterProject.innerHTML =
    '<option value="">All projects</option>' +
    projects.map((p) => `<option value="${escapeHtml(p.id)}">${escapeHtml(p.name)}</option>`).join('') +
    '<option value="__create__">+ Create a project…</option>';
  if (previous && previous !== '__create__' && projects.some((p) => p.id === previous)) {
    filterProject.value = previous;
  }
  renderProjectsList();
}

async function loadTags() {
  allTags = asList(await api('/api/tags'));
}

// ---------------------------------------------------------------------------
// Gallery

function projectName(id) {
  const p = projects.find((x) => x.id === id);
  return p ? p.name : 'Unknown project';
}

function groupKeysFor(asset, groupBy) {
  if (groupBy === 'category') {
    return [CATEGORY_LABELS[asset.category] || asset.category];
  }
  const ids = asList(asset.project_ids);
  if (ids.length === 0) return ['No project'];
  return ids.map(projectName);
}

function stopHoverViewers() {
  for (const stop of Array.from(activeHoverViewers)) stop();
  activeHoverViewers.clear();
}

function renderGallery(assets) {
  stopHoverViewers();
  gallery.innerHTML = '';
  gallery.classList.toggle('list-view', viewMode === 'list');
  renderedAssetOrder = [];
  if (!assets || assets.length === 0) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No assets found.';
    gallery.appendChild(p);
    return;
  }
  const groupBy = el('group-by').value;
  if (!groupBy) {
    const items = document.createElement('div');
    items.className = 'items';
    for (const a of assets) items.appendChild(buildCard(a));
    gallery.appendChild(items);
    renderedAssetOrder = assets.slice();
    return;
  }

  const groups = new Map();
  for (const a of assets) {
    for (const title of groupKeysFor(a, groupBy)) {
      if (!groups.has(title)) groups.set(title, []);
      const members = groups.get(title);
      if (!members.includes(a)) members.push(a);
    }
  }
  const titles = Array.from(groups.keys()).sort((x, y) => x.localeCompare(y));
  const seen = new Set();
  for (const title of titles) {
    const members = groups.get(title);
    const section = document.createElement('section');
    section.className = 'group';
    if (collapsedGroups.has(title)) section.classList.add('collapsed');

    const h3 = document.createElement('h3');
    h3.className = 'group-title';
    const label = document.createElement('span');
    label.className = 'group-title-label';
    label.textContent = title + ' (' + members.length + ')';
    label.addEventListener('click', () => {
      if (collapsedGroups.has(title)) collapsedGroups.delete(title);
      else collapsedGroups.add(title);
      section.classList.toggle('collapsed', collapsedGroups.has(title));
    });
    h3.appendChild(label);

    if (selectMode) {
      const allSelected = members.every((a) => selectedAssetIds.has(a.id));
      const toggle = document.createElement('button');
      toggle.type = 'button';
      toggle.className = 'group-select-toggle';
      toggle.textContent = allSelected ? 'Deselect group' : 'Select group';
      toggle.addEventListener('click', (e) => {
        e.stopPropagation();
        if (toggle.textContent === 'Deselect group') {
          for (const a of members) selectedAssetIds.delete(a.id);
        } else {
          for (const a of members) selectedAssetIds.add(a.id);
        }
        renderGallery(lastAssets);
        updateBulkActionsBar();
      });
      h3.appendChild(toggle);
    }
    section.appendChild(h3);

    const items = document.createElement('div');
    items.className = 'items';
    for (const a of members) {
      items.appendChild(buildCard(a));
      if (!seen.has(a.id)) {
        seen.add(a.id);
        renderedAssetOrder.push(a);
      }
    }
    section.appendChild(items);
    gallery.appendChild(section);
  }
}

function buildCard(asset) {
  const card = document.createElement('div');
  card.className = 'card';
  card.dataset.assetId = asset.id;
  const selected = selectMode && selectedAssetIds.has(asset.id);
  if (selected) card.classList.add('selected');
  const tags = asList(asset.tags).join(', ');
  card.innerHTML =
    (selectMode ? `<input type="checkbox" class="card-select" tabindex="-1"${selected ? ' checked' : ''}>` : '') +
    `<div class="thumb">${thumbHtml(asset)}</div>` +
    `<div class="name" title="${escapeHtml(asset.original_name)}">${escapeHtml(asset.original_name)}</div>` +
    `<div class="tags">${escapeHtml(tags)}</div>` +
    `<div class="like-state ${likeClass(asset.liked)}">${likeLabel(asset.liked)}</div>`;

  // A press that moves more than 5 px is a drag (for example orbiting a live
  // 3D preview), not a click.
  let down = null;
  card.addEventListener('pointerdown', (e) => {
    down = { x: e.clientX, y: e.clientY };
  });
  card.addEventListener('click', (e) => {
    const start = down;
    down = null;
    if (start && (Math.abs(e.clientX - start.x) > 5 || Math.abs(e.clientY - start.y) > 5)) return;
    if (selectMode) toggleAssetSelection(asset.id);
    else openDetail(asset);
  });

  const thumb = card.querySelector('.thumb');
  if (asset.category === '3d') attachHoverViewer3D(thumb, asset);
  if (asset.category === 'video') {
    const video = thumb.querySelector('video');
    if (video) primeVideoFrame(video);
  }
  if (asset.category === 'video' || asset.category === 'audio') attachThumbPlayButton(thumb);
  return card;
}

function thumbHtml(asset) {
  const url = assetFileUrl(asset);
  const play = '<button type="button" class="thumb-play" aria-label="Play with sound">▶</button>';
  if (asset.category === 'video') {
    return `<video src="${escapeHtml(url)}" muted preload="auto" playsinline></video>${play}`;
  }
  if (asset.category === 'audio') {
    return `<span class="thumb-audio-label">AUDIO</span><audio src="${escapeHtml(url)}" preload="none"></audio>${play}`;
  }
  return staticThumbHtml(asset);
}

function staticThumbHtml(asset) {
  const url = assetFileUrl(asset);
  switch (asset.category) {
    case '2d':
    case 'image':
      return `<img src="${escapeHtml(url)}" alt="${escapeHtml(asset.original_name)}" loading="lazy">`;
    case 'video':
      return `<video src="${escapeHtml(url)}" muted preload="metadata" playsinline></video>`;
    case 'audio':
      return '<span class="thumb-audio-label">AUDIO</span>';
    case '3d':
      return '3D';
    default:
      return escapeHtml(CATEGORY_LABELS[asset.category] || 'FILE');
  }
}

function attachThumbPlayButton(thumb) {
  const button = thumb.querySelector('.thumb-play');
  const media = thumb.querySelector('video, audio');
  if (!button || !media) return;
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    e.preventDefault();
    if (media.paused) {
      media.muted = false;
      // Ignoring the rejection on purpose: media the browser cannot play
      // simply stays paused.
      media.play().catch(() => {});
    } else {
      media.pause();
    }
  });
  // Keeps the press on the button from counting as the start of a card drag.
  button.addEventListener('pointerdown', (e) => e.stopPropagation());
  media.addEventListener('play', () => {
    button.textContent = '❚❚';
    button.classList.add('playing');
  });
  const reset = () => {
    button.textContent = '▶';
    button.classList.remove('playing');
    media.muted = true;
    media.currentTime = 0;
  };
  media.addEventListener('pause', reset);
  media.addEventListener('ended', reset);
}

function primeVideoFrame(video) {
  video.addEventListener(
    'loadeddata',
    () => {
      if (video.currentTime === 0) video.currentTime = 0.05;
    },
    { once: true }
  );
}

function attachHoverViewer3D(thumb, asset) {
  const url = assetFileUrl(asset);
  const ext = modelExt(asset.original_name);
  let placeholder = thumb.innerHTML;
  let hovering = false;
  let pending = null; // promise of the live viewer's teardown

  const snapshotImg = (dataUrl) => {
    const img = document.createElement('img');
    img.src = dataUrl;
    img.alt = asset.original_name || '';
    return img.outerHTML;
  };
  if (snapshot3DCache.has(asset.id)) {
    placeholder = snapshotImg(snapshot3DCache.get(asset.id));
    thumb.innerHTML = placeholder;
  } else if (typeof window.captureViewer3DSnapshot === 'function') {
    Promise.resolve()
      .then(() => window.captureViewer3DSnapshot(url, ext, 320, 240))
      .then((dataUrl) => {
        snapshot3DCache.set(asset.id, dataUrl);
        placeholder = snapshotImg(dataUrl);
        if (!hovering && !pending) thumb.innerHTML = placeholder;
      })
      .catch(() => {
        // A model that cannot be rendered keeps its "3D" label.
      });
  }

  const stop = () => {
    if (!pending) return;
    const p = pending;
    pending = null;
    activeHoverViewers.delete(stop);
    p.then((teardown) => {
      if (typeof teardown === 'function') teardown();
    }).catch(() => {});
  };

  thumb.addEventListener('pointerenter', () => {
    hovering = true;
    if (pending || typeof window.initViewer3D !== 'function') return;
    thumb.innerHTML = '';
    pending = Promise.resolve().then(() => window.initViewer3D(thumb, url, ext, { controls: false }));
    activeHoverViewers.add(stop);
  });
  thumb.addEventListener('pointerleave', () => {
    hovering = false;
    if (!pending) return;
    stop();
    thumb.innerHTML = placeholder;
  });
}

// ---------------------------------------------------------------------------
// Filters, view and persistence

function setViewMode(mode) {
  viewMode = mode === 'list' ? 'list' : 'grid';
  el('view-grid').classList.toggle('active', viewMode === 'grid');
  el('view-list').classList.toggle('active', viewMode === 'list');
  renderGallery(lastAssets);
  saveFilterState();
}

function applyGridSize() {
  for (const s of GRID_SIZES) gallery.classList.remove('grid-size-' + s);
  gallery.classList.add('grid-size-' + gridSize);
  document.querySelectorAll('#grid-size-toggle [data-size]').forEach((b) => {
    b.classList.toggle('active', b.dataset.size === gridSize);
  });
}

function saveFilterState() {
  const state = {};
  for (const id of FILTER_IDS) state[id] = el(id).value;
  state.viewMode = viewMode;
  localStorage.setItem(FILTER_STATE_KEY, JSON.stringify(state));
}

function restoreFilterState() {
  let state = {};
  try {
    const parsed = JSON.parse(localStorage.getItem(FILTER_STATE_KEY) || '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) state = parsed;
  } catch {
    state = {};
  }
  for (const id of FILTER_IDS) {
    if (!(id in state)) continue;
    const control = el(id);
    const value = String(state[id] ?? '');
    if (control.tagName === 'SELECT') {
      if (Array.from(control.options).some((o) => o.value === value)) control.value = value;
    } else {
      control.value = value;
    }
  }
  if (state.viewMode) setViewMode(state.viewMode);
  applyGridSize();
}

function reloadFromFilters() {
  saveFilterState();
  loadAssets();
}

function setupFilterTagAutocomplete() {
  const input = el('filter-tag');
  const list = el('filter-tag-suggest');
  const hl = { index: -1 };

  const show = () => {
    const q = normalizeTagClient(input.value);
    const matches = allTags.filter((t) => fuzzyMatch(t, q)).slice(0, 8);
    fillTagSuggestions(list, matches);
    hl.index = -1;
  };
  const hide = () => list.classList.add('hidden');
  const choose = (tag) => {
    input.value = tag;
    hide();
    reloadFromFilters();
  };

  wireSuggestions({
    input,
    list,
    hl,
    show,
    hide,
    choose,
    onKey(e, items) {
      if (e.key !== 'Enter') return;
      if (items.length && hl.index >= 0) {
        e.preventDefault();
        choose(items[hl.index].dataset.tag);
      } else {
        hide();
      }
    },
  });
}

// Wires a text field to its list of tag suggestions: the list shows on input
// and focus and hides on blur; a press on an entry picks it without taking
// the focus from the field; ArrowUp and ArrowDown move the highlight, Tab
// picks the highlighted entry (the first when none is) and Escape hides the
// list. Every other key goes to onKey(e, items).
function wireSuggestions({ input, list, hl, show, hide, choose, onKey }) {
  input.addEventListener('input', show);
  input.addEventListener('focus', show);
  input.addEventListener('blur', hide);
  list.addEventListener('mousedown', (e) => {
    e.preventDefault(); // keep the focus in the field
    const li = e.target.closest('li');
    if (li) choose(li.dataset.tag);
  });
  input.addEventListener('keydown', (e) => {
    const items = suggestionItems(list);
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        if (items.length && moveHighlight(list, hl, e.key === 'ArrowDown' ? 1 : -1)) e.preventDefault();
        return;
      case 'Tab':
        if (items.length) {
          e.preventDefault();
          choose(items[hl.index >= 0 ? hl.index : 0].dataset.tag);
        }
        return;
      case 'Escape':
        hide();
        return;
    }
    onKey(e, items);
  });
}

function setupFilters() {
  for (const id of ['filter-q', 'filter-category', 'filter-tag', 'filter-liked']) {
    const control = el(id);
    control.addEventListener('input', debounce(reloadFromFilters, 250));
    control.addEventListener('change', reloadFromFilters);
  }
  filterProject.addEventListener('change', () => {
    if (filterProject.value === '__create__') {
      filterProject.value = '';
      el('project-name').focus();
      return;
    }
    reloadFromFilters();
  });
  el('group-by').addEventListener('change', () => {
    saveFilterState();
    renderGallery(lastAssets);
  });
  el('view-grid').addEventListener('click', () => setViewMode('grid'));
  el('view-list').addEventListener('click', () => setViewMode('list'));
  document.querySelectorAll('#grid-size-toggle [data-size]').forEach((b) => {
    b.addEventListener('click', () => {
      gridSize = b.dataset.size;
      localStorage.setItem(GRID_SIZE_KEY, gridSize);
      applyGridSize();
    });
  });
}

// ---------------------------------------------------------------------------
// Tag chip editor

function createTagChipEditor({ chipsEl, inputEl, suggestListEl, initialTags }) {
  let tags = asList(initialTags).slice();
  const hl = { index: -1 };

  const draw = () => {
    chipsEl.innerHTML = tags
      .map(
        (t) =>
          `<span class="tag-chip">${escapeHtml(t)}<button type="button" aria-label="Remove ${escapeHtml(t)}">×</button></span>`
      )
      .join('');
  };
  const hide = () => suggestListEl.classList.add('hidden');
  const suggest = () => {
    const q = normalizeTagClient(inputEl.value);
    const matches = allTags.filter((t) => !tags.includes(t) && fuzzyMatch(t, q)).slice(0, 8);
    fillTagSuggestions(suggestListEl, matches);
    hl.index = -1;
  };
  const addTagFromInput = () => {
    const tag = normalizeTagClient(inputEl.value);
    inputEl.value = '';
    hide();
    if (!tag || tags.includes(tag)) return;
    tags.push(tag);
    draw();
  };
  const choose = (tag) => {
    inputEl.value = tag;
    addTagFromInput();
  };

  chipsEl.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button) return;
    const chip = button.closest('.tag-chip');
    if (!chip || chip.parentElement !== chipsEl) return;
    const index = Array.prototype.indexOf.call(chipsEl.children, chip);
    if (index < 0) return;
    tags.splice(index, 1);
    draw();
  });
  wireSuggestions({
    input: inputEl,
    list: suggestListEl,
    hl,
    show: suggest,
    hide,
    choose,
    onKey(e, items) {
      switch (e.key) {
        case 'Enter':
        case ',':
          e.preventDefault();
          if (items.length && hl.index >= 0) choose(items[hl.index].dataset.tag);
          else addTagFromInput();
          break;
        case 'Backspace':
          if (inputEl.value === '' && tags.length > 0) {
            tags.pop();
            draw();
          }
          break;
      }
    },
  });

  draw();
  return {
    getTags: () => tags.slice(),
    addTagFromInput,
    reset(next) {
      tags = asList(next).slice();
      draw();
    },
  };
}

// ---------------------------------------------------------------------------
// Detail panel

function renderPreview(asset) {
  const url = escapeHtml(assetFileUrl(asset));
  switch (asset.category) {
    case 'video':
      return `<video class="preview" src="${url}" controls></video>`;
    case 'audio':
      return `<audio class="preview" src="${url}" controls></audio>`;
    case '2d':
    case 'image':
      return `<img class="preview" src="${url}" alt="${escapeHtml(asset.original_name)}">`;
    case '3d':
      return '<div id="viewer3d-mount" class="viewer3d"></div>';
    case 'dxf':
      return '<div id="viewerdxf-mount" class="viewer3d"></div>';
    default:
      return `<div class="thumb">${escapeHtml(CATEGORY_LABELS[asset.category] || 'FILE')}</div>`;
  }
}

function projectCheckboxes(selectedIds) {
  const ids = asList(selectedIds);
  return projects
    .map(
      (p) =>
        `<label class="project-check"><input type="checkbox" value="${escapeHtml(p.id)}"${
          ids.includes(p.id) ? ' checked' : ''
        }> ${escapeHtml(p.name)}</label>`
    )
    .join('');
}

function detailHtml(asset) {
  const projectCount = asList(asset.project_ids).length;
  const linkCount = asList(asset.linked_asset_ids).length;
  const likeButton = (value, text) => {
    let cls = 'like-btn';
    if (asset.liked === value) cls += ' ' + likeActiveClass(value);
    return `<button type="button" class="${cls}" data-like="${value}">${text}</button>`;
  };
  return `
    <div class="actions actions-nav">
      <button type="button" id="nav-prev-asset">‹ Prev</button>
      <button type="button" id="nav-next-asset">Next ›</button>
    </div>
    <div class="preview-wrap">${renderPreview(asset)}</div>
    <h2>${escapeHtml(asset.original_name)}</h2>
    <dl class="meta-grid">
      <dt>Category</dt><dd>${escapeHtml(asset.category)}</dd>
      <dt>MIME type</dt><dd>${escapeHtml(asset.mime_type)}</dd>
      <dt>Size</dt><dd>${escapeHtml(formatBytes(asset.size || 0))}</dd>
      <dt>Dimensions / duration</dt><dd id="meta-dynamic">—</dd>
      <dt>Uploaded</dt><dd>${escapeHtml(formatDate(asset.created_at))}</dd>
      <dt>Last updated</dt><dd>${escapeHtml(formatDate(asset.updated_at))}</dd>
    </dl>
    <div class="actions">
      <a class="button" href="${escapeHtml(assetFileUrl(asset))}" download="${escapeHtml(asset.original_name)}">Download</a>
    </div>
    <div class="actions actions-like">
      ${likeButton(1, 'Like')}${likeButton(-1, 'Dislike')}${likeButton(0, 'Clear like')}
    </div>
    <label class="field-label" for="edit-description">Description</label>
    <textarea id="edit-description" rows="3"></textarea>
    <div class="field-label">Tags
      <div id="tag-chips" class="tag-chips"></div>
      <div class="tag-input-wrap">
        <label for="tag-input" class="sr-only">Tags</label>
        <input type="text" id="tag-input" placeholder="add a tag, press Enter"
               autocomplete="off" autocorrect="off" autocapitalize="off" spellcheck="false">
        <ul id="tag-suggest-list" class="suggest-list hidden"></ul>
      </div>
    </div>
    <details class="detail-section">
      <summary>License &amp; source</summary>
      <label class="field-label" for="edit-license">License</label>
      <input type="text" id="edit-license" placeholder="e.g. CC-BY-4.0, royalty-free, personal use only...">
      <label class="field-label" for="edit-source">Source</label>
      <input type="text" id="edit-source" placeholder="URL where this was bought/downloaded from">
    </details>
    <details class="detail-section">
      <summary>Projects${projectCount > 0 ? ' (' + projectCount + ')' : ''}</summary>
      <div id="detail-projects">${projectCheckboxes(asset.project_ids)}</div>
    </details>
    <details class="detail-section">
      <summary>Linked assets${linkCount > 0 ? ' (' + linkCount + ')' : ''}</summary>
      <ul id="linked-assets-list" class="sub-list"></ul>
      <div class="linked-assets-add">
        <input type="text" id="linked-assets-search" placeholder="Search assets to link..." autocomplete="off">
        <ul id="linked-assets-suggest" class="suggest-list hidden"></ul>
      </div>
    </details>
    <details class="detail-section">
      <summary>Notes</summary>
      <ul id="asset-notes-list" class="sub-list"></ul>
      <div class="asset-notes-add">
        <textarea id="asset-note-input" rows="2" placeholder="Add a note..."></textarea>
        <button type="button" id="asset-note-add-btn">Add note</button>
      </div>
    </details>
    <details class="detail-section">
      <summary>Distributions</summary>
      <ul id="asset-distributions-list" class="sub-list"></ul>
      <div class="asset-distributions-add">
        <input type="text" id="asset-distribution-label" placeholder="Label (optional, e.g. Gumroad)">
        <input type="url" id="asset-distribution-url" placeholder="https://...">
        <button type="button" id="asset-distribution-add-btn">Add link</button>
      </div>
    </details>
    <details class="detail-section">
      <summary>Versions <span id="asset-current-version"></span></summary>
      <ul id="asset-versions-list" class="sub-list"></ul>
      <div class="asset-versions-add">
        <input type="file" id="asset-version-file">
        <button type="button" id="asset-version-add-btn">Upload as new version</button>
      </div>
    </details>
    <div class="actions actions-footer">
      <button type="button" id="save-detail">Save</button>
      <button type="button" id="close-detail">Cancel</button>
      <button type="button" id="delete-detail" class="danger">Delete</button>
      <button type="button" id="reload-detail">Reload</button>
    </div>`;
}

function likeActiveClass(value) {
  if (value === 1) return 'active-liked';
  if (value === -1) return 'active-disliked';
  return 'active-neutral';
}

// The panel's project identifiers: the ticked check boxes in panel order,
// then `unlisted`, the asset's memberships in projects that were not loaded
// when the panel opened (made in another tab since). Those have no check box,
// so the user cannot have changed them; they are kept rather than dropped.
function checkedProjectIds(unlisted) {
  return Array.from(detailPanel.querySelectorAll('#detail-projects input[type="checkbox"]'))
    .filter((c) => c.checked)
    .map((c) => c.value)
    .concat(unlisted);
}

function sameList(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// Removes the open panel's page-leave guard and tears down its 3D viewer,
// without asking anything.
function releasePanel() {
  if (activeBeforeUnloadGuard) window.removeEventListener('beforeunload', activeBeforeUnloadGuard);
  activeBeforeUnloadGuard = null;
  activeIsDirty = null;
  currentDetail = null;
  if (disposeViewer3D) {
    const pending = disposeViewer3D;
    disposeViewer3D = null;
    Promise.resolve(pending)
      .then((teardown) => {
        if (typeof teardown === 'function') teardown();
      })
      .catch(() => {});
  }
}

function fillDynamicMeta(preview) {
  const meta = el('meta-dynamic');
  if (!preview || !meta) return;
  if (preview.tagName === 'IMG') {
    const show = () => {
      if (preview.naturalWidth) meta.textContent = `${preview.naturalWidth} × ${preview.naturalHeight}px`;
    };
    preview.addEventListener('load', show);
    if (preview.complete) show();
  } else if (preview.tagName === 'VIDEO') {
    preview.addEventListener('loadedmetadata', () => {
      meta.textContent = `${preview.videoWidth} × ${preview.videoHeight}px, ${preview.duration.toFixed(1)}s`;
    });
  } else if (preview.tagName === 'AUDIO') {
    preview.addEventListener('loadedmetadata', () => {
      meta.textContent = `${preview.duration.toFixed(1)}s`;
    });
  }
}

function openDetail(asset) {
  releasePanel();
  detailPanel.innerHTML = detailHtml(asset);
  detailOverlay.classList.remove('hidden');
  detailPanel.scrollTop = 0;

  if (asset.category === '3d' && typeof window.initViewer3D === 'function') {
    disposeViewer3D = Promise.resolve().then(() =>
      window.initViewer3D(el('viewer3d-mount'), assetFileUrl(asset), modelExt(asset.original_name), {
        controls: true,
      })
    );
    disposeViewer3D.catch(() => {});
  } else if (asset.category === 'dxf' && typeof window.initViewerDxf === 'function') {
    Promise.resolve()
      .then(() => window.initViewerDxf(el('viewerdxf-mount'), assetFileUrl(asset)))
      .catch(() => {});
  }

  const preview = detailPanel.querySelector('.preview');
  fillDynamicMeta(preview);
  if (preview && preview.tagName === 'IMG') {
    preview.classList.add('zoomable');
    preview.addEventListener('click', () => openLightbox(preview.src, asset.original_name));
  }

  // The fields are filled through their values, and the opening values are
  // read back from them: markup would drop a leading line break of the
  // description, and the fields themselves turn CR LF into LF and strip line
  // breaks from one-line texts, which must not count as an unsaved change.
  el('edit-description').value = asset.description || '';
  el('edit-license').value = asset.license || '';
  el('edit-source').value = asset.source || '';
  const opening = {
    description: el('edit-description').value,
    license: el('edit-license').value,
    source: el('edit-source').value,
    tags: asList(asset.tags).slice().sort(),
    projectIds: asList(asset.project_ids).slice().sort(),
    unlistedProjectIds: asList(asset.project_ids).filter((id) => !projects.some((p) => p.id === id)),
  };
  const editor = createTagChipEditor({
    chipsEl: el('tag-chips'),
    inputEl: el('tag-input'),
    suggestListEl: el('tag-suggest-list'),
    initialTags: asList(asset.tags),
  });
  const detail = { asset, opening, editor };
  currentDetail = detail;

  setupLinkedAssets(asset);
  setupAssetNotes(asset);
  setupAssetDistributions(asset);
  setupAssetVersions(asset);

  const isDirty = () =>
    el('edit-description').value !== opening.description ||
    el('edit-license').value !== opening.license ||
    el('edit-source').value !== opening.source ||
    !sameList(editor.getTags().sort(), opening.tags) ||
    !sameList(checkedProjectIds(opening.unlistedProjectIds).sort(), opening.projectIds);

  wireDetailButtons(detail, isDirty);

  const guard = (e) => {
    if (isDirty()) {
      e.preventDefault();
      e.returnValue = '';
    }
  };
  window.addEventListener('beforeunload', guard);
  activeBeforeUnloadGuard = guard;
  activeIsDirty = isDirty;
}

function wireDetailButtons(detail, isDirty) {
  const { asset, editor } = detail;

  const step = (delta) => {
    if (isDirty() && !confirm(DISCARD_QUESTION)) return;
    const index = renderedAssetOrder.findIndex((a) => a.id === asset.id);
    if (index < 0) return;
    const n = renderedAssetOrder.length;
    const next = renderedAssetOrder[(index + delta + n) % n];
    closeDetail(true);
    openDetail(next);
  };
  const prev = el('nav-prev-asset');
  const next = el('nav-next-asset');
  prev.disabled = next.disabled = renderedAssetOrder.length <= 1;
  prev.addEventListener('click', () => step(-1));
  next.addEventListener('click', () => step(1));

  detailPanel.querySelectorAll('.actions-like [data-like]').forEach((button) => {
    button.addEventListener('click', async () => {
      const liked = Number(button.dataset.like);
      if (liked === 0 && asset.liked !== 0 && !confirm('Clear the like/dislike on this asset?')) return;
      await api('/api/assets/' + asset.id, jsonOpts('PATCH', { liked }));
      asset.liked = liked;
      detailPanel.querySelectorAll('.actions-like [data-like]').forEach((b) => {
        b.classList.remove('active-liked', 'active-disliked', 'active-neutral');
      });
      button.classList.add(likeActiveClass(liked));
      loadAssets();
    });
  });

  el('save-detail').addEventListener('click', async () => {
    editor.addTagFromInput();
    const updated = await api(
      '/api/assets/' + asset.id,
      jsonOpts('PATCH', {
        description: el('edit-description').value,
        license: el('edit-license').value,
        source: el('edit-source').value,
        tags: editor.getTags(),
        project_ids: checkedProjectIds(detail.opening.unlistedProjectIds),
      })
    );
    await loadTags();
    await loadAssets();
    openDetail(updated);
  });

  el('close-detail').addEventListener('click', () => closeDetail(false));

  el('delete-detail').addEventListener('click', async () => {
    if (!confirm('Delete "' + asset.original_name + '"? This cannot be undone.')) return;
    await api('/api/assets/' + asset.id, { method: 'DELETE' });
    await loadAssets();
    closeDetail(true);
  });

  el('reload-detail').addEventListener('click', async () => {
    const updated = await api('/api/assets/' + asset.id + '/reload', { method: 'POST' });
    snapshot3DCache.delete(asset.id);
    await loadAssets();
    openDetail(updated);
  });
}

// Closes the panel. Without force it first asks about unsaved changes and
// stays open when the user declines. Returns whether the panel closed.
function closeDetail(force) {
  if (!force && activeIsDirty && activeIsDirty() && !confirm(DISCARD_QUESTION)) return false;
  releasePanel();
  detailOverlay.classList.add('hidden');
  detailPanel.innerHTML = '';
  return true;
}

// ---------------------------------------------------------------------------
// Detail sub-panels

async function setupLinkedAssets(asset) {
  const list = el('linked-assets-list');
  const search = el('linked-assets-search');
  const suggest = el('linked-assets-suggest');
  let linked = new Set(asList(asset.linked_asset_ids));
  let candidates = [];
  let requestCounter = 0;
  const hl = { index: -1 };

  const hideSuggestions = () => suggest.classList.add('hidden');
  const drawSuggestions = () => {
    hl.index = -1;
    suggest.innerHTML = candidates
      .map(
        (c) =>
          `<li data-candidate-id="${escapeHtml(c.id)}"><span class="linked-asset-thumb">${staticThumbHtml(c)}</span>` +
          `<span class="linked-asset-suggest-name">${escapeHtml(c.original_name)}</span></li>`
      )
      .join('');
    suggest.classList.toggle('hidden', candidates.length === 0);
  };
  const fetchCandidates = async () => {
    const q = search.value.trim();
    const mine = ++requestCounter;
    const reply = await api('/api/assets' + (q ? '?q=' + encodeURIComponent(q) : ''));
    if (mine !== requestCounter) return; // a newer search has started
    candidates = asList(reply)
      .filter((a) => a.id !== asset.id && !linked.has(a.id))
      .slice(0, 30);
    if (document.activeElement === search) drawSuggestions();
  };
  const link = async (candidateId) => {
    search.value = '';
    hideSuggestions();
    await api('/api/assets/' + asset.id + '/links', jsonOpts('POST', { target_id: candidateId }));
    await refresh();
  };
  const refresh = async () => {
    const reply = asList(await api('/api/assets/' + asset.id + '/links'));
    if (reply.length === 0) {
      list.innerHTML = '<li class="linked-assets-empty">No linked assets.</li>';
    } else {
      list.innerHTML = reply
        .map(
          (a) =>
            `<li data-linked-id="${escapeHtml(a.id)}">` +
            `<span class="linked-asset-name" title="${escapeHtml(a.original_name)}">${escapeHtml(a.original_name)}</span>` +
            '<button type="button" class="linked-asset-open">Open</button>' +
            '<button type="button" class="linked-asset-unlink danger">Unlink</button></li>'
        )
        .join('');
      list.querySelectorAll('li[data-linked-id]').forEach((li, i) => {
        const target = reply[i];
        li.querySelector('.linked-asset-open').addEventListener('click', () => {
          closeDetail(true);
          openDetail(target);
        });
        li.querySelector('.linked-asset-unlink').addEventListener('click', async () => {
          await api('/api/assets/' + asset.id + '/links/' + encodeURIComponent(target.id), { method: 'DELETE' });
          await refresh();
        });
      });
    }
    linked = new Set(reply.map((a) => a.id));
    await fetchCandidates();
  };

  search.addEventListener('input', debounce(fetchCandidates, 200));
  search.addEventListener('focus', () => {
    if (candidates.length) drawSuggestions();
    else fetchCandidates();
  });
  search.addEventListener('blur', hideSuggestions);
  suggest.addEventListener('mousedown', (e) => {
    e.preventDefault(); // keep the focus in the field
    const li = e.target.closest('li[data-candidate-id]');
    if (li) link(li.dataset.candidateId);
  });
  search.addEventListener('keydown', (e) => {
    const items = suggestionItems(suggest);
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        if (items.length && moveHighlight(suggest, hl, e.key === 'ArrowDown' ? 1 : -1)) e.preventDefault();
        break;
      case 'Enter':
        if (items.length && hl.index >= 0) {
          e.preventDefault();
          link(items[hl.index].dataset.candidateId);
        }
        break;
      case 'Tab':
        if (items.length) {
          e.preventDefault();
          link(items[hl.index >= 0 ? hl.index : 0].dataset.candidateId);
        }
        break;
      case 'Escape':
        hideSuggestions();
        break;
    }
  });

  await refresh();
}

async function setupAssetNotes(asset) {
  const list = el('asset-notes-list');
  const input = el('asset-note-input');
  const base = '/api/assets/' + asset.id + '/notes';

  const drawNote = (note) => {
    const li = document.createElement('li');
    li.dataset.noteId = note.id;
    if (note.resolved) li.classList.add('resolved');
    li.innerHTML =
      `<div class="asset-note-meta"><span class="asset-note-date">${escapeHtml(formatDate(note.created_at))}</span>` +
      (note.resolved ? '<span class="asset-note-resolved-badge">Resolved</span>' : '') +
      '</div>' +
      '<div class="asset-note-body"></div>' +
      '<textarea class="asset-note-edit hidden" rows="3"></textarea>' +
      '<div class="asset-note-actions">' +
      `<button type="button" class="asset-note-resolve">${note.resolved ? 'Reopen' : 'Resolve'}</button>` +
      '<button type="button" class="asset-note-edit-btn">Edit</button>' +
      '<button type="button" class="asset-note-save hidden">Save</button>' +
      '<button type="button" class="asset-note-cancel hidden">Cancel</button>' +
      '<button type="button" class="asset-note-delete danger">Delete</button>' +
      '</div>';
    const body = li.querySelector('.asset-note-body');
    const edit = li.querySelector('.asset-note-edit');
    const editBtn = li.querySelector('.asset-note-edit-btn');
    const saveBtn = li.querySelector('.asset-note-save');
    const cancelBtn = li.querySelector('.asset-note-cancel');
    body.textContent = note.body;
    edit.value = note.body;
    const setEditing = (on) => {
      body.classList.toggle('hidden', on);
      editBtn.classList.toggle('hidden', on);
      edit.classList.toggle('hidden', !on);
      saveBtn.classList.toggle('hidden', !on);
      cancelBtn.classList.toggle('hidden', !on);
    };
    const noteUrl = base + '/' + encodeURIComponent(note.id);
    li.querySelector('.asset-note-resolve').addEventListener('click', async () => {
      await api(noteUrl, jsonOpts('PATCH', { resolved: !note.resolved }));
      await refresh();
    });
    editBtn.addEventListener('click', () => {
      setEditing(true);
      edit.focus();
    });
    cancelBtn.addEventListener('click', () => {
      edit.value = note.body;
      setEditing(false);
    });
    saveBtn.addEventListener('click', async () => {
      const text = edit.value.trim();
      if (!text) return;
      await api(noteUrl, jsonOpts('PATCH', { body: text }));
      await refresh();
    });
    li.querySelector('.asset-note-delete').addEventListener('click', async () => {
      if (!confirm('Delete this note?')) return;
      await api(noteUrl, { method: 'DELETE' });
      await refresh();
    });
    return li;
  };
  const refresh = async () => {
    const notes = asList(await api(base));
    list.innerHTML = '';
    if (notes.length === 0) {
      list.innerHTML = '<li class="asset-notes-empty">No notes.</li>';
      return;
    }
    for (const note of notes) list.appendChild(drawNote(note));
  };

  el('asset-note-add-btn').addEventListener('click', async () => {
    const text = input.value.trim();
    if (!text) return;
    input.value = '';
    await api(base, jsonOpts('POST', { body: text }));
    await refresh();
  });

  await refresh();
}

async function setupAssetDistributions(asset) {
  const list = el('asset-distributions-list');
  const labelInput = el('asset-distribution-label');
  const urlInput = el('asset-distribution-url');
  const base = '/api/assets/' + asset.id + '/distributions';

  const refresh = async () => {
    const dists = asList(await api(base));
    if (dists.length === 0) {
      list.innerHTML = '<li class="asset-distributions-empty">No distribution links.</li>';
      return;
    }
    list.innerHTML = dists
      .map((d) => {
        const text = escapeHtml(d.label || d.url);
        // Only web addresses become links: a stored javascript: or data: URL
        // would otherwise run in this page when clicked.
        const link = isWebUrl(d.url)
          ? `<a class="asset-distribution-link" href="${escapeHtml(d.url)}" target="_blank" rel="noopener noreferrer">${text}</a>`
          : `<span class="asset-distribution-link" title="${escapeHtml(d.url)}">${text}</span>`;
        return (
          `<li data-dist-id="${escapeHtml(d.id)}">${link}` +
          '<button type="button" class="asset-distribution-delete danger">Remove</button></li>'
        );
      })
      .join('');
    list.querySelectorAll('li[data-dist-id]').forEach((li, i) => {
      li.querySelector('.asset-distribution-delete').addEventListener('click', async () => {
        await api(base + '/' + encodeURIComponent(dists[i].id), { method: 'DELETE' });
        await refresh();
      });
    });
  };

  el('asset-distribution-add-btn').addEventListener('click', async () => {
    const url = urlInput.value.trim();
    if (!url) return;
    const label = labelInput.value.trim();
    urlInput.value = '';
    labelInput.value = '';
    await api(base, jsonOpts('POST', { url, label }));
    await refresh();
  });

  await refresh();
}

async function setupAssetVersions(asset) {
  const list = el('asset-versions-list');
  const fileInput = el('asset-version-file');
  const base = '/api/assets/' + asset.id + '/versions';

  const refresh = async () => {
    el('asset-current-version').textContent = '(current: v' + (asset.version || 1) + ')';
    const versions = asList(await api(base));
    if (versions.length === 0) {
      list.innerHTML = '<li class="asset-versions-empty">No older versions yet.</li>';
      return;
    }
    list.innerHTML = versions
      .map((v) => {
        const n = Number(v.version);
        const fileUrl = base + '/' + n + '/file';
        const isImage = String(v.mime_type || '').startsWith('image/');
        return (
          `<li data-version="${n}">` +
          `<span class="asset-version-num">v${n}</span>` +
          `<span class="asset-version-name" title="${escapeHtml(v.original_name)}">${escapeHtml(v.original_name)}</span>` +
          `<span class="asset-version-meta">${escapeHtml(formatBytes(v.size || 0))} · ${escapeHtml(formatDate(v.created_at))}</span>` +
          (isImage ? '<button type="button" class="asset-version-preview">Preview</button>' : '') +
          `<a class="button" href="${fileUrl}" download="${escapeHtml(v.original_name)}">Download</a>` +
          '<button type="button" class="asset-version-restore">Restore</button>' +
          '<button type="button" class="asset-version-delete danger">Delete</button></li>'
        );
      })
      .join('');
    list.querySelectorAll('li[data-version]').forEach((li) => {
      const n = Number(li.dataset.version);
      const fileUrl = base + '/' + n + '/file';
      const previewBtn = li.querySelector('.asset-version-preview');
      if (previewBtn) previewBtn.addEventListener('click', () => openLightbox(fileUrl, 'v' + n));
      li.querySelector('.asset-version-restore').addEventListener('click', async () => {
        if (!confirm('Restore v' + n + '? The current file will be kept in history as a new version.')) return;
        const updated = await api(base + '/' + n + '/restore', { method: 'POST' });
        snapshot3DCache.delete(asset.id);
        await loadAssets();
        openDetail(updated);
      });
      li.querySelector('.asset-version-delete').addEventListener('click', async () => {
        if (!confirm('Delete v' + n + '? This cannot be undone.')) return;
        await api(base + '/' + n, { method: 'DELETE' });
        await refresh();
      });
    });
  };

  el('asset-version-add-btn').addEventListener('click', async () => {
    const file = fileInput.files && fileInput.files[0];
    if (!file) return;
    const form = new FormData();
    form.append('file', file);
    const updated = await api(base, { method: 'POST', body: form });
    fileInput.value = '';
    snapshot3DCache.delete(asset.id);
    await loadAssets();
    openDetail(updated);
  });

  await refresh();
}

// ---------------------------------------------------------------------------
// Upload, selection, bulk actions

async function uploadFiles(e) {
  e.preventDefault();
  const fileInput = el('upload-file');
  const files = Array.from(fileInput.files || []);
  if (files.length === 0) return;
  const description = el('upload-description').value;
  const ids = [];
  for (const file of files) {
    const form = new FormData();
    form.append('file', file);
    form.append('description', description);
    const created = await api('/api/assets', { method: 'POST', body: form });
    ids.push(created.id);
  }
  fileInput.value = '';
  el('upload-description').value = '';
  await loadAssets();
  await loadTags();
  if (files.length > 1) {
    // A batch lands selected, ready for bulk tagging or a project.
    selectMode = true;
    selectedAssetIds = new Set(ids);
    el('select-mode-toggle').classList.add('active');
    renderGallery(lastAssets);
    updateBulkActionsBar();
  }
}

function toggleAssetSelection(id) {
  if (selectedAssetIds.has(id)) selectedAssetIds.delete(id);
  else selectedAssetIds.add(id);
  const on = selectedAssetIds.has(id);
  gallery.querySelectorAll('.card').forEach((card) => {
    if (card.dataset.assetId !== id) return;
    card.classList.toggle('selected', on);
    const box = card.querySelector('.card-select');
    if (box) box.checked = on;
  });
  updateBulkActionsBar();
}

function updateBulkActionsBar() {
  el('bulk-actions-bar').classList.toggle('hidden', !selectMode);
  el('bulk-selection-count').textContent = selectedAssetIds.size + ' selected';
  // Rebuilt from the latest projects at every update; the user's choice is
  // kept while that project still exists.
  const select = el('bulk-project-select');
  const previous = select.value;
  select.innerHTML = projects
    .map((p) => `<option value="${escapeHtml(p.id)}">${escapeHtml(p.name)}</option>`)
    .join('');
  if (projects.some((p) => p.id === previous)) select.value = previous;
}

async function bulkSetLiked(liked) {
  if (selectedAssetIds.size === 0) return;
  for (const id of Array.from(selectedAssetIds)) {
    await api('/api/assets/' + id, jsonOpts('PATCH', { liked }));
  }
  await loadAssets();
  updateBulkActionsBar();
}

function setupSelectionAndBulk() {
  el('select-mode-toggle').addEventListener('click', () => {
    selectMode = !selectMode;
    el('select-mode-toggle').classList.toggle('active', selectMode);
    if (!selectMode) selectedAssetIds = new Set();
    renderGallery(lastAssets);
    updateBulkActionsBar();
  });

  el('bulk-selection-clear').addEventListener('click', () => {
    gallery.querySelectorAll('.card.selected').forEach((card) => {
      card.classList.remove('selected');
      const box = card.querySelector('.card-select');
      if (box) box.checked = false;
    });
    selectedAssetIds = new Set();
    gallery.querySelectorAll('.group-select-toggle').forEach((b) => {
      b.textContent = 'Select group';
    });
    updateBulkActionsBar();
  });

  el('bulk-reload').addEventListener('click', async () => {
    if (selectedAssetIds.size === 0) return;
    for (const id of Array.from(selectedAssetIds)) {
      await api('/api/assets/' + id + '/reload', { method: 'POST' });
    }
    await loadAssets();
    updateBulkActionsBar();
  });

  el('bulk-delete').addEventListener('click', async () => {
    const n = selectedAssetIds.size;
    if (n === 0) return;
    if (!confirm('Delete ' + n + ' selected asset(s)? This cannot be undone.')) return;
    for (const id of Array.from(selectedAssetIds)) {
      await api('/api/assets/' + id, { method: 'DELETE' });
    }
    selectedAssetIds = new Set();
    await loadAssets();
    updateBulkActionsBar();
  });

  el('bulk-tag-apply').addEventListener('click', async () => {
    bulkTagEditor.addTagFromInput();
    const newTags = bulkTagEditor.getTags();
    if (newTags.length === 0 || selectedAssetIds.size === 0) return;
    for (const id of Array.from(selectedAssetIds)) {
      const asset = lastAssets.find((a) => a.id === id);
      if (!asset) continue; // hidden by the current filters
      const merged = [];
      for (const t of [...asList(asset.tags), ...newTags]) if (!merged.includes(t)) merged.push(t);
      await api('/api/assets/' + id, jsonOpts('PATCH', { tags: merged }));
    }
    bulkTagEditor.reset([]);
    await loadAssets();
    await loadTags();
    updateBulkActionsBar();
  });

  el('bulk-project-apply').addEventListener('click', async () => {
    const projectId = el('bulk-project-select').value;
    if (!projectId || selectedAssetIds.size === 0) return;
    for (const id of Array.from(selectedAssetIds)) {
      const asset = lastAssets.find((a) => a.id === id);
      if (!asset) continue; // hidden by the current filters
      const merged = asList(asset.project_ids).slice();
      if (!merged.includes(projectId)) merged.push(projectId);
      await api('/api/assets/' + id, jsonOpts('PATCH', { project_ids: merged }));
    }
    await loadAssets();
    updateBulkActionsBar();
  });

  el('bulk-like').addEventListener('click', () => bulkSetLiked(1));
  el('bulk-dislike').addEventListener('click', () => bulkSetLiked(-1));
  el('bulk-like-clear').addEventListener('click', () => {
    const n = selectedAssetIds.size;
    if (n === 0) return;
    if (!confirm('Clear like/dislike on ' + n + ' selected asset(s)?')) return;
    bulkSetLiked(0);
  });
}

// ---------------------------------------------------------------------------
// Projects panel

function renderProjectsList() {
  const list = el('projects-list');
  if (projects.length === 0) {
    list.innerHTML = '<li class="projects-empty">No projects yet.</li>';
    return;
  }
  list.innerHTML = projects
    .map(
      (p) =>
        `<li data-project-id="${escapeHtml(p.id)}">` +
        `<input type="text" class="project-rename" value="${escapeHtml(p.name)}" aria-label="Project name" autocomplete="off">` +
        '<button type="button" class="project-save">Rename</button>' +
        '<button type="button" class="project-delete danger">Delete</button></li>'
    )
    .join('');
  list.querySelectorAll('li[data-project-id]').forEach((li, i) => {
    const project = projects[i];
    const url = '/api/projects/' + encodeURIComponent(project.id);
    li.querySelector('.project-save').addEventListener('click', async () => {
      const name = li.querySelector('.project-rename').value.trim();
      if (!name) return;
      await api(url, jsonOpts('PATCH', { name }));
      await loadProjects();
      await loadAssets();
    });
    li.querySelector('.project-delete').addEventListener('click', async () => {
      const question =
        'Delete project "' + project.name + '"? Assets keep their files but lose this project assignment.';
      if (!confirm(question)) return;
      await api(url, { method: 'DELETE' });
      await loadProjects();
      await loadAssets();
    });
  });
}

async function createProject(e) {
  e.preventDefault();
  const input = el('project-name');
  const name = input.value.trim();
  if (!name) return;
  await api('/api/projects', jsonOpts('POST', { name }));
  input.value = '';
  await loadProjects();
}

// ---------------------------------------------------------------------------
// Start-up

const gallery = el('gallery');
const detailOverlay = el('detail-overlay');
const detailPanel = el('detail-panel');
const filterProject = el('filter-project');
const lightboxOverlay = el('lightbox-overlay');
const lightboxImg = el('lightbox-img');

lightboxOverlay.addEventListener('click', closeLightbox);
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !lightboxOverlay.classList.contains('hidden')) closeLightbox();
});
// Only a press that starts and ends on the backdrop closes the panel, so
// that selecting text in a field and releasing outside the panel does not.
let backdropPress = false;
detailOverlay.addEventListener('pointerdown', (e) => {
  backdropPress = e.target === detailOverlay;
});
detailOverlay.addEventListener('click', (e) => {
  const pressed = backdropPress;
  backdropPress = false;
  if (pressed && e.target === detailOverlay) closeDetail(false);
});
el('theme-toggle').addEventListener('click', () => {
  const next = activeTheme() === 'dark' ? 'light' : 'dark';
  localStorage.setItem(THEME_KEY, next);
  applyTheme(next);
});
el('upload-form').addEventListener('submit', uploadFiles);
el('project-form').addEventListener('submit', createProject);
setupSelectionAndBulk();
setupFilters();

{
  const stored = localStorage.getItem(THEME_KEY);
  applyTheme(stored === 'light' || stored === 'dark' ? stored : activeTheme());
}

bulkTagEditor = createTagChipEditor({
  chipsEl: el('bulk-tag-chips'),
  inputEl: el('bulk-tag-input'),
  suggestListEl: el('bulk-tag-suggest-list'),
  initialTags: [],
});
setupFilterTagAutocomplete();

(async function startUp() {
  await loadProjects();
  await loadTags();
  restoreFilterState();
  await loadAssets();
})();
