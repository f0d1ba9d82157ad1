// The header's two buttons for narrow windows, shown only there (app.css):
// "Filters" opens and closes the folded filters, and "Projects" brings the
// projects panel, which lies below the page there, into view.
//
// Contract: the Filters button's aria-expanded tells whether the filters are
// open (the class `open` on #filters); on a wide window the filters show
// whatever it says. While filters narrow the listing the button counts
// them, "Filters (2)", so that folded filters never hide why cards are
// missing; it is counted again on every gallery load. Projects scrolls the
// panel's top into view and gives the focus to its heading, so that the
// keyboard goes on from there.
import { el } from './lib/dom.js';
import { filterCount } from './lib/page-state.js';
import { subscribe } from './store.js';

export function mountResponsive() {
  const toggle = el('filters-toggle');
  toggle.addEventListener('click', () => {
    const open = toggle.getAttribute('aria-expanded') !== 'true';
    toggle.setAttribute('aria-expanded', String(open));
    el('filters').classList.toggle('open', open);
  });
  subscribe(countFilters, ['index']);
  el('projects-jump').addEventListener('click', showProjects);
}

function countFilters(state) {
  const n = filterCount(state);
  el('filters-toggle').textContent = n > 0 ? `Filters (${n})` : 'Filters';
}

function showProjects() {
  const heading = el('projects-heading');
  // Focusable by script only: the heading is no Tab stop.
  heading.tabIndex = -1;
  el('projects-panel').scrollIntoView({ block: 'start', behavior: 'instant' });
  heading.focus({ preventScroll: true });
}
