// KIVO browser client: start-up wiring only. Each concern lives in its own
// module (api.js knows the server, store.js holds the page's state with
// lib/page-state.js its transitions, gallery/, detail/, bulk.js, upload.js,
// projects-panel.js, theme.js, lightbox.js, records.js the asset records
// read for the cards in view, viewers.js the viewer modules, imported when
// first needed).
//
// Contracts that hold throughout:
// - every server call goes through api.js; the requests of one action are
//   awaited one after another, and a failed call ends the action there;
// - a failure is shown: a change's beside the control that started it, with
//   the server's words, the control enabled again and nothing typed lost
//   (lib/notice.js); a list load's, and a server that cannot be reached, in
//   the banner at the top, whose Retry repeats what failed (connection.js);
//   the gallery keeps what it showed;
// - every text that comes from the catalogue enters markup through
//   escapeHtml() or is set as text, never as raw HTML;
// - the page's state is the store's: the parts change it through named
//   actions and draw from it, and none imports another's drawing;
// - after a change the lists it affects are reloaded from the server; the
//   client keeps no state of its own beyond three local-storage preferences
//   (the records it holds are a cache of what the server said, records.js).
import { mountBulk } from './bulk.js';
import { loadAssets, readAssets, readProjects, readTags } from './catalogue.js';
import { loaded, loadFailed, mountConnectionBanner } from './connection.js';
import { mountDetail, openDetail } from './detail/panel.js';
import { mountFilters, mountTagFilterSuggestions, restoreFilterState, showOnlyProject, sortListing } from './gallery/filters.js';
import { focusAsset, mountGallery } from './gallery/gallery.js';
import { mountLightbox } from './lightbox.js';
import { linkedView, linkTo, openLinkedAsset, schedule, startLinks } from './links.js';
import { focusNewProject, mountProjectsPanel } from './projects-panel.js';
import { mountResponsive } from './responsive.js';
import { mountTheme } from './theme.js';
import { mountUpload, uploadWelcome } from './upload.js';

mountConnectionBanner({ reload: loadAssets });
// The address follows the panel and the lightbox (links.js).
mountLightbox({ changed: schedule });
// A closed panel gives the focus back to the card of the asset it showed last.
mountDetail({ closed: focusAsset, changed: schedule, link: linkTo });
mountGallery({ open: openDetail, sort: sortListing, welcome: uploadWelcome });
mountUpload();
// The project filter is rebuilt before the projects panel on every project
// load: both subscribe to it, in this order.
mountFilters({ reloadAssets: loadAssets, createProject: focusNewProject });
mountProjectsPanel({ show: showOnlyProject });
mountBulk();
mountTheme();
mountResponsive();
mountTagFilterSuggestions();

// Each step waits for the previous; the saved filter state, or the view the
// address names, which wins over it, is restored after the projects are
// loaded, since a saved project choice is kept only when the project filter
// offers it. The asset the address names opens once the gallery is drawn,
// and from then on the address follows the page. A step that fails stops
// the later ones and the banner tells; its Retry goes on from the failed
// step.
const START_UP = [
  readProjects,
  readTags,
  () => (linkedView() ? restoreFilterState(linkedView()) : restoreFilterState()),
  readAssets,
  openLinkedAsset,
  startLinks,
];

async function startUp(from) {
  for (let step = from; step < START_UP.length; step++) {
    try {
      await START_UP[step]();
    } catch (err) {
      loadFailed('start-up', err, () => startUp(step));
      return;
    }
  }
  loaded('start-up');
}

startUp(0);
