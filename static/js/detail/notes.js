// The "Notes" section: free-text remarks on the asset that can be resolved,
// reopened, edited and deleted. Bodies are set as text, never as markup.
// A failed change shows its reason beside its button and keeps the text
// typed for it.
import * as api from '../api.js';
import { escapeHtml } from '../lib/dom.js';
import { asList, formatDate } from '../lib/format.js';
import { runAction, showError } from '../lib/notice.js';

export function sectionHtml() {
  return `
    <details class="detail-section">
      <summary>Notes<span id="asset-notes-count"></span></summary>
      <ul id="asset-notes-list" class="sub-list"></ul>
      <div class="asset-notes-add">
        <textarea id="asset-note-input" rows="2" placeholder="Add a note..."></textarea>
        <button type="button" id="asset-note-add-btn">Add note</button>
      </div>
    </details>`;
}

function noteHtml(note) {
  return (
    `<div class="asset-note-meta"><span class="asset-note-date">${escapeHtml(formatDate(note.created_at))}</span>` +
    (note.resolved ? '<span class="asset-note-resolved-badge">Resolved</span>' : '') +
    '</div>' +
    '<div class="asset-note-body"></div>' +
    '<textarea class="asset-note-edit hidden" rows="3"></textarea>' +
    '<div class="asset-note-actions">' +
    `<button type="button" class="asset-note-resolve">${note.resolved ? 'Reopen' : 'Resolve'}</button>` +
    '<button type="button" class="asset-note-edit-btn">Edit</button>' +
    '<button type="button" class="asset-note-save hidden">Save</button>' +
    '<button type="button" class="asset-note-cancel hidden">Cancel</button>' +
    '<button type="button" class="asset-note-delete danger">Delete</button>' +
    '</div>'
  );
}

// Loads and draws the notes of `asset` in the section inside `root`.
// Resolves once the first list is drawn, or its failure shown.
export async function mount(root, asset) {
  const list = root.querySelector('#asset-notes-list');
  const input = root.querySelector('#asset-note-input');

  const drawNote = (note) => {
    const li = document.createElement('li');
    li.dataset.noteId = note.id;
    if (note.resolved) li.classList.add('resolved');
    li.innerHTML = noteHtml(note);
    const body = li.querySelector('.asset-note-body');
    const edit = li.querySelector('.asset-note-edit');
    const editBtn = li.querySelector('.asset-note-edit-btn');
    const saveBtn = li.querySelector('.asset-note-save');
    const cancelBtn = li.querySelector('.asset-note-cancel');
    body.textContent = note.body;
    edit.value = note.body;
    const setEditing = (on) => {
      body.classList.toggle('hidden', on);
      editBtn.classList.toggle('hidden', on);
      edit.classList.toggle('hidden', !on);
      saveBtn.classList.toggle('hidden', !on);
      cancelBtn.classList.toggle('hidden', !on);
    };
    const resolveBtn = li.querySelector('.asset-note-resolve');
    resolveBtn.addEventListener('click', () =>
      runAction(resolveBtn, async () => {
        await api.notes.patch(asset.id, note.id, { resolved: !note.resolved });
        await refresh();
      })
    );
    editBtn.addEventListener('click', () => {
      setEditing(true);
      edit.focus();
    });
    cancelBtn.addEventListener('click', () => {
      edit.value = note.body;
      setEditing(false);
    });
    saveBtn.addEventListener('click', () => {
      const text = edit.value.trim();
      if (!text) return;
      runAction(saveBtn, async () => {
        await api.notes.patch(asset.id, note.id, { body: text });
        await refresh();
      });
    });
    const deleteBtn = li.querySelector('.asset-note-delete');
    deleteBtn.addEventListener('click', () => {
      if (!confirm('Delete this note?')) return;
      runAction(deleteBtn, async () => {
        await api.notes.remove(asset.id, note.id);
        await refresh();
      });
    });
    return li;
  };
  const refresh = async () => {
    const notes = asList(await api.notes.list(asset.id));
    root.querySelector('#asset-notes-count').textContent = notes.length > 0 ? ' (' + notes.length + ')' : '';
    list.innerHTML = '';
    if (notes.length === 0) {
      list.innerHTML = '<li class="asset-notes-empty">No notes.</li>';
      return;
    }
    for (const note of notes) list.appendChild(drawNote(note));
  };

  const addBtn = root.querySelector('#asset-note-add-btn');
  addBtn.addEventListener('click', () => {
    const text = input.value.trim();
    if (!text) return;
    runAction(addBtn, async () => {
      await api.notes.add(asset.id, text);
      input.value = '';
      await refresh();
    });
  });

  await refresh().catch((err) => showError(list, err));
}
