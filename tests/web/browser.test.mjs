// The page in build/web in headless Chromium: archives made by the native
// `tarnwick create` give, through window.tarnwick and through the page's
// table and download links, the names and bytes of the files packed.
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {after, before, describe, test} from "node:test";
import zlib from "node:zlib";

import {launch, packer, serve, site} from "./support.mjs";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-web-"));
const stamp = new Date("2021-03-04T05:06:07.891Z");

// A tree on disk: {"name\\in\\archive": Buffer or null for an empty
// folder}, under `dir`, every file stamped with `stamp`.
function makeTree(dir, files) {
  for (const [name, data] of Object.entries(files)) {
    const file = path.join(dir, ...name.split("\\"));
    if (data === null) {
      fs.mkdirSync(file, {recursive: true});
      continue;
    }
    fs.mkdirSync(path.dirname(file), {recursive: true});
    fs.writeFileSync(file, data);
    fs.utimesSync(file, stamp, stamp);
  }
}

function pack(name, tree, files, options = []) {
  const dir = path.join(work, `${name}-tree`);
  makeTree(dir, files);
  const out = path.join(work, name);
  execFileSync(packer, ["create", "-q", "-o", out, ...options, `${dir}/${tree}`]);
  return out;
}

const sha256 = (data) => crypto.createHash("sha256").update(data).digest("hex");

// Text that compresses and shares bytes across files, so that entries take
// prefixes from earlier ones and preload their windows.
const lines = (n, word) => Buffer.from(Array.from({length: n}, (_, i) => `${word} line ${i} ${"x".repeat(i % 37)}\n`).join(""));
const random = (n, seed) => {
  const out = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; i++) out[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  return out;
};

const nested = {
  "app\\readme.txt": lines(50, "readme"),
  "app\\readme-copy.txt": Buffer.concat([lines(50, "readme"), Buffer.from("and one more\n")]),
  "app\\docs\\guide\\chapter 1.txt": lines(4000, "guide"),
  "app\\docs\\guide\\deeper\\still\\data.bin": random(70000, 7),
  "app\\empty.txt": Buffer.alloc(0),
  "app\\empty folder": null,
};
const japanese = {
  "日本語\\表示.txt": lines(100, "表示"),
  "日本語\\ソフト\\ダメ表.bin": random(3000, 11),
};

const fixtures = {};

before(() => {
  fixtures.program = pack("setup.bin", "app", nested, ["--stub", "native", "--message", "Hello\nfrom the archive", "--run", "app\\readme.txt"]);
  fixtures.bare = pack("bare.bin", "app", nested, ["--stub", "none", "-9"]);
  fixtures.japanese = pack("japanese.bin", "日本語", japanese, ["--stub", "none", "--codepage", "932", "--message", "ようこそ"]);
  fs.writeFileSync(path.join(work, "password-932"), "パス表\n");
  fixtures.protected = pack("protected.bin", "app", nested, ["--stub", "none", "--codepage", "932", "--password-file", path.join(work, "password-932")]);
  fs.writeFileSync(path.join(work, "password-1258"), "Việt ä\n");
  fixtures.vietnamese = pack("vietnamese.bin", "app", nested, ["--stub", "none", "--codepage", "1258", "--password-file", path.join(work, "password-1258")]);
  // A byte of the block stream changed well past its start: the entries
  // before that block list, the rest do not.
  const damaged = fs.readFileSync(fixtures.bare);
  damaged[Math.floor(damaged.length * 0.6)] ^= 0x40;
  fixtures.damaged = path.join(work, "damaged.bin");
  fs.writeFileSync(fixtures.damaged, damaged);
  fixtures.notArchive = path.join(work, "notes.txt");
  fs.writeFileSync(fixtures.notArchive, lines(20, "not an archive"));
});

