// Builds an AssetIndex the way the index route would describe a listing of
// `assets` ({ category, projectIds }) in the given order.
import { parseIndex } from '../../static/js/lib/asset-index.js';

export const idOf = (n) => '00000000-0000-4000-8000-' + String(n).padStart(12, '0');

export function indexOf(assets) {
  const categories = Array.from(new Set(assets.map((a) => a.category))).sort();
  const projects = {};
  assets.forEach((a, p) => {
    for (const id of new Set(a.projectIds || [])) (projects[id] ||= []).push(p);
  });
  return parseIndex({
    count: assets.length,
    ids: assets.map((_, p) => idOf(p)).join(''),
    categories,
    category: assets.map((a) => categories.indexOf(a.category)),
    projects,
  });
}
