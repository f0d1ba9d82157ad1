// The light/dark theme: the root's data-theme attribute, set at start-up
// and by the theme button. Once set it is always set, so later changes of
// the system preference are not followed.
import { el } from './lib/dom.js';
import { storedTheme, storeTheme } from './prefs.js';

// The root's theme if set, else the system's preference.
export function activeTheme() {
  const set = document.documentElement.getAttribute('data-theme');
  if (set) return set;
  return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

// Sets the theme; the button names the theme it switches to.
export function applyTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme);
  el('theme-toggle').textContent = theme === 'dark' ? 'Light mode' : 'Dark mode';
}

export function mountTheme() {
  el('theme-toggle').addEventListener('click', () => {
    const next = activeTheme() === 'dark' ? 'light' : 'dark';
    storeTheme(next);
    applyTheme(next);
  });
  applyTheme(storedTheme() ?? activeTheme());
}
