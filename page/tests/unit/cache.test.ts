import { afterEach, describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { shouldReport } from "../../src/session/queryClient";
import { ApiError, NetworkError } from "../../src/api/errors";
import { fanOut, subscribeRealtime, waitForRealtimeEvent } from "../../src/realtime/page";

const apiErr = (status: number, code: string) => new ApiError({ status, code, message: "m" });

describe("which failed reads and writes are reported", () => {
  it.each([
    ["a 401", apiErr(401, "unauthorized"), undefined, undefined, false],
    ["a blocked account at 403", apiErr(403, "renter_blocked"), undefined, undefined, false],
    ["terms due, no profile cached", apiErr(403, "terms_acceptance_required"), undefined, undefined, false],
    [
      "terms due, profile says required",
      apiErr(403, "terms_acceptance_required"),
      { termsAcceptanceRequired: true },
      undefined,
      false,
    ],
    [
      "terms due, profile lacks the field",
      apiErr(403, "terms_acceptance_required"),
      { email: "a@example.com", birthDate: null },
      undefined,
      false,
    ],
    [
      "terms code although accepted",
      apiErr(403, "terms_acceptance_required"),
      { termsAcceptanceRequired: false },
      undefined,
      true,
    ],
    ["an expected code", apiErr(409, "rate_changed"), undefined, ["rate_changed"], false],
    ["an unexpected code", apiErr(409, "rate_changed"), undefined, ["other"], true],
    ["a 500", apiErr(500, "boom"), undefined, undefined, true],
    ["a network failure", new NetworkError(new Error("x"), null), undefined, undefined, true],
  ])("%s", (_n, error, profile, expected, report) => {
    const client = new QueryClient();
    if (profile) client.setQueryData(["profile"], profile);
    expect(shouldReport(client, error, expected)).toBe(report);
  });
});

describe("realtime subscribers", () => {
  afterEach(() => vi.useRealTimers());

  it("a throwing subscriber does not stop the others", () => {
    const seen: string[] = [];
    const a = subscribeRealtime(() => {
      throw new Error("x");
    });
    const b = subscribeRealtime((ev) => seen.push(ev.topic));
    let thrown = 0;
    fanOut({ topic: "lease.ready", data: {} }, () => thrown++);
    a();
    b();
    expect([seen, thrown]).toEqual([["lease.ready"], 1]);
  });

  it("waits for the first matching event, or gives null after the time limit", async () => {
    vi.useFakeTimers();
    const ready = waitForRealtimeEvent((ev) => ev.topic === "lease.ready" && ev.data.leaseId === "L1", 60000);
    fanOut({ topic: "lease.ready", data: { leaseId: "L2" } }, () => {});
    fanOut({ topic: "lease.ready", data: { leaseId: "L1" } }, () => {});
    expect((await ready)?.data.leaseId).toBe("L1");
    const none = waitForRealtimeEvent(() => true, 60000);
    await vi.advanceTimersByTimeAsync(60000);
    expect(await none).toBeNull();
  });
});
