import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { configureApi } from "../../src/api/client";
import type { ShellBridge } from "../../src/native/shellBridge";

// The upload of the program's report queue, against a stand-in shell and service.
describe("program report queue upload", () => {
  let acked: string[][];
  let lines: string[];
  let posts: { attachment: boolean }[];
  let answer: () => Response;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.resetModules();
    acked = [];
    lines = [];
    posts = [];
    const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
      pending_client_reports: () => ({
        installId: "inst-12345678",
        platform: "linux",
        reports: [
          { id: "r1", kind: "error", code: null, message: "hata", at: "2020-01-01T00:00:00Z", attachLog: false },
        ],
      }),
      log_bundle: () => ({ installId: "inst-12345678", platform: "linux", content: "günlük\n" }),
      ack_client_reports: (a) => void acked.push(a.ids as string[]),
      log_client_line: (a) => void lines.push(String(a.message)),
    };
    const shell: Partial<ShellBridge> = {
      invoke: async (cmd: string, args?: Record<string, unknown>) => commands[cmd]?.(args ?? {}) ?? null,
      appVersion: async () => "1.0.0",
    };
    window.__ORVANE_SHELL__ = shell as ShellBridge;
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      posts.push({ attachment: String(init.body).includes('"attachment"') });
      return answer();
    });
    configureApi({ baseUrl: "https://api.test", getToken: () => null });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete window.__ORVANE_SHELL__;
  });

  const refusal = (status: number) => () =>
    new Response(JSON.stringify({ code: "invalid_report", message: "geçersiz" }), {
      status,
      headers: { "content-type": "application/json" },
    });

  it("a final refusal, repeated on the retries, takes the reports out of the queue instead of retrying them for ever", async () => {
    answer = refusal(400);
    const { uploadQueuedReports } = await import("../../src/reports/upload");
    await uploadQueuedReports();
    // with the log, then without it; still queued after one refusal
    expect(posts).toEqual([{ attachment: true }, { attachment: false }]);
    expect(acked).toEqual([]);
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    // acknowledged after the third refusal, so the program drops them; nothing is sent after that
    expect(acked).toEqual([["r1"]]);
    expect(lines.at(-1)).toMatch(/^hata raporu sunucu tarafından reddedildi \(HTTP 400\)/);
    const sent = posts.length;
    expect(sent).toBe(6);
    await vi.advanceTimersByTimeAsync(60 * 60 * 1000);
    expect(posts.length).toBe(sent);
  });

  it("a passing failure (429) keeps them queued and retries after 30 s", async () => {
    answer = refusal(429);
    const { uploadQueuedReports } = await import("../../src/reports/upload");
    await uploadQueuedReports();
    expect(acked).toEqual([]);
    answer = () => new Response(null, { status: 204 });
    await vi.advanceTimersByTimeAsync(30000);
    expect(acked).toEqual([["r1"]]);
    expect(posts.length).toBe(3);
  });
});
