// The page's worker. It holds the core (zelvrin, zelvrin-pack, zelvrin-patch
// and the disk map, compiled to WebAssembly) with its own file system in the
// core's memory: the worker puts the files a run reads there, runs the core
// as the command lines run it, and gets back every file the run writes
// through the core's one call for them. It answers the page with what the
// core printed, its exit status, those files and the disk maps. Everything
// slow happens here, so that the page stays responsive.
/* global createZelvrinCore, fflate */
'use strict';

// The worker holds a lock named as the page named the worker for as long as
// it lives, so that the page learns when it is gone, however it went.
if (self.navigator.locks) {
  self.navigator.locks.request(self.name, () => {
    postMessage({ type: 'alive' });
    return new Promise(() => {});
  });
}

importScripts('zelvrin_core.js', 'fflate.js');

// Where the worker puts the image on the core's file system: a name with a
// '/' is in no folder that a program lists. The current folder holds what a
// run reads and writes beside it, under the names its messages give: the
// replaced files under their output names, the patch being applied, and the
// new image or patch written, whose names are never output names.
const IMAGE_DIR = '/image/';

// Output files are kept in memory up to this many bytes; past it a file is
// counted and dropped, and extracted again when it is asked for. A crafted
// image can make 21,504 files of 65,535 bytes (1.4 GB) from a few sectors.
const KEEP_BYTES = 256 * 1024 * 1024;

// What the core writes to its standard streams, byte by byte.
class ByteSink {
  constructor() {
    this.bytes = new Uint8Array(4096);
    this.length = 0;
  }
  push(byte) {
    if (byte === null) return;
    if (this.length === this.bytes.length) {
      const grown = new Uint8Array(this.bytes.length * 2);
      grown.set(this.bytes);
      this.bytes = grown;
    }
    this.bytes[this.length++] = byte;
  }
  take() {
    const taken = this.bytes.slice(0, this.length);
    this.length = 0;
    return taken;
  }
}

const stdout = new ByteSink();
const stderr = new ByteSink();
let core = null;
let imagePath = null;
let layout = null;

// Called with every file a run writes: its name on the core's file system,
// its disk and slot (-1 for a name that is no output name) and a view of its
// bytes that lasts only for the call.
let outputSink = null;

const ready = createZelvrinCore({
  stdout: (byte) => stdout.push(byte),
  stderr: (byte) => stderr.push(byte),
  print: () => {},
  printErr: () => {},
  onOutputFile: (name, disk, slot, bytes) => {
    if (outputSink) outputSink(name, disk, slot, bytes);
  },
  onAbort: (what) => {
    postMessage({ type: 'failed', message: abortMessage(what), detail: String(what) });
  },
}).then((module) => {
  core = module;
  layout = readLayout();
});

function abortMessage(what) {
  const text = String(what || '');
  if (/OOM|memory/i.test(text)) return 'the browser gave the page no more memory';
  return 'the core stopped unexpectedly';
}

// The map's layout and the volume's numbers, as the core gives them.
function readLayout() {
  const at = core.ccall('WebMapLayout', 'number', [], []) >> 2;
  const fields = core.HEAP32.slice(at, at + 9);
  const [headerFields, sectorFields, entryFields, sectors, maxEntries, sectorsPerTrack] = fields;
  const [firstFileSector, mapWords, maxFileSize] = fields.slice(6);
  return { headerFields, sectorFields, entryFields, sectors, maxEntries, sectorsPerTrack, firstFileSector, mapWords, maxFileSize };
}

// Copies `bytes` into the room the core made for them; no room is memory
// that ran out.
function fill(at, bytes) {
  if (at === 0) throw new RangeError('the core has no memory left for a file');
  core.HEAPU8.set(bytes, at);
}

function putFile(path, bytes) {
  fill(core.ccall('WebPutFile', 'number', ['string', 'number'], [path, bytes.length]), bytes);
}

// A replaced file, which the core names as zelvrin does: byte 0x80 for the
// 64th disk, which no JavaScript string spells as one byte.
function putOutputFile(disk, slot, bytes) {
  fill(core.ccall('WebPutOutputFile', 'number', ['number', 'number', 'number'], [disk, slot, bytes.length]), bytes);
}

function removeFile(path) {
  core.ccall('WebRemoveFile', null, ['string'], [path]);
}

// Runs `entry` of the core with `args` (paths), every file it writes handed
// to `take`; what it printed and its status.
function runCore(entry, args, take = null) {
  stdout.take();
  stderr.take();
  outputSink = take;
  let status;
  try {
    status = core.ccall(entry, 'number', args.map(() => 'string'), args);
  } finally {
    outputSink = null;
  }
  return { status, stdout: stdout.take(), stderr: stderr.take() };
}

function runZelvrin(take) {
  core.ccall('WebClearFolder', null, [], []);
  return runCore('WebRunZelvrin', [imagePath], take);
}

function mapDisks() {
  const maps = [];
  for (let disk = 0; ; ++disk) {
    const at = core.ccall('WebMapDisk', 'number', ['string', 'number'], [imagePath, disk]);
    if (at === 0) break;
    const words = core.HEAP32.slice(at >> 2, (at >> 2) + layout.mapWords);
    if (disk >= words[0]) break;
    maps.push(words);
  }
  return maps;
}

const key = (disk, slot) => disk * 1024 + slot;

// The files of the open image that the worker holds, by disk and slot, and
// how many it dropped.
let kept = new Map();
let dropped = 0;

