// Modal dialogs: the detail panel and the lightbox over it. While a dialog
// is open the rest of the page is inert, Tab and Shift+Tab cycle through
// the dialog's own controls, and the keys go to the topmost dialog.
//
// Contract:
// 1. openModal(root, { onKey }) opens root (already shown by its owner) as
//    the topmost dialog and returns its handle; the element that had the
//    focus is remembered. Every other child of <body> is made inert until
//    the dialog closes (those already inert are left as they are); a dialog
//    opened over another is taken out of the inert page behind that one.
// 2. A key pressed while the dialog is topmost goes to onKey(event) unless
//    something before it in the page already used it (preventDefault, as the
//    suggestion lists do for their Escape and Tab); onKey calls
//    preventDefault on the keys it uses. Tab is kept inside the dialog.
// 3. handle.focus(target) moves the focus into the dialog: to target when
//    given, else to its first control, else to the root itself.
// 4. handle.close(target) closes the dialog and moves the focus to target
//    when given, else back to where it was when the dialog opened, when that
//    element is still in the page; close(false) leaves the focus to the
//    caller. Closing twice does nothing.
// 5. isModalOpen() tells whether any dialog is open; isTextField(node)
//    whether a node is a field that uses the keys itself (typing, arrows);
//    tabbables(root) lists the controls Tab reaches inside root.

const stack = [];
let listening = false;

export function openModal(root, { onKey = () => {} } = {}) {
  if (!listening) {
    document.addEventListener('keydown', onKeydown);
    listening = true;
  }
  const branch = Array.from(document.body.children).find((node) => node.contains(root));
  const revived = branch && branch.inert ? branch : null;
  if (revived) revived.inert = false;
  const dialog = { root, onKey, opener: document.activeElement, inerted: makeOthersInert(root), revived, open: true };
  stack.push(dialog);
  return {
    focus: (target) => focusInside(dialog, target),
    close(target) {
      if (!dialog.open) return;
      dialog.open = false;
      stack.splice(stack.indexOf(dialog), 1);
      for (const node of dialog.inerted) node.inert = false;
      if (dialog.revived) dialog.revived.inert = true;
      if (target === false) return;
      const to = target || dialog.opener;
      if (to && to.isConnected && typeof to.focus === 'function') to.focus();
    },
  };
}

export function isModalOpen() {
  return stack.length > 0;
}

export function isTextField(node) {
  if (!(node instanceof Element)) return false;
  return node.isContentEditable || node.matches('input, textarea, select');
}

const FOCUSABLE =
  'a[href], button, input, select, textarea, summary, video[controls], audio[controls], [tabindex], [contenteditable]';

// The dialog's controls that Tab reaches, in page order: enabled, drawn,
// and not taken out of the tab order. The content of a closed <details>
// keeps its boxes in Chromium (it is only not painted), so it is left out
// by its place: only a closed section's own summary is reached.
export function tabbables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter(
    (node) =>
      node.tabIndex >= 0 &&
      !node.disabled &&
      !node.closest('[inert]') &&
      !inClosedSection(node) &&
      node.getClientRects().length > 0
  );
}

function inClosedSection(node) {
  for (let d = node.closest('details:not([open])'); d; d = d.parentElement?.closest('details:not([open])')) {
    const own = node.tagName === 'SUMMARY' && node.parentElement === d && d.querySelector(':scope > summary') === node;
    if (!own) return true;
  }
  return false;
}

function focusInside(dialog, target) {
  const to = target || tabbables(dialog.root)[0] || dialog.root;
  to.focus();
}

function makeOthersInert(root) {
  const made = [];
  for (const node of document.body.children) {
    if (node.contains(root) || node.inert || node.tagName === 'SCRIPT') continue;
    node.inert = true;
    made.push(node);
  }
  return made;
}

function onKeydown(e) {
  const top = stack[stack.length - 1];
  if (!top || e.defaultPrevented) return;
  if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) {
    e.preventDefault();
    cycleFocus(top.root, e.shiftKey ? -1 : 1);
    return;
  }
  top.onKey(e);
}

// Moves the focus to the next (dir 1) or previous (dir -1) control of the
// dialog, wrapping around at its ends; from outside the dialog (or from the
// root itself) to its first or last control.
function cycleFocus(root, dir) {
  const list = tabbables(root);
  if (list.length === 0) {
    root.focus();
    return;
  }
  const at = list.indexOf(document.activeElement);
  const first = at < 0 ? (dir > 0 ? 0 : list.length - 1) : (at + dir + list.length) % list.length;
  // A control that refuses the focus is passed over, so Tab never stops.
  for (let k = 0; k < list.length; k++) {
    const to = list[(first + k * dir + list.length * list.length) % list.length];
    to.focus();
    if (document.activeElement === to) return;
  }
}
