// Reads Tarnwick archives and self-extracting programs in the browser,
// through the C library built for WebAssembly (tarnwick.wasm beside this
// file), and drives the page in index.html. Nothing is uploaded and
// nothing is run: the bytes go from the chosen file into the library's
// memory and out of it as downloads.
//
//     const archive = await tarnwick.open(bytes, {codepage: "932", password: "secret"});
//     for (const entry of archive.entries) console.log(entry.name, entry.size);
//     const data = await archive.read("docs\\guide.txt");
//     await archive.test();
//
// web/README.md describes the interface.

// ---------------------------------------------------------------------------
// The library
// ---------------------------------------------------------------------------

// The packer's code page names, with the number the library steps names in
// and the label the browser's TextDecoder knows the page by: the table of
// core/format/code_pages.h, which a unit test holds this list to.
const codePages = new Map([
  ["874", [874, "windows-874"]],
  ["932", [932, "shift_jis"]],
  ["936", [936, "gbk"]],
  ["949", [949, "euc-kr"]],
  ["950", [950, "big5"]],
  ["1250", [1250, "windows-1250"]],
  ["1251", [1251, "windows-1251"]],
  ["1252", [1252, "windows-1252"]],
  ["1253", [1253, "windows-1253"]],
  ["1254", [1254, "windows-1254"]],
  ["1255", [1255, "windows-1255"]],
  ["1256", [1256, "windows-1256"]],
  ["1257", [1257, "windows-1257"]],
  ["1258", [1258, "windows-1258"]],
  ["utf8", [65001, "utf-8"]],
]);
const doubleBytePages = new Set([932, 936, 949, 950]);

// Statuses and records of include/tarnwick/tarnwick.h; web/js_layout.cpp
// holds the offsets to these numbers.
const kStatusEnd = 1;
const kStatusWrongPassword = 3;
const kOptionsSize = 28;
const kEntrySize = 64;
const kEntryKindFolder = 1;
// WASI's "function not supported": the answer to every system call the C
// library may make (it has no files or console here).
const kWasiNoSystem = 52;
// FILETIME ticks from 1601-01-01 to 1970-01-01.
const kFileTimeUnixEpoch = 116444736000000000n;
// Long walks give the page a turn this often (milliseconds).
const kYieldInterval = 40;

let compiled = null;

// The compiled library, fetched once; each archive gets an instance (and a
// memory) of its own, released with it.
function loadLibrary() {
  compiled ??= (async () => {
    const response = await fetch(new URL("tarnwick.wasm", import.meta.url));
    if (!response.ok) throw new Error(`tarnwick.wasm: ${response.status} ${response.statusText}`);
    return WebAssembly.compile(await response.arrayBuffer());
  })();
  return compiled;
}

// The name of the one file an instance has: the archive.
const kArchiveFile = "archive";

// The library's files (its imports from "page"): `bytes` is the file
// "archive", lent as the library reads it, a piece at a time, so that the
// archive is never copied into the library's memory whole. Positions and
// sizes are 64-bit integers (BigInt) there.
function pageFiles(bytes, memory) {
  const positions = new Map();  // of the open files, by number
  let next = 0;
  return {
    open(pathAt) {
      const view = new Uint8Array(memory().buffer);
      const name = view.subarray(pathAt >>> 0, (pathAt >>> 0) + cStringLength(view, pathAt >>> 0));
      if (new TextDecoder().decode(name) !== kArchiveFile) return -1;
      positions.set(next, 0);
      return next++;
    },
    size: () => BigInt(bytes.length),
    read(file, at, count) {
      const position = positions.get(file);
      const n = Math.max(0, Math.min(count >>> 0, bytes.length - position));
      new Uint8Array(memory().buffer, at >>> 0, n).set(bytes.subarray(position, position + n));
      positions.set(file, position + n);
      return n;
    },
    seek(file, position) {
      positions.set(file, Number(position));
    },
    tell: (file) => BigInt(positions.get(file)),
    close(file) {
      positions.delete(file);
    },
  };
}

