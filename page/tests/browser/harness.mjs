// Shared set-up of the browser tests: the stand-in service, a static server for
// the built page, headless Chromium, and a stand-in for the desktop shell's
// bridge whose commands are answered (and recorded) here in Node.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname } from "node:path";
import { chromium } from "playwright-core";
import { startStandin } from "../../../tests/standin_service/server.mjs";

const dist = new URL("../../../dist/", import.meta.url);
const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".png": "image/png",
};

async function startStatic(getConfig) {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    if (path === "/__orvane-config.json") {
      const c = getConfig();
      if (!c) {
        res.writeHead(404);
        return res.end();
      }
      res.writeHead(200, { "content-type": "application/json" });
      return res.end(JSON.stringify(c));
    }
    const file = /^\/[\w.-]+\.(js|css|svg|ico|png)$/.test(path) ? path.slice(1) : "index.html";
    try {
      const body = await readFile(new URL(file, dist));
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

/** The program's side of the bridge, as far as the page can tell. */
export class StandinShell {
  constructor(service) {
    this.service = service;
    this.commands = [];
    this.overrides = {};
    this.session = null;
    this.pending = [];
    this.acked = [];
    this.listener = null;
    this.expected = null;
    this.result = null;
    this.trayActive = false;
  }

  names() {
    return this.commands.map((c) => c.cmd);
  }

  async handle(cmd, args) {
    this.commands.push({ cmd, args, at: Date.now() });
    const o = this.overrides[cmd];
    if (o !== undefined) {
      const r = typeof o === "function" ? await o(args, this) : o;
      if (r && typeof r === "object" && "error" in r) return { error: r.error };
      if (r && typeof r === "object" && "value" in r) return { value: r.value };
    }
    return { value: await this.builtin(cmd, args ?? {}) };
  }

  async builtin(cmd, args) {
    switch (cmd) {
      case "app_config":
        return { apiBaseUrl: this.service.url, checkoutUrl: `${this.service.url}/checkout/frame.html` };
      case "startup_status":
        return { steps: [], ready: true };
      case "client_install_id":
        return "install-1234abcd";
      case "session_get":
        return this.session;
      case "session_set":
        this.session = args.value;
        return null;
      case "session_clear":
        this.session = null;
        return null;
      case "pending_client_reports":
        return { installId: "install-1234abcd", platform: "linux", reports: this.pending };
      case "ack_client_reports":
        this.acked.push(...args.ids);
        this.pending = this.pending.filter((r) => !args.ids.includes(r.id));
        return null;
      case "log_bundle":
        return { installId: "install-1234abcd", platform: "linux", content: "açılış\nBearer gizli.belirtec\n" };
      case "tray_active":
        return this.trayActive;
      case "update_check":
        return null;
      case "oauth_confirm_listen":
        return this.listen();
      case "oauth_confirm_expect":
        this.expected = args.state;
        return null;
      case "oauth_confirm_take":
        if (this.result && this.result.state === args.state) {
          const code = this.result.code;
          this.result = null;
          return code;
        }
        return null;
      case "oauth_open":
        if (!String(args.authUrl).startsWith("https://accounts.google.com/"))
          throw new Error("beklenmeyen giriş adresi");
        return true;
      case "oauth_confirm_stop":
        this.stopListener();
        return null;
      default:
        return null;
    }
  }

  async listen() {
    this.stopListener();
    const server = createServer((req, res) => {
      const u = new URL(req.url, "http://127.0.0.1");
      const code = u.searchParams.get("code");
      const state = u.searchParams.get("state");
      if (req.method === "GET" && u.pathname === "/confirm" && code && state && state === this.expected) {
        this.result = { state, code };
        res.writeHead(302, { location: `${this.service.url}/api/v1/desktop/auth/google/done?state=${state}` });
      } else res.writeHead(404);
      res.end();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    this.listener = server;
    this.expected = null;
    this.result = null;
    return server.address().port;
  }

  stopListener() {
    if (this.listener) this.listener.close();
    this.listener = null;
    this.expected = null;
    this.result = null;
  }
}

const BRIDGE_SCRIPT = () => {
  // As in the program, only the top frame gets the bridge.
  if (window !== window.top) return;
  const listeners = new Map();
  let n = 0;
  const closeHandlers = [];
  const focusHandlers = [];
  // The page's own record of its commands, in the order it sent them.
  const calls = (window.__standinCalls = { sent: [], answered: [] });
  const call = async (cmd, args) => {
    calls.sent.push(cmd);
    try {
      const r = await window.__standinInvoke(cmd, args === undefined ? null : args);
      if (r && "error" in r) throw r.error;
      return r ? r.value : null;
    } finally {
      calls.answered.push(cmd);
    }
  };
  window.__ORVANE_SHELL__ = {
    // A raw body reaches Node as its length beside the headers.
    invoke: (cmd, args, raw) =>
      raw ? call(cmd, { headers: raw.headers, bodyLength: raw.body.length }) : call(cmd, args),
    listen: async (event, handler) => {
      const id = ++n;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten: async (_event, id) => {
      listeners.delete(id);
    },
    appVersion: async () => "1.4.0-test",
    window: {
      hide: () => call("window.hide"),
      destroy: () => call("window.destroy"),
      setFullscreen: (on) => call("window.setFullscreen", { on }),
      onCloseRequested: async (h) => closeHandlers.push(h),
      onFocusChanged: async (h) => focusHandlers.push(h),
    },
  };
  window.__standinFire = (event, payload) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
  };
  window.__standinListening = (event) => [...listeners.values()].some((l) => l.event === event);
  window.__standinClose = () => closeHandlers.map((h) => h());
  window.__standinFocus = (f) => focusHandlers.forEach((h) => h(f));
};

// Counts inside the page what it sent and what it finished reading. With the page's clock held, the
// page moves on from a finished read through promise callbacks alone, so by the time a test reads
// these counts it has also scheduled whatever timer the answer called for, and nothing a held timer
// would start has been started.
const PROBE_SCRIPT = () => {
  if (window !== window.top) return;
  const p = (window.__probe = { sent: {}, failed: {}, read: {}, sockets: [] });
  const bump = (counts, url) => {
    const path = new URL(String(url), location.href).pathname;
    counts[path] = (counts[path] ?? 0) + 1;
  };
  const fetch0 = window.fetch;
  window.fetch = function (input, init) {
    const url = input instanceof Request ? input.url : input;
    bump(p.sent, url);
    return fetch0.call(this, input, init).catch((e) => {
      bump(p.failed, url);
      throw e;
    });
  };
  for (const name of ["text", "json"]) {
    const read0 = Response.prototype[name];
    Response.prototype[name] = async function () {
      try {
        return await read0.call(this);
      } finally {
        bump(p.read, this.url);
      }
    };
  }
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...a) {
      super(...a);
      const seen = { opened: false, messages: 0, closed: false };
      p.sockets.push(seen);
      this.addEventListener("open", () => (seen.opened = true));
      this.addEventListener("message", () => seen.messages++);
      this.addEventListener("close", () => (seen.closed = true));
    }
  };
};

/**
 * Resolves once the page's own timers have run `ms` on from now: whatever a timer due by then starts
 * in the page (a request, a socket, a command to the program) has been started before this returns.
 */
export const pageTimersPast = (page, ms) => page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), ms);

