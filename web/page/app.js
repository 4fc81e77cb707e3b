// The page: hands the image to the worker, which runs zelvrin's own code on
// it, and shows what comes back: the report lines, the problems and the exit
// status, a map of each disk, each file, the new image that zelvrin-pack
// makes from replaced files, the patch that zelvrin-patch makes of them, and
// the image that a patch applied makes. Nothing here reads the disk format itself. This
// module ties the others together: opening, selecting, the requests to the
// worker and what the page says while they run or when they fail.

import { clearFileView, initFileView, showBytes, showEntry, updateFileButtons } from './file_view.js';
import { initMap, renderDiskChoice, renderMap } from './map.js';
import {
  hidePackResult,
  initPacking,
  packRequest,
  renderReplacements,
  replace,
  showPackResult,
  updatePackButton,
} from './packing.js';
import { applyRequest, hidePatchResult, showApplyResult, updatePatchButton } from './patching.js';
import { $, makeImage, state } from './state.js';
import { focusTable, initTable, markSelected, renderSummary, renderTable, updateRowState } from './table.js';
import { WorkerLost, ask, cancel, setHooks, startWorker } from './worker_client.js';

// --- What the page says -----------------------------------------------------

function showFailure(text) {
  $('failure').textContent = text;
  $('failure').hidden = !text;
}

function showNotice(text) {
  $('notice').textContent = text;
  $('notice').hidden = !text;
}

// A failed request: the original error in the console, words on the page.
function failed(error, what) {
  console.error(error);
  if (error instanceof WorkerLost) {
    if (error.reason === 'cancelled') {
      showNotice(`Cancelled: ${what}. The page is ready again.`);
      return;
    }
    showFailure(`${what} could not be finished: ${error.message}. ${afterLoss()}`);
    return;
  }
  showFailure(`${what} could not be finished: ${error.message || 'an unexpected error'}.`);
}

// The controls wait while the worker works, all but Cancel; a progress
// indication comes after `after` ms. Focus goes back where it was.
let busyTick = null;
function busy(text, after) {
  const focused = document.activeElement;
  const controls = [...document.querySelectorAll('button, input, select')].filter((c) => c.id !== 'cancel');
  document.body.setAttribute('aria-busy', 'true');
  for (const control of controls) control.disabled = true;
  showNotice('');
  const started = performance.now();
  const timer = setTimeout(() => {
    const show = () => {
      const seconds = ((performance.now() - started) / 1000).toFixed(1);
      $('busy-text').textContent = `${text} ${seconds} s`;
    };
    show();
    $('busy').hidden = false;
    busyTick = setInterval(show, 250);
  }, after);
  return {
    end() {
      clearTimeout(timer);
      clearInterval(busyTick);
      $('busy').hidden = true;
      document.body.removeAttribute('aria-busy');
      for (const control of controls) control.disabled = false;
      updatePackButton();
      updatePatchButton();
      updateFileButtons();
      const back = focused && focused !== document.body && focused.isConnected && !focused.disabled;
      if (back && (document.activeElement === document.body || document.activeElement === null)) focused.focus();
    },
  };
}

function afterLoss() {
  return state.image
    ? 'The image stays open: the next request starts a new worker, which reads it again.'
    : 'The next image opened starts a new worker.';
}

setHooks({
  busy,
  // The worker went while it had nothing to do.
  lost(error) {
    console.error(error);
    showFailure(`${error.message[0].toUpperCase()}${error.message.slice(1)}. ${afterLoss()}`);
  },
});

$('cancel').addEventListener('click', () => cancel());

// --- Opening an image -------------------------------------------------------

