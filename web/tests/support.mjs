// What the page's tests and its benchmark share: where the builds are,
// running a program in a fresh folder and reading back everything it left
// there, the test images, the page served, and Chromium.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const nativeBuild = process.env.ZELVRIN_NATIVE_BUILD || path.join(sourceDir, 'build/release');
export const webBuild = process.env.ZELVRIN_WEB_BUILD || path.join(sourceDir, 'build/web');

// The npm packages, which the web build installs into its own folder.
export const npmPackage = createRequire(path.join(webBuild, 'npm/package.json'));
const { chromium } = npmPackage('playwright-core');
export const sharedDir = process.env.ZELVRIN_SHARED_DIR || path.resolve(sourceDir, '../shared');
export const artefactDir = path.join(webBuild, 'test-artefacts');

export const native = {
  zelvrin: [path.join(nativeBuild, 'tool/zelvrin')],
  pack: [path.join(nativeBuild, 'pack/zelvrin-pack')],
  patch: [path.join(nativeBuild, 'patch/zelvrin-patch')],
};
export const wasm = {
  zelvrin: [process.execPath, path.join(webBuild, 'tool/zelvrin.js')],
  pack: [process.execPath, path.join(webBuild, 'pack/zelvrin-pack.js')],
  patch: [process.execPath, path.join(webBuild, 'patch/zelvrin-patch.js')],
};

export function requireBuilds() {
  const missing = [native.zelvrin[0], native.pack[0], native.patch[0], wasm.zelvrin[1], wasm.pack[1], wasm.patch[1]].filter(
    (file) => !fs.existsSync(file),
  );
  if (missing.length) {
    throw new Error(
      `missing ${missing.join(', ')}: run cmake --workflow --preset test and --preset web first`,
    );
  }
}

// A fresh folder under the system's temporary folder, removed with
// everything in it when the test process ends (the test images alone take
// about 200 MB).
const scratchFolders = [];
process.on('exit', () => {
  for (const dir of scratchFolders) fs.rmSync(dir, { recursive: true, force: true });
});

export function scratch(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `zelvrin-${prefix}-`));
  scratchFolders.push(dir);
  return dir;
}

// Runs `command` (program and arguments) in `cwd`; the status, and both
// streams as bytes.
export function run(command, args, cwd) {
  const result = spawnSync(command[0], [...command.slice(1), ...args], {
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
    maxBuffer: 64 * 1024 * 1024,
  });
  if (result.error) throw result.error;
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

// Every file in `dir`, by name, with its bytes. Names are kept as the bytes
// the program wrote, read as Latin-1.
export function filesIn(dir) {
  const files = new Map();
  for (const name of fs.readdirSync(dir, { encoding: 'buffer' })) {
    const full = Buffer.concat([Buffer.from(dir + '/'), name]);
    files.set(name.toString('latin1'), fs.readFileSync(full));
  }
  return files;
}

// The images the tests open: the sample image, and those that
// make_page_images writes (damaged.d88, not-an-image.txt, crafted.d88,
// sixty-four.d88, cut.d88).
let madeImages = null;
export function testImages() {
  if (!madeImages) {
    const dir = scratch('images');
    const made = run([path.join(nativeBuild, 'web/make_page_images')], [dir], dir);
    if (made.status !== 0) throw new Error(`make_page_images: ${made.stderr}`);
    madeImages = {
      sample: path.join(nativeBuild, 'sample.d88'),
      damaged: path.join(dir, 'damaged.d88'),
      notAnImage: path.join(dir, 'not-an-image.txt'),
      crafted: path.join(dir, 'crafted.d88'),
      sixtyFour: path.join(dir, 'sixty-four.d88'),
      cut: path.join(dir, 'cut.d88'),
      dir,
    };
  }
  return madeImages;
}

export function realWorldImages() {
  const dir = path.join(sharedDir, 'realworld');
  if (!fs.existsSync(dir)) return [];
  return fs
    .readdirSync(dir)
    .filter((name) => name.endsWith('.d88'))
    .sort()
    .map((name) => path.join(dir, name));
}

// Where two byte strings first differ, with both sides in hex around it.
export function firstDifference(expected, actual) {
  if (!actual) return 'nothing to compare with';
  const a = Buffer.from(expected.buffer, expected.byteOffset, expected.byteLength);
  const b = Buffer.from(actual.buffer, actual.byteOffset, actual.byteLength);
  if (a.equals(b)) return null;
  let at = 0;
  while (at < a.length && at < b.length && a[at] === b[at]) ++at;
  const show = (bytes) => bytes.subarray(Math.max(0, at - 8), at + 8).toString('hex').replace(/../g, '$& ');
  return `first difference at byte ${at} of ${a.length} / ${b.length}: expected ${show(a)}, got ${show(b)}`;
}

export function assertSameBytes(assert, expected, actual, what) {
  const difference = firstDifference(expected, actual);
  assert.equal(difference, null, `${what}: ${difference}`);
}

export function assertSameFiles(assert, expected, actual, what) {
  assert.deepEqual([...actual.keys()].sort(), [...expected.keys()].sort(), `${what}: file names`);
  for (const [name, bytes] of expected) assertSameBytes(assert, bytes, actual.get(name), `${what}: ${name}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The page of the web build served as the README serves it, by Python's
// static server: its address, and a way to stop the server.
export async function servePage() {
  const port = await freePort();
  const pageDir = path.join(webBuild, 'page');
  const server = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '-d', pageDir], {
    stdio: 'ignore',
  });
  const url = `http://127.0.0.1:${port}/`;
  for (let i = 0; i < 100; ++i) {
    try {
      const response = await fetch(url);
      if (response.ok) return { url, stop: () => server.kill() };
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  server.kill();
  throw new Error('the static server did not start');
}

// Chromium as this machine has it, kept from the network it has no use for.
export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.ZELVRIN_CHROMIUM || '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
