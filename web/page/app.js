// The page: hands the image to the worker, which runs zelvrin's own code on
// it, and shows what comes back: the report lines, the problems and the exit
// status, a map of each disk, each file, and the new image that zelvrin-pack
// makes from replaced files. Nothing here reads the disk format itself.

const SECTORS = 820;
const SECTORS_PER_TRACK = 5;
const TRACKS_PER_ROW = 4;
const CELLS_PER_ROW = SECTORS_PER_TRACK * TRACKS_PER_ROW;
const BUSY_AFTER_MS = 500;

// The layout of a disk map as the core fills it (web/disk_map.h).
const MAP_HEADER = 4;
const SECTOR_FIELDS = 4;
const ENTRY_FIELDS = 12;
const SECTOR_MISSING = 0;
const SECTOR_SHORT = 1;
const SECTOR_WHOLE = 2;
const HELD_BY_NOTHING = -1;
const HELD_BY_DIRECTORY = -2;

const ZELVRIN_STATUS = {
  0: 'every disk and every file was read whole',
  1: 'the image could not be opened',
  2: 'the walk finished, but problems were reported',
};
const PACK_STATUS = {
  0: 'the new image was written and checked',
  1: 'the image could not be opened',
  2: 'problems were reported; no new image was written',
};

const $ = (id) => document.getElementById(id);
const shiftJis = new TextDecoder('shift_jis');
const utf8 = new TextDecoder('utf-8');
const latin1 = new TextDecoder('windows-1252');

let state = null;

// --- The worker -----------------------------------------------------------

let worker = null;
let nextId = 1;
const pending = new Map();
let busyTimer = null;
let busyTick = null;

function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = (event) => {
    const reply = event.data;
    if (reply.type === 'failed') {
      workerFailed(reply.message);
      return;
    }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    waiting.resolve(reply);
    if (pending.size === 0) setBusy(null);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    workerFailed('the page stopped unexpectedly');
  };
}

// The worker is gone or its core stopped: what it held is lost, so the page
// starts again from the open button, with a new worker when one is needed.
function workerFailed(message) {
  worker.terminate();
  worker = null;
  for (const waiting of pending.values()) waiting.reject(new Error(message));
  pending.clear();
  setBusy(null);
  state = null;
  $('result').hidden = true;
  showFailure(`This could not be finished: ${message}. Open the image again to start afresh.`);
}

function ask(message, busyText, transfer = []) {
  const id = nextId++;
  if (!worker) startWorker();
  setBusy(busyText);
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker.postMessage({ ...message, id }, transfer);
  });
}

// A progress indication for anything that takes longer than half a second;
// the controls wait meanwhile, so that one run follows another.
function setBusy(text) {
  clearTimeout(busyTimer);
  clearInterval(busyTick);
  const controls = document.querySelectorAll('button, input, select');
  if (text === null) {
    $('busy').hidden = true;
    document.body.removeAttribute('aria-busy');
    for (const control of controls) control.disabled = false;
    updatePackButton();
    updateFileButtons();
    return;
  }
  document.body.setAttribute('aria-busy', 'true');
  for (const control of controls) control.disabled = true;
  const started = performance.now();
  busyTimer = setTimeout(() => {
    const show = () => {
      const seconds = ((performance.now() - started) / 1000).toFixed(1);
      $('busy-text').textContent = `${text} ${seconds} s`;
    };
    show();
    $('busy').hidden = false;
    busyTick = setInterval(show, 250);
  }, BUSY_AFTER_MS);
}

function showFailure(text) {
  $('failure').textContent = text;
  $('failure').hidden = !text;
}

// --- Opening an image -----------------------------------------------------

async function openImage(file) {
  if (pending.size > 0) {
    showFailure(`${file.name} was not opened: the page is still busy. Try again when it is done.`);
    return;
  }
  showFailure('');
  let reply;
  try {
    reply = await ask({ type: 'open', file, name: safeName(file.name) }, `Reading ${file.name}…`);
  } catch {
    return;
  }
  state = makeState(file.name, reply);
  showImage();
}

