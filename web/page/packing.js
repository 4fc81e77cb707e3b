// Putting edited files back: the replaced files, each checked against the
// largest file a header holds when it is chosen, and the answer of
// zelvrin-pack (a new image) or of zelvrin-patch make (a patch), each report
// line beside the name of the file it is about.

import { $, listItem, state } from './state.js';

const STATUS = {
  'zelvrin-pack': {
    0: 'the new image was written and checked',
    1: 'the image could not be opened',
    2: 'problems were reported; no new image was written',
  },
  'zelvrin-patch': {
    0: 'the patch was written',
    1: 'the image could not be opened',
    2: 'problems were reported; no patch was written',
  },
};
const utf8 = new TextDecoder('utf-8');
const latin1 = new TextDecoder('windows-1252');

let hooks = { changed: () => {} };

export function initPacking(given) {
  hooks = given;
}

// Takes `bytes` as the new content of `entry`; the packer's own problem
// line when it would refuse them for their size, else null.
export function replace(entry, bytes, from) {
  const { maxFileSize } = state.image.layout;
  if (bytes.length > maxFileSize) {
    return `zelvrin-pack: ${entry.shown}: ${bytes.length} bytes; a file holds at most ${maxFileSize}`;
  }
  state.image.replacements.set(entry.name, { entry, bytes, from });
  hooks.changed(entry);
  return null;
}

export function renderReplacements() {
  const image = state.image;
  const list = $('replacements');
  list.replaceChildren();
  for (const { entry, bytes, from } of image.replacements.values()) {
    const item = document.createElement('li');
    item.append(`${entry.shown} ← ${from} (${bytes.length.toLocaleString('en')} bytes) `);
    const undo = document.createElement('button');
    undo.type = 'button';
    undo.textContent = `Keep the original ${entry.shown}`;
    undo.addEventListener('click', () => {
      image.replacements.delete(entry.name);
      hooks.changed(entry);
    });
    item.append(undo);
    list.append(item);
  }
  if (image.replacements.size === 0) list.append(Object.assign(document.createElement('li'), { textContent: 'No file replaced yet.' }));
  updatePackButton();
}

export function updatePackButton() {
  if (!state.image) return;
  $('download-new').disabled = state.image.replacements.size === 0;
  $('download-patch').disabled = state.image.replacements.size === 0;
}

// The replaced files in the order of the walk, for a request of `type`
// ('pack' or 'make-patch').
export function packRequest(type = 'pack') {
  const replacements = [...state.image.replacements.values()]
    .sort((a, b) => a.entry.row - b.entry.row)
    .map(({ entry, bytes }) => ({ disk: entry.disk, slot: entry.slot, bytes }));
  return { type, replacements };
}

// zelvrin-pack prints one report line per file it wrote anew, in the order
// of the walk, each naming only its slot ("FILE001: …"): each is paired with
// the replaced file of that slot that comes next in that order.
function namedLines(text) {
  const replaced = [...state.image.replacements.values()].map(({ entry }) => entry).sort((a, b) => a.row - b.row);
  let next = 0;
  return text
    .split('\n')
    .filter((line, at, all) => line !== '' || at < all.length - 1)
    .map((line) => {
      const slot = /^FILE(\d{3}):/.exec(line);
      let name = '';
      if (slot) {
        while (next < replaced.length && replaced[next].slot !== Number(slot[1])) ++next;
        if (next < replaced.length) name = replaced[next++].shown;
      }
      return [name, line];
    });
}

// zelvrin-patch make prints the patch's list, one line per file, each
// opening with the file's output name.
function listLines(text) {
  const byName = new Map(state.image.rows.map((entry) => [entry.name, entry.shown]));
  return text
    .split('\n')
    .filter((line, at, all) => line !== '' || at < all.length - 1)
    .map((line) => [byName.get(line.slice(0, 4)) || '', line]);
}

// What `program` (zelvrin-pack, or zelvrin-patch make) answered.
export function showPackResult(reply, program = 'zelvrin-pack') {
  $('pack-result').hidden = false;
  $('pack-status').textContent = `${program}'s exit status: ${reply.status} — ${STATUS[program][reply.status] || ''}`;
  $('pack-status').className = reply.status === 0 ? 'good' : 'bad';
  $('pack-output').setAttribute('aria-label', `${program}'s report lines`);
  $('pack-messages').setAttribute('aria-label', `${program}'s notes and problems`);
  const text = latin1.decode(reply.stdout);
  const named = program === 'zelvrin-pack' ? namedLines(text) : listLines(text);
  const rows = named.map(([name, line]) => {
    const row = document.createElement('tr');
    const nameCell = document.createElement('td');
    nameCell.className = 'name';
    nameCell.textContent = name;
    const lineCell = document.createElement('td');
    lineCell.className = 'line';
    lineCell.textContent = line;
    row.append(nameCell, lineCell);
    return row;
  });
  $('pack-output').tBodies[0].replaceChildren(...rows);
  $('pack-output').hidden = rows.length === 0;
  const messages = utf8.decode(reply.stderr).split('\n').filter((line) => line !== '');
  $('pack-messages').replaceChildren(
    ...messages.map((line) => listItem(line, /: moved to |; copied unchanged$/.test(line) ? 'note' : 'problem')),
  );
}

export function hidePackResult() {
  $('pack-result').hidden = true;
}
