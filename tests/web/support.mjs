// What the browser tests and the browser benchmark share: the page served
// on loopback by python3's http.server, and Debian's Chromium, headless,
// driven by playwright-core (which never downloads a browser of its own).
import {spawn} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";
import {chromium} from "playwright-core";

export const root = fileURLToPath(new URL("../..", import.meta.url));
export const site = process.env.TARNWICK_WEB ?? path.join(root, "build/web");
export const packer = process.env.TARNWICK_PACKER ?? path.join(root, "build/native/packer/tarnwick");

// Serves `dir` on 127.0.0.1, on a port the system picks.
export async function serve(dir) {
  const server = spawn("python3", ["-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir, "0"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const origin = await new Promise((resolve, reject) => {
    let seen = "";
    server.stdout.on("data", (chunk) => {
      seen += chunk;
      const port = /port (\d+)/.exec(seen);
      if (port) resolve(`http://127.0.0.1:${port[1]}`);
    });
    server.on("exit", (code) => reject(new Error(`http.server ended (${code}): ${seen}`)));
  });
  server.stderr.resume(); // the request log
  return {origin, close: () => server.kill()};
}

// A browser with a new, empty profile (`profile`, which every process of
// the browser names on its command line), removed again by close().
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TARNWICK_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    acceptDownloads: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    profile,
    close: async () => {
      await context.close();
      fs.rmSync(profile, {recursive: true, force: true});
    },
  };
}
