// The welcome that an empty library shows in place of the gallery: a
// greeting, the drop zone and a button that opens the file picker. A
// listing that is empty because of its filters is not an empty library.
import { hasFilters } from '../lib/page-state.js';
import { getState } from '../store.js';

// The welcome, or null when filters are set. `take(files)` queues the
// files the picker gives.
export function welcomeView(take) {
  if (hasFilters(getState())) return null;
  const box = document.createElement('div');
  // "empty": it stands where the empty gallery's text stands.
  box.className = 'empty welcome';
  box.innerHTML =
    '<h2>Welcome to KIVO</h2>' +
    '<p>Your library is empty. Add your first files to get started.</p>' +
    '<div class="welcome-drop">' +
    '<p>Drop files anywhere on this page, or paste an image.</p>' +
    '<button type="button" class="welcome-pick">Choose files to upload</button>' +
    '</div>' +
    '<input type="file" multiple hidden aria-label="Files to upload">';
  const input = box.querySelector('input');
  box.querySelector('.welcome-pick').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const files = Array.from(input.files || []);
    input.value = '';
    if (files.length > 0) take(files);
  });
  return box;
}