// A name the in-memory file system takes as one file name.
function safeName(name) {
  const plain = String(name || '').replace(/\//g, '_');
  return plain === '' || plain === '.' || plain === '..' ? 'image.d88' : plain;
}

function lines(text) {
  const all = text.split('\n');
  if (all[all.length - 1] === '') all.pop();
  return all;
}

function outputName(disk, slot) {
  return String.fromCharCode(65 + disk) + String(slot).padStart(3, '0');
}

function hex(value, digits) {
  return value.toString(16).padStart(digits, '0');
}

function parseMap(words, disk) {
  const sectors = [];
  for (let i = 0; i < SECTORS; ++i) {
    const at = MAP_HEADER + i * SECTOR_FIELDS;
    sectors.push({ state: words[at], holder: words[at + 1], holders: words[at + 2], free: words[at + 3] === 1 });
  }
  const entries = [];
  for (let i = 0; i < words[3]; ++i) {
    const at = MAP_HEADER + SECTORS * SECTOR_FIELDS + i * ENTRY_FIELDS;
    const bytes = words[at + 1];
    entries.push({
      disk,
      slot: words[at],
      name: outputName(disk, words[at]),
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
      problems: [],
      line: '',
    });
  }
  return { index: disk, directoryRead: words[2] === 1, sectors, entries, problems: [] };
}

function makeState(fileName, reply) {
  const disks = reply.maps.map((words, disk) => parseMap(words, disk));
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
    fileName,
    newName: fileName.replace(/(\.[^.]*)?$/, (ext) => `-new${ext}`),
    status: reply.status,
    report,
    problems,
    disks,
    rows,
    // Report lines that no entry took: shown as they are, below the table.
    extraLines: report.slice(next),
    selected: null,
    mapDisk: 0,
    focusSector: 0,
    replacements: new Map(),
    fileBytes: null,
    pictureUrl: null,
  };
}

// --- The summary and the table --------------------------------------------

function showImage() {
  $('result').hidden = false;
  $('image-name').textContent = state.fileName;
  $('status').textContent = `zelvrin's exit status: ${state.status} — ${ZELVRIN_STATUS[state.status] || ''}`;
  $('status').className = state.status === 0 ? 'good' : 'bad';
  const problems = $('problems');
  problems.replaceChildren(...state.problems.map((line) => listItem(line, 'problem')));
  $('download-all').hidden = state.rows.length === 0;
  // An image without a disk has no table, no map and nothing to replace.
  $('no-disk').hidden = state.disks.length > 0;
  document.querySelector('.panes').hidden = state.disks.length === 0;
  $('pack').hidden = state.rows.length === 0;
  renderTable();
  renderDiskChoice();
  renderMap();
  $('file').hidden = true;
  renderReplacements();
  $('pack-result').hidden = true;
  updatePackButton();
}

function listItem(text, className) {
  const item = document.createElement('li');
  const code = document.createElement('code');
  code.textContent = text;
  item.append(code);
  if (className) item.className = className;
  return item;
}

function escapeHtml(text) {
  return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function entryState(entry) {
  const notes = [];
  if (entry.headerBytes < 8) notes.push('header unreadable');
  if (entry.badSectors > 0) notes.push(`damaged: ${entry.badSectors} of ${entry.length} sectors`);
  else if (entry.problems.length > 0) notes.push('problems');
  if (state.replacements.has(entry.name)) notes.push('replaced');
  return notes.length ? notes.join('; ') : 'whole';
}

// One table per disk, each in a block that the browser lays out only when it
// comes into view: 64 disks make 21,504 rows.
function renderTable() {
  const html = [];
  for (const disk of state.disks) {
    const letter = escapeHtml(outputName(disk.index, 0).slice(0, 1));
    const rows = disk.directoryRead ? disk.entries.length : 1;
    html.push(`<div class="disk-block" style="contain-intrinsic-size: auto ${(rows + 3) * 1.6}rem">`);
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
      html.push(`<td>${escapeHtml(entry.name)}</td><td class="line">${escapeHtml(entry.line)}</td>`);
      html.push(`<td class="state">${escapeHtml(entryState(entry))}</td></tr>`);
    }
    html.push('</tbody></table></div>');
  }
  if (state.extraLines.length) html.push(`<pre class="line">${escapeHtml(state.extraLines.join('\n'))}</pre>`);
  const frame = $('report-table');
  frame.innerHTML = html.join('');
  const first = frame.querySelector('tr[data-row]');
  if (first) first.tabIndex = 0;
}

function rowElement(index) {
  return $('report-table').querySelector(`tr[data-row="${index}"]`);
}

function updateRowState(entry) {
  const row = rowElement(entry.row);
  if (row) row.querySelector('.state').textContent = entryState(entry);
}

