// The viewer modules (viewer3d.js, viewerdxf.js), imported when first
// needed: a page without 3D models or drawings never loads three.js.
//
// Contract: viewer3d() and viewerDxf() resolve to the module, or to null
// when it cannot be loaded; each is imported at most once per page, so
// after a failure every later use goes on at once without it, as the
// previews that need it stay empty (cards keep their labels).
let model = null;
let drawing = null;

export function viewer3d() {
  model ??= load(() => import('./viewer3d.js'), 'viewer3d.js');
  return model;
}

export function viewerDxf() {
  drawing ??= load(() => import('./viewerdxf.js'), 'viewerdxf.js');
  return drawing;
}

async function load(importer, name) {
  try {
    return await importer();
  } catch (err) {
    console.warn(name + ' did not load: ' + err.message);
    return null;
  }
}
