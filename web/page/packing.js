// Putting edited files back: the replaced files, each checked against the
// largest file a header holds when it is chosen, and zelvrin-pack's answer,
// each report line beside the name of the file it is about.

import { $, listItem, state } from './state.js';

const PACK_STATUS = {
  0: 'the new image was written and checked',
  1: 'the image could not be opened',
  2: 'problems were reported; no new image was written',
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
  if (state.image) $('download-new').disabled = state.image.replacements.size === 0;
}

export function packRequest() {
  const replacements = [...state.image.replacements.values()]
    .sort((a, b) => a.entry.row - b.entry.row)
    .map(({ entry, bytes }) => ({ disk: entry.disk, slot: entry.slot, bytes }));
  return { type: 'pack', replacements };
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

export function showPackResult(reply) {
  $('pack-result').hidden = false;
  $('pack-status').textContent = `zelvrin-pack's exit status: ${reply.status} — ${PACK_STATUS[reply.status] || ''}`;
  $('pack-status').className = reply.status === 0 ? 'good' : 'bad';
  const rows = namedLines(latin1.decode(reply.stdout)).map(([name, line]) => {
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
