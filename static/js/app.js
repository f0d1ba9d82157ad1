// KIVO browser client: start-up wiring only. Each concern lives in its own
// module (api.js knows the server, state.js the shared state, gallery/,
// detail/, bulk.js, upload.js, projects-panel.js, theme.js, lightbox.js,
// records.js the asset records read for the cards in view).
//
// Loaded as a module after the two viewer modules, so their entry points
// (initViewer3D, captureViewer3DSnapshot, initViewerDxf) are published on
// the page's global object before this runs; when one failed to load, the
// previews that need it stay empty.
//
// Contracts that hold throughout:
// - every server call goes through api.js; the requests of one action are
//   awaited one after another, and a failed call ends the action there (the
//   error reaches the console only);
// - every text that comes from the catalogue enters markup through
//   escapeHtml() or is set as text, never as raw HTML;
// - after a change the lists it affects are reloaded from the server; the
//   client keeps no state of its own beyond three local-storage preferences
//   (the records it holds are a cache of what the server said, records.js).
import { mountBulk, selectMore, toggleAssetSelection, updateBulkActionsBar } from './bulk.js';
import { loadAssets, loadProjects, loadTags } from './catalogue.js';
import { mountDetail, openDetail } from './detail/panel.js';
import { mountFilters, mountTagFilterSuggestions, restoreFilterState } from './gallery/filters.js';
import { focusAsset, mountGallery } from './gallery/gallery.js';
import { mountLightbox } from './lightbox.js';
import { focusNewProject, mountProjectsPanel } from './projects-panel.js';
import { mountTheme } from './theme.js';
import { mountUpload } from './upload.js';

mountLightbox();
// A closed panel gives the focus back to the card of the asset it showed last.
mountDetail({ closed: focusAsset });
mountGallery({
  open: openDetail,
  toggle: toggleAssetSelection,
  selectMore,
  selectionChanged: updateBulkActionsBar,
});
mountUpload();
// The project filter is rebuilt before the projects panel on every project
// load: both subscribe to it, in this order.
mountFilters({ reloadAssets: loadAssets, createProject: focusNewProject });
mountProjectsPanel();
mountBulk();
mountTheme();
mountTagFilterSuggestions();

// Each step waits for the previous; the saved filter state is restored
// after the projects are loaded, since a saved project choice is kept only
// when the project filter offers it.
(async function startUp() {
  await loadProjects();
  await loadTags();
  restoreFilterState();
  await loadAssets();
})();
