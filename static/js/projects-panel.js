// The projects panel on the right: create, rename and delete projects. The
// list is redrawn after every project load.
import * as api from './api.js';
import { loadAssets, loadProjects } from './catalogue.js';
import { el, escapeHtml } from './lib/dom.js';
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
    li.querySelector('.project-save').addEventListener('click', async () => {
      const name = li.querySelector('.project-rename').value.trim();
      if (!name) return;
      await api.projects.rename(project.id, name);
      await loadProjects();
      await loadAssets();
    });
    li.querySelector('.project-delete').addEventListener('click', async () => {
      const question =
        'Delete project "' + project.name + '"? Assets keep their files but lose this project assignment.';
      if (!confirm(question)) return;
      await api.projects.remove(project.id);
      await loadProjects();
      await loadAssets();
    });
  });
}

async function createProject(e) {
  e.preventDefault();
  const input = el('project-name');
  const name = input.value.trim();
  if (!name) return;
  await api.projects.create(name);
  input.value = '';
  await loadProjects();
}

// Puts the cursor into the new-project field.
export function focusNewProject() {
  el('project-name').focus();
}

export function mountProjectsPanel() {
  el('project-form').addEventListener('submit', createProject);
  subscribe('projects', renderProjectsList);
}
