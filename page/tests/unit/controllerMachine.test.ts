import { describe, expect, it } from "vitest";
import type { StreamPhaseEvent } from "../../src/native/commands";
import { step } from "../../src/stream/controllerMachine";
import { rental } from "../../src/stream/controllerMoves";
import { startState, type ControllerState, type Effect, type Input } from "../../src/stream/controllerState";
import type { StreamQuality } from "../../src/stream/quality";
import { runMachine } from "./machineRun";

const MANUAL: StreamQuality = { width: 1920, height: 1080, fps: 60, bitrateKbps: 20000, bitrateMode: "manual" };
const caller = (now = 0) => ({ now, from: "test" });
const readings = { quality: MANUAL, monitors: [] };

/** Feeds the inputs in turn; answers the last state and the effects of each input. */
const run = (m: ControllerState, ...inputs: Input[]) => runMachine(step, m, inputs);

const types = (e: Effect[]) => e.map((x) => x.type);
const phase = (event: StreamPhaseEvent, now = 0): Input => ({ type: "phase", event, now, ...readings });
const stopped = (code: number, over: { frames?: number; bitrateKbps?: number; now?: number } = {}) =>
  phase(
    {
      phase: "stopped",
      code,
      reason: "",
      frames: over.frames ?? 0,
      bitrateKbps: over.bitrateKbps ?? 20000,
      fullscreen: false,
    },
    over.now ?? 100000,
  );
const ready = { type: "offer", id: "L1", offer: { status: "ready", address: "10.0.0.7" }, ...readings } as const;
const target = { host: "10.0.0.7", identityKey: "L1", width: 1920, height: 1080, fps: 60, bitrateKbps: 20000 };

/** L1 streaming and live since `liveAt`, after the native starts answered `refusals` (at `now` 1000) and then started. */
function live(liveAt = 0, ...refusals: string[]): ControllerState {
  const again = { type: "startAgain", id: "L1", target } as const;
  return run(
    startState(true),
    { type: "connect", id: "L1", qualityKey: "g:p" },
    ready,
    { type: "surfaceReady", id: "L1", target },
    ...refusals.flatMap((error): Input[] => [{ type: "startAnswered", id: "L1", target, error, now: 1000 }, again]),
    { type: "startAnswered", id: "L1", target, now: 1000 },
    phase({ phase: "live" }, liveAt),
  ).m;
}

/**
 * L1's native starts against scripted answers (an error text refuses; null, or past the end of the
 * script, starts), with every effect's follow-up fed back in at once as the runner would after its wait.
 * `leaveAtPause` leaves the rental when that pause begins. Answers what the effects did and the last step's effects.
 */
function startRun(answers: (string | null)[], opts: { identityAfter?: number; leaveAtPause?: number } = {}) {
  let m = run(startState(true), { type: "connect", id: "L1" }, ready).m;
  const log: string[] = [];
  const queue: Input[] = [{ type: "surfaceReady", id: "L1", target }];
  let starts = 0;
  let pauses = 0;
  let last: Effect[] = [];
  const follow = (e: Effect): void => {
    if (e.type === "start") {
      log.push("start");
      if (starts++ === opts.identityAfter) queue.push(phase({ phase: "identityChanged", host: target.host }));
      queue.push({ type: "startAnswered", id: "L1", target, error: answers[starts - 1] ?? undefined, now: 0 });
    } else if (e.type === "stopStream") {
      log.push("stop");
      if (e.then) follow(e.then);
    } else if (e.type === "pause") {
      log.push(`pause ${e.ms}`);
      if (++pauses === opts.leaveAtPause) queue.push({ type: "abort", id: "L1", ...caller() });
      queue.push(e.then);
    }
  };
  while (queue.length > 0) {
    const [next, effects] = step(m, queue.shift()!);
    m = next;
    last = effects;
    effects.forEach(follow);
  }
  return { m, log, starts, last };
}