// The bytes of the NUL-terminated string at `at`, the NUL left out.
function cStringLength(view, at) {
  let length = 0;
  while (view[at + length]) length++;
  return length;
}

// An instance of the library whose file "archive" is `bytes`.
async function instantiate(bytes) {
  const module = await loadLibrary();
  let exports = null;
  const imports = {page: pageFiles(bytes, () => exports.memory)};
  for (const item of WebAssembly.Module.imports(module)) {
    if (item.kind === "function" && item.module !== "page") {
      (imports[item.module] ??= {})[item.name] = () => kWasiNoSystem;
    }
  }
  const instance = await WebAssembly.instantiate(module, imports);
  exports = instance.exports;
  exports._initialize?.();
  return exports;
}

function failure(text, extra) {
  return Object.assign(new Error(text), extra);
}

function codePageOf(name) {
  const page = codePages.get(name === "utf-8" || name === "65001" ? "utf8" : String(name));
  if (!page) throw failure(`invalid argument (code page ${name})`);
  return {number: page[0], label: page[1], decoder: new TextDecoder(page[1])};
}

// Unicode characters to the code page's bytes, read off its decoder: every
// single byte and, in the double-byte pages, every lead and trail pair,
// each followed by a line feed, decoded in one go.
const encodeTables = new Map();

function encodeTable(page) {
  let table = encodeTables.get(page.label);
  if (table) return table;
  const sequences = [];
  for (let b = 0x80; b <= 0xff; b++) sequences.push([b]);
  if (doubleBytePages.has(page.number)) {
    for (let lead = 0x81; lead <= 0xfe; lead++) for (let trail = 0x40; trail <= 0xfe; trail++) sequences.push([lead, trail]);
  }
  const bytes = new Uint8Array(sequences.reduce((sum, s) => sum + s.length + 1, 0));
  let at = 0;
  for (const s of sequences) {
    bytes.set(s, at);
    bytes[at + s.length] = 0x0a;
    at += s.length + 1;
  }
  const texts = page.decoder.decode(bytes).split("\n");
  table = new Map();
  sequences.forEach((s, i) => {
    const text = texts[i];
    if (text && !text.includes("\ufffd") && !table.has(text)) table.set(text, s);
  });
  encodeTables.set(page.label, table);
  return table;
}

// The password as the packer stored it, in the code page. A letter that
// has no byte of its own is its base letter with as many of its marks as
// a byte holds, then the other marks (1258: ệ is ê and a combining dot
// below). Null when a character has no place in the code page.
function encodePassword(text, page) {
  if (page.number === 65001 || /^[\x00-\x7f]*$/.test(text)) return new TextEncoder().encode(text);
  const table = encodeTable(page);
  const out = [];
  for (const character of text) {
    if (character.charCodeAt(0) < 0x80) out.push(character.charCodeAt(0));
    else if (table.has(character)) out.push(...table.get(character));
    else {
      const encoded = encodeDecomposed(character, table);
      if (!encoded) return null;
      out.push(...encoded);
    }
  }
  return new Uint8Array(out);
}

function encodeDecomposed(character, table) {
  const [base, ...marks] = character.normalize("NFD");
  const subsets = [...Array(1 << marks.length).keys()];
  const count = (bits) => bits.toString(2).replaceAll("0", "").length;
  for (const bits of subsets.sort((a, b) => count(b) - count(a))) {
    const taken = marks.filter((_, i) => bits & (1 << i));
    const rest = marks.filter((_, i) => !(bits & (1 << i)));
    const letter = (base + taken.join("")).normalize("NFC");
    if (table.has(letter) || letter.length === 1 && letter.charCodeAt(0) < 0x80) {
      if (!rest.every((mark) => table.has(mark))) continue;
      const first = table.get(letter) ?? [letter.charCodeAt(0)];
      return [...first, ...rest.flatMap((mark) => table.get(mark))];
    }
  }
  return null;
}

