// The choices the browser keeps between visits, in local storage (text
// values; other tabs share them and the last write wins):
//   "kivo-theme"         "light" or "dark"
//   "kivo-grid-size"     "small", "medium" or "large"
//   "kivo-filter-state"  JSON object: the filter, grouping and sort
//                        controls' values by id, and "viewMode"; a key
//                        that is missing leaves its control at the default
// Storage is read only when a function is called.

const THEME_KEY = 'kivo-theme';
const GRID_SIZE_KEY = 'kivo-grid-size';
const FILTER_STATE_KEY = 'kivo-filter-state';

export const GRID_SIZES = ['small', 'medium', 'large'];

// The stored theme, or null when none (or an unknown value) is stored.
export function storedTheme() {
  const stored = localStorage.getItem(THEME_KEY);
  return stored === 'light' || stored === 'dark' ? stored : null;
}

export function storeTheme(theme) {
  localStorage.setItem(THEME_KEY, theme);
}

// The stored grid size, or "small" when none (or an unknown value) is stored.
export function storedGridSize() {
  const stored = localStorage.getItem(GRID_SIZE_KEY);
  return GRID_SIZES.includes(stored) ? stored : 'small';
}

export function storeGridSize(size) {
  localStorage.setItem(GRID_SIZE_KEY, size);
}

// The stored filter state as an object; text that is missing, does not
// parse or is not a JSON object counts as the empty object.
export function parseFilterState(text) {
  try {
    const parsed = JSON.parse(text || '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed;
  } catch {
    // Ignoring the error on purpose: a damaged record means "no record".
  }
  return {};
}

export function storedFilterState() {
  return parseFilterState(localStorage.getItem(FILTER_STATE_KEY));
}

export function storeFilterState(record) {
  localStorage.setItem(FILTER_STATE_KEY, JSON.stringify(record));
}