/** The commands the page has sent to the program so far, as the page counts them. */
export const pageCommands = (page) => page.evaluate(() => window.__standinCalls.sent);

/**
 * The commands whose answers the page has in hand, in the order they came. What the page does on an
 * answer without waiting for more has been done by the time a test reads this.
 */
export const pageAnswers = (page) => page.evaluate(() => window.__standinCalls.answered);

/** Installs the page's counts; give it to `open` as `before`. */
export const probe = ({ page }) => page.addInitScript(PROBE_SCRIPT);

/**
 * The page's counts: `sent`, `failed` and `read` by path, and for each socket made, in order, whether
 * it `opened`, how many `messages` it got and whether it `closed`.
 */
export const probed = (page) => page.evaluate(() => window.__probe);

export async function setUp() {
  const service = await startStandin();
  let config = null;
  const web = await startStatic(() => config);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const control = async (path, body) => {
    const res = await fetch(`${service.url}/_control/${path}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body ?? {}),
    });
    return res.status === 204 ? null : res.json();
  };
  const contexts = [];

  /**
   * Opens the page. `shell`: inject the stand-in bridge; `session`: a stored
   * session (the program's store inside the shell, local storage outside);
   * `storage`: more local storage entries; `clock`: install fake timers.
   */
  async function open({ shell = true, session = null, storage = {}, path = "/", clock = false, before } = {}) {
    const context = await browser.newContext({ viewport: { width: 1154, height: 900 } });
    contexts.push(context);
    // Nothing but the loopback stand-ins may be reached.
    await context.route(
      (u) => u.hostname !== "127.0.0.1",
      (route) => route.abort(),
    );
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    const standin = new StandinShell(service);
    const entries = { ...storage };
    if (shell) {
      standin.session = session ? JSON.stringify(session) : null;
      await page.exposeFunction("__standinInvoke", (cmd, args) => standin.handle(cmd, args));
      await page.addInitScript(BRIDGE_SCRIPT);
    } else if (session) {
      entries["orvane.desktop.session"] = JSON.stringify(session);
    }
    await page.addInitScript((e) => {
      if (sessionStorage.getItem("__standin_seeded")) return;
      sessionStorage.setItem("__standin_seeded", "1");
      for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v);
    }, entries);
    if (clock) {
      // Paused fake time: timers move only when a test advances them.
      const t0 = Date.now();
      await page.clock.install({ time: t0 });
      await page.clock.pauseAt(t0 + 60000);
    }
    config = shell ? null : { apiBaseUrl: service.url };
    if (before) await before({ page, standin });
    await page.goto(web.url + path);
    return { page, standin, errors };
  }

  const requests = async () =>
    (await (await fetch(`${service.url}/_control/log`)).json()).filter((r) => r.path !== "/bootstrap");
  /** The logged requests of one API operation, in order. */
  const calls = async (method, path) =>
    (await requests()).filter((r) => r.method === method && r.path === `/api/v1${path}`);

  return {
    service,
    control,
    open,
    requests,
    calls,
    async reset() {
      // The pages of the case before go first: one still loading would otherwise send its requests
      // into the fresh log and state.
      for (const c of contexts.splice(0)) await c.close();
      await control("reset");
    },
    async tearDown() {
      for (const c of contexts.splice(0)) await c.close();
      await browser.close();
      await web.close();
      await service.close();
    },
  };
}

export const AYSE = {
  token: "tok-ayse",
  renter: { email: "ayse@example.com", birthDate: "1990-05-12", termsAcceptanceRequired: false },
};

/** Polls `fn` until it answers a truthy value (bounded). */
export async function until(fn, { timeout = 20000, every = 25, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}
