import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scrubText } from "../../src/reports/scrub";
import {
  addPageReport,
  initReporter,
  reportError,
  resetReporterForTests,
  setReportSender,
  type PageReport,
} from "../../src/reports/reporter";
import { ApiError, NetworkError } from "../../src/api/errors";

describe("scrubText", () => {
  it.each([
    ["authorization: Bearer abc.DEF_~+/=-123 ok", "authorization: Bearer [gizli] ok"],
    ["bearer   xyz", "Bearer [gizli]"],
    [
      "https://a.test/cb?code=abc&state=s1#access_token=t0k&x=1",
      "https://a.test/cb?code=[gizli]&state=s1#access_token=[gizli]&x=1",
    ],
    ["?PASSWORD=hunter2 &otp=123", "?PASSWORD=[gizli] &otp=[gizli]"],
    ["?tokens=keep&barcode=keep", "?tokens=keep&barcode=keep"],
    ["yaz: ayse.k+1@mail.example.com.tr.", "yaz: [e-posta]."],
    ["a@b.c ve x@y.co", "a@b.c ve [e-posta]"],
    ["@handle ve kullanıcı@", "@handle ve kullanıcı@"],
    ["user@localhost", "user@localhost"],
    ["iki: a@b.io,c@d.org", "iki: [e-posta],[e-posta]"],
  ])("%s", (input, out) => {
    expect(scrubText(input)).toBe(out);
  });
});

describe("page reporter", () => {
  let sent: PageReport[][];
  let fail: boolean;
  beforeEach(() => {
    vi.useFakeTimers();
    resetReporterForTests();
    sent = [];
    fail = false;
    setReportSender(async (r) => {
      if (fail) throw new Error("down");
      sent.push(r);
    });
  });
  afterEach(() => vi.useRealTimers());

  it("keeps reports made before it starts, then sends them together after 1 s", async () => {
    addPageReport({ kind: "error", code: "a", message: "önce" });
    initReporter({ source: "desktop", platform: "linux", installId: "inst-12345678", appVersion: "1.0" });
    addPageReport({ kind: "error", code: "b", message: "sonra" });
    await vi.advanceTimersByTimeAsync(999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.length).toBe(1);
    expect(sent[0].map((r) => r.message)).toEqual(["önce", "sonra"]);
    expect(sent[0][0]).toMatchObject({
      source: "desktop",
      installId: "inst-12345678",
      platform: "linux",
      appVersion: "1.0",
    });
  });

  it("accepts 20 distinct reports per page life, folds duplicates and names empty messages", async () => {
    initReporter({ source: "desktop", platform: "linux", installId: "inst-12345678" });
    addPageReport({ kind: "error", message: "   " });
    addPageReport({ kind: "error", message: "tekrar" });
    addPageReport({ kind: "error", message: "tekrar" });
    for (let i = 0; i < 25; i++) addPageReport({ kind: "error", message: `hata ${i}` });
    await vi.advanceTimersByTimeAsync(1000);
    const all = sent.flat();
    expect(all.length).toBe(20);
    expect(all[0].message).toBe("boş mesaj");
    expect(all.filter((r) => r.message === "tekrar").length).toBe(1);
  });

  it("cuts long fields by characters and limits the context", async () => {
    initReporter({ source: "desktop", platform: "linux", installId: "inst-12345678" });
    const ctx = Object.fromEntries(Array.from({ length: 15 }, (_, i) => [`k${i}${"x".repeat(50)}`, "ş".repeat(300)]));
    addPageReport({
      kind: "error",
      code: ` ${"c".repeat(100)} `,
      message: "ğ".repeat(2500),
      detail: "d".repeat(30000),
      context: ctx,
    });
    await vi.advanceTimersByTimeAsync(1000);
    const r = sent[0][0];
    expect([...r.message].length).toBe(2000);
    expect(r.code?.length).toBe(80);
    expect(r.detail?.length).toBe(20000);
    expect(Object.keys(r.context ?? {}).length).toBe(12);
    expect(Object.keys(r.context ?? {}).every((k) => k.length === 40)).toBe(true);
    expect(Object.values(r.context ?? {}).every((v) => [...v].length === 200)).toBe(true);
  });

  it("a failed send keeps the reports in front and retries with a doubling delay", async () => {
    initReporter({ source: "desktop", platform: "linux", installId: "inst-12345678" });
    fail = true;
    addPageReport({ kind: "error", message: "bir" });
    await vi.advanceTimersByTimeAsync(1000); // fails, retry in 5 s
    addPageReport({ kind: "error", message: "iki" });
    await vi.advanceTimersByTimeAsync(5000); // fails again, retry in 10 s
    fail = false;
    await vi.advanceTimersByTimeAsync(9999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent[0].map((r) => r.message)).toEqual(["bir", "iki"]);
  });

  it.each([
    // [answer, what the service answered, sent again later]
    ["400", new ApiError({ status: 400, code: "invalid_report", message: "geçersiz" }), false],
    ["403", new ApiError({ status: 403, code: "forbidden", message: "yasak" }), false],
    ["413", new ApiError({ status: 413, code: "too_large", message: "büyük" }), false],
    ["422", new ApiError({ status: 422, code: "unprocessable", message: "işlenemez" }), false],
    ["408", new ApiError({ status: 408, code: "timeout", message: "zaman aşımı" }), true],
    ["429", new ApiError({ status: 429, code: "rate_limited", message: "yavaş" }), true],
    ["503", new ApiError({ status: 503, code: "unavailable", message: "kapalı" }), true],
    ["no answer", new NetworkError(new Error("reset"), null), true],
  ])("after %s: the reports are sent again %s", async (_answer, error, again) => {
    initReporter({ source: "desktop", platform: "linux", installId: "inst-12345678" });
    let attempts = 0;
    setReportSender(async (r) => {
      attempts++;
      if (attempts === 1) throw error;
      sent.push(r);
    });
    addPageReport({ kind: "error", message: "bir" });
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    expect(sent.flat().map((r) => r.message)).toEqual(again ? ["bir"] : []);
    // a refusal drops only what was refused: a later report still goes out
    addPageReport({ kind: "error", message: "iki" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.flat().map((r) => r.message)).toEqual(again ? ["bir", "iki"] : ["iki"]);
  });

  it("turns service and network failures into their codes; one network report per page life", async () => {
    initReporter({ source: "desktop", platform: "linux", installId: "inst-12345678" });
    const req = { method: "GET", path: "/desktop/balance" };
    reportError(new ApiError({ status: 503, code: "unavailable", message: "kapalı", request: req }), {
      query: "balance",
    });
    reportError(new NetworkError(new Error("reset"), req));
    reportError(new NetworkError(new Error("başka"), { method: "POST", path: "/x" }));
    reportError("düz metin");
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent[0].map((r) => [r.code, r.message, r.context])).toEqual([
      ["api.503.unavailable", "GET /desktop/balance: kapalı", { query: "balance" }],
      ["network", "GET /desktop/balance: reset", undefined],
      ["Error", "düz metin", undefined],
    ]);
  });
});
