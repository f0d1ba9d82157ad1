// Messages beside the control an action started from: the reason a change
// failed, or a short word that it succeeded.
//
// Contracts:
// 1. A control has at most one message; it stands right after the anchor
//    element given (the control itself unless said otherwise) and goes
//    away when the next attempt starts.
// 2. A failure's message (class `error-text`, role "alert") stays until
//    then; a success's (class `done-text`, role "status") also leaves by
//    itself after DONE_MS.
// 3. runAction() keeps its buttons disabled while the action runs, so a
//    second click cannot send the same change twice, and enables them
//    again however it ends. It never rejects.
import { failureText } from '../api.js';

const DONE_MS = 2000;

const shown = new WeakMap(); // anchor -> its message element

// Removes the anchor's message, if any.
export function clearNotice(anchor) {
  const note = shown.get(anchor);
  if (!note) return;
  note.remove();
  shown.delete(anchor);
}

// Shows why the action failed: the server's words, or what else went wrong.
export function showError(anchor, err) {
  put(anchor, 'error-text', 'alert', failureText(err));
}

// Shows `text` ("Saved") for a moment.
export function showDone(anchor, text = 'Saved') {
  const note = put(anchor, 'done-text', 'status', text);
  setTimeout(() => {
    if (shown.get(anchor) === note) clearNotice(anchor);
  }, DONE_MS);
}

// Runs `action` from `button`: the button (and `also`, other buttons of
// the same action) is disabled meanwhile and the anchor's message cleared;
// a failure shows beside `anchor`. Resolves to true when the action
// succeeded, false when it failed.
export async function runAction(button, action, { anchor = button, also = [] } = {}) {
  const buttons = [button, ...also];
  clearNotice(anchor);
  for (const b of buttons) b.disabled = true;
  try {
    await action();
    return true;
  } catch (err) {
    showError(anchor, err);
    return false;
  } finally {
    for (const b of buttons) b.disabled = false;
  }
}

function put(anchor, className, role, text) {
  clearNotice(anchor);
  const note = document.createElement('span');
  note.className = className;
  note.setAttribute('role', role);
  note.textContent = text;
  anchor.after(note);
  shown.set(anchor, note);
  return note;
}
