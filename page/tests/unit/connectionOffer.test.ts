import { describe, expect, it } from "vitest";
import { offerFailure, readOffer, requestOffer, type ConnectionOffer } from "../../src/stream/connectionOffer";

interface Script {
  offers: ConnectionOffer[];
  /** Readiness events seen before the first request, and during it. */
  readyBefore?: number;
  readyDuring?: number;
  /** What the readiness wait ends with. */
  wait?: "event" | "timeout" | "left";
}

function run(s: Script) {
  let count = s.readyBefore ?? 0;
  let wanted = true;
  const calls: string[] = [];
  let asked = 0;
  const result = requestOffer({
    request: async () => {
      calls.push("request");
      const offer = s.offers[asked++];
      if (asked === 1) count += s.readyDuring ?? 0;
      return offer;
    },
    stillWanted: () => wanted,
    readinessCount: () => count,
    waitReady: async (ms) => {
      calls.push(`wait ${ms}`);
      if (s.wait === "left") wanted = false;
      return s.wait === "event";
    },
  });
  return { result, calls };
}

const ready: ConnectionOffer = { status: "ready", address: "machine-5.example" };
const unreachable: ConnectionOffer = { status: "unavailable", reason: "machine_unreachable" };

describe("connection offer", () => {
  it("waits for readiness only when it may still come, and asks again only after it came", async () => {
    const cases: [string, Script, string[], ConnectionOffer | null][] = [
      ["ready at once", { offers: [ready] }, ["request"], ready],
      [
        "elsewhere never waits",
        { offers: [{ status: "busy", reason: "connected_elsewhere" }] },
        ["request"],
        { status: "busy", reason: "connected_elsewhere" },
      ],
      [
        "unreachable, then ready",
        { offers: [unreachable, ready], wait: "event" },
        ["request", "wait 60000", "request"],
        ready,
      ],
      [
        "unreachable for the whole wait",
        { offers: [unreachable, ready], wait: "timeout" },
        ["request", "wait 60000"],
        unreachable,
      ],
      [
        "unreachable but ready arrived during the request",
        { offers: [unreachable, ready], readyBefore: 2, readyDuring: 1 },
        ["request", "request"],
        ready,
      ],
      [
        "another reason after an earlier readiness",
        { offers: [{ status: "x", reason: "client_limit" }, ready], readyBefore: 1 },
        ["request", "request"],
        ready,
      ],
      [
        "another reason with no readiness yet",
        { offers: [{ status: "x", reason: "client_limit" }, ready], wait: "timeout" },
        ["request", "wait 60000"],
        { status: "x", reason: "client_limit" },
      ],
      ["left during the wait", { offers: [unreachable, ready], wait: "left" }, ["request", "wait 60000"], null],
    ];
    for (const [name, script, calls, offer] of cases) {
      const r = run(script);
      expect(await r.result, name).toEqual(offer);
      expect(r.calls, name).toEqual(calls);
    }
  });

  it("fails a not-ready offer with its reason, else as unknown", () => {
    const cases: [unknown, string][] = [
      [{ status: "unavailable", reason: "network_blocked" }, "network_blocked"],
      [{ status: "unavailable" }, "unknown"],
      [{ status: "unavailable", reason: "" }, "unknown"],
      [null, "unknown"],
      ["ready", "unknown"],
    ];
    for (const [raw, reason] of cases) expect(offerFailure(readOffer(raw)), JSON.stringify(raw)).toBe(reason);
    expect(readOffer({ status: "ready", address: "h1", streamPolicy: "none" })).toEqual({
      status: "ready",
      reason: null,
      address: "h1",
      streamPolicy: null,
    });
  });
});
