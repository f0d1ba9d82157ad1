// The tag chip editor: a chip per tag, a text field to add tags and a
// suggestion list from the tag vocabulary. The detail panel and the bulk bar
// each own one.
import { escapeHtml } from './dom.js';
import { createSuggestionList } from './suggestions.js';
import { normalizeTagClient, suggestTags, tagSuggestionHtml } from './tags.js';

function chipHtml(tag) {
  const t = escapeHtml(tag);
  return `<span class="tag-chip">${t}<button type="button" aria-label="Remove ${t}">×</button></span>`;
}

// Makes an editor on the three elements, starting with a copy of
// initialTags; vocabulary() gives the tags to suggest at the moment of
// asking. The editor's list holds normalised, distinct tags in the order
// they were added.
export function createTagChipEditor({ chipsEl, inputEl, suggestListEl, initialTags, vocabulary }) {
  let tags = initialTags.slice();

  const draw = () => {
    chipsEl.innerHTML = tags.map(chipHtml).join('');
  };
  // Commits the field's text as a tag: the field empties either way.
  const addTagFromInput = () => {
    const tag = normalizeTagClient(inputEl.value);
    inputEl.value = '';
    suggestions.hide();
    if (!tag || tags.includes(tag)) return;
    tags.push(tag);
    draw();
  };
  const choose = (tag) => {
    inputEl.value = tag;
    addTagFromInput();
  };
  const suggestions = createSuggestionList({
    input: inputEl,
    list: suggestListEl,
    render: tagSuggestionHtml,
    onPick: choose,
    onKey(e, highlighted) {
      if (e.key === 'Enter' || e.key === ',') {
        e.preventDefault();
        if (highlighted !== null) choose(highlighted);
        else addTagFromInput();
      } else if (e.key === 'Backspace' && inputEl.value === '' && tags.length > 0) {
        tags.pop();
        draw();
      }
    },
  });
  const suggest = () => suggestions.fill(suggestTags(vocabulary(), inputEl.value, tags));

  chipsEl.addEventListener('click', (e) => {
    const chip = e.target.closest('button')?.closest('.tag-chip');
    if (!chip || chip.parentElement !== chipsEl) return;
    tags.splice(Array.prototype.indexOf.call(chipsEl.children, chip), 1);
    draw();
  });
  inputEl.addEventListener('input', suggest);
  inputEl.addEventListener('focus', suggest);

  draw();
  return {
    getTags: () => tags.slice(),
    addTagFromInput,
    reset(next) {
      tags = next.slice();
      draw();
    },
  };
}
