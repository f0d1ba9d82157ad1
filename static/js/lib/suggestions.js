// One suggestion list under a text field, with its keyboard handling. The
// tag filter, the tag chip editors and the link picker all use it.
//
// Contract:
// 1. fill(values) draws one item per value through render(value, index) and
//    shows the list, or hides it when there are none; it forgets the
//    highlight. The values drawn are the ones picks refer to.
// 2. A press on an item picks its value without taking the focus from the
//    field; leaving the field hides the list.
// 3. Keys while the list is shown with items: ArrowDown and ArrowUp move the
//    highlight (class "highlighted") with wrap-around, scroll it into view
//    and prevent the default; Tab picks the highlighted value, or the first
//    when the field holds text, and keeps the focus. A Tab through an empty
//    field with nothing highlighted moves on like any Tab, so that walking
//    the page with the keyboard never picks a suggestion by passing. Escape always hides the list, and prevents the
//    default when the list was shown (so that a dialog around the field
//    does not close on that Escape too). Every other key goes
//    to onKey(event, highlighted), highlighted being the value of the
//    highlighted item of the shown list, or null.
// 4. When and what to fill stays with the caller (input, focus, fetches).

// The highlight after one step of `delta` (+1 or -1) through `count` items:
// the first step down from no highlight lands on the first item, the first
// step up on the last.
export function nextHighlight(index, delta, count) {
  if (index < 0) return delta > 0 ? 0 : count - 1;
  return (index + delta + count) % count;
}

export function createSuggestionList({ input, list, render, onPick, onKey = () => {} }) {
  let values = [];
  let highlight = -1;

  const shownItems = () => (list.classList.contains('hidden') ? [] : Array.from(list.querySelectorAll('li')));
  const hide = () => list.classList.add('hidden');
  const fill = (next) => {
    values = next.slice();
    highlight = -1;
    list.innerHTML = values.map(render).join('');
    list.classList.toggle('hidden', values.length === 0);
  };
  const move = (items, delta) => {
    highlight = nextHighlight(highlight, delta, items.length);
    items.forEach((li, i) => li.classList.toggle('highlighted', i === highlight));
    items[highlight].scrollIntoView({ block: 'nearest' });
  };

  input.addEventListener('blur', hide);
  list.addEventListener('mousedown', (e) => {
    e.preventDefault(); // keep the focus in the field
    const li = e.target.closest('li');
    if (!li || li.parentElement !== list) return;
    onPick(values[Array.prototype.indexOf.call(list.children, li)]);
  });
  input.addEventListener('keydown', (e) => {
    const items = shownItems();
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        if (items.length) {
          move(items, e.key === 'ArrowDown' ? 1 : -1);
          e.preventDefault();
        }
        return;
      case 'Tab':
        if (items.length && (highlight >= 0 || input.value.trim() !== '')) {
          e.preventDefault();
          onPick(values[highlight >= 0 ? highlight : 0]);
        }
        return;
      case 'Escape':
        if (items.length) e.preventDefault();
        hide();
        return;
    }
    onKey(e, items.length && highlight >= 0 ? values[highlight] : null);
  });

  return { fill, hide };
}