// What window.tarnwick gives for an archive: every entry, and for each
// file the SHA-256 of what read() returns, the files read last to first
// and the first one twice (so the library goes back to the start).
async function throughApi(page, file, options = {}) {
  const bytes = fs.readFileSync(file).toString("base64");
  return page.evaluate(
    async ({bytes, options}) => {
      const hex = async (data) =>
        [...new Uint8Array(await crypto.subtle.digest("SHA-256", data))].map((b) => b.toString(16).padStart(2, "0")).join("");
      const shown = (entry) => ({
        ...entry,
        creationTime: entry.creationTime?.toISOString() ?? null,
        lastAccessTime: entry.lastAccessTime?.toISOString() ?? null,
        lastWriteTime: entry.lastWriteTime?.toISOString() ?? null,
      });
      const input = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
      try {
        const archive = await window.tarnwick.open(input, options);
        const files = archive.entries.filter((e) => e.kind === "file");
        const hashes = {};
        for (const entry of [...files].reverse()) hashes[entry.name] = await hex(await archive.read(entry.name));
        if (files.length) hashes.again = await hex(await archive.read(files[0].name));
        await archive.test();
        const {message, runCommand} = archive;
        return {message, runCommand, protected: archive.protected, entries: archive.entries.map(shown), hashes};
      } catch (e) {
        const partial = e.archive && {message: e.archive.message, protected: e.archive.protected, entries: e.archive.entries.map(shown)};
        let readBefore = null;
        const first = e.archive?.entries.find((entry) => entry.kind === "file");
        if (first) readBefore = await e.archive.read(first.name).then(hex, (error) => `rejected: ${error.message}`);
        return {error: e.message, isError: e instanceof Error, partial, readBefore};
      }
    },
    {bytes, options},
  );
}

// The entries `create` makes of a tree: folders end in a backslash, files
// in archive order, which the packer chooses; compared as sets of lines.
function expectedEntries(files) {
  const out = [];
  for (const [name, data] of Object.entries(files)) {
    out.push(data === null ? `folder ${name}\\` : `file ${name} ${data.length}`);
  }
  return out.sort();
}

const entryLines = (entries) =>
  entries.filter((e) => e.kind === "file" || e.name !== ".").map((e) => (e.kind === "file" ? `file ${e.name} ${e.size}` : `folder ${e.name}`)).sort();

let server;
let browser;
let page;
const requests = [];

before(async () => {
  server = await serve(site);
  browser = await launch();
  browser.context.on("request", (request) => requests.push(request.url()));
  page = await browser.context.newPage();
  await page.goto(`${server.origin}/`);
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(work, {recursive: true, force: true});
});