describe("stream controller machine", () => {
  it("a connect runs through offer, surface and start, and the state the screens read follows", () => {
    const { m, effects } = run(startState(true), { type: "connect", id: "L1", qualityKey: "g:p" }, ready, {
      type: "surfaceReady",
      id: "L1",
      target,
    });
    expect(types(effects[0])).toEqual(["cancelTimers", "askOffer"]);
    expect(effects[1]).toEqual([
      { type: "applyVsync", qualityKey: "g:p" },
      { type: "prepareSurface", id: "L1", target },
    ]);
    expect(effects[2]).toEqual([{ type: "start", id: "L1", target }]);
    expect(m.view.states.L1).toBe("connecting");
    expect(m.streaming).toBe("L1");
    expect(live().view.states.L1).toBe("live");
  });

  it("a connect asked again during a run runs once more after it, unless the rental was left meanwhile", () => {
    const asked = run(startState(true), { type: "connect", id: "L1" }, { type: "connect", id: "L1" });
    expect(asked.effects[1]).toEqual([]);
    const again = run(asked.m, { type: "offer", id: "L1", offer: null, ...readings });
    expect(types(again.effects[0])).toEqual(["cancelTimers", "askOffer"]);
    expect(rental(again.m, "L1")).toMatchObject({ inFlight: true, rerun: false });

    const left = run(
      asked.m,
      { type: "abort", id: "L1", ...caller() },
      { type: "offer", id: "L1", offer: null, ...readings },
    );
    expect(left.effects[1]).toEqual([]);
    expect(rental(left.m, "L1").inFlight).toBe(false);
    expect(left.m.view.states.L1).toBeUndefined();
  });

  it("the stop that follows the page's own stop is ignored, but its bitrate still counts as the last good one", () => {
    // The refused first start stopped the program's stream at 1000.
    const m = live(0, "no route");
    const quiet = run(m, stopped(0, { frames: 900, bitrateKbps: 8000, now: 3999 }));
    expect(quiet.effects[0]).toEqual([]);
    expect(rental(quiet.m, "L1").lastGoodKbps).toBe(8000);
    // The next lost picture at 20 Mbit/s goes down to the last good bitrate, not to half.
    const loss = run(quiet.m, stopped(-101, { bitrateKbps: 20000, now: 5000 }));
    expect(loss.m.view.drops.L1).toMatchObject({ fromKbps: 20000, toKbps: 8000, persisted: true });
    expect(loss.effects[0]).toContainEqual({
      type: "saveQuality",
      quality: { ...MANUAL, bitrateKbps: 8000 },
      qualityKey: "g:p",
    });
    expect(loss.effects[0]).toContainEqual({
      type: "timer",
      id: "L1",
      ms: 1000,
      then: { type: "reconnectDue", id: "L1" },
    });
  });

  it("a frozen picture after a minute live first clears the failure count, then lowers the bitrate", () => {
    let m = live(0);
    m = { ...m, rentals: { ...m.rentals, L1: { ...rental(m, "L1"), failures: 3 } } };
    const early = run(m, stopped(-1001, { frames: 500, bitrateKbps: 3000, now: 59999 }));
    expect(early.m.view.states.L1).toBe("failed");
    expect(early.m.view.reasons.L1).toBe("no_video");
    const late = run(m, stopped(-1001, { frames: 500, bitrateKbps: 20000, now: 60000 }));
    expect(rental(late.m, "L1").failures).toBe(0);
    expect(late.m.view.drops.L1).toMatchObject({ toKbps: 10000, froze: true });
    expect(late.m.view.states.L1).toBe("connecting");
  });

  it("a failed phase during a connect run leaves the run to handle it; afterwards it fails the stream", () => {
    const running = run(
      startState(true),
      { type: "connect", id: "L1" },
      ready,
      phase({ phase: "failed", message: "x" }),
    );
    expect(running.m.view.states.L1).toBe("connecting");
    expect(run(live(), phase({ phase: "failed", message: "x" })).m.view.states.L1).toBe("failed");
  });

  it("realtime: a machine back connects a rental that failed unreachable, an ended rental is stopped and closed", () => {
    const unreachable = run(
      startState(true),
      { type: "connect", id: "L1" },
      { type: "offer", id: "L1", offer: { status: "not_ready", reason: "machine_unreachable" }, ...readings },
    ).m;
    const back = run(unreachable, { type: "realtime", topic: "lease.reachable", data: { leaseId: "L1" }, ...caller() });
    expect(types(back.effects[0])).toEqual(["endReadinessWait", "cancelTimers", "askOffer"]);
    const other = run(
      startState(true),
      { type: "connect", id: "L1" },
      { type: "offer", id: "L1", offer: { status: "not_ready", reason: "client_limit" }, ...readings },
      { type: "realtime", topic: "lease.ready", data: { leaseId: "L1" }, ...caller() },
    );
    expect(types(other.effects[2])).toEqual(["endReadinessWait"]);

    const ended = run(live(), { type: "realtime", topic: "lease.ended", data: { leaseId: "L1" }, ...caller(500) });
    expect(types(ended.effects[0])).toEqual(["cancelTimers", "stopStream", "refresh"]);
    expect(ended.m.quietUntil).toBe(3500);
    expect(ended.m.view.states.L1).toBeUndefined();
    expect(run(ended.m, { type: "connect", id: "L1" }).effects[0]).toEqual([]);
    const revived = run(ended.m, { type: "revive", id: "L1" }, { type: "connect", id: "L1" });
    expect(types(revived.effects[1])).toContain("askOffer");
  });

  it("a closed rental neither fails, reports nor warns of its drop", () => {
    const warning: Input = { type: "dropWarningDue", id: "L1", code: -1, reason: null };
    expect(types(run(live(), warning).effects[0])).toEqual(["log"]);
    const closed = run(startState(true), { type: "connect", id: "L1" }, { type: "forget", id: "L1", ...caller() });
    const { m, effects } = run(closed.m, { type: "runFailed", id: "L1", error: new Error("x") }, warning);
    expect(effects).toEqual([[], []]);
    expect(rental(m, "L1").inFlight).toBe(false);
    expect(m.view.states.L1).toBeUndefined();
  });

  it("reviving a rental while its run is in flight keeps it connecting", () => {
    const { m } = run(startState(true), { type: "connect", id: "L1" }, { type: "revive", id: "L1" });
    expect(m.view.states.L1).toBe("connecting");
    expect(run(live(), { type: "revive", id: "L1" }).m.view.states.L1).toBeUndefined();
  });

  it("the input state is never changed", () => {
    const before = live();
    const copy = JSON.stringify(before);
    run(before, stopped(-101), { type: "forget", id: "L1", ...caller() }, { type: "stopAll", ...caller() });
    expect(JSON.stringify(before)).toBe(copy);
  });
});

