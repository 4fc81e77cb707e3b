// The page's one state object, which every module reads. `image` is made
// afresh for every image opened, with everything that belongs to it (the
// selection, the map's disk, the replaced files); nothing of one image is
// carried into the next.

import { rawName, savedName, shownName } from './names.js';

export const state = {
  image: null,
};

const shiftJis = new TextDecoder('shift_jis');
const latin1 = new TextDecoder('windows-1252');

export function lines(text) {
  const all = text.split('\n');
  if (all[all.length - 1] === '') all.pop();
  return all;
}

// One disk's map as the core fills it: its header, its sectors, its used
// entries, with the field counts that the core gives in `layout`.
function parseMap(words, disk, layout) {
  const sectors = [];
  for (let i = 0; i < layout.sectors; ++i) {
    const at = layout.headerFields + i * layout.sectorFields;
    sectors.push({
      state: words[at],
      holder: words[at + 1],
      holders: words[at + 2],
      free: words[at + 3] === 1,
      kind: words[at + 4],
      damaged: words[at + 5] === 1,
    });
  }
  const entries = [];
  for (let i = 0; i < words[3]; ++i) {
    const at = layout.headerFields + layout.sectors * layout.sectorFields + i * layout.entryFields;
    const bytes = words[at + 1];
    const slot = words[at];
    entries.push({
      disk,
      slot,
      name: rawName(disk, slot),
      shown: shownName(disk, slot),
      saved: savedName(disk, slot),
      entryBytes: [bytes & 0xff, (bytes >> 8) & 0xff, (bytes >> 16) & 0xff],
      linear: words[at + 2],
      track: words[at + 3],
      sector: words[at + 4],
      length: words[at + 5],
      headerBytes: words[at + 6],
      packedSize: words[at + 7],
      fileSize: words[at + 8],
      badSectors: words[at + 9],
      firstBad: words[at + 10],
      heldCount: words[at + 11],
      problems: [],
      line: '',
    });
  }
  return { index: disk, directoryRead: words[2] === 1, sectors, entries, problems: [] };
}

// What zelvrin's problem lines are about: how many files, how many disks,
// and whether the image itself, for the summary above the folded list.
function summarise(problems, byName, disks) {
  const files = new Set();
  const diskSet = new Set();
  let image = 0;
  for (const line of problems) {
    const subject = /^zelvrin: ([^:]+): /.exec(line);
    const name = subject && subject[1];
    if (name && byName.has(name)) files.add(name);
    else if (name && /^disk \d+$/.test(name) && disks[Number(name.slice(5)) - 1]) diskSet.add(name);
    else ++image;
  }
  const count = (n, what) => `${n.toLocaleString('en')} ${what}${n === 1 ? '' : 's'}`;
  const parts = [];
  if (files.size) parts.push(count(files.size, 'file'));
  if (diskSet.size) parts.push(count(diskSet.size, 'disk'));
  if (image) parts.push('the image');
  return problems.length ? `${count(problems.length, 'problem')}: ${parts.join(', ')}` : '';
}

// The state of one image from the worker's reply to its opening.
export function makeImage(file, reply) {
  const { layout } = reply;
  const disks = reply.maps.map((words, disk) => parseMap(words, disk, layout));
  const report = lines(latin1.decode(reply.stdout));
  const problems = lines(shiftJis.decode(reply.stderr));
  // One report line per used entry of every disk whose directory was read,
  // in disk and slot order: the order of the walk.
  const rows = [];
  let next = 0;
  for (const disk of disks) {
    if (!disk.directoryRead) continue;
    for (const entry of disk.entries) {
      entry.line = report[next++] ?? '';
      entry.row = rows.length;
      rows.push(entry);
    }
  }
  const byName = new Map(rows.map((entry) => [entry.name, entry]));
  for (const line of problems) {
    const subject = /^zelvrin: ([^:]+): /.exec(line);
    if (!subject) continue;
    const entry = byName.get(subject[1]);
    if (entry) entry.problems.push(line);
    const disk = /^disk (\d+)$/.exec(subject[1]);
    if (disk && disks[disk[1] - 1]) disks[disk[1] - 1].problems.push(line);
  }
  return {
    file,
    fileName: file.name,
    newName: file.name.replace(/(\.[^.]*)?$/, (ext) => `-new${ext}`),
    status: reply.status,
    layout,
    report,
    problems,
    summary: summarise(problems, byName, disks),
    disks,
    rows,
    // Report lines that no entry took: shown as they are, below the table.
    extraLines: report.slice(next),
    selected: null,
    mapDisk: 0,
    focusSector: 0,
    replacements: new Map(),
    // The image that the last patch applied made, to be saved.
    patched: null,
    fileBytes: null,
    pictureUrl: null,
  };
}

export function $(id) {
  return document.getElementById(id);
}

export function escapeHtml(text) {
  return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

export function hex(value, digits) {
  return value.toString(16).padStart(digits, '0');
}

export function listItem(text, className) {
  const item = document.createElement('li');
  const code = document.createElement('code');
  code.textContent = text;
  item.append(code);
  if (className) item.className = className;
  return item;
}
