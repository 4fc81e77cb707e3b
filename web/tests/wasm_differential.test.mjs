// The core in WebAssembly against the native programs: the same commands on
// the same images, each in a fresh folder, must give the same status, the
// same bytes on both standard streams and the same files, byte for byte;
// zelvrin-pack, run on the same folder of edited files, the same image; and
// zelvrin-patch the same patch, and the same image from the same patch.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  assertSameBytes,
  assertSameFiles,
  filesIn,
  native,
  realWorldImages,
  requireBuilds,
  run,
  scratch,
  testImages,
  wasm,
} from './support.mjs';

requireBuilds();

// Runs `program` of both builds with `args`, each in a folder of its own
// that holds a copy of the image (so that every path the programs print is
// the same), and compares everything they leave.
function compareRuns(program, args, setUp = () => {}, nameInWasm = (name) => name) {
  const results = [];
  for (const build of [native, wasm]) {
    const root = scratch('diff');
    const work = path.join(root, 'work');
    fs.mkdirSync(work);
    setUp(root, work);
    const result = run(build[program], args, work);
    results.push({ ...result, files: filesIn(work), root });
  }
  const [want, got] = results;
  assert.equal(got.status, want.status, 'exit status');
  assertSameBytes(assert, want.stdout, got.stdout, 'standard output');
  assertSameBytes(assert, want.stderr, got.stderr, 'standard error');
  const wantFiles = new Map([...want.files].map(([name, bytes]) => [nameInWasm(name), bytes]));
  assertSameFiles(assert, wantFiles, got.files, 'files');
  return results;
}

// Emscripten's file calls take a path as a JavaScript string, read from its
// bytes as UTF-8: the 64th disk's names, whose first byte 0x80 starts no
// UTF-8 sequence, are read with the three digits after it as one character,
// and a file is created under that character's UTF-8 bytes. (The page's
// core runs on a file system of its own, which takes the names as bytes.)
function emscriptenName(name) {
  if (name.charCodeAt(0) !== 0x80) return name;
  const bits = [...name.slice(1)].map((c) => c.charCodeAt(0) & 63);
  const codePoint = (bits[0] << 12) | (bits[1] << 6) | bits[2];
  return Buffer.from(String.fromCodePoint(codePoint)).toString('latin1');
}

function withImage(image) {
  return (root) => fs.copyFileSync(image, path.join(root, 'image.d88'));
}

describe('zelvrin in WebAssembly gives what the native zelvrin gives', () => {
  const images = testImages();
  const cases = [
    ['the sample image', images.sample],
    ['a damaged image', images.damaged],
    ['a file that is no image', images.notAnImage],
    ['64 disks, up to the name byte 0x80', images.sixtyFour],
  ];
  for (const [what, image] of cases) {
    test(what, () => {
      const [want] = compareRuns('zelvrin', ['../image.d88'], withImage(image), emscriptenName);
      assert.ok(want.stdout.length > 0 || want.stderr.length > 0, 'the run said something');
    });
  }

  const realWorld = realWorldImages();
  test('the real images of ../shared/realworld', { skip: realWorld.length === 0 && 'no ../shared/realworld here' }, () => {
    for (const image of realWorld) compareRuns('zelvrin', ['../image.d88'], withImage(image));
  });

  test('an image that cannot be opened, and a wrong call', () => {
    const [want] = compareRuns('zelvrin', ['../no-such-image.d88']);
    assert.equal(want.status, 1);
    // The open error's Shift_JIS bytes, exactly as they are.
    assert.equal(want.stderr.toString('hex').slice(0, 8), '83748340');
    compareRuns('zelvrin', []);
  });
});

// The folder as a translator leaves it: every file taken out by the native
// zelvrin, then some of them edited.
function editedFolder(image, edits) {
  return (root, work) => {
    withImage(image)(root);
    const taken = run(native.zelvrin, ['../image.d88'], work);
    assert.notEqual(taken.status, 1);
    for (const [name, bytes] of Object.entries(edits)) fs.writeFileSync(path.join(work, name), bytes);
  };
}

const longer = (name, image) => {
  const dir = scratch('original');
  run(native.zelvrin, [image], dir);
  const original = fs.readFileSync(path.join(dir, name));
  return Buffer.concat([original, Buffer.from('\r\nA line added by a translator.\r\n'.repeat(40))]);
};

