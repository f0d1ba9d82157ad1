// The media types KIVO records for the file extensions it knows: the
// server's own table (it serves files by it), so that an upload carries
// KIVO's type rather than the browser's guess (which calls a G-code
// program a game cartridge and an OBJ mesh a drawing). Pure: no DOM.
//
// Contract: mediaTypeOf(name, guess) gives the type of the name's
// extension (the text after its last dot, any case) when the table has
// it, else `guess` as the browser gave it.

const TYPES = new Map([
  ['.3mf', 'model/3mf'],
  ['.aac', 'audio/aac'],
  ['.avi', 'video/x-msvideo'],
  ['.avif', 'image/avif'],
  ['.bmp', 'image/bmp'],
  ['.cnc', 'text/plain; charset=utf-8'],
  ['.css', 'text/css; charset=utf-8'],
  ['.csv', 'text/csv; charset=utf-8'],
  ['.dxf', 'image/vnd.dxf'],
  ['.flac', 'audio/flac'],
  ['.gcode', 'text/plain; charset=utf-8'],
  ['.gif', 'image/gif'],
  ['.glb', 'model/gltf-binary'],
  ['.gltf', 'model/gltf+json'],
  ['.gz', 'application/gzip'],
  ['.htm', 'text/html; charset=utf-8'],
  ['.html', 'text/html; charset=utf-8'],
  ['.ico', 'image/x-icon'],
  ['.jpeg', 'image/jpeg'],
  ['.jpg', 'image/jpeg'],
  ['.js', 'text/javascript; charset=utf-8'],
  ['.json', 'application/json'],
  ['.m4a', 'audio/mp4'],
  ['.m4v', 'video/mp4'],
  ['.map', 'application/json'],
  ['.md', 'text/markdown; charset=utf-8'],
  ['.mjs', 'text/javascript; charset=utf-8'],
  ['.mkv', 'video/x-matroska'],
  ['.mov', 'video/quicktime'],
  ['.mp3', 'audio/mpeg'],
  ['.mp4', 'video/mp4'],
  ['.nc', 'text/plain; charset=utf-8'],
  ['.ngc', 'text/plain; charset=utf-8'],
  ['.obj', 'model/obj'],
  ['.oga', 'audio/ogg'],
  ['.ogg', 'audio/ogg'],
  ['.ogv', 'video/ogg'],
  ['.opus', 'audio/ogg'],
  ['.otf', 'font/otf'],
  ['.pdf', 'application/pdf'],
  ['.png', 'image/png'],
  ['.stl', 'model/stl'],
  ['.svg', 'image/svg+xml'],
  ['.tar', 'application/x-tar'],
  ['.tif', 'image/tiff'],
  ['.tiff', 'image/tiff'],
  ['.ttf', 'font/ttf'],
  ['.txt', 'text/plain; charset=utf-8'],
  ['.wasm', 'application/wasm'],
  ['.wav', 'audio/wav'],
  ['.weba', 'audio/webm'],
  ['.webm', 'video/webm'],
  ['.webp', 'image/webp'],
  ['.woff', 'font/woff'],
  ['.woff2', 'font/woff2'],
  ['.xhtml', 'application/xhtml+xml'],
  ['.xml', 'text/xml; charset=utf-8'],
  ['.zip', 'application/zip'],
]);

export function mediaTypeOf(name, guess = '') {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return guess;
  return TYPES.get(name.slice(dot).toLowerCase()) ?? guess;
}

// The file as it goes up: the same bytes under KIVO's type for its name.
export function typedFile(file) {
  const type = mediaTypeOf(file.name, file.type);
  return type === file.type ? file : new File([file], file.name, { type, lastModified: file.lastModified });
}