$('report-table').addEventListener('click', (event) => {
  const row = event.target.closest('tr[data-row]');
  if (row) selectEntry(state.rows[Number(row.dataset.row)], { focusRow: true });
});

$('report-table').addEventListener('keydown', (event) => {
  const row = event.target.closest('tr[data-row]');
  if (!row || !state) return;
  const at = Number(row.dataset.row);
  const page = 10;
  const moves = {
    ArrowDown: at + 1,
    ArrowUp: at - 1,
    PageDown: at + page,
    PageUp: at - page,
    Home: 0,
    End: state.rows.length - 1,
  };
  if (!(event.key in moves)) return;
  event.preventDefault();
  const to = Math.max(0, Math.min(state.rows.length - 1, moves[event.key]));
  selectEntry(state.rows[to], { focusRow: true });
});

// --- The disk map ---------------------------------------------------------

function renderDiskChoice() {
  const select = $('disk-select');
  select.replaceChildren(
    ...state.disks.map((disk) => {
      const option = document.createElement('option');
      option.value = String(disk.index);
      option.textContent = `${disk.index + 1} (${outputName(disk.index, 0).slice(0, 1)})`;
      return option;
    }),
  );
  select.value = String(state.mapDisk);
  $('disk').hidden = state.disks.length === 0;
}

$('disk-select').addEventListener('change', () => {
  state.mapDisk = Number($('disk-select').value);
  state.focusSector = 0;
  renderMap();
});

function entryColour(slot) {
  return `hsl(${(slot * 137.508) % 360} 60% 62%)`;
}

// Whether `entry` holds `linear`: its run, and at least its first sector, as
// the core's map counts it.
function holds(entry, linear) {
  return linear >= entry.linear && linear < entry.linear + Math.max(entry.length, 1);
}

function holdersOf(disk, linear) {
  return disk.entries.filter((entry) => holds(entry, linear));
}

function describeSector(disk, linear) {
  const sector = disk.sectors[linear];
  const place = `Track ${Math.floor(linear / SECTORS_PER_TRACK)}, sector ${(linear % SECTORS_PER_TRACK) + 1}`;
  const condition =
    sector.state === SECTOR_MISSING ? 'missing from the image' : sector.state === SECTOR_SHORT ? 'short in the image' : '';
  const parts = [];
  if (sector.holder === HELD_BY_DIRECTORY) parts.push('the volume directory');
  const files = holdersOf(disk, linear).map((entry) => entry.name);
  if (files.length === 1) parts.push(files[0]);
  else if (files.length > 1) parts.push(`${files.join(' and ')}, which share it`);
  let what;
  if (parts.length) what = parts.join(', and ') + (condition ? `: damaged, ${condition}` : '');
  else if (condition) what = condition;
  else if (sector.free) what = 'free';
  else what = 'in no file';
  return `${place}: ${what}`;
}

function sectorClass(sector) {
  const classes = ['sector'];
  if (sector.holder === HELD_BY_DIRECTORY) classes.push('directory');
  else if (sector.holder >= 0) classes.push('file');
  else if (sector.state === SECTOR_MISSING) classes.push('missing');
  else if (sector.state === SECTOR_SHORT) classes.push('short');
  else if (sector.free) classes.push('free');
  else classes.push('unheld');
  if (sector.holder !== HELD_BY_NOTHING && sector.state !== SECTOR_WHOLE) classes.push('damaged');
  return classes.join(' ');
}

function renderMap() {
  const map = $('map');
  const disk = state.disks[state.mapDisk];
  if (!disk) {
    map.replaceChildren();
    return;
  }
  const selected = state.selected && state.selected.disk === disk.index ? state.selected : null;
  const html = [];
  for (let row = 0; row < SECTORS / CELLS_PER_ROW; ++row) {
    const firstTrack = row * TRACKS_PER_ROW;
    html.push(`<div role="row" class="map-row"><span class="track-label" aria-hidden="true">${firstTrack}</span>`);
    for (let cell = 0; cell < CELLS_PER_ROW; ++cell) {
      const linear = row * CELLS_PER_ROW + cell;
      const sector = disk.sectors[linear];
      let classes = sectorClass(sector);
      if (selected && holds(selected, linear)) {
        classes += ' selected';
      }
      const colour = sector.holder >= 0 ? ` style="--file:${entryColour(sector.holder)}"` : '';
      const label = escapeHtml(describeSector(disk, linear));
      html.push(
        `<span role="gridcell" tabindex="-1" class="${classes}" data-sector="${linear}"${colour} title="${label}" aria-label="${label}"></span>`,
      );
    }
    html.push('</div>');
  }
  map.innerHTML = html.join('');
  map.classList.toggle('has-selection', Boolean(selected));
  map.setAttribute('aria-label', `Sectors of disk ${disk.index + 1}`);
  const focus = map.querySelector(`[data-sector="${state.focusSector}"]`);
  if (focus) focus.tabIndex = 0;
  $('disk-select').value = String(disk.index);
  $('sector-info').textContent = '';
}

