import { describe, expect, it } from "vitest";
import { runStartLoop } from "../../src/stream/startLoop";

/** Answers each start with the next scripted error, or succeeds once the script runs out. */
function fixture(answers: (string | null)[], opts: { identityAfter?: number; cancelAtPause?: number } = {}) {
  const log: string[] = [];
  let starts = 0;
  let pauses = 0;
  let streaming = true;
  const errors: string[] = [];
  const deps = {
    start: async () => {
      const answer = answers[starts++];
      log.push("start");
      if (answer) throw answer;
    },
    stillStreaming: () => streaming,
    identityChanged: () => opts.identityAfter !== undefined && starts > opts.identityAfter,
    noteError: (t: string) => errors.push(t),
    beforeRetry: () => log.push("connecting"),
    stop: async () => {
      log.push("stop");
      throw new Error("stop refused");
    },
    pause: async (ms: number) => {
      log.push(`pause ${ms}`);
      if (++pauses === opts.cancelAtPause) streaming = false;
    },
  };
  return { deps, log, errors, starts: () => starts };
}

const BUSY = "yayın: başka bir işlem sürüyor";

describe("native start", () => {
  it("gives up after four failed attempts with a stop and a pause between each", async () => {
    const f = fixture(["no route", "no route", "no route", "refused", "never reached"]);
    expect(await runStartLoop(f.deps)).toEqual({ kind: "failed", reason: "machine_unreachable" });
    const between = ["connecting", "stop", "pause 5000", "start"];
    expect(f.log).toEqual(["start", ...between, ...between, ...between]);
    expect(f.errors.at(-1)).toBe("refused");
  });

  it("waits out a busy program without using up attempts, for at most sixty short pauses", async () => {
    const busyThenOk = fixture([BUSY, BUSY, "no route", BUSY, null]);
    expect(await runStartLoop(busyThenOk.deps)).toEqual({ kind: "started" });
    expect(busyThenOk.log.filter((l) => l.startsWith("pause"))).toEqual([
      "pause 250",
      "pause 250",
      "pause 5000",
      "pause 250",
    ]);

    const alwaysBusy = fixture(Array(100).fill(BUSY));
    expect(await runStartLoop(alwaysBusy.deps)).toEqual({ kind: "failed", reason: "machine_unreachable" });
    expect(alwaysBusy.log.filter((l) => l === "pause 250")).toHaveLength(60);
    expect(alwaysBusy.log.filter((l) => l === "pause 5000")).toHaveLength(3);
    expect(alwaysBusy.starts()).toBe(64);
  });

  it("fails at once when the machine showed another identity", async () => {
    const f = fixture(["certificate mismatch", null], { identityAfter: 0 });
    expect(await runStartLoop(f.deps)).toEqual({ kind: "failed", reason: "identity_changed" });
    expect(f.log).toEqual(["start"]);
  });

  it("ends quietly when the rental stopped streaming during a pause", async () => {
    const afterAttempt = fixture(["no route", null], { cancelAtPause: 1 });
    expect(await runStartLoop(afterAttempt.deps)).toEqual({ kind: "dropped" });
    expect(afterAttempt.starts()).toBe(1);
    const afterBusy = fixture([BUSY, BUSY, null], { cancelAtPause: 2 });
    expect(await runStartLoop(afterBusy.deps)).toEqual({ kind: "dropped" });
    expect(afterBusy.starts()).toBe(2);
  });
});
