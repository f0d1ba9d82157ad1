// 3D model viewer: live orbitable previews and still snapshots of STL and
// glTF/GLB models, rendered with three.js.
//
// Contract with the page:
//   - initViewer3D(container, url, ext, options) mounts a live viewer and
//     resolves, once the model has loaded or failed, to a teardown function
//     the caller must call when the view goes away. It never rejects: a model
//     that cannot be shown is reported in the container itself.
//   - captureSnapshot(url, ext, width, height) renders one frame off the page
//     and resolves to a PNG data URL, or rejects when the model cannot load.
// Both are published on the page's global object (captureSnapshot as
// captureViewer3DSnapshot) so that the main script, an ordinary script, can
// look them up at the moment of use and carry on without them.
//
// Every WebGL context made here is released (renderer disposed, context
// lost) by the teardown or, for a snapshot, before its promise settles:
// browsers allow only a handful of live contexts per page, and a gallery full
// of 3D cards must not hold any between hovers.

import * as THREE from 'three';
import { OrbitControls } from '/vendor/three/examples/jsm/controls/OrbitControls.js';
import { GLTFLoader } from '/vendor/three/examples/jsm/loaders/GLTFLoader.js';
import { STLLoader } from '/vendor/three/examples/jsm/loaders/STLLoader.js';

const kFramingFactor = 1.8;
const kLiveDefaultWidth = 400;
const kLiveDefaultHeight = 300;
const kSnapshotDefaultWidth = 320;
const kSnapshotDefaultHeight = 240;
const kMaxPixelRatio = 2;
const kFailurePrefix = 'Failed to load 3D model: ';

// Loads the model at `url`. "stl" (any case) is read as STL into one mesh,
// turned Z up: CAD programs, which write most STL files, take +Z as up,
// while the scene's up is +Y, so the geometry is turned -90° about X. Every
// other format is read as glTF 2.0 (.glb container or .gltf text), which is
// Y up by definition and shown in its own axes. Resolves to
// { model, clips }; rejects with the loader's own error.
async function loadModel(url, ext) {
  if (String(ext).toLowerCase() === 'stl') {
    const geometry = await new STLLoader().loadAsync(url);
    geometry.rotateX(-Math.PI / 2);
    const material = new THREE.MeshStandardMaterial({
      color: 0x8899aa,
      metalness: 0.1,
      roughness: 0.7,
    });
    return { model: new THREE.Mesh(geometry, material), clips: [] };
  }
  const gltf = await new GLTFLoader().loadAsync(url);
  return { model: gltf.scene, clips: gltf.animations || [] };
}

// Centres `model` on the origin and places `camera` so the whole model is in
// view: distance 1.8 times its largest extent (1 when every extent is 0),
// near and far planes scaled to that extent, controls aimed at the origin.
export function frameModel(model, camera, controls) {
  const box = new THREE.Box3().setFromObject(model);
  const size = box.getSize(new THREE.Vector3());
  const center = box.getCenter(new THREE.Vector3());
  const extent = Math.max(size.x, size.y, size.z) || 1;
  model.position.sub(center);
  const d = kFramingFactor * extent;
  camera.position.set(d, 0.6 * d, d);
  camera.near = extent / 100;
  camera.far = extent * 100;
  camera.updateProjectionMatrix();
  controls.target.set(0, 0, 0);
  controls.update();
}

// The renderer, scene, camera, controls and lights shared by the live viewer
// and the snapshot. Throws when the browser cannot give a WebGL context.
function createStage(width, height, { snapshot }) {
  const renderer = new THREE.WebGLRenderer({
    antialias: true,
    alpha: true,
    preserveDrawingBuffer: snapshot,
  });
  renderer.setPixelRatio(snapshot ? 1 : Math.min(window.devicePixelRatio || 1, kMaxPixelRatio));
  renderer.setSize(width, height);
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.toneMapping = THREE.ACESFilmicToneMapping;

  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(45, width / height, 0.01, 1000);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = !snapshot;

  scene.add(new THREE.HemisphereLight(0xffffff, 0x444444, 1.2));
  const sun = new THREE.DirectionalLight(0xffffff, 1);
  sun.position.set(1, 2, 3);
  scene.add(sun);

  return { renderer, scene, camera, controls };
}

// Frees the GPU side of a model: geometries, materials and their textures.
function disposeModel(model) {
  model.traverse((node) => {
    if (node.geometry) node.geometry.dispose();
    const materials = Array.isArray(node.material) ? node.material : [node.material];
    for (const material of materials) {
      if (!material) continue;
      for (const value of Object.values(material)) {
        if (value && value.isTexture) value.dispose();
      }
      material.dispose();
    }
  });
}

// Releases the controls and the renderer, and gives the WebGL context back
// to the browser at once instead of waiting for garbage collection.
function releaseStage(stage) {
  stage.controls.dispose();
  stage.renderer.dispose();
  stage.renderer.forceContextLoss();
}