function sectorCell(linear) {
  return $('map').querySelector(`[data-sector="${linear}"]`);
}

function focusSector(linear) {
  const old = sectorCell(state.focusSector);
  if (old) old.tabIndex = -1;
  state.focusSector = linear;
  const cell = sectorCell(linear);
  cell.tabIndex = 0;
  cell.focus();
}

function selectSector(linear) {
  const disk = state.disks[state.mapDisk];
  const holders = holdersOf(disk, linear);
  state.focusSector = linear;
  if (holders.length) selectEntry(holders[0], { focusRow: false, keepMapFocus: true });
}

$('map').addEventListener('click', (event) => {
  const cell = event.target.closest('[data-sector]');
  if (!cell) return;
  const linear = Number(cell.dataset.sector);
  selectSector(linear);
  focusSector(linear);
});

$('map').addEventListener('keydown', (event) => {
  const cell = event.target.closest('[data-sector]');
  if (!cell) return;
  const at = Number(cell.dataset.sector);
  const moves = {
    ArrowRight: at + 1,
    ArrowLeft: at - 1,
    ArrowDown: at + CELLS_PER_ROW,
    ArrowUp: at - CELLS_PER_ROW,
    Home: at - (at % CELLS_PER_ROW),
    End: at - (at % CELLS_PER_ROW) + CELLS_PER_ROW - 1,
  };
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    selectSector(at);
    focusSector(at);
    return;
  }
  if (!(event.key in moves)) return;
  event.preventDefault();
  focusSector(Math.max(0, Math.min(SECTORS - 1, moves[event.key])));
});

function showSectorInfo(event) {
  const cell = event.target.closest('[data-sector]');
  if (cell) $('sector-info').textContent = cell.getAttribute('aria-label');
}
$('map').addEventListener('mouseover', showSectorInfo);
$('map').addEventListener('focusin', showSectorInfo);

// --- Selecting a file -----------------------------------------------------

async function selectEntry(entry, { focusRow = false, keepMapFocus = false } = {}) {
  if (!entry) return;
  const old = state.selected ? rowElement(state.selected.row) : null;
  if (old) {
    old.setAttribute('aria-selected', 'false');
    old.tabIndex = -1;
  }
  const first = $('report-table').querySelector('tr[tabindex="0"]');
  if (first) first.tabIndex = -1;
  state.selected = entry;
  const row = rowElement(entry.row);
  row.setAttribute('aria-selected', 'true');
  row.tabIndex = 0;
  if (focusRow) row.focus();
  else row.scrollIntoView({ block: 'nearest' });
  if (!keepMapFocus) state.focusSector = Math.min(Math.max(entry.linear, 0), SECTORS - 1);
  state.mapDisk = entry.disk;
  renderMap();
  await showFile(entry);
}

function describeHeader(entry) {
  const stored = entry.packedSize === entry.fileSize;
  const rows = [];
  if (entry.headerBytes < 8) rows.push(['Kind', 'unknown: the file header cannot be read (sizes taken as 0)']);
  else rows.push(['Kind', stored ? 'stored' : 'compressed (LZSS)']);
  rows.push(['File size', `${entry.fileSize.toLocaleString('en')} bytes (${hex(entry.fileSize, 4)})`]);
  rows.push([
    'Packed size',
    stored ? 'as the file size' : `${entry.packedSize.toLocaleString('en')} bytes of stream (${hex(entry.packedSize, 4)})`,
  ]);
  rows.push(['Start', `track ${entry.track}, sector ${entry.sector} (linear sector ${entry.linear})`]);
  rows.push(['Length', `${entry.length} sector${entry.length === 1 ? '' : 's'}`]);
  rows.push(['Directory entry', entry.entryBytes.map((b) => hex(b, 2)).join(' ')]);
  if (entry.badSectors > 0) {
    const track = Math.floor(entry.firstBad / SECTORS_PER_TRACK);
    const sector = (entry.firstBad % SECTORS_PER_TRACK) + 1;
    rows.push([
      'Damage',
      `${entry.badSectors} of ${entry.length} sectors missing or short (first: track ${track}, sector ${sector}); read as zeros`,
    ]);
  }
  return rows;
}