// A name the core's file system takes as one file name of the folder.
function safeName(name) {
  const plain = String(name || '').replace(/\//g, '_');
  return plain === '' || plain === '.' || plain === '..' ? 'image.d88' : plain;
}

async function openImage(file) {
  showFailure('');
  let reply;
  try {
    reply = await ask({ type: 'open', file, name: safeName(file.name) }, { image: file, busyText: `Reading ${file.name}…` });
  } catch (error) {
    failed(error, `Reading ${file.name}`);
    return;
  }
  showFailure('');
  if (state.image && state.image.pictureUrl) URL.revokeObjectURL(state.image.pictureUrl);
  state.image = makeImage(file, reply);
  showImage();
  if (!focusTable()) $('image-name').focus();
}

function showImage() {
  const image = state.image;
  $('result').hidden = false;
  renderSummary();
  $('download-all').hidden = image.rows.length === 0;
  // An image without a disk has no table, no map and nothing to replace.
  $('no-disk').hidden = image.disks.length > 0;
  document.querySelector('.workspace').hidden = image.disks.length === 0;
  $('pack').hidden = image.rows.length === 0;
  $('patch').hidden = image.rows.length === 0;
  renderTable();
  renderDiskChoice();
  renderMap();
  clearFileView();
  renderReplacements();
  hidePackResult();
  hidePatchResult();
}

// --- Selecting a file -------------------------------------------------------

function requestOf(message) {
  return { ...message, imageName: safeName(state.image.fileName) };
}

// Selects `entry`: its row, its sectors, its view. `from` says how: a
// pointer or Enter brings the file's view into sight; an arrow key keeps the
// focus moving in the table; the map keeps its own focus.
async function selectEntry(entry, { from }) {
  const image = state.image;
  if (!entry || !image) return;
  const previous = image.selected;
  image.selected = entry;
  markSelected(previous, entry, { focus: from !== 'map' });
  if (from !== 'map') image.focusSector = Math.min(Math.max(entry.linear, 0), image.layout.sectors - 1);
  image.mapDisk = entry.disk;
  renderMap();
  showEntry(entry);
  if (from === 'pointer' || from === 'enter' || from === 'map') bringIntoView($('file'));
  let reply;
  try {
    reply = await ask(requestOf({ type: 'file', disk: entry.disk, slot: entry.slot }), {
      image: image.file,
      busyText: `Reading ${entry.shown}…`,
    });
  } catch (error) {
    failed(error, `Reading ${entry.shown}`);
    return;
  }
  if (state.image !== image || image.selected !== entry) return;
  showBytes(reply.bytes);
}

// On a narrow window the file's view lies below the table: it is scrolled to
// where it can be seen. On a wide one it stands beside the table already.
function bringIntoView(element) {
  const box = element.getBoundingClientRect();
  if (box.top < 0 || box.top > window.innerHeight - 80) element.scrollIntoView({ block: 'start' });
}

initTable(selectEntry);
initMap(selectEntry);

// --- Downloads ----------------------------------------------------------------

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
  const image = state.image;
  if (image && image.selected && image.fileBytes) save(image.fileBytes, image.selected.saved);
});

$('download-all').addEventListener('click', async () => {
  const image = state.image;
  const names = {};
  for (const entry of image.rows) names[entry.disk * 1024 + entry.slot] = entry.saved;
  let reply;
  try {
    reply = await ask(requestOf({ type: 'zip', names }), {
      image: image.file,
      busyText: 'Putting every file into one zip archive…',
    });
  } catch (error) {
    failed(error, 'The zip archive');
    return;
  }
  const base = image.fileName.replace(/\.[^.]*$/, '') || 'image';
  save(reply.archive, `${base}-files.zip`, 'application/zip');
});

// --- Putting edited files back ------------------------------------------------

initPacking({
  changed(entry) {
    updateRowState(entry);
    renderReplacements();
  },
});

initFileView({
  async replace(entry, file) {
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      console.error(error);
      showFailure(`${file.name} could not be read.`);
      return;
    }
    const refused = replace(entry, bytes, file.name);
    $('replace-note').textContent = refused ? `${file.name} is not taken: ${refused}` : '';
    $('replace-note').className = refused ? 'bad' : '';
  },
});

$('download-new').addEventListener('click', async () => {
  const image = state.image;
  let reply;
  try {
    reply = await ask(requestOf({ ...packRequest(), newName: safeName(image.newName) }), {
      image: image.file,
      busyText: 'Making the new image…',
    });
  } catch (error) {
    failed(error, 'The new image');
    return;
  }
  showPackResult(reply);
  if (reply.status === 0 && reply.image) save(reply.image, image.newName);
});

$('download-patch').addEventListener('click', async () => {
  const image = state.image;
  const patchName = `${image.fileName.replace(/\.[^.]*$/, '') || 'image'}.bps`;
  let reply;
  try {
    reply = await ask(requestOf({ ...packRequest('make-patch'), patchName: safeName(patchName) }), {
      image: image.file,
      busyText: 'Making the patch…',
    });
  } catch (error) {
    failed(error, 'The patch');
    return;
  }
  showPackResult(reply, 'zelvrin-patch');
  if (reply.status === 0 && reply.patch) save(reply.patch, patchName);
});

// --- Applying a patch ---------------------------------------------------------

$('open-patch').addEventListener('change', async () => {
  const file = $('open-patch').files[0];
  $('open-patch').value = '';
  const image = state.image;
  if (!file || !image) return;
  let reply;
  try {
    reply = await ask(requestOf(applyRequest(file, safeName)), {
      image: image.file,
      busyText: `Applying ${file.name}…`,
    });
  } catch (error) {
    failed(error, `Applying ${file.name}`);
    return;
  }
  if (state.image !== image) return;
  showApplyResult(reply, file.name);
});

$('download-patched').addEventListener('click', () => {
  const patched = state.image && state.image.patched;
  if (patched) save(patched.bytes, patched.name);
});

// --- Opening: the button, dropping, the sample --------------------------------

$('open-image').addEventListener('change', () => {
  const file = $('open-image').files[0];
  $('open-image').value = '';
  if (file) openImage(file);
});

$('open-sample').addEventListener('click', async () => {
  try {
    const response = await fetch('sample.d88');
    if (!response.ok) throw new Error(`sample.d88: HTTP ${response.status}`);
    openImage(new File([await response.blob()], 'sample.d88'));
  } catch (error) {
    console.error(error);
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
