// The "Distributions" section: labelled links to where the asset was
// published. Only web addresses become links (see isWebUrl). A failed
// change shows its reason beside its button and keeps the fields typed.
import * as api from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { asList, isWebUrl } from '../lib/format.js';
import { runAction, showError } from '../lib/notice.js';

export function sectionHtml() {
  return `
    <details class="detail-section">
      <summary>Distributions<span id="asset-distributions-count"></span></summary>
      <ul id="asset-distributions-list" class="sub-list"></ul>
      <div class="asset-distributions-add">
        <input type="text" id="asset-distribution-label" placeholder="Label (optional, e.g. Gumroad)">
        <input type="url" id="asset-distribution-url" placeholder="https://...">
        <button type="button" id="asset-distribution-add-btn">Add link</button>
      </div>
    </details>`;
}

// The item of one distribution; its text is the label, or the URL when the
// label is empty. A stored javascript: or data: URL would run in this page
// when clicked, so anything but a web address is shown as plain text.
export function distributionHtml(d) {
  const text = escapeHtml(d.label || d.url);
  const link = isWebUrl(d.url)
    ? `<a class="asset-distribution-link" href="${escapeHtml(d.url)}" target="_blank" rel="noopener noreferrer">${text}</a>`
    : `<span class="asset-distribution-link" title="${escapeHtml(d.url)}">${text}</span>`;
  return (
    `<li data-dist-id="${escapeHtml(d.id)}">${link}` +
    '<button type="button" class="asset-distribution-delete danger">Remove</button></li>'
  );
}

// Loads and draws the distributions of `asset` in the section inside
// `root`. Resolves once the first list is drawn, or its failure shown.
export async function mount(root, asset) {
  const list = root.querySelector('#asset-distributions-list');
  const labelInput = root.querySelector('#asset-distribution-label');
  const urlInput = root.querySelector('#asset-distribution-url');

  const refresh = async () => {
    const dists = asList(await api.distributions.list(asset.id));
    root.querySelector('#asset-distributions-count').textContent = dists.length > 0 ? ' (' + dists.length + ')' : '';
    if (dists.length === 0) {
      list.innerHTML = '<li class="asset-distributions-empty">No distribution links.</li>';
      return;
    }
    list.innerHTML = dists.map(distributionHtml).join('');
    list.querySelectorAll('li[data-dist-id]').forEach((li, i) => {
      const removeBtn = li.querySelector('.asset-distribution-delete');
      removeBtn.addEventListener('click', () =>
        runAction(removeBtn, async () => {
          await api.distributions.remove(asset.id, dists[i].id);
          await refresh();
        })
      );
    });
  };

  const addBtn = root.querySelector('#asset-distribution-add-btn');
  addBtn.addEventListener('click', () => {
    const url = urlInput.value.trim();
    if (!url) return;
    const label = labelInput.value.trim();
    runAction(addBtn, async () => {
      await api.distributions.add(asset.id, url, label);
      urlInput.value = '';
      labelInput.value = '';
      await refresh();
    });
  });

  await refresh().catch((err) => showError(list, err));
}
