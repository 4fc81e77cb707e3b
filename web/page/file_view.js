// The selected file: its header as the core read it, its problems, a hex
// view, a text view read as Shift_JIS and a picture where it is a BMP;
// Download saves it under its saved name, Replace… takes an edited file.

import { $, hex, listItem, state } from './state.js';

const shiftJis = new TextDecoder('shift_jis');
let hooks = { replace: () => {} };

export function initFileView(given) {
  hooks = given;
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
  $('replace-file').addEventListener('click', () => $('replace-input').click());
  $('replace-input').addEventListener('change', async () => {
    const input = $('replace-input');
    const file = input.files[0];
    input.value = '';
    if (file && state.image && state.image.selected) hooks.replace(state.image.selected, file);
  });
}

function describeHeader(entry) {
  const stored = entry.packedSize === entry.fileSize;
  const { sectorsPerTrack } = state.image.layout;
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
  if (entry.saved !== entry.shown) rows.push(['Saved as', entry.saved]);
  if (entry.badSectors > 0) {
    const track = Math.floor(entry.firstBad / sectorsPerTrack);
    const sector = (entry.firstBad % sectorsPerTrack) + 1;
    rows.push([
      'Damage',
      `${entry.badSectors} of ${entry.length} sectors missing or short (first: track ${track}, sector ${sector}); read as zeros`,
    ]);
  }
  return rows;
}

// Shows what the map knows of `entry` at once; the bytes follow.
export function showEntry(entry) {
  $('file-none').hidden = true;
  $('file-body').hidden = false;
  $('file-heading').textContent = `File ${entry.shown}`;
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
  state.image.fileBytes = null;
  // A note about the file chosen for the last file selected is no longer true.
  $('replace-note').textContent = '';
  showViews(null);
  updateFileButtons();
}

export function showBytes(bytes) {
  state.image.fileBytes = bytes;
  showViews(bytes);
  updateFileButtons();
}

export function clearFileView() {
  $('file-none').hidden = false;
  $('file-body').hidden = true;
  $('file-heading').textContent = 'File';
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
  const image = state.image;
  if (image.pictureUrl) URL.revokeObjectURL(image.pictureUrl);
  image.pictureUrl = null;
  $('view-hex').textContent = bytes ? (bytes.length ? hexView(bytes) : '(the file is empty)') : 'Reading…';
  $('view-text').textContent = bytes ? shiftJis.decode(bytes) : '';
  const picture = $('view-picture');
  picture.replaceChildren();
  const bmp = bytes && isBmp(bytes);
  $('tab-picture').hidden = !bmp;
  if (bmp) {
    image.pictureUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/bmp' }));
    const element = document.createElement('img');
    element.alt = `${image.selected.shown} as a picture`;
    element.src = image.pictureUrl;
    element.onerror = () => {
      picture.textContent = 'This BMP picture cannot be shown by the browser.';
    };
    picture.append(element);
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

// The file's buttons as the selection and the bytes allow; called again
// whenever the page stops being busy.
export function updateFileButtons() {
  const image = state.image;
  if (!image || !image.selected) return;
  $('download-file').disabled = image.fileBytes === null;
  $('replace-file').disabled = false;
}