function errorMessage(err) {
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function showFailure(container, err) {
  container.textContent = kFailurePrefix + errorMessage(err);
}

// The animation bar: a clip chooser and Play, Pause and Stop, laid over the
// bottom of the viewer. At first no clip plays; `current` is the action that
// Play last started, until Stop forgets it.
function createAnimationBar(container, mixer, clips) {
  const bar = document.createElement('div');
  bar.className = 'viewer3d-anim-controls';
  Object.assign(bar.style, {
    position: 'absolute',
    left: '0',
    right: '0',
    bottom: '0',
    display: 'flex',
    gap: '6px',
    alignItems: 'center',
    padding: '6px',
    background: 'var(--overlay, rgba(31, 35, 40, 0.5))',
  });

  const select = document.createElement('select');
  select.className = 'viewer3d-anim-select';
  for (const clip of clips) {
    const option = document.createElement('option');
    option.value = clip.name;
    option.textContent = clip.name;
    select.appendChild(option);
  }
  bar.appendChild(select);

  let current = null;
  const button = (label, onClick) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.addEventListener('click', onClick);
    bar.appendChild(b);
  };
  button('Play', () => {
    const clip = clips.find((c) => c.name === select.value);
    if (!clip) return;
    const action = mixer.clipAction(clip);
    if (current && current !== action) current.stop();
    current = action;
    action.setLoop(THREE.LoopRepeat, Infinity);
    action.paused = false;
    action.play();
  });
  button('Pause', () => {
    if (current) current.paused = true;
  });
  button('Stop', () => {
    // Stopping the last running action restores the animated properties to
    // their rest values.
    if (current) current.stop();
    current = null;
  });

  if (getComputedStyle(container).position === 'static') {
    container.style.position = 'relative';
  }
  container.appendChild(bar);
  return bar;
}

/**
 * Mounts a live viewer for the model at `url` (format `ext`, as modelExt
 * gives it) in `container`. `options.controls` asks for the animation bar,
 * shown only when the model has clips. Resolves to the teardown function once
 * the model has loaded or failed; on failure the container's content is
 * replaced by the failure text and no loop runs. The viewer keeps the size
 * the container had when it was mounted.
 */
export async function initViewer3D(container, url, ext, options = {}) {
  const wantBar = Boolean(options && options.controls);
  const width = container.clientWidth || kLiveDefaultWidth;
  const height = container.clientHeight || kLiveDefaultHeight;

  let stage;
  try {
    stage = createStage(width, height, { snapshot: false });
  } catch (err) {
    // No WebGL: report it in place, like a model that cannot be read.
    showFailure(container, err);
    return () => {};
  }
  const { renderer, scene, camera, controls } = stage;
  const canvas = renderer.domElement;
  container.appendChild(canvas);

  let model = null;
  let mixer = null;
  let bar = null;
  let frame = 0;
  let running = false;
  let disposed = false;

  let last = performance.now();
  const tick = (now) => {
    if (!running) return;
    frame = requestAnimationFrame(tick);
    controls.update();
    if (mixer) mixer.update(Math.max(0, (now - last) / 1000));
    last = now;
    renderer.render(scene, camera);
  };

  try {
    const loaded = await loadModel(url, ext);
    model = loaded.model;
    scene.add(model);
    frameModel(model, camera, controls);
    if (wantBar && loaded.clips.length > 0) {
      mixer = new THREE.AnimationMixer(model);
      bar = createAnimationBar(container, mixer, loaded.clips);
    }
    running = true;
    last = performance.now();
    frame = requestAnimationFrame(tick);
  } catch (err) {
    showFailure(container, err);
  }

  return function teardown() {
    if (disposed) return;
    disposed = true;
    running = false;
    cancelAnimationFrame(frame);
    if (bar) bar.remove();
    if (mixer) mixer.stopAllAction();
    if (model) disposeModel(model);
    releaseStage(stage);
    if (canvas.parentNode) canvas.parentNode.removeChild(canvas);
  };
}

/**
 * Renders one frame of the model at `url` on a canvas that never joins the
 * page and resolves to it as a PNG data URL (`width` by `height`, default
 * 320 by 240). Rejects when the model cannot be loaded. The WebGL context is
 * released before the promise settles, whatever the outcome.
 */
export async function captureSnapshot(url, ext, width, height) {
  const w = Number(width) > 0 ? Number(width) : kSnapshotDefaultWidth;
  const h = Number(height) > 0 ? Number(height) : kSnapshotDefaultHeight;
  const stage = createStage(w, h, { snapshot: true });
  let model = null;
  try {
    const loaded = await loadModel(url, ext);
    model = loaded.model;
    stage.scene.add(model);
    frameModel(model, stage.camera, stage.controls);
    stage.renderer.render(stage.scene, stage.camera);
    return stage.renderer.domElement.toDataURL('image/png');
  } finally {
    if (model) disposeModel(model);
    releaseStage(stage);
  }
}

globalThis.initViewer3D = initViewer3D;
globalThis.captureViewer3DSnapshot = captureSnapshot;