function fileTimeToDate(ticks) {
  return new Date(Number((ticks - kFileTimeUnixEpoch) / 10000n));
}

// One archive in one instance of the library, which reads it as its file
// "archive", and a handle that walks it. The handle only goes forward;
// reading an entry behind it opens the archive again.
class Session {
  constructor(lib, page, password) {
    this.lib = lib;
    this.page = page;
    const name = new TextEncoder().encode(kArchiveFile);
    this.path = this.alloc(name.length + 1);
    this.view().set(name, this.path);
    this.view()[this.path + name.length] = 0;
    this.options = this.alloc(kOptionsSize);
    this.entry = this.alloc(kEntrySize);
    this.view().fill(0, this.options, this.options + kOptionsSize);
    const data = this.dataView();
    data.setUint32(this.options, kOptionsSize, true);
    if (password !== null) {
      const passwordAt = this.alloc(password.length);
      this.view().set(password, passwordAt);
      data.setUint32(this.options + 4, passwordAt, true);
      data.setUint32(this.options + 8, password.length, true);
    }
    data.setUint32(this.options + 24, page.number, true);
    this.handle = lib.tarnwick_new();
    if (!this.handle) throw failure("out of memory");
    this.position = -1;  // the index of the entry the handle stands on
    this.unread = false; // that entry's data are still to come
  }

  alloc(size) {
    const at = this.lib.malloc(Math.max(size, 1));
    if (!at) throw failure("out of memory");
    return at;
  }

  // Views are taken afresh after every call: the memory may have grown.
  view() {
    return new Uint8Array(this.lib.memory.buffer);
  }

  dataView() {
    return new DataView(this.lib.memory.buffer);
  }

  text(at, length) {
    const view = this.view();
    length ??= cStringLength(view, at);
    return this.page.decoder.decode(view.subarray(at, at + length));
  }

  error() {
    return this.text(this.lib.tarnwick_error(this.handle));
  }

  open() {
    this.position = -1;
    this.unread = false;
    return this.lib.tarnwick_open_file(this.handle, this.path, this.options);
  }

  frame() {
    const lengthAt = this.entry;
    const field = (fn) => {
      const at = fn(this.handle, lengthAt);
      return this.text(at, this.dataView().getUint32(lengthAt, true));
    };
    return {
      message: field(this.lib.tarnwick_message),
      runCommand: field(this.lib.tarnwick_run_command),
      protected: this.lib.tarnwick_is_protected(this.handle) !== 0,
    };
  }

  describe() {
    const data = this.dataView();
    const at = this.entry;
    let name = this.text(data.getUint32(at, true), data.getUint32(at + 4, true));
    if (data.getUint32(at + 8, true) === kEntryKindFolder) {
      // The folder docs is shown as docs\ ; the target folder itself ("") as ".".
      name = name === "" ? "." : `${name}\\`;
      return {name, kind: "folder", size: 0, creationTime: null, lastAccessTime: null, lastWriteTime: null};
    }
    return {
      name,
      kind: "file",
      size: Number(data.getBigInt64(at + 16, true)),
      creationTime: fileTimeToDate(data.getBigUint64(at + 24, true)),
      lastAccessTime: fileTimeToDate(data.getBigUint64(at + 32, true)),
      lastWriteTime: fileTimeToDate(data.getBigUint64(at + 40, true)),
    };
  }

  progress() {
    const length = Number(this.lib.tarnwick_archive_length(this.handle));
    return length > 0 ? Math.min(1, Number(this.lib.tarnwick_stream_position(this.handle)) / length) : 1;
  }

  // Walks to the next entry (decoding the data of the one before, when
  // they were not read). Returns the status.
  next() {
    const status = this.lib.tarnwick_next_entry(this.handle, this.entry);
    this.position++;
    this.unread = status === 0;
    return status;
  }

