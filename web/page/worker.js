// The page's worker. It holds the core (zelvrin, zelvrin-pack and the disk
// map, compiled to WebAssembly) and an in-memory file system, runs the core
// as the command lines run it, and answers the page with what the core
// printed, its exit status, the files it wrote and the disk maps. Everything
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

const IMAGE_DIR = '/image';
const OUT_DIR = '/out';
const REDO_DIR = '/redo';
const EDITS_DIR = '/edits';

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
let FS = null;
let imagePath = null;
let layout = null;

// Called with every file the walk writes (disk, slot, a view of its bytes
// that lasts only for the call).
let outputSink = null;

const ready = createZelvrinCore({
  stdout: (byte) => stdout.push(byte),
  stderr: (byte) => stderr.push(byte),
  print: () => {},
  printErr: () => {},
  onOutputFile: (disk, slot, bytes) => {
    if (outputSink) outputSink(disk, slot, bytes);
  },
  onAbort: (what) => {
    postMessage({ type: 'failed', message: abortMessage(what), detail: String(what) });
  },
}).then((module) => {
  core = module;
  FS = module.FS;
  for (const dir of [IMAGE_DIR, OUT_DIR, REDO_DIR, EDITS_DIR]) FS.mkdir(dir);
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

function emptyFolder(dir) {
  for (const name of FS.readdir(dir)) {
    if (name !== '.' && name !== '..') FS.unlink(dir + '/' + name);
  }
}

// An output name as the core spells it on this file system: its bytes read
// the way the core's file calls read a path (so the 64th disk's byte 0x80
// gives the same string here as there).
function fsName(disk, slot) {
  const bytes = new Uint8Array(5);
  bytes[0] = 65 + disk;
  const digits = String(slot).padStart(3, '0');
  for (let i = 0; i < 3; ++i) bytes[1 + i] = digits.charCodeAt(i);
  return core.UTF8ArrayToString(bytes, 0);
}

function runZelvrin(dir) {
  FS.chdir(dir);
  const status = core.ccall('WebRunZelvrin', 'number', ['string'], [imagePath]);
  FS.chdir('/');
  return status;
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
  emptyFolder(IMAGE_DIR);
  emptyFolder(EDITS_DIR);
  imagePath = IMAGE_DIR + '/' + name;
  FS.writeFile(imagePath, bytes, { canOwn: true });
  kept = new Map();
  dropped = 0;
  let keptBytes = 0;
  outputSink = (disk, slot, fileBytes) => {
    if (keptBytes + fileBytes.length <= KEEP_BYTES) {
      keptBytes += fileBytes.length;
      kept.set(key(disk, slot), fileBytes.slice());
    } else {
      ++dropped;
    }
  };
  stdout.take();
  stderr.take();
  const status = runZelvrin(OUT_DIR);
  outputSink = null;
  emptyFolder(OUT_DIR);
  const out = stdout.take();
  const err = stderr.take();
  const maps = mapDisks();
  return { status, stdout: out, stderr: err, maps, layout, dropped };
}

// Runs the walk again in a scratch folder, handing each file to `take`.
function extractAgain(take) {
  emptyFolder(REDO_DIR);
  outputSink = take;
  runZelvrin(REDO_DIR);
  outputSink = null;
  stdout.take();
  stderr.take();
  emptyFolder(REDO_DIR);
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

// zelvrin-pack IMAGE NEWIMAGE in a folder that holds the replaced files.
function pack(newName, replacements) {
  emptyFolder(EDITS_DIR);
  for (const { disk, slot, bytes } of replacements) {
    FS.writeFile(EDITS_DIR + '/' + fsName(disk, slot), bytes);
  }
  const newPath = IMAGE_DIR + '/' + newName;
  FS.chdir(EDITS_DIR);
  stdout.take();
  stderr.take();
  const status = core.ccall('WebRunPack', 'number', ['string', 'string'], [imagePath, newPath]);
  FS.chdir('/');
  const out = stdout.take();
  const err = stderr.take();
  let image = null;
  if (status === 0 && FS.analyzePath(newPath).exists) image = FS.readFile(newPath);
  // Nothing of the run stays behind: the new image goes to the page, and the
  // folder of replaced files is written afresh for the next run.
  for (const name of FS.readdir(IMAGE_DIR)) {
    if (name !== '.' && name !== '..' && IMAGE_DIR + '/' + name !== imagePath) {
      FS.unlink(IMAGE_DIR + '/' + name);
    }
  }
  emptyFolder(EDITS_DIR);
  return { status, stdout: out, stderr: err, image };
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
