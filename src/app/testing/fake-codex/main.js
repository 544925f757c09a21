// Stand-in for Codex's Electron main process in the launch tests. The installation's Codex.exe
// runs it under Node.js with the inspector on; it records how it was started, serves the
// renderer page and the renderer-to-host setting channel, starts a headless Chromium as the
// renderer and sets an English application menu. Chromium's DevTools endpoint is reached on the
// configured port only once the page has loaded, so that every launch test begins with the page
// Codex shows, whichever moment the bridge's discovery finds it. It ends when the test
// writes "stop" or "stop-PID" into its folder; a new start also ends one still running.
"use strict";
const fs = require("fs");
const http = require("http");
const net = require("net");
const os = require("os");
const path = require("path");
const { spawn } = require("child_process");
const { Menu } = require("electron");

const stateFolder = process.argv[2];
const codexArguments = process.argv.slice(3);
const inState = (name) => path.join(stateFolder, name);
const config = JSON.parse(fs.readFileSync(inState("fake-codex.json"), "utf8"));
const lifetimeLimitMs = 10 * 60 * 1000;

let renderer = null;
let profile = null;
let devTools = null;
let pageLoaded = null;
const loaded = new Promise((resolve) => (pageLoaded = resolve));
let closing = false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function endEarlierInstance() {
  let pid = 0;
  try {
    pid = Number(fs.readFileSync(inState("running.pid"), "utf8"));
  } catch {
    return;
  }
  if (!pid || pid === process.pid || !alive(pid)) return;
  process.kill(pid, "SIGTERM");
  for (let waited = 0; waited < 15000 && alive(pid); waited += 50) await sleep(50);
  if (alive(pid)) process.kill(pid, "SIGKILL");
}

function recordStart() {
  const record = { pid: process.pid, arguments: codexArguments, cwd: process.cwd(), lang: process.env.LANG ?? null };
  fs.appendFileSync(inState("starts.jsonl"), JSON.stringify(record) + "\n");
  return fs.readFileSync(inState("starts.jsonl"), "utf8").trim().split("\n").length;
}

function readSettings() {
  try {
    return JSON.parse(fs.readFileSync(inState("settings.json"), "utf8"));
  } catch {
    return {};
  }
}

// The renderer-to-host channel: get-setting and set-setting, kept across restarts like Codex's.
function answerHost(request, response) {
  let body = "";
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    if (!config.answerSettings) return;  // a host that never answers
    const { method, params } = JSON.parse(body);
    const settings = readSettings();
    let result = {};
    if (method === "get-setting") result = { value: settings[params.key] ?? null };
    if (method === "set-setting") {
      settings[params.key] = params.value;
      fs.writeFileSync(inState("settings.json"), JSON.stringify(settings));
    }
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify(result));
  });
}