  // The data of the entry the handle stands on.
  read(size) {
    const at = this.alloc(size);
    try {
      const status = this.lib.tarnwick_read(this.handle, at, size, 0);
      this.unread = false;
      if (status !== 0) throw failure(this.error());
      return this.view().slice(at, at + size);
    } finally {
      this.lib.free(at);
    }
  }
}

// A turn for the page: a new task, without the 4 ms that nested timers
// wait.
function nextTask() {
  if (globalThis.scheduler?.yield) return globalThis.scheduler.yield();
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(null);
  });
}

// Gives the page a turn when a walk has held it for a while.
function yielder(onProgress, session) {
  let last = performance.now();
  return async () => {
    if (performance.now() - last < kYieldInterval) return;
    onProgress?.(session.progress());
    await nextTask();
    last = performance.now();
  };
}

class Archive {
  constructor(session, frame, entries) {
    this.session = session;
    this.message = frame.message;
    this.runCommand = frame.runCommand;
    this.protected = frame.protected;
    this.entries = entries;
    this.queue = Promise.resolve();
  }

  // One call at a time on the handle, in the order they were made.
  serialize(work) {
    const result = this.queue.then(work);
    this.queue = result.catch(() => {});
    return result;
  }

  // The handle on entry `index`, its data unread: forward from where it
  // stands, or from the start when the entry lies behind it.
  async seek(index, onProgress) {
    const s = this.session;
    if (index < s.position || (index === s.position && !s.unread)) {
      if (s.open() !== 0) throw failure(s.error());
    }
    const pause = yielder(onProgress, s);
    while (s.position < index) {
      if (s.next() !== 0) throw failure(s.error());
      await pause();
    }
  }

  // The data of file entry `index` of `entries`, as a Uint8Array.
  readAt(index, {onProgress} = {}) {
    return this.serialize(async () => {
      const entry = this.entries[index];
      if (!entry || entry.kind !== "file") throw failure(`invalid argument (no file ${index})`);
      await this.seek(index, onProgress);
      return this.session.read(entry.size);
    });
  }

  // The data of the file entry named `name` (as in `entries`).
  read(name, options) {
    const index = this.entries.findIndex((entry) => entry.kind === "file" && entry.name === name);
    if (index < 0) return Promise.reject(failure(`invalid argument (no file ${name})`));
    return this.readAt(index, options);
  }

  // Decodes every entry and checks every block, from the start.
  test({onProgress} = {}) {
    return this.serialize(async () => {
      const s = this.session;
      if (s.open() !== 0) throw failure(s.error());
      const pause = yielder(onProgress, s);
      let status;
      while ((status = s.next()) === 0) await pause();
      if (status !== kStatusEnd) throw failure(s.error());
      onProgress?.(1);
    });
  }
}

// Opens a whole self-extracting program or a bare archive (a Uint8Array or
// ArrayBuffer) and lists its entries. A failure rejects with an Error whose
// message is the library's. When the frame was read (a wrong password, a
// damaged block), the error's `archive` is the archive as far as it was
// listed: its message, runCommand and protected, the entries before the
// failure, and read() for those whose data came before it.
async function open(bytes, {codepage = "1252", password, onProgress} = {}) {
  if (bytes instanceof ArrayBuffer) bytes = new Uint8Array(bytes);
  if (!(bytes instanceof Uint8Array)) throw failure("invalid argument (bytes)");
  const page = codePageOf(codepage);
  let passwordBytes = null;
  if (password !== undefined && password !== null && password !== "") {
    passwordBytes = encodePassword(String(password), page);
    if (!passwordBytes) throw failure("wrong password");
  }
  const session = new Session(await instantiate(bytes), page, passwordBytes);
  const status = session.open();
  const frame = session.frame();
  const entries = [];
  // Only a wrong password comes after the frame was read.
  if (status !== 0) {
    const error = session.error();
    throw failure(error, status === kStatusWrongPassword ? {archive: new Archive(session, frame, entries)} : {});
  }
  const pause = yielder(onProgress, session);
  let next;
  while ((next = session.next()) === 0) {
    entries.push(session.describe());
    await pause();
  }
  if (next !== kStatusEnd) throw failure(session.error(), {archive: new Archive(session, frame, entries)});
  onProgress?.(1);
  return new Archive(session, frame, entries);
}

