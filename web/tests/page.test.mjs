// The page in headless Chromium, used as a person uses it: through its labels
// and roles. What it shows and saves is held against the native programs run
// on the same images: the report lines, the problem lines and the status, the
// files of the zip archive, the damaged sectors, the new image of a replaced
// file. One screenshot per state goes to build/web/test-artefacts/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  artefactDir,
  assertSameBytes,
  assertSameFiles,
  filesIn,
  launchChromium,
  native,
  npmPackage,
  requireBuilds,
  run,
  scratch,
  servePage,
  testImages,
} from './support.mjs';

requireBuilds();
const { unzipSync } = npmPackage('fflate');
const axeSource = npmPackage('axe-core').source;
const shiftJis = new TextDecoder('shift_jis');

let served = null;
let browser = null;

before(async () => {
  fs.mkdirSync(artefactDir, { recursive: true });
  served = await servePage();
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (served) served.stop();
});

// A fresh page that records every console error and uncaught exception.
async function openPage(viewport = { width: 1400, height: 1000 }, prepare = async () => {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  await prepare(page);
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(served.url);
  return { page, errors, close: () => context.close() };
}

async function openImage(page, file) {
  await page.getByLabel('Open a D88 image').setInputFiles(file);
  await page.locator('#status').filter({ hasText: 'exit status' }).waitFor({ timeout: 120000 });
}

// axe-core on the page as it stands: no serious or critical violation.
async function assertAccessible(page, name) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
      .map((violation) => `${violation.id} (${violation.impact}): ${violation.nodes.slice(0, 3).map((node) => node.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(violations, [], `accessibility of the state "${name}"`);
}

// The whole page, taken in a window as tall as the page: blocks that the
// browser lays out only in view (the disks' tables) are then in view. Every
// state screenshot is checked by axe-core first.
async function screenshot(page, name) {
  await assertAccessible(page, name);
  const size = page.viewportSize();
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  await page.setViewportSize({ width: size.width, height: Math.max(size.height, height) });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: path.join(artefactDir, `${name}.png`) });
  await page.setViewportSize(size);
}

// What the native zelvrin prints and writes for `image`.
function nativeRun(image) {
  const dir = scratch('native');
  const result = run(native.zelvrin, [image], dir);
  return {
    status: result.status,
    lines: splitLines(result.stdout.toString('latin1')),
    problems: splitLines(shiftJis.decode(result.stderr)),
    files: filesIn(dir),
    dir,
  };
}

function splitLines(text) {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// What the page shows of zelvrin's run, with the problem list unfolded.
async function shown(page) {
  const fold = page.locator('#problems-fold');
  if ((await fold.isVisible()) && !(await fold.evaluate((details) => details.open))) {
    await page.locator('#problems-summary').click();
  }
  return {
    lines: await page.locator('#report-table td.line').allTextContents(),
    problems: await page.locator('#problems li.problem').allTextContents(),
    status: await page.locator('#status').textContent(),
  };
}

function assertSameReport(want, got) {
  assert.deepEqual(got.lines, want.lines, 'the table holds zelvrin report lines');
  assert.deepEqual(got.problems, want.problems, 'the problem lines');
  assert.match(got.status, new RegExp(`exit status: ${want.status} `));
}

async function download(page, click) {
  const [saved] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), click()]);
  return { name: saved.suggestedFilename(), bytes: fs.readFileSync(await saved.path()) };
}

function zipFiles(bytes) {
  const files = new Map();
  for (const [name, content] of Object.entries(unzipSync(new Uint8Array(bytes)))) {
    files.set(name, Buffer.from(content));
  }
  return files;
}

// Selects the row of the file shown as `name`.
async function selectRow(page, name) {
  await page.getByRole('row').filter({ has: page.getByRole('gridcell', { name, exact: true }) }).click();
  await page.getByRole('heading', { name: `File ${name}` }).waitFor();
  await page.getByRole('button', { name: 'Download', exact: true }).and(page.locator(':enabled')).waitFor();
}

describe('the page', () => {
  const images = testImages();

  test('the sample image: the report, every file in the zip archive, one file and its views', async () => {
    const want = nativeRun(images.sample);
    const { page, errors, close } = await openPage();
    await openImage(page, images.sample);
    assertSameReport(want, await shown(page));

    const zip = await download(page, () => page.getByRole('button', { name: 'Download all (.zip)' }).click());
    assert.equal(zip.name, 'sample-files.zip');
    assertSameFiles(assert, want.files, zipFiles(zip.bytes), 'the zip archive');

    await selectRow(page, 'A002');
    const file = await download(page, () => page.getByRole('button', { name: 'Download', exact: true }).click());
    assert.equal(file.name, 'A002');
    assertSameBytes(assert, want.files.get('A002'), file.bytes, 'A002');
    await page.getByRole('tab', { name: 'Picture' }).click();
    await page.getByRole('img', { name: 'A002 as a picture' }).waitFor();
    assert.ok(await page.getByRole('img', { name: 'A002 as a picture' }).evaluate((img) => img.naturalWidth === 48));
    await screenshot(page, 'sample');

    await selectRow(page, 'A000');
    await page.getByRole('tab', { name: 'Text (Shift_JIS)' }).click();
    assert.match(await page.locator('#view-text').textContent(), /A stored text file/);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a damaged image: its problems, the damaged sectors on the map, the files', async () => {
    const want = nativeRun(images.damaged);
    assert.equal(want.status, 2);
    const { page, errors, close } = await openPage();
    await openImage(page, images.damaged);
    assertSameReport(want, await shown(page));

    // Every damaged file's sectors as zelvrin counts them, marked on its disk.
    const expected = new Map();
    for (const line of want.problems) {
      const damage = /^zelvrin: (.)\d{3}: (\d+) of \d+ sectors missing or short \(first: track (\d+), sector (\d+)\)/.exec(line);
      if (!damage) continue;
      const disk = damage[1].charCodeAt(0) - 65;
      const entry = expected.get(disk) || { count: 0, first: [] };
      entry.count += Number(damage[2]);
      entry.first.push(Number(damage[3]) * 5 + Number(damage[4]) - 1);
      expected.set(disk, entry);
    }
    assert.ok(expected.size > 0);
    for (const [disk, entry] of expected) {
      await page.getByLabel('Disk', { exact: true }).selectOption(String(disk));
      assert.equal(await page.locator('#map .sector.damaged').count(), entry.count, `damaged sectors of disk ${disk + 1}`);
      for (const linear of entry.first) {
        assert.match(await page.locator(`#map [data-sector="${linear}"]`).getAttribute('aria-label'), /damaged/);
      }
    }
    // Disk 2 is skipped: its directory sector is missing.
    await page.getByLabel('Disk', { exact: true }).selectOption('1');
    assert.match(await page.locator('#map [data-sector="5"]').getAttribute('aria-label'), /volume directory: damaged, missing/);
    await page.getByLabel('Disk', { exact: true }).selectOption('0');

    const zip = await download(page, () => page.getByRole('button', { name: 'Download all (.zip)' }).click());
    assertSameFiles(assert, want.files, zipFiles(zip.bytes), 'the zip archive');

    await selectRow(page, 'A003');
    // The row selects its sectors on the map: A003 holds four from track 2, sector 2.
    const selected = await page.locator('#map .sector.selected').evaluateAll((cells) => cells.map((cell) => cell.dataset.sector));
    assert.deepEqual(selected, ['11', '12', '13', '14']);
    const own = want.problems.filter((line) => line.startsWith('zelvrin: A003: '));
    assert.deepEqual(await page.locator('#file-problems li').allTextContents(), own);
    await page.locator('#map [data-sector="13"]').hover();
    assert.match(await page.locator('#sector-info').textContent(), /^Track 2, sector 4: A003: damaged, missing from the image$/);
    await selectRow(page, 'A000');
    await page.getByRole('tab', { name: 'Text (Shift_JIS)' }).click();
    assert.match(await page.locator('#view-text').textContent(), /ゼルヴリンの見本/);
    await screenshot(page, 'damaged');
    assert.deepEqual(errors, []);
    await close();
  });

  test('a replaced file gives the image that zelvrin-pack writes for the same folder', async () => {
    const edited = Buffer.from('SAMPLE DISK 1\r\nA translated text file, somewhat longer.\r\n'.repeat(30));
    // The native round trip: take the files out, put the edited one in the folder, pack.
    const folder = nativeRun(images.sample).dir;
    fs.writeFileSync(path.join(folder, 'A000'), edited);
    const newImage = path.join(scratch('packed'), 'new.d88');
    const packed = run(native.pack, [images.sample, newImage], folder);
    assert.equal(packed.status, 0);

    const { page, errors, close } = await openPage();
    await openImage(page, images.sample);
    await selectRow(page, 'A000');
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.getByRole('button', { name: 'Replace…' }).click(),
    ]);
    await chooser.setFiles({ name: 'A000-translated.txt', mimeType: 'text/plain', buffer: edited });
    await page.getByRole('list', { name: 'Replaced files' }).getByText('A000 ← A000-translated.txt').waitFor();
    const image = await download(page, () => page.getByRole('button', { name: 'Download new image' }).click());
    assert.equal(image.name, 'sample-new.d88');
    assertSameBytes(assert, fs.readFileSync(newImage), image.bytes, 'the new image');
    assert.deepEqual(await page.locator('#pack-output td.line').allTextContents(), splitLines(packed.stdout.toString('latin1')));
    assert.deepEqual(await page.locator('#pack-messages li').allTextContents(), splitLines(packed.stderr.toString()));
    await screenshot(page, 'replaced');

    // A file too large for its header: refused when it is chosen, with
    // zelvrin-pack's own problem line, and the replaced files as they were.
    const tooLarge = Buffer.alloc(70000, 0x41);
    fs.writeFileSync(path.join(folder, 'A002'), tooLarge);
    const refused = run(native.pack, [images.sample, newImage], folder);
    assert.equal(refused.status, 2);
    await selectRow(page, 'A002');
    const [again] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.getByRole('button', { name: 'Replace…' }).click(),
    ]);
    await again.setFiles({ name: 'big.bin', mimeType: 'application/octet-stream', buffer: tooLarge });
    await page.locator('#replace-note').filter({ hasText: 'big.bin is not taken' }).waitFor();
    assert.equal(await page.locator('#replace-note').textContent(), `big.bin is not taken: ${splitLines(refused.stderr.toString())[0]}`);
    assert.deepEqual(await page.getByRole('list', { name: 'Replaced files' }).locator('li').allTextContents(), [
      'A000 ← A000-translated.txt (' + edited.length.toLocaleString('en') + ' bytes) Keep the original A000',
    ]);
    await screenshot(page, 'refused');
    assert.deepEqual(errors, []);
    await close();
  });

  test('a file that is no image shows what zelvrin says about it', async () => {
    const want = nativeRun(images.notAnImage);
    const { page, errors, close } = await openPage();
    await openImage(page, images.notAnImage);
    assertSameReport(want, await shown(page));
    assert.equal(want.problems.length, 1);
    await page.getByText('zelvrin found no disk in this file').waitFor();
    assert.equal(await page.getByRole('grid').count(), 0, 'no table and no map');
    await screenshot(page, 'not-an-image');
    assert.deepEqual(errors, []);
    await close();
  });

  test('a 100 MB crafted image: progress shown, the page responsive, the report and a file as native', async () => {
    const want = nativeRun(images.crafted);
    const { page, errors, close } = await openPage();
    // The progress indication is watched for from inside the page: the run
    // may be over a second after it appears, sooner than a poll comes round.
    await page.evaluate(() => {
      window.progressShown = new Promise((resolve) => {
        const shown = () =>
          [...document.querySelectorAll('[role=status]')].some((status) =>
            status.textContent.includes('Reading crafted.d88'),
          );
        const watch = new MutationObserver(() => {
          if (!shown()) return;
          watch.disconnect();
          resolve(true);
        });
        watch.observe(document.body, { subtree: true, childList: true, characterData: true });
      });
    });
    await page.getByLabel('Open a D88 image').setInputFiles(images.crafted);
    const progressShown = await page.evaluate(() =>
      Promise.race([window.progressShown, new Promise((resolve) => setTimeout(() => resolve(false), 30000))]),
    );
    assert.ok(progressShown, 'the progress indication was shown');
    // The page answers while the worker reads.
    const asked = Date.now();
    await page.evaluate(() => document.title);
    assert.ok(Date.now() - asked < 1000, 'the page answered while the worker reads');
    await screenshot(page, 'crafted-reading');
    await page.locator('#status').filter({ hasText: 'exit status' }).waitFor({ timeout: 120000 });
    assertSameReport(want, await shown(page));

    // A file whose bytes the page did not keep is extracted again.
    const last = 'P335';
    await page.locator('#report-table').getByRole('gridcell', { name: last, exact: true }).click();
    await page.getByRole('heading', { name: `File ${last}` }).waitFor();
    await page.getByRole('button', { name: 'Download', exact: true }).and(page.locator(':enabled')).waitFor({ timeout: 60000 });
    const file = await download(page, () => page.getByRole('button', { name: 'Download', exact: true }).click());
    assertSameBytes(assert, want.files.get(last), file.bytes, last);
    // The archive of more than the page keeps: made by a second walk.
    const zip = await download(page, () => page.getByRole('button', { name: 'Download all (.zip)' }).click());
    assertSameFiles(assert, want.files, zipFiles(zip.bytes), 'the zip archive');
    await screenshot(page, 'crafted');
    assert.deepEqual(errors, []);
    await close();
    fs.rmSync(want.dir, { recursive: true, force: true });
  });

  test('an image dropped on the page, and the sample image beside the page', async () => {
    const want = nativeRun(images.damaged);
    const { page, errors, close } = await openPage();
    const bytes = fs.readFileSync(images.damaged).toString('base64');
    await page.evaluate((base64) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const dropped = new DataTransfer();
      dropped.items.add(new File([data], 'dropped.d88'));
      for (const type of ['dragenter', 'dragover', 'drop']) {
        document.body.dispatchEvent(new DragEvent(type, { dataTransfer: dropped, bubbles: true, cancelable: true }));
      }
    }, bytes);
    await page.getByRole('heading', { name: 'dropped.d88' }).waitFor();
    await page.locator('#status').filter({ hasText: 'exit status' }).waitFor();
    assertSameReport(want, await shown(page));

    const sample = nativeRun(images.sample);
    await page.getByRole('button', { name: 'or look at the sample image' }).click();
    await page.getByRole('heading', { name: 'sample.d88' }).waitFor();
    assertSameReport(sample, await shown(page));
    assert.deepEqual(errors, []);
    await close();
  });

  test('a worker that fails: a message, never a blank page, and the next image opens', async () => {
    // A core that cannot start, as in a browser that refuses it.
    const { page, close } = await openPage(undefined, (page) =>
      page.route('**/zelvrin_core.js', (route) =>
        route.fulfill({ contentType: 'text/javascript', body: 'throw new Error("no core here");' }),
      ),
    );
    await page.getByLabel('Open a D88 image').setInputFiles(images.sample);
    const alert = page.getByRole('alert');
    await alert.filter({ hasText: 'could not be finished' }).waitFor();
    assert.doesNotMatch(await alert.textContent(), /no core here|at |Error/);
    assert.ok(await page.getByRole('button', { name: 'or look at the sample image' }).isEnabled());
    await screenshot(page, 'worker-failed');
    await page.unroute('**/zelvrin_core.js');
    await openImage(page, images.sample);
    assert.match(await page.locator('#status').textContent(), /exit status: 0 /);
    assert.ok(await alert.isHidden());
    await close();
  });

  // The disks whose character a file name cannot hold, or that cannot be
  // seen: how the table shows their names and how the page saves them.
  const unusualNames = [
    // disk, the name's first byte, shown, saved
    [28, 0x5c, '\\005', '%5C005'],
    [60, 0x7c, '|005', '%7C005'],
    [63, 0x7f, '\\x7F005', '%7F005'],
    [64, 0x80, '\\x80005', '%80005'],
  ];
  const savedAs = new Map(unusualNames.map(([, byte, , saved]) => [String.fromCharCode(byte), saved.slice(0, 3)]));
  const savedName = (name) => (savedAs.get(name[0]) || name[0]) + name.slice(1);

  // Chooses `bytes` as the new content of the selected file, named `name`.
  async function replaceSelected(page, name, bytes) {
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.getByRole('button', { name: 'Replace…' }).click(),
    ]);
    await chooser.setFiles({ name, mimeType: 'application/octet-stream', buffer: bytes });
  }

  test('64 disks: every name distinct, shown and saved; a file of the 64th disk replaced', async () => {
    const want = nativeRun(images.sixtyFour);
    const { page, errors, close } = await openPage();
    await openImage(page, images.sixtyFour);
    assertSameReport(want, await shown(page));
    const zip = await download(page, () => page.getByRole('button', { name: 'Download all (.zip)' }).click());
    const wantSaved = new Map([...want.files].map(([name, bytes]) => [savedName(name), bytes]));
    assert.equal(wantSaved.size, 128, 'every saved name distinct');
    assertSameFiles(assert, wantSaved, zipFiles(zip.bytes), 'the zip archive');
    for (const [disk, byte, shownName, saved] of unusualNames) {
      const name = String.fromCharCode(byte) + '005';
      await selectRow(page, shownName);
      assert.equal(await page.getByRole('row', { selected: true }).locator('td').first().textContent(), shownName);
      const file = await download(page, () => page.getByRole('button', { name: 'Download', exact: true }).click());
      assert.equal(file.name, saved, `the saved name on disk ${disk}`);
      assertSameBytes(assert, want.files.get(name), file.bytes, `disk ${disk}'s file`);
    }
    await screenshot(page, 'names');

    // The 64th disk's file, whose name starts with the byte 0x80, replaced:
    // the new image is zelvrin-pack's for a folder that holds it edited.
    const edited = Buffer.from('SLOT 5 OF THE LAST DISK, TRANSLATED\r\n'.repeat(12));
    fs.writeFileSync(Buffer.concat([Buffer.from(`${want.dir}/`), Buffer.from([0x80]), Buffer.from('005')]), edited);
    const newImage = path.join(scratch('packed'), 'new.d88');
    const packed = run(native.pack, [images.sixtyFour, newImage], want.dir);
    assert.equal(packed.status, 0, packed.stderr.toString());
    await replaceSelected(page, 'last.txt', edited);
    await page.getByRole('list', { name: 'Replaced files' }).getByText('\\x80005 ← last.txt').waitFor();
    const image = await download(page, () => page.getByRole('button', { name: 'Download new image' }).click());
    assertSameBytes(assert, fs.readFileSync(newImage), image.bytes, 'the new image');
    assert.deepEqual(await page.locator('#pack-output td.line').allTextContents(), splitLines(packed.stdout.toString('latin1')));
    assert.deepEqual(await page.locator('#pack-output td.name').allTextContents(), ['\\x80005']);
    assert.deepEqual(errors, []);
    await close();
  });

  test('patches: one made on the page and one applied there equal zelvrin-patch\'s', async () => {
    // The native round trip: the translator's folder, the patch, the player's image.
    const edited = Buffer.from('SAMPLE DISK 1\r\nA translated text file, somewhat longer.\r\n'.repeat(30));
    const folder = nativeRun(images.sample).dir;
    fs.writeFileSync(path.join(folder, 'A000'), edited);
    const dir = scratch('patch');
    const made = run(native.patch, ['make', images.sample, path.join(dir, 'sample.bps')], folder);
    assert.equal(made.status, 0, made.stderr.toString());
    const patch = fs.readFileSync(path.join(dir, 'sample.bps'));
    const applied = run(native.patch, ['apply', path.join(dir, 'sample.bps'), images.sample, path.join(dir, 'new.d88')], dir);
    assert.equal(applied.status, 0, applied.stderr.toString());

    // The translator: a file replaced, then the patch.
    const { page, errors, close } = await openPage();
    await openImage(page, images.sample);
    await selectRow(page, 'A000');
    await replaceSelected(page, 'A000-translated.txt', edited);
    const saved = await download(page, () => page.getByRole('button', { name: 'Download a patch' }).click());
    assert.equal(saved.name, 'sample.bps');
    assertSameBytes(assert, patch, saved.bytes, 'the patch');
    assert.deepEqual(await page.locator('#pack-output td.line').allTextContents(), splitLines(made.stdout.toString('latin1')));
    assert.match(await page.locator('#pack-status').textContent(), /zelvrin-patch's exit status: 0 /);
    await screenshot(page, 'patch-made');
    await close();

    // The player: the image, then the patch; what it changes and where; the patched image.
    const player = await openPage();
    await openImage(player.page, images.sample);
    const patchStatus = player.page.locator('#patch-status');
    await player.page.getByLabel('Open a patch').setInputFiles({ name: 'sample.bps', mimeType: 'application/octet-stream', buffer: patch });
    await patchStatus.filter({ hasText: 'exit status' }).waitFor();
    assert.match(await patchStatus.textContent(), /exit status: 0 /);
    const report = await player.page.getByRole('list', { name: 'Files the patch changes' }).locator('li').allTextContents();
    assert.deepEqual(report, splitLines(applied.stdout.toString('latin1')));
    assert.ok(report.includes('A000: patched'));
    assert.deepEqual(await player.page.locator('#patch-messages li').allTextContents(), splitLines(applied.stderr.toString()));
    const image = await download(player.page, () => player.page.getByRole('button', { name: 'Download patched image' }).click());
    assert.equal(image.name, 'sample-patched.d88');
    assertSameBytes(assert, fs.readFileSync(path.join(dir, 'new.d88')), image.bytes, 'the patched image');
    await screenshot(player.page, 'patch-applied');

    // A patch cut short: zelvrin-patch's message, and nothing to save.
    const cut = patch.subarray(0, patch.length - 9);
    fs.writeFileSync(path.join(dir, 'cut.bps'), cut);
    const refused = run(native.patch, ['apply', 'cut.bps', images.sample, path.join(dir, 'refused.d88')], dir);
    assert.equal(refused.status, 2);
    await player.page.getByLabel('Open a patch').setInputFiles({ name: 'cut.bps', mimeType: 'application/octet-stream', buffer: cut });
    await patchStatus.filter({ hasText: 'cut.bps' }).waitFor();
    assert.match(await patchStatus.textContent(), /exit status: 2 /);
    assert.deepEqual(await player.page.locator('#patch-messages li').allTextContents(), splitLines(refused.stderr.toString()));
    assert.ok(await player.page.getByRole('button', { name: 'Download patched image' }).isDisabled());
    await screenshot(player.page, 'patch-refused');
    assert.deepEqual([...errors, ...player.errors], []);
    await player.close();
  });

  test('the file in view and every line within its column, at 1024, 1280 and 1400 px and at 200% zoom', async () => {
    const windows = [
      { width: 1024, height: 768 },
      { width: 1280, height: 800 },
      { width: 1400, height: 1000 },
      { width: 700, height: 500 },
    ];
    for (const viewport of windows) {
      const { page, errors, close } = await openPage(viewport);
      await openImage(page, images.damaged);
      assert.equal(await page.evaluate(() => document.activeElement.cells[0].textContent), 'A000', 'focus on the table');
      await page.locator('#report-table').getByRole('gridcell', { name: 'A004', exact: true }).click();
      await page.getByRole('heading', { name: 'File A004' }).waitFor();
      const box = await page.locator('#file-heading').boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, `the file's heading at y = ${box.y} in ${viewport.width} px`);
      // No text runs past its box into the next one: boxes that scroll are
      // boxes of their own.
      const overflowing = await page.evaluate(() =>
        [...document.querySelectorAll('main td, main th, main li, main dd, main dt, main p, main h2, main summary, main caption')]
          .filter((element) => element.offsetParent !== null && getComputedStyle(element).overflowX === 'visible')
          .filter((element) => element.scrollWidth > element.clientWidth + 1)
          .map((element) => element.textContent.slice(0, 40)),
      );
      assert.deepEqual(overflowing, [], `lines wider than their column in ${viewport.width} px`);
      const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
      assert.ok(widths.page <= widths.window, `the page is ${widths.page} px wide in a ${widths.window} px window`);
      await screenshot(page, `layout-${viewport.width}`);
      assert.deepEqual(errors, []);
      await close();
    }
  });

  test('hundreds of problems fold: the summary, the Files heading near the top, the list unfolded', async () => {
    const want = nativeRun(images.cut);
    assert.ok(want.problems.length > 200);
    const { page, errors, close } = await openPage();
    await openImage(page, images.cut);
    const summary = await page.locator('#problems-summary').textContent();
    const files = new Set(want.problems.map((line) => /^zelvrin: ([A-Z]\d{3}): /.exec(line)).filter(Boolean).map((m) => m[1]));
    assert.match(summary, new RegExp(`^${want.problems.length} problems: ${files.size} files`));
    assert.ok(await page.locator('#problems').isHidden(), 'the list folded');
    const heading = await page.getByRole('heading', { name: 'Files', exact: true }).boundingBox();
    assert.ok(heading.y < 2 * 1000, `the Files heading at y = ${heading.y}`);
    await screenshot(page, 'cut-folded');
    assertSameReport(want, await shown(page));
    const unfolded = await page.getByRole('heading', { name: 'Files', exact: true }).boundingBox();
    assert.ok(unfolded.y < 2 * 1000, `the Files heading at y = ${unfolded.y} with the list unfolded`);
    await screenshot(page, 'cut-unfolded');
    assert.deepEqual(errors, []);
    await close();
  });

  test('a worker that is gone: the page says so, and the next file and the next image open', async () => {
    const { page, close } = await openPage();
    await openImage(page, images.damaged);
    await selectRow(page, 'A000');
    const [worker] = page.workers();
    await worker.evaluate(() => self.close());
    const alert = page.getByRole('alert');
    await alert.filter({ hasText: 'worker stopped' }).waitFor({ timeout: 30000 });
    await screenshot(page, 'worker-gone');
    await selectRow(page, 'A002');
    assert.equal(await page.locator('#file-heading').textContent(), 'File A002');
    await openImage(page, images.sample);
    assert.match(await page.locator('#status').textContent(), /exit status: 0 /);
    assert.ok(await alert.isHidden());
    await close();
  });

  test('a long open cancelled: the page usable, the next image opens', async () => {
    const { page, errors, close } = await openPage();
    await page.getByLabel('Open a D88 image').setInputFiles(images.crafted);
    const cancel = page.getByRole('button', { name: 'Cancel' });
    await cancel.waitFor({ timeout: 30000 });
    await screenshot(page, 'cancel-offered');
    await cancel.click();
    await page.locator('#notice').filter({ hasText: 'Cancelled' }).waitFor();
    assert.ok(await page.getByRole('button', { name: 'or look at the sample image' }).isEnabled());
    await screenshot(page, 'cancelled');
    await openImage(page, images.sample);
    assert.match(await page.locator('#status').textContent(), /exit status: 0 /);
    assert.deepEqual(errors.filter((error) => !/cancelled/.test(error)), []);
    await close();
  });

  test('the table and the map without a mouse', async () => {
    const { page, errors, close } = await openPage();
    await openImage(page, images.sample);
    // Opened, the image's table has the focus.
    assert.equal(await page.evaluate(() => document.activeElement.cells[0].textContent), 'A000');
    await page.keyboard.press('ArrowDown');
    await page.getByRole('heading', { name: 'File A001' }).waitFor();
    await page.getByRole('button', { name: 'Download', exact: true }).and(page.locator(':enabled')).waitFor();
    assert.equal(await page.getByRole('row', { selected: true }).locator('td').first().textContent(), 'A001');

    // On to the map, past the file's view: the selected file's first sector
    // takes the focus; two sectors back is A000's, and Enter selects it in
    // the table.
    for (let i = 0; i < 15; ++i) {
      await page.keyboard.press('Tab');
      if (await page.evaluate(() => document.activeElement.matches('[data-sector]'))) break;
    }
    assert.equal(await page.evaluate(() => document.activeElement.dataset.sector), '7');
    await page.keyboard.press('ArrowLeft');
    assert.match(await page.locator('#sector-info').textContent(), /^Track 1, sector 2: A000$/);
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'File A000' }).waitFor();
    assert.equal(await page.getByRole('row', { selected: true }).locator('td').first().textContent(), 'A000');
    await screenshot(page, 'keyboard');
    assert.deepEqual(errors, []);
    await close();
  });

  test('readable at 200% zoom: nothing wider than the window', async () => {
    // A 1400 × 1000 window at 200% lays the page out in 700 × 500 CSS pixels.
    const { page, errors, close } = await openPage({ width: 700, height: 500 });
    await openImage(page, images.damaged);
    await selectRow(page, 'A003');
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
    assert.ok(widths.page <= widths.window, `the page is ${widths.page} px wide in a ${widths.window} px window`);
    await screenshot(page, 'zoom-200');
    assert.deepEqual(errors, []);
    await close();
  });
});
