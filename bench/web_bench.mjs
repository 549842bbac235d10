// Listing and testing an archive in the page (headless Chromium, the
// library as WebAssembly) beside the native `tarnwick test` on the same
// archive, alternating round after round: medians of the wall time and of
// the processor time (the browser's processes, and the native program).
//
//   node bench/web_bench.mjs ARCHIVE [--rounds N]
//
// bench/web_bench.sh builds what this needs and makes the archive.
import {spawnSync} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import {launch, packer, serve, site} from "../tests/web/support.mjs";

const args = process.argv.slice(2);
let rounds = 5;
let archive = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--rounds") rounds = Number(args[++i]);
  else archive = path.resolve(args[i]);
}
if (!archive || !(rounds > 0)) {
  console.error("usage: node bench/web_bench.mjs ARCHIVE [--rounds N]");
  process.exit(2);
}

// The page and the archive side by side, served together.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-web-bench-"));
for (const file of fs.readdirSync(site)) fs.symlinkSync(path.join(site, file), path.join(dir, file));
fs.symlinkSync(archive, path.join(dir, "archive.bin"));

const server = await serve(dir);
const browser = await launch();
const page = await browser.context.newPage();
await page.goto(`${server.origin}/`);
// Fetched once, and listed once so that the browser has compiled the
// library's hot functions fully before the rounds. That first listing is
// timed too: it is the one a user meets, while the browser still compiles
// the library for speed.
const first = await page.evaluate(async () => {
  window.benchBytes = new Uint8Array(await (await fetch("archive.bin")).arrayBuffer());
  const start = performance.now();
  const entries = (await window.tarnwick.open(window.benchBytes)).entries.length;
  return {entries, wall: (performance.now() - start) / 1000};
});
const entries = first.entries;

// Processor seconds of every process of the browser.
const ticksPerSecond = 100;
function browserSeconds() {
  let ticks = 0;
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(browser.profile)) continue;
      const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch {
      // ended meanwhile
    }
  }
  return ticks / ticksPerSecond;
}

async function inPage(what) {
  const before = browserSeconds();
  const wall = await page.evaluate(async (what) => {
    const start = performance.now();
    const archive = await window.tarnwick.open(window.benchBytes);
    if (what === "test") await archive.test();
    return (performance.now() - start) / 1000;
  }, what);
  return {wall, cpu: browserSeconds() - before};
}

function nativeTest() {
  const start = process.hrtime.bigint();
  const run = spawnSync("/usr/bin/time", ["-f", "%U %S", packer, "test", "-q", archive], {encoding: "utf8"});
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  if (run.status !== 0) throw new Error(`tarnwick test: ${run.stderr}`);
  const [user, system] = run.stderr.trim().split("\n").pop().split(" ").map(Number);
  return {wall, cpu: user + system};
}

// In the page, test() lists first (open) and then tests: its own time is
// the difference.
const times = {native: [], list: [], listAndTest: []};
for (let round = 0; round < rounds; round++) {
  const order = round % 2 ? ["list", "listAndTest", "native"] : ["native", "list", "listAndTest"];
  for (const what of order) times[what].push(what === "native" ? nativeTest() : await inPage(what === "list" ? "list" : "test"));
}
await browser.close();
server.close();
fs.rmSync(dir, {recursive: true, force: true});

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const of = (what, key) => median(times[what].map((t) => t[key]));
const size = fs.statSync(archive).size;
console.log(`${archive}: ${size} bytes, ${entries} entries; medians of ${rounds} rounds, wall and processor time`);
const row = (label, wall, cpu, note = "") =>
  console.log(`${label.padEnd(24)} ${wall.toFixed(3).padStart(7)} s  ${cpu.toFixed(2).padStart(6)} s  ${note}`);
row("native tarnwick test", of("native", "wall"), of("native", "cpu"));
row("page: open (lists)", of("list", "wall"), of("list", "cpu"));
console.log(`${"  the first, fresh page".padEnd(24)} ${first.wall.toFixed(3).padStart(7)} s`);
const testWall = of("listAndTest", "wall") - of("list", "wall");
const testCpu = of("listAndTest", "cpu") - of("list", "cpu");
row("page: test()", testWall, testCpu,
  `${(testWall / of("native", "wall")).toFixed(2)} x native (wall), ${(testCpu / of("native", "cpu")).toFixed(2)} x (processor)`);
for (const [what, list] of Object.entries(times))
  console.log(`  ${what}: ${list.map((t) => `${t.wall.toFixed(2)}/${t.cpu.toFixed(2)}`).join(" ")} s wall/processor`);
