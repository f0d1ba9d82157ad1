// The projects panel on the right: create, rename and delete projects, see
// how many assets each holds, and show a project's assets in the gallery.
// The list is redrawn after every project load. A change the server refuses
// (a name already taken) shows the server's words beside its button, and
// the name typed stays in its field.
//
// The name is edited in place in a one-row text area that wraps while it
// has the focus, so a long name shows in full while edited (and in the
// tooltip on hover); Enter renames. The counts come from their own route,
// read again after every project or gallery load, since every change of a
// membership reloads the gallery.
import * as api from './api.js';
import { loadAssets, loadProjects } from './catalogue.js';
import { debounce, el, escapeHtml } from './lib/dom.js';
import { runAction, showDone } from './lib/notice.js';
import { subscribe } from './store.js';

// Loads come in bursts (a first page, then the whole index): count once.
const COUNT_PAUSE_MS = 150;

function projectHtml(p) {
  const name = escapeHtml(p.name);
  return (
    `<li data-project-id="${escapeHtml(p.id)}">` +
    `<textarea class="project-rename" rows="1" aria-label="Project name" title="${name}"` +
    ` autocomplete="off" spellcheck="false">${name}</textarea>` +
    '<span class="project-actions"><span class="project-count"></span>' +
    '<button type="button" class="project-show">Show</button>' +
    '<button type="button" class="project-save">Rename</button>' +
    '<button type="button" class="project-delete danger">Delete</button></span></li>'
  );
}

// What the project's count reads: "1 asset", "12 assets".
function countText(n) {
  return n.toLocaleString('en') + (n === 1 ? ' asset' : ' assets');
}

async function refreshCounts() {
  const items = el('projects-list').querySelectorAll('li[data-project-id]');
  if (items.length === 0) return; // no project, nothing to count
  let counts;
  try {
    counts = await api.projects.counts();
  } catch {
    return; // the counts stay as they were; a lost server shows its banner
  }
  for (const li of items) {
    if (!li.isConnected) continue; // redrawn meanwhile: the next count fills the new list
    const n = counts[li.dataset.projectId];
    const label = li.querySelector('.project-count');
    label.textContent = typeof n === 'number' ? countText(n) : '';
    li.querySelector('.project-show').setAttribute('aria-label', 'Show the assets of ' + projectTitle(li));
  }
}

function projectTitle(li) {
  return li.querySelector('.project-rename').title;
}

// Shows the project's assets alone (mountProjectsPanel's `show`), and
// brings the gallery into view (below the page on narrow screens the panel
// sits under it).
function showProject(id) {
  show(id);
  el('gallery').scrollIntoView({ block: 'start' });
}

// A name as one line: a newline typed or pasted into the area is a space.
function typedName(area) {
  return area.value.replace(/\s*[\r\n]+\s*/g, ' ').trim();
}

function renderProjectsList({ projects }) {
  const list = el('projects-list');
  if (projects.length === 0) {
    list.innerHTML = '<li class="projects-empty">No projects yet.</li>';
    return;
  }
  list.innerHTML = projects.map(projectHtml).join('');
  list.querySelectorAll('li[data-project-id]').forEach((li, i) => {
    const project = projects[i];
    const renameBtn = li.querySelector('.project-save');
    const deleteBtn = li.querySelector('.project-delete');
    const nameArea = li.querySelector('.project-rename');
    nameArea.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
      e.preventDefault();
      renameBtn.click();
    });
    li.querySelector('.project-show').addEventListener('click', () => showProject(project.id));
    renameBtn.addEventListener('click', async () => {
      const name = typedName(nameArea);
      if (!name) return;
      const renamed = await runAction(renameBtn, () => api.projects.rename(project.id, name), {
        anchor: deleteBtn,
      });
      if (!renamed) return;
      await loadProjects();
      await loadAssets();
      const shown = lastButtonOf(project.id);
      if (shown) showDone(shown);
    });
    deleteBtn.addEventListener('click', () => {
      const question =
        'Delete project "' + project.name + '"? Assets keep their files but lose this project assignment.';
      if (!confirm(question)) return;
      runAction(deleteBtn, async () => {
        await api.projects.remove(project.id);
        await loadProjects();
        await loadAssets();
      });
    });
  });
}

// The last button of the project's item as drawn now, where its messages
// go; null when the list no longer shows the project.
function lastButtonOf(id) {
  const li = el('projects-list').querySelector(`li[data-project-id="${CSS.escape(id)}"]`);
  return li ? li.querySelector('.project-delete') : null;
}

async function createProject(e) {
  e.preventDefault();
  const input = el('project-name');
  const name = input.value.trim();
  if (!name) return;
  await runAction(el('project-form').querySelector('button[type="submit"]'), async () => {
    await api.projects.create(name);
    input.value = '';
    await loadProjects();
  });
}

// Puts the cursor into the new-project field.
export function focusNewProject() {
  el('project-name').focus();
}

let show = () => {};

// `show(id)` shows the project's assets alone in the gallery.
export function mountProjectsPanel({ show: showAssets } = {}) {
  if (showAssets) show = showAssets;
  el('project-form').addEventListener('submit', createProject);
  const recount = debounce(refreshCounts, COUNT_PAUSE_MS);
  subscribe((s) => {
    renderProjectsList(s);
    recount();
  }, ['projects']);
  subscribe(recount, ['index']);
}
