import { describe, expect, it } from "vitest";
import { ApiError } from "../../src/api/errors";
import { startMachine, step, type Effect, type Input } from "../../src/realtime/channelMachine";
import { runMachine } from "./machineRun";

/** Feeds the inputs from a fresh channel; answers the last machine and the effects of each input. */
const run = (...inputs: Input[]) => runMachine(step, startMachine()[0], inputs);

const ended = (failure: string | null = "kapandı", now = 0): Input => ({ type: "ended", failure, now });
const live: Input = { type: "live" };
const over: Input = { type: "backOffOver" };
const types = (e: Effect[]) => e.map((x) => x.type);

describe("realtime channel machine", () => {
  it("starts by showing connecting and opening the socket", () => {
    expect(startMachine()[1]).toEqual([
      { type: "publish", state: "connecting" },
      { type: "open", transport: "socket" },
    ]);
  });

  it("a socket that cannot open falls back to the stream, which is used for good once it carried", () => {
    const { m, effects } = run({ type: "notOpened" }, live, ended(null), over);
    expect(effects[0]).toEqual([{ type: "open", transport: "stream" }]);
    expect(effects[1]).toEqual([{ type: "publish", state: "live" }]);
    expect(effects[3]).toEqual([
      { type: "publish", state: "connecting" },
      { type: "open", transport: "stream" },
    ]);
    expect(m.streamForGood).toBe(true);
    // a stream that never carried does not stop the socket being tried next time
    const failedStream = run({ type: "notOpened" }, ended(), over);
    expect(failedStream.effects[2]).toContainEqual({ type: "open", transport: "socket" });
  });

  it("the back-off doubles up to its ceiling and starts over once the channel carried", () => {
    const sleeps: number[] = [];
    let [m] = startMachine();
    for (let i = 0; i < 7; i++) {
      let e: Effect[];
      [m, e] = step(m, ended());
      sleeps.push(...e.flatMap((x) => (x.type === "sleep" ? [x.delayMs] : [])));
      [m] = step(m, over);
    }
    expect(sleeps).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    [m] = step(m, live);
    const [, e] = step(m, ended(null));
    expect(e).toEqual([
      { type: "publish", state: "offline" },
      { type: "sleep", delayMs: 1000 },
    ]);
  });

  it("the window coming back ends a back-off at once with the first delay, checks a live channel, and leaves a connecting one alone", () => {
    const waiting = run(ended(), over, ended());
    expect(waiting.m.delayMs).toBe(2000);
    const [m, e] = step(waiting.m, { type: "revive" });
    expect(e).toEqual([
      { type: "cancelSleep" },
      { type: "publish", state: "connecting" },
      { type: "open", transport: "socket" },
    ]);
    expect(m.delayMs).toBe(1000);
    expect(run(live, { type: "revive" }).effects[1]).toEqual([{ type: "checkAlive" }]);
    expect(run({ type: "revive" }).effects[0]).toEqual([]);
  });

  it.each([
    ["while connecting", [] as Input[], ["unhook", "abort"]],
    ["while live", [live], ["unhook", "abort"]],
    ["during the back-off", [ended()], ["unhook", "cancelSleep"]],
  ])("a disconnect %s stops everything, and nothing that arrives later moves the channel", (_name, before, want) => {
    const { m, effects } = run(
      ...before,
      { type: "disconnect" },
      ended(),
      over,
      live,
      { type: "revive" },
      { type: "notOpened" },
    );
    expect(types(effects[before.length])).toEqual(want);
    expect(effects.slice(before.length + 1).flat()).toEqual([]);
    expect(m.phase.name).toBe("stopped");
  });

  it("a refused sign-in signs out once and the channel never tries again", () => {
    const error = new ApiError({ status: 401, code: "unauthorized", message: "unauthorized" });
    const { m, effects } = run({ type: "unauthorized", error }, ended(), over, { type: "disconnect" });
    expect(effects[0]).toEqual([{ type: "signOut", error }]);
    expect(effects[1]).toEqual([]);
    expect(effects[2]).toEqual([]);
    expect(effects[3]).toEqual([{ type: "unhook" }]);
    expect(m.phase.name).toBe("stopped");
  });

  it("reports being offline once failures have lasted a minute; quiet ends and a live spell do not count", () => {
    const reports = (inputs: Input[]) =>
      run(...inputs)
        .effects.flat()
        .filter((e) => e.type === "reportOffline");
    expect(reports([ended("a", 0), over, ended(null, 30000), over, ended("b", 59999)])).toEqual([]);
    expect(reports([ended("a", 0), over, ended(null, 30000), over, ended("b", 60000)])).toEqual([
      { type: "reportOffline", sinceMs: 60000, lastFailure: "b" },
    ]);
    expect(reports([ended("a", 0), over, live, ended("b", 70000), over, ended("c", 100000)])).toEqual([]);
  });
});
