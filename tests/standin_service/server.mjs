// Stand-in for the Orvane service, for tests only: the REST endpoints the page
// calls, the realtime channel (WebSocket and the event-stream fallback), a
// sign-in that completes through the loopback confirmation or a long poll, and
// a control API under /_control. Listens on 127.0.0.1 only.
//
//   node tests/standin_service/server.mjs [port] [--seed MACHINE]   (prints "port=<n>")
//
// With --seed it starts as `make run` uses it (seed.mjs), its rentals served by the stand-in
// streaming host at the loopback address MACHINE.
import { createServer, request as httpRequest } from "node:http";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { readFile } from "node:fs/promises";
import { acceptUpgrade } from "./websocket.mjs";
import { leaseApi, noteLeaseEvent } from "./leases.mjs";
import { seededState } from "./seed.mjs";

const TOKEN_PREFIX = "orvane.bearer.";
const CHECKOUT_FRAME = new URL("../../page/checkout/", import.meta.url);
const FAKE_SDK = new URL("./fake-stripe.js", import.meta.url);

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
// The title the service announces for a sign-in's browser window; the sign-in page and the completion
// page both bear it, so the program can close that window by it once the sign-in is over.
const signInWindowTitle = (state) => "Orvane · G" + state.slice(0, 6).toUpperCase();
const sha = (doc) => createHash("sha256").update(JSON.stringify(doc)).digest("hex");

/** A legal document whose digest is computed from its content. */
function legalDoc(title, lang, version, paragraphs = 3) {
  const doc = {
    title,
    updated: version,
    note: `${title} (${lang}) <b>metin</b>`,
    sections: [1, 2].map((n) => ({ heading: `${title} ${n}`, body: Array.from({ length: paragraphs }, (_, i) => (i === 0 ? `• madde ${n}.${i}` : `paragraf ${n}.${i}\nikinci satır`)) })),
  };
  return { ...doc, sha256: sha({ ...doc, lang, version }) };
}

export function legalDocuments(version = "2026-01", paragraphs = 3) {
  return {
    version,
    documents: {
      tr: { terms: legalDoc("Kullanıcı Sözleşmesi", "tr", version, paragraphs), privacy: legalDoc("Gizlilik Politikası", "tr", version, paragraphs) },
      en: { terms: legalDoc("User Agreement", "en", version, paragraphs), privacy: legalDoc("Privacy Policy", "en", version, paragraphs) },
    },
  };
}

/** One page of `items`, or the literal page `pages[page]` when the test gave pages. */
function pageOf(items, pages, query) {
  const page = Number(query.get("page") ?? 0);
  const pageSize = Number(query.get("pageSize") ?? 30);
  if (pages) return pages[page] ?? { items: [], page, pageSize, totalItems: 0 };
  return { items: items.slice(page * pageSize, (page + 1) * pageSize), page, pageSize, totalItems: items.length };
}

function initialState() {
  return {
    renters: {
      "tok-ayse": { email: "ayse@example.com", birthDate: "1990-05-12", termsAcceptanceRequired: false },
    },
    blocked: [],
    balanceMinor: 123456,
    leases: [],
    catalog: { games: [] },
    // "open": normal socket; "pong-only": answers pings, never sends an event;
    // "refuse": the upgrade is refused, so the page falls back to the stream;
    // "drop": the socket closes right after it opened.
    socketMode: "open",
    streamMode: "open",
    signInToken: "tok-new",
    signInRenter: { email: "yeni@example.com", birthDate: null, termsAcceptanceRequired: false },
    history: [],
    historyPages: null,
    topups: [],
    topupPages: null,
    cardOverview: {
      available: true,
      unavailableReason: null,
      publishableKey: "pk_test_standin",
      limits: { minMinor: 25000, maxMinor: 250000, dailyRemainingMinor: 1000000 },
    },
    cardPayments: [],
    // "ok": the stand-in provider script; "error": it does not load; "empty": it loads without the provider's factory
    sdkMode: "ok",
    transfers: {
      available: true,
      unavailableReason: null,
      limits: { minMinor: 10000, maxMinor: 100000, dailyRemainingMinor: 500000 },
      open: [],
    },
    tickets: [],
    legal: legalDocuments(),
  };
}