const BUSY = "yayın: başka bir işlem sürüyor";

describe("stream controller machine: the native start", () => {
  it("gives up after four refused attempts with a stop and a pause between each", () => {
    const f = startRun(["no route", "no route", "no route", "refused", "never reached"]);
    const between = ["stop", "pause 5000", "start"];
    expect(f.log).toEqual(["start", ...between, ...between, ...between]);
    expect(types(f.last)).toEqual(["report", "unmarkFullscreen"]);
    expect(rental(f.m, "L1").inFlight).toBe(false);
    expect(f.last[0]).toMatchObject({ report: { code: "connect.machine_unreachable", detail: "refused" } });
    expect(f.m.view.states.L1).toBe("failed");
  });

  it("waits out a busy program without using up attempts, for at most sixty short pauses", () => {
    const busyThenOk = startRun([BUSY, BUSY, "no route", BUSY, null]);
    expect(busyThenOk.log.filter((l) => l.startsWith("pause"))).toEqual([
      "pause 250",
      "pause 250",
      "pause 5000",
      "pause 250",
    ]);
    expect(busyThenOk.log.filter((l) => l === "stop")).toHaveLength(1);
    expect(busyThenOk.last).toEqual([]);
    expect(rental(busyThenOk.m, "L1").inFlight).toBe(false);
    expect(busyThenOk.m.view.states.L1).toBe("connecting");
    expect(busyThenOk.m.startingHosts).toEqual({});

    const alwaysBusy = startRun(Array(100).fill(BUSY));
    expect(alwaysBusy.log.filter((l) => l === "pause 250")).toHaveLength(60);
    expect(alwaysBusy.log.filter((l) => l === "pause 5000")).toHaveLength(3);
    expect(alwaysBusy.starts).toBe(64);
    expect(alwaysBusy.m.view.reasons.L1).toBe("machine_unreachable");
  });

  it("fails at once when the machine showed another identity", () => {
    const f = startRun(["certificate mismatch", null], { identityAfter: 0 });
    expect(f.log).toEqual(["start"]);
    expect(f.m.view.reasons.L1).toBe("identity_changed");
  });

  it("ends quietly when the rental stopped streaming during a pause", () => {
    const afterAttempt = startRun(["no route", null], { leaveAtPause: 1 });
    expect(afterAttempt.starts).toBe(1);
    expect(afterAttempt.last).toEqual([]);
    expect(rental(afterAttempt.m, "L1").inFlight).toBe(false);
    const afterBusy = startRun([BUSY, BUSY, null], { leaveAtPause: 2 });
    expect(afterBusy.starts).toBe(2);
    expect(afterBusy.last).toEqual([]);
    expect(rental(afterBusy.m, "L1").inFlight).toBe(false);
    expect(afterBusy.m.view.states.L1).toBeUndefined();
  });
});
