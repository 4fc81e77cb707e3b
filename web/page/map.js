// The map of one disk: its sectors, a track of them after another, four
// tracks to a row, drawn as the core classes them (what holds a sector, what
// the image lacks, where the packer may move a file). Selecting a sector
// selects the file that holds it.

import { diskLetter } from './names.js';
import { $, escapeHtml, state } from './state.js';

const TRACKS_PER_ROW = 4;
// The core's classes of a sector (MapSectorKind), as the legend names them.
const KIND_CLASSES = ['directory', 'file', 'missing', 'short', 'free', 'unheld'];
const SECTOR_MISSING = 0;
const SECTOR_SHORT = 1;
const HELD_BY_DIRECTORY = -2;

let onSelect = () => {};

const layout = () => state.image.layout;
const cellsPerRow = () => layout().sectorsPerTrack * TRACKS_PER_ROW;

export function initMap(select) {
  onSelect = select;
  const map = $('map');
  map.addEventListener('click', (event) => {
    const cell = event.target.closest('[data-sector]');
    if (!cell) return;
    const linear = Number(cell.dataset.sector);
    selectSector(linear);
    focusSector(linear);
  });
  map.addEventListener('keydown', moveInMap);
  map.addEventListener('mouseover', showSectorInfo);
  map.addEventListener('focusin', showSectorInfo);
  $('disk-select').addEventListener('change', () => {
    state.image.mapDisk = Number($('disk-select').value);
    state.image.focusSector = 0;
    renderMap();
  });
}

export function renderDiskChoice() {
  const image = state.image;
  const select = $('disk-select');
  select.replaceChildren(
    ...image.disks.map((disk) => {
      const option = document.createElement('option');
      option.value = String(disk.index);
      option.textContent = `${disk.index + 1} (${diskLetter(disk.index)})`;
      return option;
    }),
  );
  select.value = String(image.mapDisk);
  $('disk').hidden = image.disks.length === 0;
  const { sectors, sectorsPerTrack } = image.layout;
  $('map-hint').textContent =
    `${sectors / sectorsPerTrack} tracks of ${sectorsPerTrack} sectors, ${TRACKS_PER_ROW} tracks to a row. ` +
    'Select a sector to select the file that holds it.';
}

function entryColour(slot) {
  return `hsl(${(slot * 137.508) % 360} 60% 62%)`;
}

// Whether `entry` holds `linear`: the sectors the core counts for it.
export function holds(entry, linear) {
  return linear >= entry.linear && linear < entry.linear + entry.heldCount;
}

function holdersOf(disk, linear) {
  return disk.entries.filter((entry) => holds(entry, linear));
}

function describeSector(disk, linear) {
  const sector = disk.sectors[linear];
  const { sectorsPerTrack } = layout();
  const place = `Track ${Math.floor(linear / sectorsPerTrack)}, sector ${(linear % sectorsPerTrack) + 1}`;
  const condition =
    sector.state === SECTOR_MISSING ? 'missing from the image' : sector.state === SECTOR_SHORT ? 'short in the image' : '';
  const parts = [];
  if (sector.holder === HELD_BY_DIRECTORY) parts.push('the volume directory');
  const files = holdersOf(disk, linear).map((entry) => entry.shown);
  if (files.length === 1) parts.push(files[0]);
  else if (files.length > 1) parts.push(`${files.join(' and ')}, which share it`);
  let what;
  if (parts.length) what = parts.join(', and ') + (condition ? `: damaged, ${condition}` : '');
  else if (condition) what = condition;
  else if (sector.free) what = 'free';
  else what = 'in no file';
  return `${place}: ${what}`;
}

export function renderMap() {
  const image = state.image;
  const map = $('map');
  const disk = image.disks[image.mapDisk];
  if (!disk) {
    map.replaceChildren();
    return;
  }
  const selected = image.selected && image.selected.disk === disk.index ? image.selected : null;
  const perRow = cellsPerRow();
  const html = [];
  for (let row = 0; row * perRow < disk.sectors.length; ++row) {
    html.push(`<div role="row" class="map-row"><span class="track-label" aria-hidden="true">${row * TRACKS_PER_ROW}</span>`);
    for (let cell = 0; cell < perRow; ++cell) {
      const linear = row * perRow + cell;
      const sector = disk.sectors[linear];
      let classes = `sector ${KIND_CLASSES[sector.kind]}`;
      if (sector.damaged) classes += ' damaged';
      if (selected && holds(selected, linear)) classes += ' selected';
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
  const focus = sectorCell(image.focusSector);
  if (focus) focus.tabIndex = 0;
  $('disk-select').value = String(disk.index);
  $('sector-info').textContent = '';
}

function sectorCell(linear) {
  return $('map').querySelector(`[data-sector="${linear}"]`);
}

function focusSector(linear) {
  const old = sectorCell(state.image.focusSector);
  if (old) old.tabIndex = -1;
  state.image.focusSector = linear;
  const cell = sectorCell(linear);
  cell.tabIndex = 0;
  cell.focus();
}

function selectSector(linear) {
  const image = state.image;
  const holders = holdersOf(image.disks[image.mapDisk], linear);
  image.focusSector = linear;
  if (holders.length) onSelect(holders[0], { from: 'map' });
}

function moveInMap(event) {
  const cell = event.target.closest('[data-sector]');
  if (!cell) return;
  const at = Number(cell.dataset.sector);
  const perRow = cellsPerRow();
  const moves = {
    ArrowRight: at + 1,
    ArrowLeft: at - 1,
    ArrowDown: at + perRow,
    ArrowUp: at - perRow,
    Home: at - (at % perRow),
    End: at - (at % perRow) + perRow - 1,
  };
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    selectSector(at);
    focusSector(at);
    return;
  }
  if (!(event.key in moves)) return;
  event.preventDefault();
  focusSector(Math.max(0, Math.min(layout().sectors - 1, moves[event.key])));
}

function showSectorInfo(event) {
  const cell = event.target.closest('[data-sector]');
  if (cell) $('sector-info').textContent = cell.getAttribute('aria-label');
}