export const tarnwick = {open, codePages: [...codePages.keys()]};
export default tarnwick;

// ---------------------------------------------------------------------------
// "Download all": a zip of stored entries, names in UTF-8
// ---------------------------------------------------------------------------

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// MS-DOS time and date, the zip's own, in local time as unzip reads them;
// 1980 is as early as they go.
function dosTime(date) {
  if (!date || date.getFullYear() < 1980) return {time: 0, date: (1 << 5) | 1};
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((Math.min(date.getFullYear(), 2107) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// Local header, and central directory record, of one entry. Files carry
// the exact modification time in UTC too (the "UT" extra field).
function zipRecords(name, data, modified, offset) {
  const isFolder = data === null;
  const nameBytes = new TextEncoder().encode(name);
  const size = isFolder ? 0 : data.length;
  const crc = isFolder ? 0 : crc32(data);
  const {time, date} = dosTime(modified);
  const extra = new Uint8Array(modified ? 9 : 0);
  if (modified) {
    const unix = Math.max(0, Math.min(0xffffffff, Math.floor(modified.getTime() / 1000)));
    new DataView(extra.buffer).setUint16(0, 0x5455, true);
    new DataView(extra.buffer).setUint16(2, 5, true);
    extra[4] = 1; // the modification time
    new DataView(extra.buffer).setUint32(5, unix, true);
  }
  const local = new DataView(new ArrayBuffer(30));
  const central = new DataView(new ArrayBuffer(46));
  const common = [20, 0x0800 /* UTF-8 names */, 0 /* stored */, time, date];
  local.setUint32(0, 0x04034b50, true);
  common.forEach((v, i) => local.setUint16(4 + 2 * i, v, true));
  local.setUint32(14, crc, true);
  local.setUint32(18, size, true);
  local.setUint32(22, size, true);
  local.setUint16(26, nameBytes.length, true);
  local.setUint16(28, extra.length, true);
  central.setUint32(0, 0x02014b50, true);
  central.setUint16(4, 20, true);
  common.forEach((v, i) => central.setUint16(6 + 2 * i, v, true));
  central.setUint32(16, crc, true);
  central.setUint32(20, size, true);
  central.setUint32(24, size, true);
  central.setUint16(28, nameBytes.length, true);
  central.setUint16(30, extra.length, true);
  central.setUint32(38, isFolder ? 0x10 : 0, true); // MS-DOS folder attribute
  central.setUint32(42, offset, true);
  return {
    local: [local, nameBytes, extra, ...(isFolder ? [] : [data])],
    localSize: 30 + nameBytes.length + extra.length + size,
    central: [central, nameBytes, extra],
    centralSize: 46 + nameBytes.length + extra.length,
  };
}

// Every entry of the archive in one zip Blob, in archive order. Without
// zip64 a zip holds at most 65,535 entries and 4 GiB.
async function zipArchive(archive, onProgress) {
  const parts = [];
  const directory = [];
  let offset = 0;
  let directorySize = 0;
  const entries = archive.entries.filter((e) => e.name !== ".");
  if (entries.length > 0xffff) throw failure("too many entries for a zip (65,535 at most)");
  for (let i = 0; i < archive.entries.length; i++) {
    const entry = archive.entries[i];
    if (entry.name === ".") continue;
    const name = entry.name.replaceAll("\\", "/");
    const data = entry.kind === "file" ? await archive.readAt(i) : null;
    const records = zipRecords(name, data, entry.lastWriteTime, offset);
    if (offset + records.localSize + directorySize + records.centralSize > 0xffffffff)
      throw failure("too large for a zip (4 GiB at most)");
    parts.push(...records.local);
    directory.push(...records.central);
    offset += records.localSize;
    directorySize += records.centralSize;
    onProgress?.((i + 1) / archive.entries.length);
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, directorySize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...directory, end], {type: "application/zip"});
}

// ---------------------------------------------------------------------------
// The page
// ---------------------------------------------------------------------------

const codePageUsers = {
  874: "Thai",
  932: "Japanese",
  936: "Simplified Chinese",
  949: "Korean",
  950: "Traditional Chinese",
  1250: "Central European",
  1251: "Cyrillic",
  1252: "Western European",
  1253: "Greek",
  1254: "Turkish",
  1255: "Hebrew",
  1256: "Arabic",
  1257: "Baltic",
  1258: "Vietnamese",
  65001: "UTF-8",
};

function formatTime(date) {
  return date ? date.toISOString().slice(0, 19).replace("T", " ") : "";
}

function baseName(name) {
  return name.slice(name.lastIndexOf("\\") + 1);
}

function save(blob, name, doc) {
  const url = URL.createObjectURL(blob);
  const link = doc.createElement("a");
  link.href = url;
  link.download = name;
  doc.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function startPage(doc) {
  const $ = (id) => doc.getElementById(id);
  const ui = {
    drop: $("drop"),
    file: $("file"),
    codepage: $("codepage"),
    passwordForm: $("password-form"),
    password: $("password"),
    status: $("status"),
    error: $("error"),
    message: $("message"),
    runCommand: $("run-command"),
    actions: $("actions"),
    test: $("test"),
    downloadAll: $("download-all"),
    progress: $("progress"),
    table: $("entries"),
    rows: $("entries").tBodies[0],
  };
  let chosen = null; // {name, bytes}
  let archive = null;
  let busy = false;

  for (const [name, [number]] of codePages) {
    const option = new Option(`${name} ${codePageUsers[number]}`, name, name === "1252", name === "1252");
    ui.codepage.add(option);
  }

  // Fetched now, so that the page works offline from here on.
  loadLibrary().catch((e) => showError(`The library could not be loaded: ${e.message}`));

  function showError(text) {
    ui.error.textContent = text;
    ui.error.hidden = !text;
  }

  function setBusy(value, what) {
    busy = value;
    for (const control of [ui.test, ui.downloadAll, ui.codepage, ui.file]) control.disabled = value;
    ui.status.textContent = value ? what : ui.status.dataset.idle || "";
    ui.progress.hidden = !value;
    ui.progress.value = 0;
  }

  function showArchive(shown, complete) {
    archive = shown;
    ui.rows.replaceChildren();
    ui.message.hidden = ui.runCommand.hidden = ui.table.hidden = ui.actions.hidden = true;
    if (!shown) return;
    ui.message.textContent = shown.message;
    ui.message.hidden = shown.message === "";
    ui.runCommand.textContent = `Run command (not run here): ${shown.runCommand}`;
    ui.runCommand.hidden = shown.runCommand === "";
    let files = 0;
    let bytes = 0;
    shown.entries.forEach((entry, index) => {
      const row = ui.rows.insertRow();
      const name = row.insertCell();
      if (entry.kind === "file") {
        const link = doc.createElement("a");
        link.href = "#";
        link.className = "download";
        link.download = baseName(entry.name);
        link.dataset.index = index;
        link.textContent = entry.name;
        name.append(link);
        files++;
        bytes += entry.size;
      } else {
        name.textContent = entry.name;
        row.className = "folder";
      }
      row.insertCell().textContent = entry.kind === "file" ? entry.size.toLocaleString("en-US") : "";
      row.insertCell().textContent = formatTime(entry.lastWriteTime);
    });
    // What was listed before a failure can still be read and tested; an
    // archive that failed before its first entry (a password is wanted)
    // shows its message alone.
    const listed = complete || shown.entries.length > 0;
    ui.table.hidden = shown.entries.length === 0;
    ui.actions.hidden = !listed;
    ui.downloadAll.hidden = !complete;
    const count = `${files.toLocaleString("en-US")} files, ${bytes.toLocaleString("en-US")} bytes`;
    ui.status.dataset.idle = listed ? `${chosen.name}: ${count}${complete ? "" : " listed before the failure"}` : "";
    ui.status.textContent = ui.status.dataset.idle;
  }

  // Opens the file chosen (a new one, or the last one again with another
  // code page or a password).
  async function openChosen(file) {
    if (busy || !(file || chosen)) return;
    showError("");
    showArchive(null);
    ui.status.dataset.idle = "";
    setBusy(true, `Reading ${(file ?? chosen).name}…`);
    let opened = null;
    let failed = null;
    try {
      if (file) {
        chosen = {name: file.name, bytes: new Uint8Array(await file.arrayBuffer())};
        ui.password.value = "";
        ui.passwordForm.hidden = true;
      }
      opened = await tarnwick.open(chosen.bytes, {
        codepage: ui.codepage.value,
        password: ui.password.value,
        onProgress: (fraction) => (ui.progress.value = fraction),
      });
    } catch (e) {
      failed = e;
    }
    setBusy(false);
    if (opened) {
      ui.passwordForm.hidden = !opened.protected;
      showArchive(opened, true);
      return;
    }
    if (failed.archive?.protected) ui.passwordForm.hidden = false;
    if (failed.archive) showArchive(failed.archive, false);
    const askPassword = failed.message === "wrong password" && !ui.password.value;
    showError(askPassword ? "This archive is protected: enter its password." : failed.message);
    if (!ui.passwordForm.hidden) ui.password.focus();
  }

  // While the archive is worked on, the progress bar follows the stream.
  async function work(what, job) {
    if (!archive || busy) return;
    showError("");
    setBusy(true, what);
    try {
      return await job((fraction) => (ui.progress.value = fraction));
    } catch (e) {
      showError(e.message);
    } finally {
      setBusy(false);
    }
  }

  ui.file.addEventListener("change", () => ui.file.files[0] && openChosen(ui.file.files[0]));
  ui.drop.addEventListener("dragover", (e) => {
    e.preventDefault();
    ui.drop.classList.add("over");
  });
  ui.drop.addEventListener("dragleave", () => ui.drop.classList.remove("over"));
  ui.drop.addEventListener("drop", (e) => {
    e.preventDefault();
    ui.drop.classList.remove("over");
    const file = e.dataTransfer.files[0];
    if (file) openChosen(file);
  });
  ui.codepage.addEventListener("change", () => openChosen());
  ui.passwordForm.addEventListener("submit", (e) => {
    e.preventDefault();
    openChosen();
  });

  ui.test.addEventListener("click", async () => {
    const tested = await work("Testing…", async (progress) => {
      await archive.test({onProgress: progress});
      return true;
    });
    if (tested) ui.status.textContent = `${ui.status.dataset.idle}: tested, no errors`;
  });

  ui.downloadAll.addEventListener("click", () =>
    work("Packing a zip…", async (progress) => {
      const zip = await zipArchive(archive, progress);
      save(zip, `${chosen.name.replace(/\.[^.]*$/, "") || "archive"}.zip`, doc);
    }),
  );

  ui.rows.addEventListener("click", (e) => {
    const link = e.target.closest("a.download");
    if (!link) return;
    e.preventDefault();
    const entry = archive.entries[Number(link.dataset.index)];
    work(`Reading ${entry.name}…`, async (progress) => {
      const data = await archive.readAt(Number(link.dataset.index), {onProgress: progress});
      save(new Blob([data], {type: "application/octet-stream"}), link.download, doc);
    });
  });
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
  window.tarnwick = tarnwick;
  if (document.getElementById("drop")) startPage(document);
}
