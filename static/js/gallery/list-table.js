// The list view's table head: one header row whose cells name the columns
// of the list rows (cards.js), in the same order. A column the listing can
// be sorted by has a button in its header; the type, tags and preview
// columns have plain headers. The sorted column's header carries aria-sort.
//
// Sorts are the sort control's values ("newest", "oldest", "name", "size",
// "rating"). Clicking a header asks for its column's sort; the upload date
// asks for "newest", and for "oldest" when the listing is newest first.

// The list columns after the select box: class of the row's cell, header
// text, and the sorts of the column (the first is the one a click asks for).
const COLUMNS = [
  { cell: 'thumb', text: 'Preview', hidden: true },
  { cell: 'name', text: 'Name', sorts: { name: 'ascending' } },
  { cell: 'type', text: 'Type' },
  { cell: 'size', text: 'Size', sorts: { size: 'descending' } },
  { cell: 'uploaded', text: 'Uploaded', sorts: { newest: 'descending', oldest: 'ascending' } },
  { cell: 'tags', text: 'Tags' },
  { cell: 'like-state', text: 'Rating', sorts: { rating: 'descending' } },
];

// The sort a click on the column's header asks for, given the current one.
export function sortForColumn(cell, current) {
  const column = COLUMNS.find((c) => c.cell === cell);
  if (!column || !column.sorts) return null;
  const sorts = Object.keys(column.sorts);
  if (sorts.length > 1 && current === sorts[0]) return sorts[1];
  return sorts[0];
}

// The header row. `selectable` adds the select box's column first;
// `sort` is the listing's current sort; `onSort(sort)` is called with the
// sort a header asks for, when it differs from the current one.
export function listHead({ selectable, sort, onSort }) {
  const row = document.createElement('div');
  row.className = 'list-head';
  row.setAttribute('role', 'row');
  row.setAttribute('aria-rowindex', '1');
  if (selectable) row.appendChild(headerCell('cell-select', hiddenText('Selected')));
  for (const column of COLUMNS) {
    const label = column.hidden ? hiddenText(column.text) : document.createTextNode(column.text);
    const header = headerCell(column.cell, label, column.sorts);
    if (column.sorts) {
      const order = column.sorts[sort];
      if (order) header.setAttribute('aria-sort', order);
      header.firstChild.addEventListener('click', () => {
        const next = sortForColumn(column.cell, sort);
        if (next && next !== sort) onSort(next);
      });
    }
    row.appendChild(header);
  }
  return row;
}

function headerCell(cell, label, sortable) {
  const header = document.createElement('div');
  header.setAttribute('role', 'columnheader');
  header.className = 'list-head-' + cell;
  header.dataset.column = cell;
  if (!sortable) {
    header.appendChild(label);
    return header;
  }
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'list-sort';
  button.appendChild(label);
  header.appendChild(button);
  return header;
}

function hiddenText(text) {
  const span = document.createElement('span');
  span.className = 'sr-only';
  span.textContent = text;
  return span;
}