describe("window.tarnwick", () => {
  for (const [what, key] of [
    ["a self-extracting program", "program"],
    ["a bare archive at -9", "bare"],
  ]) {
    test(`${what}: names, sizes, times and bytes of nested folders`, async () => {
      const result = await throughApi(page, fixtures[key]);
      assert.equal(result.error, undefined);
      assert.deepEqual(entryLines(result.entries), expectedEntries(nested));
      for (const [name, data] of Object.entries(nested)) {
        if (data !== null) assert.equal(result.hashes[name], sha256(data), name);
      }
      const firstFile = result.entries.find((e) => e.kind === "file");
      assert.equal(result.hashes.again, result.hashes[firstFile.name]);
      for (const entry of result.entries.filter((e) => e.kind === "file")) {
        assert.equal(entry.lastWriteTime, stamp.toISOString(), entry.name);
        assert.equal(entry.lastAccessTime, stamp.toISOString(), entry.name);
      }
      assert.equal(result.protected, false);
      if (key === "program") {
        assert.equal(result.message, "Hello\r\nfrom the archive");
        assert.equal(result.runCommand, "app\\readme.txt");
      }
    });
  }

  test("code page 932: names, message and bytes; a trail byte 0x5C is no separator", async () => {
    const result = await throughApi(page, fixtures.japanese, {codepage: "932"});
    assert.equal(result.error, undefined);
    assert.equal(result.message, "ようこそ");
    assert.deepEqual(entryLines(result.entries), expectedEntries(japanese));
    for (const [name, data] of Object.entries(japanese)) assert.equal(result.hashes[name], sha256(data), name);
    // Read as 1252, the same bytes are other names.
    const wrongPage = await throughApi(page, fixtures.japanese);
    assert.ok(!wrongPage.entries.some((e) => e.name.includes("日本語")));
  });

  for (const [what, key, codepage, password] of [
    ["932, kana and a 0x5C trail byte", "protected", "932", "パス表"],
    ["1258, a letter stored as ê and a combining mark", "vietnamese", "1258", "Việt ä"],
  ]) {
    test(`protected (${what}): the right password reads, a wrong one or none is refused`, async () => {
      const right = await throughApi(page, fixtures[key], {codepage, password});
      assert.equal(right.error, undefined);
      assert.equal(right.protected, true);
      for (const [name, data] of Object.entries(nested)) {
        if (data !== null) assert.equal(right.hashes[name], sha256(data), name);
      }
      for (const wrong of ["wrong", password.slice(0, -1), undefined]) {
        const result = await throughApi(page, fixtures[key], {codepage, password: wrong});
        assert.equal(result.error, "wrong password", String(wrong));
        assert.equal(result.isError, true);
        assert.equal(result.partial.protected, true);
        assert.deepEqual(result.partial.entries, []);
        assert.equal(result.readBefore, null);
      }
    });
  }

  test("a damaged archive rejects with the block, and keeps the entries listed before it", async () => {
    const result = await throughApi(page, fixtures.damaged);
    assert.match(result.error, /^damaged block \(block \d+\)$/);
    const listed = result.partial.entries;
    assert.ok(listed.length > 0 && listed.length < Object.keys(nested).length + 1, `${listed.length} entries`);
    const full = (await throughApi(page, fixtures.bare)).entries.slice(0, listed.length);
    assert.deepEqual(listed, full);
    // The first file's data come before the damage.
    const first = listed.find((e) => e.kind === "file");
    assert.equal(result.readBefore, sha256(nested[first.name]));
  });

  test("failures: not an archive, an empty file, an unknown code page, bytes that are not bytes", async () => {
    assert.equal((await throughApi(page, fixtures.notArchive)).error, "not an archive");
    assert.equal((await throughApi(page, fixtures.bare, {codepage: "437"})).error, "invalid argument (code page 437)");
    const notBytes = await page.evaluate(() => window.tarnwick.open("text").then(() => "opened", (e) => e.message));
    assert.equal(notBytes, "invalid argument (bytes)");
    const empty = await page.evaluate(() => window.tarnwick.open(new Uint8Array(0)).then(() => "opened", (e) => e.message));
    assert.equal(empty, "not an archive");
  });
});

// Entries of a zip of stored entries, checked against their CRC-32.
function readZip(buffer) {
  const end = buffer.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = buffer.readUInt16LE(end + 10);
  let at = buffer.readUInt32LE(end + 16);
  const out = {};
  for (let i = 0; i < count; i++) {
    assert.equal(buffer.readUInt32LE(at), 0x02014b50);
    const crc = buffer.readUInt32LE(at + 16);
    const size = buffer.readUInt32LE(at + 24);
    const nameLength = buffer.readUInt16LE(at + 28);
    const name = buffer.toString("utf8", at + 46, at + 46 + nameLength);
    const local = buffer.readUInt32LE(at + 42);
    const data = buffer.subarray(local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28)).subarray(0, size);
    assert.equal(zlib.crc32(data), crc, name);
    out[name] = name.endsWith("/") ? null : Buffer.from(data);
    at += 46 + nameLength + buffer.readUInt16LE(at + 30) + buffer.readUInt16LE(at + 32);
  }
  return out;
}

