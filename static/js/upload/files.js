// Which files a drop or a paste brings, and the names they go up under.
// No DOM beyond the File objects themselves.

// Names browsers give a pasted image of no name of its own ("image.png");
// such a file goes up under a name that tells when it was pasted.
const GENERIC_NAME = /^(image|blob)?(\.[a-z0-9]+)?$/i;

const EXTENSIONS = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/svg+xml': 'svg',
  'image/bmp': 'bmp',
  'image/avif': 'avif',
  'text/plain': 'txt',
};

const pad = (n) => String(n).padStart(2, '0');

// "pasted-2026-12-15-0312.png": the local date and time of `now`, and the
// extension of the file's type (or of its name, or "bin").
export function pastedName(file, now) {
  const stamp =
    now.getFullYear() + '-' + pad(now.getMonth() + 1) + '-' + pad(now.getDate()) + '-' + pad(now.getHours()) + pad(now.getMinutes());
  const fromName = /\.([a-z0-9]+)$/i.exec(file.name || '');
  const ext = EXTENSIONS[file.type] || (fromName ? fromName[1].toLowerCase() : 'bin');
  return 'pasted-' + stamp + '.' + ext;
}

// The pasted files, each under a useful name: a file that has one keeps
// it, a generic one is renamed (pastedName).
export function namePasted(files, now) {
  return Array.from(files, (file) =>
    GENERIC_NAME.test(file.name || '')
      ? new File([file], pastedName(file, now), { type: file.type, lastModified: file.lastModified })
      : file
  );
}

// True when a drag carries files from outside the page. A drag that began
// in the page (a card's image, selected text) is never one, even when the
// browser offers it as a file too.
export function isFileDrag(dataTransfer, startedInPage) {
  if (startedInPage || !dataTransfer) return false;
  return Array.from(dataTransfer.types || []).includes('Files');
}