function openImage(name, bytes) {
  if (imagePath) removeFile(imagePath);
  imagePath = null;
  putFile(IMAGE_DIR + name, bytes);
  imagePath = IMAGE_DIR + name;
  kept = new Map();
  dropped = 0;
  let keptBytes = 0;
  const result = runZelvrin((path, disk, slot, fileBytes) => {
    if (keptBytes + fileBytes.length <= KEEP_BYTES) {
      keptBytes += fileBytes.length;
      kept.set(key(disk, slot), fileBytes.slice());
    } else {
      ++dropped;
    }
  });
  const maps = mapDisks();
  return { ...result, maps, layout, dropped };
}

// Runs the walk again, handing each file to `take` (disk, slot, bytes).
function extractAgain(take) {
  runZelvrin((path, disk, slot, bytes) => take(disk, slot, bytes));
}

function fileBytes(disk, slot) {
  const held = kept.get(key(disk, slot));
  if (held || dropped === 0) return held ? held.slice() : null;
  let found = null;
  extractAgain((d, s, bytes) => {
    if (d === disk && s === slot) found = bytes.slice();
  });
  return found;
}

// Every file of the walk in one zip archive, each under the name the page
// saves it under (`names`, by disk * 1024 + slot).
function zipAll(names) {
  const nameOf = (disk, slot) => names[key(disk, slot)] || `${disk}-${slot}`;
  if (dropped === 0) {
    const files = {};
    for (const [at, bytes] of kept) files[nameOf(Math.floor(at / 1024), at % 1024)] = [bytes, { level: 0 }];
    return fflate.zipSync(files);
  }
  // Too much to hold at once: the walk runs again and each file is
  // compressed into the archive as it is written.
  const chunks = [];
  let failure = null;
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failure = error;
    else chunks.push(chunk);
  });
  extractAgain((disk, slot, bytes) => {
    const entry = new fflate.ZipDeflate(nameOf(disk, slot), { level: 1 });
    zip.add(entry);
    entry.push(bytes.slice(), true);
  });
  zip.end();
  if (failure) throw failure;
  const size = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
  const archive = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    archive.set(chunk, at);
    at += chunk.length;
  }
  return archive;
}

// Runs `entry` in a folder that holds what `put` puts there alone, and takes
// the one file it writes at `outPath` (a new image or a patch); nothing of
// the run stays on the core's file system.
function runOnFolder(put, entry, args, outPath) {
  core.ccall('WebClearFolder', null, [], []);
  let written = null;
  try {
    put();
    const result = runCore(entry, args, (path, disk, slot, bytes) => {
      if (path === outPath) written = bytes.slice();
    });
    return { ...result, written: result.status === 0 ? written : null };
  } finally {
    core.ccall('WebClearFolder', null, [], []);
  }
}

const putReplacements = (replacements) => () => {
  for (const { disk, slot, bytes } of replacements) putOutputFile(disk, slot, bytes);
};

// zelvrin-pack IMAGE NEWIMAGE in a folder of the replaced files.
function pack(newName, replacements) {
  const { written, ...result } = runOnFolder(putReplacements(replacements), 'WebRunPack', [imagePath, newName], newName);
  return { ...result, image: written };
}

// zelvrin-patch make IMAGE PATCH in a folder of the replaced files.
function makePatch(patchName, replacements) {
  const { written, ...result } = runOnFolder(putReplacements(replacements), 'WebMakePatch', [imagePath, patchName], patchName);
  return { ...result, patch: written };
}

// zelvrin-patch apply PATCH IMAGE NEWIMAGE, with the patch the person chose
// in the folder under its own name, which is how its messages name it: apply
// reads no other file of the folder.
function applyPatch(patchName, patchBytes, newName) {
  const put = () => putFile(patchName, patchBytes);
  const { written, ...result } = runOnFolder(put, 'WebApplyPatch', [patchName, imagePath, newName], newName);
  return { ...result, image: written };
}

async function handle(request) {
  await ready;
  switch (request.type) {
    case 'open': {
      const bytes = new Uint8Array(await request.file.arrayBuffer());
      const result = openImage(request.name, bytes);
      postMessage({ type: 'opened', id: request.id, ...result });
      break;
    }
    case 'file': {
      const bytes = fileBytes(request.disk, request.slot);
      postMessage({ type: 'file', id: request.id, disk: request.disk, slot: request.slot, bytes }, bytes ? [bytes.buffer] : []);
      break;
    }
    case 'zip': {
      const archive = zipAll(request.names);
      postMessage({ type: 'zip', id: request.id, archive }, [archive.buffer]);
      break;
    }
    case 'pack': {
      const result = pack(request.newName, request.replacements);
      const transfer = result.image ? [result.image.buffer] : [];
      postMessage({ type: 'packed', id: request.id, ...result }, transfer);
      break;
    }
    case 'make-patch': {
      const result = makePatch(request.patchName, request.replacements);
      const transfer = result.patch ? [result.patch.buffer] : [];
      postMessage({ type: 'patch-made', id: request.id, ...result }, transfer);
      break;
    }
    case 'apply-patch': {
      const bytes = new Uint8Array(await request.patch.arrayBuffer());
      const result = applyPatch(request.patchName, bytes, request.newName);
      const transfer = result.image ? [result.image.buffer] : [];
      postMessage({ type: 'patch-applied', id: request.id, ...result }, transfer);
      break;
    }
    default:
      break;
  }
}

// One request at a time, in the order they came.
let queue = Promise.resolve();
onmessage = (event) => {
  queue = queue.then(() => handle(event.data)).catch((error) => {
    postMessage({ type: 'failed', id: event.data.id, message: failureMessage(error), detail: String(error && error.stack ? error.stack : error) });
  });
};

function failureMessage(error) {
  if (error instanceof RangeError) return 'the browser gave the page no more memory';
  if (error && error.name === 'NotReadableError') return 'the file could not be read';
  return 'the core stopped unexpectedly';
}