async function showFile(entry) {
  const section = $('file');
  section.hidden = false;
  $('file-heading').textContent = `File ${entry.name}`;
  const header = $('file-header');
  header.replaceChildren();
  for (const [term, text] of describeHeader(entry)) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = text;
    header.append(dt, dd);
  }
  $('file-problems').replaceChildren(...entry.problems.map((line) => listItem(line, 'problem')));
  state.fileBytes = null;
  showViews(null);
  updateFileButtons();
  let reply;
  try {
    reply = await ask({ type: 'file', disk: entry.disk, slot: entry.slot }, `Reading ${entry.name}…`);
  } catch {
    return;
  }
  if (state.selected !== entry) return;
  state.fileBytes = reply.bytes;
  showViews(reply.bytes);
  updateFileButtons();
}

function hexView(bytes) {
  const out = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const row = bytes.subarray(at, at + 16);
    let hexPart = '';
    let text = '';
    for (let i = 0; i < 16; ++i) {
      if (i < row.length) {
        hexPart += hex(row[i], 2) + (i === 7 ? '  ' : ' ');
        text += row[i] >= 0x20 && row[i] < 0x7f ? String.fromCharCode(row[i]) : '.';
      } else {
        hexPart += i === 7 ? '    ' : '   ';
      }
    }
    out.push(`${hex(at, 5)}  ${hexPart} ${text}`);
  }
  return out.join('\n');
}

function isBmp(bytes) {
  return bytes.length >= 54 && bytes[0] === 0x42 && bytes[1] === 0x4d;
}

function showViews(bytes) {
  if (state.pictureUrl) URL.revokeObjectURL(state.pictureUrl);
  state.pictureUrl = null;
  $('view-hex').textContent = bytes ? (bytes.length ? hexView(bytes) : '(the file is empty)') : 'Reading…';
  $('view-text').textContent = bytes ? shiftJis.decode(bytes) : '';
  const picture = $('view-picture');
  picture.replaceChildren();
  const bmp = bytes && isBmp(bytes);
  $('tab-picture').hidden = !bmp;
  if (bmp) {
    state.pictureUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/bmp' }));
    const image = document.createElement('img');
    image.alt = `${state.selected.name} as a picture`;
    image.src = state.pictureUrl;
    image.onerror = () => {
      picture.textContent = 'This BMP picture cannot be shown by the browser.';
    };
    picture.append(image);
  }
  const current = document.querySelector('#view-tabs [aria-selected="true"]');
  showTab(current && !current.hidden ? current : $('tab-hex'), false);
}

function showTab(tab, focus) {
  for (const other of document.querySelectorAll('#view-tabs [role="tab"]')) {
    const selected = other === tab;
    other.setAttribute('aria-selected', String(selected));
    other.tabIndex = selected ? 0 : -1;
    $(other.getAttribute('aria-controls')).hidden = !selected;
  }
  if (focus) tab.focus();
}

$('view-tabs').addEventListener('click', (event) => {
  const tab = event.target.closest('[role="tab"]');
  if (tab) showTab(tab, true);
});

$('view-tabs').addEventListener('keydown', (event) => {
  if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
  const tabs = [...document.querySelectorAll('#view-tabs [role="tab"]')].filter((tab) => !tab.hidden);
  const at = tabs.indexOf(document.activeElement);
  if (at < 0) return;
  const step = event.key === 'ArrowRight' ? 1 : -1;
  showTab(tabs[(at + step + tabs.length) % tabs.length], true);
});

function updateFileButtons() {
  if (!state || !state.selected || pending.size > 0) return;
  $('download-file').disabled = state.fileBytes === null;
  // The in-memory file system cannot spell the 64th disk's names, whose
  // first byte is 0x80, as the packer reads them from a folder.
  const spellable = state.selected.disk < 63;
  $('replace-file').disabled = !spellable;
  $('replace-note').textContent = spellable ? '' : 'Files of the 64th disk cannot be replaced here.';
}