export async function startStandin({ port = 0, machine = null } = {}) {
  const firstState = () => (machine ? seededState(initialState(), machine) : initialState());
  let state = firstState();
  let log = [];
  let failures = [];
  // Counts the resets, so a request that came in before one neither lands in the new log nor touches the new state.
  let generation = 0;
  let nextEventId = 1;
  const sockets = new Set();
  const streams = new Set();
  const attempts = new Map();
  let lastAttempt = null;
  const claimWaiters = new Set();

  const base = () => `http://127.0.0.1:${server.address().port}`;

  const cors = (req, res) => {
    res.setHeader("access-control-allow-origin", req.headers.origin ?? "*");
    res.setHeader("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.setHeader(
      "access-control-allow-headers",
      "authorization, content-type, accept, x-orvane-client, idempotency-key, last-event-id",
    );
    res.setHeader("access-control-expose-headers", "retry-after");
    res.setHeader("access-control-max-age", "600");
  };

  const json = (res, status, body, headers = {}) => {
    if (res.writableEnded) return;
    res.writeHead(status, { "content-type": "application/json", ...headers });
    res.end(body === undefined ? "" : JSON.stringify(body));
  };
  const fail = (res, status, code, message, headers) => json(res, status, { code, message, details: null }, headers);
  const html = (res, status, title, body) => {
    res.writeHead(status, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(`<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head><body>${body}</body></html>`);
  };

  const readBody = (req) =>
    new Promise((resolve) => {
      const parts = [];
      req.on("data", (d) => parts.push(d));
      req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    });

  const tokenOf = (req) => {
    const a = req.headers.authorization ?? "";
    return a.startsWith("Bearer ") ? a.slice(7) : null;
  };

  const takeFailure = (method, path) => {
    const f = failures.find((x) => (!x.method || x.method === method) && x.path === path && x.times !== 0);
    if (!f) return null;
    if (f.times > 0) f.times--;
    return f;
  };

  function broadcast(topic, data) {
    const ev = { id: nextEventId++, topic, data };
    const text = JSON.stringify(ev);
    for (const ws of sockets) ws.conn.send(text);
    for (const s of streams) s.write(`id: ${ev.id}\r\nevent: ${topic}\r\ndata: ${text}\r\n\r\n`);
    return ev;
  }

  function finishAttempt(a) {
    a.completed = true;
    for (const w of [...claimWaiters]) w();
  }

  function deliverConfirmation(a) {
    return new Promise((resolve) => {
      const req = httpRequest(
        { host: "127.0.0.1", port: a.confirmPort, path: `/confirm?code=${a.code}&state=${a.state}`, method: "GET" },
        (res) => {
          res.resume();
          res.on("end", () => resolve(res.statusCode));
        },
      );
      req.on("error", () => resolve(0));
      req.end();
    });
  }

  async function api(req, res, method, path, query, body) {
    const token = tokenOf(req);
    const renter = token ? state.renters[token] : null;
    const authed = () => {
      if (token && state.blocked.includes(token)) {
        fail(res, 403, "renter_blocked", "Hesap kullanıma kapatıldı.");
        return false;
      }
      if (!renter) {
        fail(res, 401, "unauthorized", "Oturum geçersiz.");
        return false;
      }
      return true;
    };

    if (method === "POST" && path === "/desktop/auth/google/start") {
      const state_ = randomBytes(8).toString("hex");
      const a = {
        state: state_,
        claimToken: randomUUID(),
        confirmPort: typeof body?.confirmPort === "number" ? body.confirmPort : null,
        code: randomBytes(6).toString("hex"),
        completed: false,
        failWith: null,
      };
      attempts.set(state_, a);
      lastAttempt = a;
      const authUrl = state.signInPage
        ? `${base()}/standin/sign-in?state=${state_}`
        : `https://accounts.google.com/o/oauth2/v2/auth?client_id=orvane&state=${state_}`;
      return json(res, 200, {
        state: state_,
        authUrl,
        claimToken: a.claimToken,
        windowTitle: signInWindowTitle(state_),
      });
    }
    if (method === "POST" && path === "/desktop/auth/google/claim") {
      const a = attempts.get(body?.state);
      if (!a || a.claimToken !== body?.claimToken) return fail(res, 410, "oauth_expired", "Giriş isteğinin süresi doldu. Yeniden dene.");
      if (a.failWith) return fail(res, a.failWith.status, a.failWith.code, a.failWith.message);
      const ready = () => a.completed || (body.confirmCode && body.confirmCode === a.code);
      if (!ready() && body.waitMs > 0) {
        await new Promise((resolve) => {
          const t = setTimeout(done, Math.min(body.waitMs, 20000));
          function done() {
            clearTimeout(t);
            claimWaiters.delete(done);
            resolve();
          }
          claimWaiters.add(done);
          req.on("close", done);
        });
      }
      if (!ready()) return json(res, 200, { pending: true });
      state.renters[state.signInToken] = state.signInRenter;
      return json(res, 200, { token: state.signInToken, renter: state.signInRenter });
    }
    if (method === "GET" && path === "/desktop/auth/google/done") {
      const title = attempts.has(query.get("state")) ? signInWindowTitle(query.get("state")) : "Orvane";
      return html(res, 200, title, "<p>Giriş tamamlandı. Bu pencereyi kapatıp Orvane'a dönebilirsin.</p>");
    }
    if (method === "POST" && path === "/auth/logout") return json(res, 204);
    if (method === "GET" && path === "/legal") return json(res, 200, state.legal);
    // Diagnostics come in before any sign-in too (the program's queue is uploaded at start).
    if (method === "POST" && (path === "/clients/reports" || path === "/clients/logs")) return json(res, 204);

    if (!authed()) return;
    if (method === "GET" && path === "/desktop/me") return json(res, 200, renter);
    if (method === "GET" && path === "/desktop/balance") return json(res, 200, { balanceMinor: state.balanceMinor });
    if (method === "GET" && path === "/desktop/leases") return json(res, 200, state.leases);
    if (method === "GET" && path === "/desktop/catalog") return json(res, 200, state.catalog);
    if (method === "GET" && path === "/desktop/leases/history") {
      const q = (query.get("query") ?? "").toLocaleLowerCase("tr");
      const items = state.history.filter((h) => !q || `${h.name ?? ""} ${h.game?.name ?? ""} ${h.date}`.toLocaleLowerCase("tr").includes(q));
      return json(res, 200, pageOf(items, q ? null : state.historyPages, query));
    }
    if (method === "PATCH" && path === "/desktop/me/birth-date") {
      renter.birthDate = body?.birthDate ?? null;
      return json(res, 200, renter);
    }
    if (method === "GET" && path === "/desktop/topups") return json(res, 200, pageOf(state.topups, state.topupPages, query));
    if (method === "GET" && path === "/desktop/card-payments") return json(res, 200, state.cardOverview);
    if (method === "POST" && path === "/desktop/card-payments") {
      const p = { paymentId: `pay-${state.cardPayments.length + 1}`, clientSecret: `cs_${randomBytes(4).toString("hex")}`, amountMinor: body?.amountMinor, locale: body?.locale, status: "open" };
      state.cardPayments.push(p);
      return json(res, 200, { paymentId: p.paymentId, clientSecret: p.clientSecret, amountMinor: p.amountMinor });
    }
    const cardPayment = /^\/desktop\/card-payments\/([^/]+)(\/cancel)?$/.exec(path);
    if (cardPayment) {
      const p = state.cardPayments.find((x) => x.paymentId === decodeURIComponent(cardPayment[1]));
      if (!p) return fail(res, 404, "payment_not_found", "Ödeme bulunamadı.");
      if (method === "POST" && cardPayment[2]) {
        p.status = "cancelled";
        return json(res, 204);
      }
      if (method === "GET" && !cardPayment[2]) return json(res, 200, { paymentId: p.paymentId, status: p.status, amountMinor: p.amountMinor });
    }
    if (method === "GET" && path === "/desktop/transfers") return json(res, 200, state.transfers);
    if (method === "POST" && path === "/desktop/transfers") {
      const n = state.transfers.open.length + 1;
      const t = {
        transferId: `tr-${randomBytes(3).toString("hex")}`,
        code: `ORV${1000 + n}`,
        amountMinor: body?.amountMinor,
        declaredName: body?.declaredName,
        expiresAt: new Date(Date.now() + 3600000).toISOString(),
        sentAt: null,
        account: { recipient: "Orvane Bilişim A.Ş.", bank: "Örnek Bank", iban: "tr12 0006 2000 1234 0006 2987 65" },
      };
      state.transfers = { ...state.transfers, open: [...state.transfers.open, t] };
      return json(res, 200, t);
    }
    const transferOp = /^\/desktop\/transfers\/([^/]+)\/(sent|unsent|cancel)$/.exec(path);
    if (method === "POST" && transferOp) {
      const t = state.transfers.open.find((x) => x.transferId === decodeURIComponent(transferOp[1]));
      if (!t) return fail(res, 409, "transfer_not_awaiting", "İstek beklemiyor.");
      if (transferOp[2] === "cancel") state.transfers = { ...state.transfers, open: state.transfers.open.filter((x) => x !== t) };
      else t.sentAt = transferOp[2] === "sent" ? new Date().toISOString() : null;
      return json(res, 204);
    }
    if (method === "GET" && path === "/desktop/support/tickets") {
      const q = (query.get("query") ?? "").toLocaleLowerCase("tr");
      const items = state.tickets
        .filter((t) => !q || t.subject.toLocaleLowerCase("tr").includes(q))
        .map(({ messages: _m, ...t }) => t);
      return json(res, 200, pageOf(items, null, query));
    }
    if (method === "POST" && path === "/desktop/support/tickets") {
      const t = { id: `tk-${state.tickets.length + 1}`, subject: String(body?.message ?? "").split("\n")[0].slice(0, 40), status: "open", createdAt: new Date().toISOString(), unread: false, appVersion: body?.appVersion ?? null, messages: [] };
      t.messages.push({ id: `${t.id}-m1`, author: "renter", at: t.createdAt, text: body?.message });
      state.tickets = [t, ...state.tickets];
      return json(res, 200, { id: t.id });
    }
    const ticketOp = /^\/desktop\/support\/tickets\/([^/]+)\/(messages|read)$/.exec(path);
    if (ticketOp) {
      const t = state.tickets.find((x) => x.id === decodeURIComponent(ticketOp[1]));
      if (!t) return fail(res, 404, "ticket_not_found", "Talep bulunamadı.");
      if (method === "GET" && ticketOp[2] === "messages") return json(res, 200, pageOf([...t.messages].reverse(), null, query));
      if (method === "POST" && ticketOp[2] === "messages") {
        t.messages.push({ id: `${t.id}-m${t.messages.length + 1}`, author: "renter", at: new Date().toISOString(), text: body?.message });
        return json(res, 204);
      }
      if (method === "POST" && ticketOp[2] === "read") {
        t.unread = false;
        return json(res, 204);
      }
    }
    if (method === "POST" && path === "/desktop/me/legal/accept") {
      const docs = state.legal.documents[body?.lang];
      if (body?.version !== state.legal.version) return fail(res, 409, "legal_version_mismatch", "Sözleşme metni değişti.");
      if (!docs || body?.documents?.terms !== docs.terms.sha256 || body?.documents?.privacy !== docs.privacy.sha256)
        return fail(res, 400, "legal_digest_mismatch", "Belge özetleri tutmuyor.");
      renter.termsAcceptanceRequired = false;
      return json(res, 200, renter);
    }
    const leaseCtx = { state, current: () => state, json: (status, b) => json(res, status, b), fail: (status, code) => fail(res, status, code, code), broadcast };
    if (await leaseApi(leaseCtx, method, path, body)) return;
    return fail(res, 404, "not_found", "Bulunamadı.");
  }

  function events(req, res, token) {
    const renter = token ? state.renters[token] : null;
    if (token && state.blocked.includes(token)) return fail(res, 403, "renter_blocked", "Hesap kullanıma kapatıldı.");
    if (!renter) return fail(res, 401, "unauthorized", "Oturum geçersiz.");
    if (state.streamMode === "refuse") return fail(res, 503, "unavailable", "Akış kapalı.");
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store" });
    res.write(`: bağlandı\r\n\r\nid: ${nextEventId++}\r\nevent: hello\r\ndata: {"topic":"hello","data":{}}\r\n\r\n`);
    streams.add(res);
    req.on("close", () => streams.delete(res));
  }

  // The card checkout's frame, on this server's origin (not the page's), and the stand-in provider script.
  async function checkout(res, file) {
    const send = (type, body) => {
      res.writeHead(200, { "content-type": type, "cache-control": "no-store" });
      res.end(body);
    };
    if (file === "frame.html") {
      const html = await readFile(new URL("frame.html", CHECKOUT_FRAME), "utf8");
      return send("text/html", html.replace(/data-sdk="[^"]*"/, `data-sdk="${base()}/checkout/sdk.js"`));
    }
    if (file === "frame.js") return send("text/javascript", await readFile(new URL("frame.js", CHECKOUT_FRAME)));
    if (file === "sdk.js") {
      if (state.sdkMode === "error") return fail(res, 500, "sdk_down", "Yok.");
      return send("text/javascript", state.sdkMode === "empty" ? "/* nothing */" : await readFile(FAKE_SDK));
    }
    return fail(res, 404, "not_found", "Bulunamadı.");
  }

  // The identity provider's part of a sign-in (with `signInPage`): one button that signs in as the
  // test user and sends the browser on to the program's loopback confirmation, as the provider and
  // the service would; without a confirmation port the page's long poll gets the session.
  function signIn(res, method, query, form) {
    const a = attempts.get(method === "POST" ? new URLSearchParams(form).get("state") : query.get("state"));
    if (!a) return html(res, 410, "Orvane", "<p>Giriş isteğinin süresi doldu. Yeniden dene.</p>");
    const renter = state.signInRenter;
    if (method === "GET") {
      return html(
        res,
        200,
        signInWindowTitle(a.state),
        `<h1>Orvane giriş (yerel deneme hizmeti)</h1><p>${escapeHtml(renter?.email ?? "")} olarak giriş yapılacak.</p>` +
          `<form method="post" action="/standin/sign-in"><input type="hidden" name="state" value="${escapeHtml(a.state)}">` +
          `<button type="submit" id="sign-in">Test kullanıcısı olarak giriş yap</button></form>`,
      );
    }
    finishAttempt(a);
    const next = a.confirmPort ? `http://127.0.0.1:${a.confirmPort}/confirm?code=${a.code}&state=${a.state}` : `${base()}/api/v1/desktop/auth/google/done?state=${a.state}`;
    res.writeHead(303, { location: next, "cache-control": "no-store", "content-length": "0" });
    res.end();
  }

  async function control(req, res, method, path, body) {
    if (path === "/_control/reset") {
      state = firstState();
      generation++;
      log = [];
      failures = [];
      for (const s of sockets) s.conn.kill();
      for (const s of streams) s.destroy();
      return json(res, 204);
    }
    if (path === "/_control/state") {
      state = { ...state, ...body };
      return json(res, 200, state);
    }
    if (path === "/_control/fail") {
      failures.push({ times: 1, ...body });
      return json(res, 204);
    }
    if (path === "/_control/log") return json(res, 200, log);
    if (path === "/_control/card/pay") {
      const p = body?.paymentId ? state.cardPayments.find((x) => x.paymentId === body.paymentId) : state.cardPayments.at(-1);
      if (!p) return fail(res, 404, "payment_not_found", "Ödeme bulunamadı.");
      p.status = "paid";
      return json(res, 200, p);
    }
    if (path === "/_control/emit") {
      noteLeaseEvent(state, body.topic, body.data);
      return json(res, 200, broadcast(body.topic, body.data ?? {}));
    }
    if (path === "/_control/sockets") return json(res, 200, { sockets: sockets.size, streams: streams.size });
    if (path === "/_control/drop") {
      for (const s of [...sockets]) {
        if (body?.code) s.conn.close(body.code, body.reason ?? "");
        else s.conn.kill();
      }
      for (const s of [...streams]) s.destroy();
      return json(res, 204);
    }
    if (path === "/_control/oauth/complete") {
      const a = lastAttempt;
      if (!a) return fail(res, 404, "no_attempt", "Giriş denemesi yok.");
      let confirmStatus = null;
      if (a.confirmPort && body?.deliver !== false) confirmStatus = await deliverConfirmation(a);
      else finishAttempt(a);
      return json(res, 200, { state: a.state, confirmStatus });
    }
    if (path === "/_control/oauth/fail") {
      if (lastAttempt) lastAttempt.failWith = { status: 410, code: "oauth_expired", message: "Giriş isteğinin süresi doldu. Yeniden dene.", ...body };
      for (const w of [...claimWaiters]) w();
      return json(res, 204);
    }
    if (path === "/_control/oauth/last") return json(res, 200, lastAttempt);
    return fail(res, 404, "not_found", "Bulunamadı.");
  }

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const path = url.pathname;
    const method = req.method;
    cors(req, res);
    if (method === "OPTIONS") return json(res, 204);
    const born = generation;
    const text = await readBody(req);
    if (born !== generation && !path.startsWith("/_control/")) return req.socket.destroy();
    let body = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      body = null;
    }
    if (path.startsWith("/_control/")) return control(req, res, method, path, body);
    const entry = { method, path, query: url.search, headers: { ...req.headers }, body, at: Date.now() };
    log.push(entry);
    if (path === "/bootstrap") return json(res, 200, { apiBaseUrl: base() });
    if (path === "/standin/sign-in" && (method === "GET" || method === "POST")) return signIn(res, method, url.searchParams, text);
    if (method === "GET" && path.startsWith("/checkout/")) return checkout(res, path.slice("/checkout/".length));
    if (!path.startsWith("/api/v1/")) return fail(res, 404, "not_found", "Bulunamadı.");
    const apiPath = path.slice("/api/v1".length);
    const f = takeFailure(method, apiPath);
    if (f) {
      if (f.drop) return req.socket.destroy();
      if (f.hang) return;
      return fail(res, f.status ?? 503, f.code ?? "unavailable", f.message ?? "Hizmet geçici olarak kullanılamıyor.", f.retryAfter != null ? { "retry-after": String(f.retryAfter) } : {});
    }
    if (method === "GET" && apiPath === "/desktop/events") return events(req, res, tokenOf(req));
    return api(req, res, method, apiPath, url.searchParams, body);
  });

  server.on("upgrade", (req, socket) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const protocols = String(req.headers["sec-websocket-protocol"] ?? "")
      .split(",")
      .map((s) => s.trim())
      .filter(Boolean);
    log.push({ method: "UPGRADE", path: url.pathname, query: url.search, headers: { ...req.headers }, protocols, at: Date.now() });
    if (url.pathname !== "/api/v1/desktop/events" || state.socketMode === "refuse") {
      socket.end("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const tokenProto = protocols.find((p) => p.startsWith(TOKEN_PREFIX));
    const token = tokenProto ? tokenProto.slice(TOKEN_PREFIX.length) : null;
    const conn = acceptUpgrade(req, socket, { protocol: protocols.includes("orvane.events") ? "orvane.events" : null });
    const entry = { conn, token };
    if (token && state.blocked.includes(token)) return conn.close(4401, "renter_blocked");
    if (!token || !state.renters[token]) return conn.close(4401, "");
    if (state.socketMode === "drop") return conn.close(1011, "kapandı");
    sockets.add(entry);
    conn.onClose = () => sockets.delete(entry);
    const mode = state.socketMode;
    conn.onText = (t) => {
      if (t === "ping") conn.send("pong");
    };
    if (mode === "open") conn.send(JSON.stringify({ id: nextEventId++, topic: "hello", data: {} }));
  });

  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    url: base(),
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.conn.kill();
        for (const s of streams) s.destroy();
        for (const w of [...claimWaiters]) w();
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const seed = args.indexOf("--seed");
  const machine = seed >= 0 ? args.splice(seed, 2)[1] : null;
  if (seed >= 0 && !/^127(\.\d{1,3}){3}$/.test(machine ?? "")) {
    console.error("--seed needs the stand-in machine's loopback address, e.g. --seed 127.0.0.1");
    process.exit(2);
  }
  const s = await startStandin({ port: Number(args[0] ?? 0), machine });
  console.log(`port=${s.port}`);
}