// Both runs left the same file at `name` beside their folders, or neither.
function assertSameOutput([want, got], name, what) {
  const wantFile = path.join(want.root, name);
  const gotFile = path.join(got.root, name);
  assert.equal(fs.existsSync(gotFile), fs.existsSync(wantFile), `${what} written`);
  if (fs.existsSync(wantFile)) assertSameBytes(assert, fs.readFileSync(wantFile), fs.readFileSync(gotFile), what);
  assert.deepEqual(fs.readdirSync(got.root).sort(), fs.readdirSync(want.root).sort(), 'nothing else left');
}

describe('zelvrin-pack in WebAssembly writes what the native zelvrin-pack writes', () => {
  const images = testImages();

  // Bytes that do not pack: the file needs more sectors than it had.
  const noise = (size) => {
    const bytes = Buffer.alloc(size);
    let seed = 12345;
    for (let i = 0; i < size; ++i) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      bytes[i] = seed >>> 24;
    }
    return bytes;
  };

  const cases = [
    ['an edited stored file on the sample image', images.sample, () => ({ A000: longer('A000', images.sample) })],
    ['an edited compressed file that moves', images.sample, () => ({ A001: noise(3000) })],
    ['an edited file on the damaged image', images.damaged, () => ({ A000: longer('A000', images.damaged) })],
    ['nothing edited', images.sample, () => ({})],
    ['a file too large for its header', images.sample, () => ({ A002: Buffer.alloc(70000, 0x41) })],
    ['a file for an empty slot', images.sample, () => ({ A003: Buffer.from('new') })],
  ];
  for (const [what, image, edits] of cases) {
    test(what, () => {
      const results = compareRuns('pack', ['../image.d88', '../new.d88'], editedFolder(image, edits()));
      if (what.endsWith('moves')) assert.match(results[0].stderr.toString(), /A001: moved to track/);
      assertSameOutput(results, 'new.d88', 'the new image');
    });
  }
});

describe('zelvrin-patch in WebAssembly makes and applies what the native zelvrin-patch does', () => {
  const images = testImages();
  const edits = () => ({ A000: longer('A000', images.sample), A001: Buffer.from('A new second file.\r\n') });

  // The patch that the native zelvrin-patch makes of `edits` on the sample.
  let made = null;
  const patch = () => {
    if (!made) {
      const root = scratch('patch');
      const work = path.join(root, 'work');
      fs.mkdirSync(work);
      editedFolder(images.sample, edits())(root, work);
      const result = run(native.patch, ['make', '../image.d88', '../edits.bps'], work);
      assert.equal(result.status, 0, result.stderr.toString());
      made = fs.readFileSync(path.join(root, 'edits.bps'));
    }
    return made;
  };
  const withPatch = (image, bytes) => (root) => {
    withImage(image)(root);
    fs.writeFileSync(path.join(root, 'edits.bps'), bytes());
  };

  const makeCases = [
    ['make: two edited files of the sample', images.sample, edits],
    ['make: nothing edited', images.sample, () => ({})],
    ['make: an edited file of the damaged image', images.damaged, () => ({ A000: longer('A000', images.damaged) })],
  ];
  for (const [what, image, edited] of makeCases) {
    test(what, () => {
      const results = compareRuns('patch', ['make', '../image.d88', '../edits.bps'], editedFolder(image, edited()));
      assertSameOutput(results, 'edits.bps', 'the patch');
    });
  }

  const applyCases = [
    ['apply: onto the sample', images.sample, patch, 0],
    ['apply: onto the image it was not made for', images.damaged, patch, 2],
    ['apply: a patch cut short', images.sample, () => patch().subarray(0, patch().length - 9), 2],
    ['apply: a file that is no patch', images.sample, () => Buffer.from('not a patch\n'), 2],
  ];
  for (const [what, image, bytes, status] of applyCases) {
    test(what, () => {
      const results = compareRuns('patch', ['apply', '../edits.bps', '../image.d88', '../new.d88'], withPatch(image, bytes));
      assert.equal(results[0].status, status);
      assertSameOutput(results, 'new.d88', 'the patched image');
    });
  }
});
