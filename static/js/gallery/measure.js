// The metrics of the gallery's layout (layout.js), measured on a hidden
// probe in the gallery: a group title and one card with every line filled,
// as the view mode and select mode draw them.
export function measure(gallery, { selectMode, viewMode }) {
  const probe = document.createElement('section');
  probe.className = selectMode ? 'group selecting' : 'group';
  probe.style.cssText = 'position:absolute;left:0;right:0;top:0;visibility:hidden';
  probe.innerHTML =
    '<h3 class="group-title"><button type="button" class="group-title-label">X (1)</button>' +
    (selectMode ? '<button type="button" class="group-select-toggle">Select group</button>' : '') +
    '</h3><div class="items"><div class="card">' +
    (selectMode ? selectBoxProbe(viewMode) : '') +
    '<div class="thumb"></div><div class="name">X</div>' +
    (viewMode === 'list' ? '<div class="type">X</div><div class="size">X</div><div class="uploaded">X</div>' : '') +
    '<div class="tags">x</div><div class="like-state liked">x</div></div></div>';
  gallery.appendChild(probe);
  const items = probe.querySelector('.items');
  const itemsStyle = getComputedStyle(items);
  const title = probe.querySelector('.group-title');
  const metrics = {
    columns: itemsStyle.display === 'grid' ? itemsStyle.gridTemplateColumns.split(' ').length : 1,
    // At least a pixel, so that a gallery measured while hidden still
    // lays out (it is measured again on the next drawing).
    cardHeight: Math.max(1, probe.querySelector('.card').offsetHeight),
    rowGap: parseFloat(itemsStyle.rowGap) || 0,
    headerHeight: title.offsetHeight + (parseFloat(getComputedStyle(title).marginBottom) || 0),
    sectionGap: parseFloat(getComputedStyle(probe).marginBottom) || 0,
  };
  probe.remove();
  return metrics;
}

function selectBoxProbe(viewMode) {
  const box = '<input type="checkbox" class="card-select">';
  return viewMode === 'list' ? `<div class="cell-select">${box}</div>` : box;
}
