import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The uploader of the program's queue, between a stand-in bridge (the queue) and a stand-in service.
const bridge = vi.hoisted(() => ({
  queue: [] as { id: string; kind: string; message: string; at: string; attachLog: boolean }[],
  calls: [] as { command: string; args: Record<string, unknown> }[],
}));
const service = vi.hoisted(() => ({ answer: null as null | (() => Promise<void>) }));

vi.mock("../../src/native/bridge", () => ({
  insideShell: () => true,
  appVersion: async () => "1.0",
  listenNative: async () => () => {},
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push({ command, args });
    if (command === "pending_client_reports")
      return { installId: "inst-12345678", platform: "linux", reports: [...bridge.queue] };
    if (command === "ack_client_reports")
      bridge.queue = bridge.queue.filter((r) => !(args.ids as string[]).includes(r.id));
    if (command === "log_bundle") return { installId: "inst-12345678", platform: "linux", content: "" };
    return null;
  },
}));
vi.mock("../../src/api/operations", () => ({ api: { report: () => service.answer!() } }));

// The error class of the freshly loaded modules (each test loads them anew).
const refuse = async (status: number) => {
  const { ApiError } = await import("../../src/api/errors");
  return () => Promise.reject(new ApiError({ status, code: "refused", message: "istek reddedildi" }));
};
const logged = () => bridge.calls.filter((c) => c.command === "log_client_line").map((c) => c.args.message as string);

describe("program queue upload", () => {
  afterEach(() => vi.useRealTimers());
  beforeEach(() => {
    vi.useFakeTimers(); // the retry timers never fire: each try is started by the test
    vi.resetModules();
    bridge.calls = [];
    bridge.queue = [
      { id: "r1", kind: "error", message: "bir", at: "2026-12-01T10:00:00Z", attachLog: false },
      { id: "r2", kind: "unclean_exit", message: "iki", at: "2026-12-01T10:01:00Z", attachLog: true },
    ];
  });

  it("reports the service refuses for good are dropped after a few tries, with a log line", async () => {
    const { uploadQueuedReports } = await import("../../src/reports/upload");
    service.answer = await refuse(400);
    for (let attempt = 0; attempt < 10 && bridge.queue.length > 0; attempt++) await uploadQueuedReports();
    expect(bridge.queue).toEqual([]);
    const refusedTries = bridge.calls.filter((c) => c.command === "pending_client_reports").length;
    expect(refusedTries).toBeGreaterThan(1); // not at the first refusal
    expect(refusedTries).toBeLessThanOrEqual(5);
    expect(logged().some((m) => /reddedildi.*400/.test(m))).toBe(true);
  });

  it.each([408, 429, 500, 503])(
    "a refusal with status %i leaves the reports queued for the next try",
    async (status) => {
      const { uploadQueuedReports } = await import("../../src/reports/upload");
      service.answer = await refuse(status);
      for (let attempt = 0; attempt < 10; attempt++) await uploadQueuedReports();
      expect(bridge.queue.map((r) => r.id)).toEqual(["r1", "r2"]);
      expect(bridge.calls.some((c) => c.command === "ack_client_reports")).toBe(false);
    },
  );

  it("a report the service takes is acknowledged at once", async () => {
    const { uploadQueuedReports } = await import("../../src/reports/upload");
    service.answer = () => Promise.resolve();
    await uploadQueuedReports();
    expect(bridge.queue).toEqual([]);
  });
});