function servePages() {
  const page = fs.readFileSync(path.join(__dirname, "renderer.html"));
  const server = http.createServer((request, response) => {
    if (request.method === "POST" && request.url === "/host") return answerHost(request, response);
    if (request.method === "POST" && request.url === "/loaded") {
      pageLoaded();
      return response.end();
    }
    if (request.url !== "/" && !request.url.startsWith("/?")) {
      response.writeHead(404);
      return response.end();
    }
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(page);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

// The profile lives outside the test's folder: Chromium leaves links to sockets in it, which
// Wine's file functions do not cope with.
function startRenderer(start, pagePort) {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "fake-codex-profile-"));
  const log = fs.openSync(inState(`chromium-${start}.log`), "w");
  const args = [
    "--headless", "--remote-debugging-port=0", `--remote-allow-origins=http://127.0.0.1:${config.devToolsPort}`,
    `--user-data-dir=${profile}`, "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--disable-default-apps", "--disable-extensions", "--no-first-run", "--no-default-browser-check",
    "--disable-gpu", "--metrics-recording-only", "--password-store=basic",
    "--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider",
    "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  args.push(`http://127.0.0.1:${pagePort}/${config.englishInterface ? "" : "?interface=none"}`);
  renderer = spawn("chromium", args, { detached: true, stdio: ["ignore", log, log] });
}

// Chromium names the port it chose in its profile.
async function chromiumPort() {
  for (;;) {
    try {
      const port = Number(fs.readFileSync(path.join(profile, "DevToolsActivePort"), "utf8").split("\n")[0]);
      if (port) return port;
    } catch {}
    await sleep(50);
  }
}

// Passes the configured port's connections through to Chromium. Chromium builds its WebSocket
// addresses from the Host header, so they name the configured port too. The WebSocket
// connections among them are kept, for the tests to count and to cut.
const devToolsSockets = new Set();
function forwardDevTools(internalPort) {
  devTools = net.createServer((client) => {
    const inner = net.connect(internalPort, "127.0.0.1");
    const end = () => {
      devToolsSockets.delete(client);
      client.destroy();
      inner.destroy();
    };
    client.once("data", (first) => {
      if (/^GET \/devtools\/[^\r\n]*\r\n[\s\S]*upgrade: websocket/i.test(first.toString("latin1"))) devToolsSockets.add(client);
    });
    client.pipe(inner);
    inner.pipe(client);
    for (const socket of [client, inner]) {
      socket.on("error", end);
      socket.on("close", end);
    }
  });
  devTools.listen(config.devToolsPort, "127.0.0.1");
}

function setEnglishMenu() {
  const template = [
    { label: "File", submenu: [{ label: "Settings…" }, { label: "Close" }] },
    { label: "Edit", submenu: [{ label: "Copy" }] },
    { label: "View", submenu: [{ label: "Toggle Sidebar" }] },
  ];
  Menu.setApplicationMenu(Menu.buildFromTemplate(template));
}

// The current menu as nested labels, for the tests: a label, or [label, [submenu...]].
globalThis.fakeApp = {
  // The DevTools WebSocket connections open now, and cutting them all as a failing network would.
  devToolsConnections: () => devToolsSockets.size,
  cutDevToolsConnections() {
    const count = devToolsSockets.size;
    for (const socket of devToolsSockets) socket.destroy();
    return count;
  },
  labels() {
    const walk = (menu) => menu.items.map((item) => (item.submenu ? [item.label, walk(item.submenu)] : item.label));
    const menu = Menu.getApplicationMenu();
    return JSON.stringify(menu ? walk(menu) : null);
  },
};

async function endRenderer() {
  if (devTools) devTools.close();
  if (!renderer || renderer.exitCode !== null || renderer.signalCode !== null) return;
  const exited = new Promise((resolve) => renderer.once("exit", resolve));
  try {
    process.kill(-renderer.pid, "SIGTERM");
  } catch {}
  const late = await Promise.race([exited.then(() => false), sleep(5000).then(() => true)]);
  try {
    process.kill(-renderer.pid, "SIGKILL");
  } catch {}
  if (late) await exited;
}

async function close() {
  if (closing) return;
  closing = true;
  await endRenderer();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  try {
    if (Number(fs.readFileSync(inState("running.pid"), "utf8")) === process.pid) fs.rmSync(inState("running.pid"));
  } catch {}
  process.exit(0);
}

async function main() {
  process.on("SIGTERM", close);
  process.on("SIGINT", close);
  await endEarlierInstance();
  fs.writeFileSync(inState("running.pid"), String(process.pid));
  const start = recordStart();
  if (config.uninstallAfterStart) fs.rmSync(config.executable, { force: true });
  const pagePort = await servePages();
  if (start <= config.startsWithRenderer) {
    startRenderer(start, pagePort);
    const internalPort = await chromiumPort();
    await loaded;
    forwardDevTools(internalPort);
  }
  if (config.applicationMenu) setTimeout(setEnglishMenu, 300);

  // Ends when the test asks, when its folder is gone, or at the latest after the lifetime limit.
  const startedAt = Date.now();
  setInterval(() => {
    const asked = fs.existsSync(inState("stop")) || fs.existsSync(inState(`stop-${process.pid}`));
    if (asked || !fs.existsSync(stateFolder) || Date.now() - startedAt > lifetimeLimitMs) {
      close();
    }
  }, 100);
}

main();