// --- Downloads ------------------------------------------------------------

function save(bytes, name, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

$('download-file').addEventListener('click', () => {
  if (state && state.selected && state.fileBytes) save(state.fileBytes, state.selected.name);
});

$('download-all').addEventListener('click', async () => {
  let reply;
  try {
    reply = await ask({ type: 'zip' }, 'Putting every file into one zip archive…');
  } catch {
    return;
  }
  const base = state.fileName.replace(/\.[^.]*$/, '') || 'image';
  save(reply.archive, `${base}-files.zip`, 'application/zip');
});

// --- Putting edited files back --------------------------------------------

$('replace-file').addEventListener('click', () => $('replace-input').click());

$('replace-input').addEventListener('change', async () => {
  const input = $('replace-input');
  const file = input.files[0];
  input.value = '';
  if (!file || !state || !state.selected) return;
  const entry = state.selected;
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    showFailure(`${file.name} could not be read.`);
    return;
  }
  state.replacements.set(entry.name, { entry, bytes, from: file.name });
  updateRowState(entry);
  renderReplacements();
});

function renderReplacements() {
  const list = $('replacements');
  list.replaceChildren();
  for (const { entry, bytes, from } of state.replacements.values()) {
    const item = document.createElement('li');
    item.append(`${entry.name} ← ${from} (${bytes.length.toLocaleString('en')} bytes) `);
    const undo = document.createElement('button');
    undo.type = 'button';
    undo.textContent = `Keep the original ${entry.name}`;
    undo.addEventListener('click', () => {
      state.replacements.delete(entry.name);
      updateRowState(entry);
      renderReplacements();
    });
    item.append(undo);
    list.append(item);
  }
  if (state.replacements.size === 0) list.append(Object.assign(document.createElement('li'), { textContent: 'No file replaced yet.' }));
  updatePackButton();
}

function updatePackButton() {
  if (state && pending.size === 0) $('download-new').disabled = state.replacements.size === 0;
}

$('download-new').addEventListener('click', async () => {
  const replacements = [...state.replacements.values()].map(({ entry, bytes }) => ({
    disk: entry.disk,
    slot: entry.slot,
    bytes,
  }));
  let reply;
  try {
    reply = await ask({ type: 'pack', newName: safeName(state.newName), replacements }, 'Making the new image…');
  } catch {
    return;
  }
  $('pack-result').hidden = false;
  $('pack-status').textContent = `zelvrin-pack's exit status: ${reply.status} — ${PACK_STATUS[reply.status] || ''}`;
  $('pack-status').className = reply.status === 0 ? 'good' : 'bad';
  $('pack-output').textContent = latin1.decode(reply.stdout);
  $('pack-output').hidden = reply.stdout.length === 0;
  $('pack-messages').replaceChildren(
    ...lines(utf8.decode(reply.stderr)).map((line) => listItem(line, /: moved to |; copied unchanged$/.test(line) ? 'note' : 'problem')),
  );
  if (reply.status === 0 && reply.image) save(reply.image, state.newName);
});

// --- Opening: the button, dropping, the sample ----------------------------

$('open-image').addEventListener('change', () => {
  const file = $('open-image').files[0];
  $('open-image').value = '';
  if (file) openImage(file);
});

$('open-sample').addEventListener('click', async () => {
  try {
    const response = await fetch('sample.d88');
    if (!response.ok) throw new Error();
    openImage(new File([await response.blob()], 'sample.d88'));
  } catch {
    showFailure('The sample image is not beside this page.');
  }
});

let dragDepth = 0;
function hasFiles(event) {
  return event.dataTransfer && [...event.dataTransfer.types].includes('Files');
}
document.addEventListener('dragenter', (event) => {
  if (!hasFiles(event)) return;
  event.preventDefault();
  ++dragDepth;
  $('drop-overlay').hidden = false;
});
document.addEventListener('dragover', (event) => {
  if (hasFiles(event)) event.preventDefault();
});
document.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) $('drop-overlay').hidden = true;
});
document.addEventListener('drop', (event) => {
  if (!hasFiles(event)) return;
  event.preventDefault();
  dragDepth = 0;
  $('drop-overlay').hidden = true;
  const file = event.dataTransfer.files[0];
  if (file) openImage(file);
});

startWorker();
