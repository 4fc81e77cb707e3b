// The page's speed on the 64-disk benchmark image in headless Chromium:
// from choosing the image to the table of its 21,504 report lines and the
// first disk's map on screen (target: under 3 s), and Download all (.zip),
// from the click to the whole archive saved (target: under 10 s). Prints the
// median of RUNS runs (default 3) and exits 1 when a target is missed.
//
//   cmake --workflow --preset bench && cmake --workflow --preset web
//   node web/bench/page_goals.mjs [IMAGE]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { launchChromium, scratch, servePage, sourceDir } from '../tests/support.mjs';

const runs = Number(process.env.RUNS || 3);
const openTarget = 3000;
const zipTarget = 10000;

function benchImage() {
  if (process.argv[2]) return process.argv[2];
  // In a scratch folder, removed when the process ends.
  const image = path.join(scratch('page-bench'), 'bench64.d88');
  const made = spawnSync(path.join(sourceDir, 'build/bench/bench/make_bench_image'), ['64', image], {
    stdio: 'inherit',
  });
  if (made.status !== 0) throw new Error('make_bench_image failed: build the bench preset first');
  return image;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const image = benchImage();
const served = await servePage();
const browser = await launchChromium();
const opens = [];
const zips = [];
let rows = 0;
let zipBytes = 0;
try {
  for (let run = 0; run < runs; ++run) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    const page = await context.newPage();
    await page.goto(served.url);
    const started = Date.now();
    await page.getByLabel('Open a D88 image').setInputFiles(image);
    await page.waitForFunction(
      () => document.querySelectorAll('#report-table td.line').length > 0 &&
        document.querySelectorAll('#map [data-sector]').length === 820,
      null,
      { polling: 'raf', timeout: 60000 },
    );
    opens.push(Date.now() - started);
    rows = await page.locator('#report-table td.line').count();

    const clicked = Date.now();
    const [saved] = await Promise.all([
      page.waitForEvent('download', { timeout: 120000 }),
      page.getByRole('button', { name: 'Download all (.zip)' }).click(),
    ]);
    zipBytes = fs.statSync(await saved.path()).size;
    zips.push(Date.now() - clicked);
    await context.close();
  }
} finally {
  await browser.close();
  served.stop();
}
const open = median(opens);
const zip = median(zips);
console.log(`${path.basename(image)}: ${rows} report lines`);
console.log(`open to table and first map: median ${open} ms of ${opens.join(', ')} (target under ${openTarget} ms)`);
console.log(`Download all (.zip), ${zipBytes} bytes: median ${zip} ms of ${zips.join(', ')} (target under ${zipTarget} ms)`);
process.exit(open < openTarget && zip < zipTarget ? 0 : 1);
