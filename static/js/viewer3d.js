// 3D model viewer: live orbitable previews and still snapshots of STL and
// glTF/GLB models and of G-code toolpaths, rendered with three.js.
//
// Contract with the page:
//   - initViewer3D(container, url, ext, options) mounts a live viewer and
//     resolves, once the model has loaded or failed, to a teardown function
//     the caller must call when the view goes away. It never rejects: a model
//     that cannot be shown is reported in the container itself.
//   - captureSnapshot(url, ext, width, height) renders one frame off the page
//     and resolves to a PNG data URL, or rejects when the model cannot load.
//   - A G-code format (isGcodeFormat: "nc", "gcode", "tap", "ngc", "cnc") is
//     a toolpath: cutting moves solid, rapid moves dashed and faint, the
//     part's bounding box as a wireframe, Z up like an STL. The live viewer
//     adds a caption with the path lengths and the box size, and writes the
//     same numbers (mm) on the container as data-cut-length,
//     data-rapid-length and data-box-size ("x y z").
// The page imports this module when it first needs it (viewers.js), and
// carries on without it when it cannot be loaded.
//
// Every WebGL context made here is released (renderer disposed, context
// lost) by the teardown or, for a snapshot, before its promise settles:
// browsers allow only a handful of live contexts per page, and a gallery full
// of 3D cards must not hold any between hovers.

import * as THREE from 'three';
import { OrbitControls } from '/vendor/three/examples/jsm/controls/OrbitControls.js';
import { GLTFLoader } from '/vendor/three/examples/jsm/loaders/GLTFLoader.js';
import { STLLoader } from '/vendor/three/examples/jsm/loaders/STLLoader.js';
import { boundsSize, isGcodeFormat, parseGcode, toolpathCaption } from './lib/gcode.js';

const kFramingFactor = 1.8;
const kToolpathFramingFactor = 1.1;
const kLiveDefaultWidth = 400;
const kLiveDefaultHeight = 300;
const kSnapshotDefaultWidth = 320;
const kSnapshotDefaultHeight = 240;
const kMaxPixelRatio = 2;
const kFailurePrefix = 'Failed to load 3D model: ';
const kToolpathFailurePrefix = 'Failed to load toolpath: ';
// Toolpath colours, the same in both themes and on the snapshot ground:
// cuts in the page's blue, rapids in a faint dashed red, the box in grey.
const kCutColour = 0x1f6feb;
const kRapidColour = 0xe5534b;
const kBoxColour = 0x8b949e;