describe("the page", () => {
  const rows = () =>
    page.$$eval("#entries tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  const shown = async (selector) => ((await page.isVisible(selector)) ? page.textContent(selector) : null);

  async function choose(file) {
    await page.setInputFiles("#file", file);
    await page.waitForFunction(() => !document.querySelector("#file").disabled);
  }

  async function download(click) {
    const [file] = await Promise.all([page.waitForEvent("download"), click()]);
    return {name: file.suggestedFilename(), data: fs.readFileSync(await file.path())};
  }

  test("a program: message, table, a download link per file, Download all, Test", async () => {
    await choose(fixtures.program);
    assert.equal(await shown("#error"), null);
    assert.equal(await shown("#message"), "Hello\r\nfrom the archive");
    assert.match(await shown("#run-command"), /app\\readme\.txt/);
    assert.equal(await page.isVisible("#password-form"), false);
    const table = await rows();
    const expected = Object.entries(nested).map(([name, data]) =>
      data === null ? [`${name}\\`, "", ""] : [name, data.length.toLocaleString("en-US"), "2021-03-04 05:06:07"],
    );
    assert.deepEqual(table.filter((r) => r[0] !== ".").sort(), expected.sort());

    const name = "app\\docs\\guide\\deeper\\still\\data.bin";
    const one = await download(() => page.click(`a.download:text-is(${JSON.stringify(name)})`));
    assert.equal(one.name, "data.bin");
    assert.ok(one.data.equals(nested[name]));

    const all = await download(() => page.click("#download-all"));
    assert.equal(all.name, "setup.zip");
    const zipped = readZip(all.data);
    for (const [name, data] of Object.entries(nested)) {
      const zipName = name.replaceAll("\\", "/") + (data === null ? "/" : "");
      if (data === null) assert.equal(zipped[zipName], null, zipName);
      else assert.ok(zipped[zipName]?.equals(data), zipName);
    }

    await page.click("#test");
    await page.waitForFunction(() => document.querySelector("#status").textContent.endsWith("tested, no errors"));
  });

  test("code page choice: 932 names appear when 932 is chosen", async () => {
    await choose(fixtures.japanese);
    assert.ok(!(await rows()).some((r) => r[0].includes("表示")));
    await page.selectOption("#codepage", "932");
    await page.waitForFunction(() => [...document.querySelectorAll("#entries td")].some((td) => td.textContent === "日本語\\表示.txt"));
    assert.equal(await shown("#message"), "ようこそ");
    const name = "日本語\\ソフト\\ダメ表.bin";
    const file = await download(() => page.click(`a.download:text-is(${JSON.stringify(name)})`));
    assert.equal(file.name, "ダメ表.bin");
    assert.ok(file.data.equals(japanese[name]));
  });

  test("protected: a password field, wrong password said, the right one lists", async () => {
    await page.selectOption("#codepage", "932");
    await choose(fixtures.protected);
    assert.equal(await page.isVisible("#password-form"), true);
    assert.match(await shown("#error"), /protected/);
    assert.deepEqual(await rows(), []);
    await page.fill("#password", "not it");
    await page.click("#password-form button");
    await page.waitForFunction(() => document.querySelector("#error").textContent === "wrong password");
    await page.fill("#password", "パス表");
    await page.click("#password-form button");
    await page.waitForFunction(() => document.querySelectorAll("#entries tbody tr").length > 0);
    assert.equal(await shown("#error"), null);
    const name = "app\\readme-copy.txt";
    const file = await download(() => page.click(`a.download:text-is(${JSON.stringify(name)})`));
    assert.ok(file.data.equals(nested[name]));
    await page.selectOption("#codepage", "1252");
  });

  test("damaged: the status beside the entries read before it, and Test says it again", async () => {
    await choose(fixtures.damaged);
    const error = await shown("#error");
    assert.match(error, /^damaged block \(block \d+\)$/);
    const table = await rows();
    assert.ok(table.length > 0 && table.length < Object.keys(nested).length);
    assert.equal(await page.isVisible("#download-all"), false);
    await page.click("#test");
    await page.waitForFunction((text) => document.querySelector("#error").textContent === text, error);
  });

  test("not an archive: the message, no table", async () => {
    await choose(fixtures.notArchive);
    assert.equal(await shown("#error"), "not an archive");
    assert.equal(await page.isVisible("#entries"), false);
  });

  test("offline once loaded, a dropped file lists, and no address but the page's own was asked for", async () => {
    await browser.context.setOffline(true);
    try {
      await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], "dropped.bin"));
        const drop = new DragEvent("drop", {dataTransfer: transfer, bubbles: true, cancelable: true});
        document.querySelector("#drop").dispatchEvent(drop);
      }, fs.readFileSync(fixtures.bare).toString("base64"));
      await page.waitForFunction(() => !document.querySelector("#file").disabled);
      assert.equal(await shown("#error"), null);
      assert.match(await shown("#status"), /^dropped\.bin: /);
      assert.equal((await rows()).filter((r) => r[0] !== ".").length, Object.keys(nested).length);
    } finally {
      await browser.context.setOffline(false);
    }
    const foreign = requests.filter((url) => !url.startsWith(`${server.origin}/`) && !/^(blob|data):/.test(url));
    assert.deepEqual(foreign, []);
  });
});
