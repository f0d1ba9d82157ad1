// How the gallery groups assets. Pure: no DOM, no state.
import { CATEGORY_LABELS, asList } from '../lib/format.js';

// The project's name, or "Unknown project" for an id not among `projects`.
export function projectName(projects, id) {
  const p = projects.find((x) => x.id === id);
  return p ? p.name : 'Unknown project';
}

// The titles of the groups the asset belongs to. By "category": its label
// (the raw category when it has none). By project: each of its projects'
// names, or "No project" when it has none.
export function groupKeysFor(asset, groupBy, projects) {
  if (groupBy === 'category') {
    return [CATEGORY_LABELS[asset.category] || asset.category];
  }
  const ids = asList(asset.project_ids);
  if (ids.length === 0) return ['No project'];
  return ids.map((id) => projectName(projects, id));
}

// The groups to draw: { title, members } sorted by title with the locale's
// comparison. Groups are keyed by title text, so a project named "No
// project" shares the group of the assets without one. An asset stands in
// every group whose title it has, once per group, in the given order.
export function groupAssets(assets, groupBy, projects) {
  const groups = new Map();
  for (const a of assets) {
    for (const title of groupKeysFor(a, groupBy, projects)) {
      if (!groups.has(title)) groups.set(title, []);
      const members = groups.get(title);
      if (!members.includes(a)) members.push(a);
    }
  }
  return Array.from(groups.keys())
    .sort((x, y) => x.localeCompare(y))
    .map((title) => ({ title, members: groups.get(title) }));
}

// The assets in drawing order, each once at its first place.
export function renderOrder(groups) {
  const seen = new Set();
  const order = [];
  for (const { members } of groups) {
    for (const a of members) {
      if (seen.has(a.id)) continue;
      seen.add(a.id);
      order.push(a);
    }
  }
  return order;
}
