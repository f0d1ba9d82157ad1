// The projects panel on the right: create, rename and delete projects. The
// list is redrawn after every project load. A change the server refuses (a
// name already taken) shows the server's words beside its button, and the
// name typed stays in its field.
import * as api from './api.js';
import { loadAssets, loadProjects } from './catalogue.js';
import { el, escapeHtml } from './lib/dom.js';
import { runAction, showDone } from './lib/notice.js';
import { subscribe } from './state.js';

function projectHtml(p) {
  return (
    `<li data-project-id="${escapeHtml(p.id)}">` +
    `<input type="text" class="project-rename" value="${escapeHtml(p.name)}" aria-label="Project name" autocomplete="off">` +
    '<button type="button" class="project-save">Rename</button>' +
    '<button type="button" class="project-delete danger">Delete</button></li>'
  );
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
    renameBtn.addEventListener('click', async () => {
      const name = li.querySelector('.project-rename').value.trim();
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

export function mountProjectsPanel() {
  el('project-form').addEventListener('submit', createProject);
  subscribe('projects', renderProjectsList);
}
