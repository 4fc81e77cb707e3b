// The summary of an image (its name, zelvrin's status, its problems folded
// behind a summary line) and zelvrin's report as one table per disk.

import { diskLetter } from './names.js';
import { $, escapeHtml, state } from './state.js';

const ZELVRIN_STATUS = {
  0: 'every disk and every file was read whole',
  1: 'the image could not be opened',
  2: 'the walk finished, but problems were reported',
};
// Lines of the folded problem list made at a time, each in a block that the
// browser lays out only when it comes into view.
const PROBLEMS_PER_BLOCK = 500;
// Problem lines shown unfolded when there are this few.
const UNFOLDED_PROBLEMS = 5;

let onSelect = () => {};

export function initTable(select) {
  onSelect = select;
  $('report-table').addEventListener('click', (event) => {
    const row = event.target.closest('tr[data-row]');
    if (row) onSelect(state.image.rows[Number(row.dataset.row)], { from: 'pointer' });
  });
  $('report-table').addEventListener('keydown', moveInTable);
  $('problems-fold').addEventListener('toggle', () => {
    if ($('problems-fold').open) renderProblems();
  });
}

export function renderSummary() {
  const image = state.image;
  $('image-name').textContent = image.fileName;
  $('status').textContent = `zelvrin's exit status: ${image.status} — ${ZELVRIN_STATUS[image.status] || ''}`;
  $('status').className = image.status === 0 ? 'good' : 'bad';
  const fold = $('problems-fold');
  fold.hidden = image.problems.length === 0;
  $('problems-summary').textContent = image.summary;
  $('problems').replaceChildren();
  fold.open = image.problems.length <= UNFOLDED_PROBLEMS;
  if (fold.open) renderProblems();
}

// The problem lines, made when the list is first unfolded.
function renderProblems() {
  const list = $('problems');
  if (list.childElementCount > 0 || !state.image) return;
  const problems = state.image.problems;
  const html = [];
  for (let at = 0; at < problems.length; at += PROBLEMS_PER_BLOCK) {
    const block = problems.slice(at, at + PROBLEMS_PER_BLOCK);
    html.push(`<li class="problem-block" style="contain-intrinsic-size: auto ${block.length * 1.45}rem"><ul>`);
    for (const line of block) html.push(`<li class="problem"><code>${escapeHtml(line)}</code></li>`);
    html.push('</ul></li>');
  }
  list.innerHTML = html.join('');
}

// What the State column says of an entry.
export function entryState(entry) {
  const notes = [];
  if (entry.headerBytes < 8) notes.push('header unreadable');
  if (entry.badSectors > 0) notes.push(`damaged: ${entry.badSectors} of ${entry.length} sectors`);
  else if (entry.problems.length > 0) notes.push('problems');
  if (state.image.replacements.has(entry.name)) notes.push('replaced');
  return notes.length ? notes.join('; ') : 'whole';
}

// One table per disk, each in a block that the browser lays out only when it
// comes into view: 64 disks make 21,504 rows.
export function renderTable() {
  const image = state.image;
  const html = [];
  for (const disk of image.disks) {
    const letter = escapeHtml(diskLetter(disk.index));
    const rows = disk.directoryRead ? disk.entries.length : 1;
    html.push(`<div class="disk-block" style="contain-intrinsic-size: auto ${rows * 1.8 + 5}rem">`);
    html.push(`<table role="grid" aria-label="Files of disk ${disk.index + 1}"><caption>Disk ${disk.index + 1} `);
    html.push(`<span class="hint">(${letter}000 to ${letter}335, `);
    html.push(disk.directoryRead ? `${disk.entries.length} files)` : 'skipped)');
    html.push('</span></caption><colgroup><col class="name"><col><col class="state"></colgroup>');
    html.push('<thead><tr><th scope="col">File</th><th scope="col">Report line</th><th scope="col">State</th></tr></thead><tbody>');
    if (!disk.directoryRead) {
      html.push('<tr class="note-row"><td colspan="3">zelvrin cannot read this disk\'s volume directory and skips it.</td></tr>');
    }
    for (const entry of disk.entries) {
      const damaged = entry.badSectors > 0 || entry.headerBytes < 8 || entry.problems.length > 0;
      html.push(`<tr data-row="${entry.row}" tabindex="-1" aria-selected="false"${damaged ? ' class="damaged"' : ''}>`);
      html.push(`<td class="name">${escapeHtml(entry.shown)}</td><td class="line">${escapeHtml(entry.line)}</td>`);
      html.push(`<td class="state">${escapeHtml(entryState(entry))}</td></tr>`);
    }
    html.push('</tbody></table></div>');
  }
  if (image.extraLines.length) html.push(`<pre class="line">${escapeHtml(image.extraLines.join('\n'))}</pre>`);
  const frame = $('report-table');
  frame.innerHTML = html.join('');
  const first = frame.querySelector('tr[data-row]');
  if (first) first.tabIndex = 0;
}

export function rowElement(index) {
  return $('report-table').querySelector(`tr[data-row="${index}"]`);
}

// The row that takes the focus in the table: the selected one, else the first.
export function focusTable() {
  const image = state.image;
  const row = image && (image.selected ? rowElement(image.selected.row) : $('report-table').querySelector('tr[data-row]'));
  if (row) row.focus();
  return Boolean(row);
}

export function updateRowState(entry) {
  const row = rowElement(entry.row);
  if (row) row.querySelector('.state').textContent = entryState(entry);
}

export function markSelected(previous, entry, { focus }) {
  const old = previous ? rowElement(previous.row) : null;
  if (old) {
    old.setAttribute('aria-selected', 'false');
    old.tabIndex = -1;
  }
  const first = $('report-table').querySelector('tr[tabindex="0"]');
  if (first) first.tabIndex = -1;
  const row = rowElement(entry.row);
  row.setAttribute('aria-selected', 'true');
  row.tabIndex = 0;
  if (focus) row.focus();
  else row.scrollIntoView({ block: 'nearest' });
}

function moveInTable(event) {
  const row = event.target.closest('tr[data-row]');
  if (!row || !state.image) return;
  const rows = state.image.rows;
  const at = Number(row.dataset.row);
  const page = 10;
  const moves = {
    ArrowDown: at + 1,
    ArrowUp: at - 1,
    PageDown: at + page,
    PageUp: at - page,
    Home: 0,
    End: rows.length - 1,
  };
  if (event.key === 'Enter') {
    event.preventDefault();
    onSelect(rows[at], { from: 'enter' });
    return;
  }
  if (!(event.key in moves)) return;
  event.preventDefault();
  const to = Math.max(0, Math.min(rows.length - 1, moves[event.key]));
  onSelect(rows[to], { from: 'arrow' });
}
