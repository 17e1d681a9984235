import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  apiRequest,
  configureApi,
  fetchWithLimit,
  queryString,
  requestInfo,
  REQUEST_TIME_LIMIT_MS,
} from "../../src/api/client";
import { ApiError, NetworkError } from "../../src/api/errors";
import { parseRetryAfter, readRetryDelay, shouldRetryRead } from "../../src/api/retry";
import { api } from "../../src/api/operations";
import { joinPages } from "../../src/api/types";

type Call = { url: string; init: RequestInit };
let calls: Call[];
let answer: () => Response | Promise<Response>;

beforeEach(() => {
  calls = [];
  answer = () => new Response("{}", { status: 200 });
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return Promise.resolve(answer());
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const headers = (c: Call) => c.init.headers as Record<string, string>;

describe("retry-after", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  it.each([
    [null, null],
    ["", null],
    ["  ", null],
    ["1.5", 1500],
    ["0", 0],
    ["120", 120000],
    ["Tue, 15 Dec 2026 12:00:10 GMT", 10000],
    ["Tue, 15 Dec 2026 11:00:00 GMT", 0],
    ["yarın", null],
    ["-3", null],
  ])("%j gives %j", (value, ms) => {
    expect(parseRetryAfter(value, now)).toBe(ms);
  });
});

describe("read retry policy", () => {
  const api = (status: number, retryAfterMs: number | null = null) =>
    new ApiError({ status, code: "x", message: "m", retryAfterMs });
  const net = new NetworkError(new Error("reset"), null);
  it.each([
    ["network, first failure", 0, net, true, 1000],
    ["network, second failure", 1, net, true, 2000],
    ["network, third failure", 2, net, false, 4000],
    ["503", 0, api(503), true, 1000],
    ["500 with Retry-After", 0, api(500, 2500), true, 2500],
    ["429 without Retry-After", 0, api(429), false, 1000],
    ["429 with 120 s", 0, api(429, 120000), true, 30000],
    ["404", 0, api(404), false, 1000],
    ["401", 0, api(401), false, 1000],
    ["a parse failure", 0, new SyntaxError("bad json"), false, 1000],
  ])("%s", (_name, n, error, retry, delay) => {
    expect(shouldRetryRead(n, error)).toBe(retry);
    expect(readRetryDelay(n, error)).toBe(delay);
  });
});

describe("queryString and request info", () => {
  it.each([
    [{ page: 0, pageSize: 30, query: "" }, "?page=0&pageSize=30"],
    [{ page: 1, query: "çay & kek" }, "?page=1&query=%C3%A7ay+%26+kek"],
    [{ a: null, b: undefined, c: true, d: NaN }, ""],
  ])("%j → %s", (params, text) => {
    expect(queryString(params)).toBe(text);
  });
  it("drops the query from the request's path", () => {
    expect(requestInfo("GET", "/desktop/leases/history?page=1&pageSize=30")).toEqual({
      method: "GET",
      path: "/desktop/leases/history",
    });
  });
});

describe("apiRequest", () => {
  beforeEach(() => configureApi({ baseUrl: "https://api.test/", getToken: () => "tok", client: "desktop/1.0 linux" }));

  it.each([
    ["GET", undefined, { idem: false, type: false, body: undefined }],
    ["POST", undefined, { idem: true, type: false, body: undefined }],
    ["POST", {}, { idem: true, type: true, body: "{}" }],
    ["PUT", { a: 1 }, { idem: true, type: true, body: '{"a":1}' }],
    ["PATCH", { a: 1 }, { idem: true, type: true, body: '{"a":1}' }],
    ["DELETE", undefined, { idem: true, type: false, body: undefined }],
  ] as const)("%s with body %j", async (method, body, want) => {
    await apiRequest(method, "/x", body);
    const c = calls[0];
    expect(c.url).toBe("https://api.test/api/v1/x");
    expect(headers(c).authorization).toBe("Bearer tok");
    expect(headers(c)["x-orvane-client"]).toBe("desktop/1.0 linux");
    expect(headers(c).accept).toBe("application/json");
    expect("idempotency-key" in headers(c)).toBe(want.idem);
    expect("content-type" in headers(c)).toBe(want.type);
    expect(c.init.body).toBe(want.body);
    expect(c.init.credentials).toBeUndefined();
  });

  it("every write gets its own key", async () => {
    await apiRequest("POST", "/x");
    await apiRequest("POST", "/x");
    const [a, b] = calls.map((c) => headers(c)["idempotency-key"]);
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a).not.toBe(b);
  });

  it("percent-encodes identifiers put into paths", async () => {
    await api.leaseSummary("a/b?c d");
    await api.cardPayment("../x");
    expect(calls.map((c) => c.url)).toEqual([
      "https://api.test/api/v1/desktop/leases/a%2Fb%3Fc%20d/summary",
      "https://api.test/api/v1/desktop/card-payments/..%2Fx",
    ]);
  });

  it.each([
    ["401 with a token", 401, "unauthorized", "tok", true],
    ["403 renter_blocked", 403, "renter_blocked", "tok", true],
    ["401 without a token", 401, "unauthorized", null, false],
    ["403 other", 403, "forbidden", "tok", false],
  ])("%s: unauthorized hook %s", async (_n, status, code, token, called) => {
    const seen: ApiError[] = [];
    configureApi({ baseUrl: "https://api.test", getToken: () => token, onUnauthorized: (e) => seen.push(e) });
    answer = () => new Response(JSON.stringify({ code, message: "hayır" }), { status });
    const err = await apiRequest("GET", "/desktop/me?x=1").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).request).toEqual({ method: "GET", path: "/desktop/me" });
    expect(seen.length).toBe(called ? 1 : 0);
    if (called) expect(seen[0]).toBe(err);
  });

  it("an error body that is not JSON becomes code unknown with the status text", async () => {
    answer = () => new Response("<html>", { status: 502, statusText: "Bad Gateway", headers: { "retry-after": "3" } });
    const err = (await apiRequest("GET", "/x").catch((e: unknown) => e)) as ApiError;
    expect([err.name, err.status, err.code, err.message, err.retryAfterMs, err.details]).toEqual([
      "ApiError",
      502,
      "unknown",
      "Bad Gateway",
      3000,
      null,
    ]);
  });

  it("204 resolves to nothing; a 2xx that is not JSON fails with the parse error", async () => {
    answer = () => new Response(null, { status: 204 });
    expect(await apiRequest("POST", "/x")).toBeUndefined();
    answer = () => new Response("ok", { status: 200 });
    await expect(apiRequest("GET", "/x")).rejects.toBeInstanceOf(SyntaxError);
  });

  it("a lost connection is a NetworkError with the fixed message", async () => {
    answer = () => {
      throw new TypeError("Failed to fetch");
    };
    const err = (await apiRequest("POST", "/y?z").catch((e: unknown) => e)) as NetworkError;
    expect(err).toBeInstanceOf(NetworkError);
    expect(err.message).toBe("Sunucuya ulaşılamadı. İnternet bağlantını kontrol edip tekrar dene.");
    expect(err.request).toEqual({ method: "POST", path: "/y" });
    expect((err.cause as Error).message).toBe("Failed to fetch");
  });

  it("a request without an answer within the time limit fails as unreachable", async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      "fetch",
      (_url: string, init: RequestInit) =>
        new Promise((_, reject) => init.signal?.addEventListener("abort", () => reject(init.signal?.reason))),
    );
    const p = apiRequest("GET", "/slow").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
    let settled = false;
    void p.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await p).toBeInstanceOf(NetworkError);
  });

  it("an answer whose body stalls also ends at the time limit", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", (_url: string, init: RequestInit) =>
      Promise.resolve(
        new Response(
          new ReadableStream({
            start(c) {
              c.enqueue(new TextEncoder().encode('{"par'));
              init.signal?.addEventListener("abort", () => c.error(init.signal?.reason));
            },
          }),
          { status: 200 },
        ),
      ),
    );
    const p = apiRequest("GET", "/stall").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
    expect(await p).toBeInstanceOf(NetworkError);
  });

  it("the time limit also follows an outer abort", async () => {
    vi.stubGlobal(
      "fetch",
      (_url: string, init: RequestInit) =>
        new Promise((_, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted")))),
    );
    const ctrl = new AbortController();
    const p = fetchWithLimit("https://api.test/x", { signal: ctrl.signal }).catch((e: Error) => e.message);
    ctrl.abort();
    expect(await p).toBe("aborted");
  });
});

describe("paged lists", () => {
  it("joins pages in order and keeps the first item of an identity", () => {
    const pages = [
      { items: [{ id: "a" }, { id: "b" }], page: 0, pageSize: 2, totalItems: 5 },
      { items: [{ id: "b" }, { id: "c" }], page: 1, pageSize: 2, totalItems: 5 },
    ];
    expect(joinPages(pages, (x) => x.id).map((x) => x.id)).toEqual(["a", "b", "c"]);
  });
});