// Loads the model at `url`. "stl" (any case) is read as STL into one mesh,
// turned Z up: CAD programs, which write most STL files, take +Z as up,
// while the scene's up is +Y, so the geometry is turned -90° about X. Every
// other format is read as glTF 2.0 (.glb container or .gltf text), which is
// Y up by definition and shown in its own axes. Resolves to
// { model, clips }; rejects with the loader's own error.
async function loadModel(url, ext) {
  if (isGcodeFormat(ext)) return loadToolpath(url);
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

const framingOf = (loaded) => (loaded.toolpath ? kToolpathFramingFactor : kFramingFactor);

// Reads the G-code program at `url` into { model, clips: [], toolpath },
// the last being what parseGcode gives. Rejects when the file cannot be
// fetched or moves nowhere.
async function loadToolpath(url) {
  const reply = await fetch(url);
  const text = await reply.text();
  if (!reply.ok) throw new Error(`${reply.status} ${text.trim()}`);
  const toolpath = parseGcode(text);
  if (!toolpath.bounds) throw new Error('no moves found in this program');
  return { model: toolpathModel(toolpath), clips: [], toolpath };
}

// The paths of one kind as line segments: each polyline's neighbouring
// points make one segment.
function segmentsOf(paths, kind) {
  const coords = [];
  for (const p of paths) {
    if (p.kind !== kind) continue;
    for (let i = 3; i < p.points.length; i += 3) coords.push(...p.points.slice(i - 3, i + 3));
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(coords, 3));
  return geometry;
}

// The toolpath's scene: cuts, rapids and the box of the part, turned so
// that the machine's +Z is the screen's up.
function toolpathModel({ paths, bounds }) {
  const size = boundsSize(bounds);
  const extent = Math.max(size.x, size.y, size.z) || 1;
  const inner = new THREE.Group();
  inner.add(new THREE.LineSegments(segmentsOf(paths, 'cut'),
    new THREE.LineBasicMaterial({ color: kCutColour, toneMapped: false })));
  const rapids = new THREE.LineSegments(segmentsOf(paths, 'rapid'), new THREE.LineDashedMaterial({
    color: kRapidColour, dashSize: extent / 80, gapSize: extent / 80,
    transparent: true, opacity: 0.6, toneMapped: false,
  }));
  rapids.computeLineDistances();
  inner.add(rapids);
  const frame = new THREE.LineSegments(
    new THREE.EdgesGeometry(new THREE.BoxGeometry(size.x, size.y, size.z)),
    new THREE.LineBasicMaterial({ color: kBoxColour, toneMapped: false }));
  frame.position.set((bounds.min.x + bounds.max.x) / 2, (bounds.min.y + bounds.max.y) / 2, (bounds.min.z + bounds.max.z) / 2);
  inner.add(frame);
  const turned = new THREE.Group();
  turned.rotation.x = -Math.PI / 2;
  turned.add(inner);
  return turned;
}

// Lays the toolpath's caption over the top of the viewer and writes its
// numbers on the container. Returns the caption.
function showToolpathFacts(container, toolpath) {
  const caption = document.createElement('div');
  caption.className = 'viewer3d-caption';
  caption.textContent = toolpathCaption(toolpath);
  Object.assign(caption.style, { position: 'absolute', left: '0', top: '0', right: '0' });
  const size = boundsSize(toolpath.bounds);
  const mm = (n) => String(Math.round(n * 1000) / 1000);
  container.dataset.cutLength = mm(toolpath.length.cut);
  container.dataset.rapidLength = mm(toolpath.length.rapid);
  container.dataset.boxSize = [size.x, size.y, size.z].map(mm).join(' ');
  if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
  container.appendChild(caption);
  return caption;
}

// Centres `model` on the origin and places `camera` so the whole model is in
// view: distance `factor` (1.8 unless given; a toolpath, thin lines with no
// surface to light, is framed closer) times its largest extent (1 when
// every extent is 0), near and far planes scaled to that extent, controls
// aimed at the origin.
export function frameModel(model, camera, controls, factor = kFramingFactor) {
  const box = new THREE.Box3().setFromObject(model);
  const size = box.getSize(new THREE.Vector3());
  const center = box.getCenter(new THREE.Vector3());
  const extent = Math.max(size.x, size.y, size.z) || 1;
  model.position.sub(center);
  const d = factor * extent;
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

function showFailure(container, err, ext) {
  container.textContent = (isGcodeFormat(ext) ? kToolpathFailurePrefix : kFailurePrefix) + errorMessage(err);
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

// Keeps the renderer and the camera at the size of `container`'s content
// box while it is laid out (a box of no size is left alone). The canvas is
// a block, so that a container sized by its content alone measures exactly
// the canvas and settles at once. Returns the observer.
function followSize(container, { renderer, camera }) {
  renderer.domElement.style.display = 'block';
  const observer = new ResizeObserver(([entry]) => {
    const width = Math.round(entry.contentRect.width);
    const height = Math.round(entry.contentRect.height);
    const now = renderer.getSize(new THREE.Vector2());
    if (!width || !height || (width === now.x && height === now.y)) return;
    renderer.setSize(width, height);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
  });
  observer.observe(container);
  return observer;
}

/**
 * Mounts a live viewer for the model at `url` (format `ext`, as modelExt
 * gives it) in `container`. `options.controls` asks for the animation bar,
 * shown only when the model has clips. Resolves to the teardown function once
 * the model has loaded or failed; on failure the container's content is
 * replaced by the failure text and no loop runs. The viewer follows the
 * container's size.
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
    showFailure(container, err, ext);
    return () => {};
  }
  const { renderer, scene, camera, controls } = stage;
  const canvas = renderer.domElement;
  container.appendChild(canvas);
  const resizing = followSize(container, stage);

  let model = null;
  let mixer = null;
  let bar = null;
  let caption = null;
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
    frameModel(model, camera, controls, framingOf(loaded));
    if (wantBar && loaded.clips.length > 0) {
      mixer = new THREE.AnimationMixer(model);
      bar = createAnimationBar(container, mixer, loaded.clips);
    }
    if (loaded.toolpath) caption = showToolpathFacts(container, loaded.toolpath);
    running = true;
    last = performance.now();
    frame = requestAnimationFrame(tick);
  } catch (err) {
    showFailure(container, err, ext);
  }

  return function teardown() {
    if (disposed) return;
    disposed = true;
    running = false;
    resizing.disconnect();
    cancelAnimationFrame(frame);
    if (bar) bar.remove();
    if (caption) caption.remove();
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
    frameModel(model, stage.camera, stage.controls, framingOf(loaded));
    stage.renderer.render(stage.scene, stage.camera);
    return stage.renderer.domElement.toDataURL('image/png');
  } finally {
    if (model) disposeModel(model);
    releaseStage(stage);
  }
}
