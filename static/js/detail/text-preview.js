// The detail panel's preview of a text file (notes, data, configuration,
// source code, CNC programs): its first 256 KB with line numbers, in a box
// of its own that scrolls both ways.
//
// Rules:
// 1. Only the first TEXT_PREVIEW_BYTES of the file are asked for (a byte
//    range), however large the file; when the file is longer a note above
//    the text says how much is shown ("Showing the first 256 KB of 3.2 MB").
// 2. The file's text enters the page only as text, never as markup.
// 3. The text is read as UTF-8; a character cut by the 256 KB boundary is
//    left out rather than shown as a replacement mark. CR LF and CR line
//    ends count as one line end, like LF.
// 4. A file that cannot be read shows the server's reason in the box.
// 5. The box is a tab stop; while it holds lines too long to show, Left and
//    Right scroll it instead of stepping the panel to another asset.
import { failureText, fileStart } from '../api.js';
import { formatBytes, modelExt } from '../lib/format.js';
import { GCODE_EXTENSIONS } from '../lib/gcode.js';

export const TEXT_PREVIEW_BYTES = 256 * 1024;

// File extensions (lower case, no dot) whose files are read as text.
const TEXT_EXTENSIONS = new Set([
  'txt', 'text', 'md', 'markdown', 'rst', 'csv', 'tsv', 'json', 'xml', 'yaml', 'yml', 'ini', 'cfg', 'conf',
  'toml', 'log', 'html', 'htm', 'css', 'scss', 'js', 'mjs', 'cjs', 'ts', 'py', 'rb', 'go', 'rs', 'java', 'kt',
  'c', 'h', 'cc', 'cpp', 'cxx', 'hpp', 'cs', 'swift', 'php', 'pl', 'lua', 'r', 'sql', 'sh', 'bash', 'bat',
  'ps1', 'tex', 'scad', ...GCODE_EXTENSIONS,
]);

// MIME types of text, as browsers and servers name them.
const TEXT_MIME = /^text\/|^application\/(json|xml|javascript|x-yaml|yaml|toml|x-sh|sql)\b|\+(json|xml)$/i;

// Whether the detail panel shows the asset as text: a CNC program, or a
// file of no other kind whose MIME type or extension is a text one.
export function isTextAsset(asset) {
  if (asset.category === 'cnc') return true;
  if (asset.category !== 'other') return false;
  const name = String(asset.original_name || '');
  const ext = name.includes('.') ? modelExt(name) : '';
  return TEXT_EXTENSIONS.has(ext) || TEXT_MIME.test(String(asset.mime_type || ''));
}

// The empty box that mountTextPreview fills.
export function textPreviewHtml() {
  return '<div id="text-preview-mount" class="text-preview" role="region" aria-label="File contents"></div>';
}

// The text of the first bytes of a file (rule 3). `cut` says the file goes
// on after them.
export function decodeStart(bytes, cut) {
  const text = new TextDecoder('utf-8').decode(bytes, { stream: cut });
  return text.replace(/\r\n?/g, '\n');
}

// The line numbers of `text`, one a line ("1\n2\n3"); a last line end
// starts no new line.
export function lineNumbers(text) {
  let count = 1;
  for (let i = text.indexOf('\n'); i >= 0 && i < text.length - 1; i = text.indexOf('\n', i + 1)) count++;
  return Array.from({ length: count }, (_, i) => String(i + 1)).join('\n');
}

// "Showing the first 256 KB of 3.2 MB", or '' when the whole file is shown.
export function cutNote(shown, total) {
  if (total <= shown) return '';
  return `Showing the first ${formatBytes(shown).replace('.0 ', ' ')} of ${formatBytes(total)}`;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  node.className = className;
  node.textContent = text;
  return node;
}

// Left and Right in a box of long lines scroll it sideways rather than
// reach the panel, where they step to another asset; in a box with nothing
// to scroll sideways they step as everywhere else in the panel.
function keepSidewaysArrows(scroller) {
  scroller.addEventListener('keydown', (e) => {
    if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && scroller.scrollWidth > scroller.clientWidth) {
      e.stopPropagation();
    }
  });
}

// Reads the start of the asset's file and shows it in `mount` (rules 1 to
// 4). Resolves once the box is filled.
export async function mountTextPreview(mount, asset) {
  let start;
  try {
    start = await fileStart(asset, TEXT_PREVIEW_BYTES);
  } catch (err) {
    mount.replaceChildren(element('p', 'text-preview-note', 'The file cannot be shown: ' + failureText(err)));
    return;
  }
  const cut = start.total > start.bytes.byteLength;
  const text = decodeStart(start.bytes, cut);
  const note = cutNote(start.bytes.byteLength, start.total);
  const scroller = element('div', 'text-preview-scroll', '');
  scroller.tabIndex = 0; // scrollable from the keyboard
  keepSidewaysArrows(scroller);
  const gutter = element('pre', 'text-preview-gutter', lineNumbers(text));
  gutter.setAttribute('aria-hidden', 'true');
  scroller.append(gutter, element('pre', 'text-preview-body', text));
  mount.replaceChildren(...(note ? [element('p', 'text-preview-note', note)] : []), scroller);
}
