// Tag text as the suggestions and chip editors see it. Pure.
import { escapeHtml } from './dom.js';

// At most this many suggestions are offered for one query.
export const MAX_TAG_SUGGESTIONS = 8;

// Already the server's normal form for tags, so suggestions and chips show
// what will be stored: lower case, trimmed, each run of white space one "-",
// every other character outside a-z, 0-9 and "-" dropped, no "-" at either
// end (inner runs of "-" stay).
export function normalizeTagClient(raw) {
  return String(raw || '')
    .toLowerCase()
    .trim()
    .replace(/\s+/g, '-')
    .replace(/[^a-z0-9-]+/g, '')
    .replace(/^-+|-+$/g, '');
}

// Substring, or the query as a subsequence of the tag, so that one missing
// or extra character still finds it. The empty query matches every tag.
export function fuzzyMatch(tag, query) {
  if (!query) return true;
  if (tag.includes(query)) return true;
  let pos = 0;
  for (const ch of tag) {
    if (ch === query[pos]) pos++;
    if (pos === query.length) return true;
  }
  return false;
}

// The tags of the vocabulary, in its order, that match the typed text once
// normalised, leaving out those in `exclude`; at most MAX_TAG_SUGGESTIONS.
export function suggestTags(vocabulary, typed, exclude = []) {
  const query = normalizeTagClient(typed);
  return vocabulary
    .filter((t) => !exclude.includes(t) && fuzzyMatch(t, query))
    .slice(0, MAX_TAG_SUGGESTIONS);
}

// One item of a tag suggestion list.
export function tagSuggestionHtml(tag) {
  return `<li data-tag="${escapeHtml(tag)}">${escapeHtml(tag)}</li>`;
}
