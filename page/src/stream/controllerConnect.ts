// One connect run of the stream controller, as the steps its inputs take:
// the connect asked for, the connection offer, the placed surface and the
// native start's attempts; a connect asked for meanwhile runs when it ends. After every wait the step checks again whether the
// work is still wanted, and drops it silently when not.
import type { StreamTarget } from "../native/commands";
import { offerFailure } from "./connectionOffer";
import { emit, fail, patch, rental, setState, stateOf, stopNative, validDrop, type Draft } from "./controllerMoves";
import {
  ATTEMPT_PAUSE_MS,
  BUSY_BUDGET_MS,
  BUSY_PAUSE_MS,
  BUSY_TEXT,
  PREVIEW_LIVE_MS,
  START_ATTEMPTS,
  type ConnectOptions,
  type Input,
} from "./controllerState";
import { planTarget } from "./streamTarget";

type Of<T extends Input["type"]> = Extract<Input, { type: T }>;

export function connect(d: Draft, { id, ...opts }: { id: string } & ConnectOptions): void {
  if (opts.qualityKey) patch(d, id, { qualityKey: opts.qualityKey });
  const r = rental(d, id);
  if (r.closed || d.view.paused) return;
  if (r.inFlight) {
    d.wanted = id;
    setState(d, id, "connecting");
    return patch(d, id, { rerun: true });
  }
  if (stateOf(d, id) === "live") return;
  patch(d, id, { inFlight: true, failures: opts.automatic ? r.failures : 0 });
  d.wanted = id;
  emit(d, { type: "cancelTimers", id });
  setState(d, id, "connecting");
  emit(d, { type: "askOffer", id, takeover: opts.takeover === true });
}

export function endRun(d: Draft, id: string): void {
  const again = rental(d, id).rerun;
  patch(d, id, { inFlight: false, rerun: false });
  if (again && d.wanted === id && !rental(d, id).closed && stateOf(d, id) !== "live") connect(d, { id });
}

export function onOffer(d: Draft, { id, offer, quality, monitors }: Of<"offer">): void {
  if (!offer || d.wanted !== id) return endRun(d, id);
  if (offer.status !== "ready") {
    fail(d, id, offerFailure(offer));
    return endRun(d, id);
  }
  emit(d, { type: "applyVsync", qualityKey: rental(d, id).qualityKey ?? "" });
  patch(d, id, { policy: offer.streamPolicy ?? undefined });
  const policy = offer.streamPolicy ?? null;
  const droppedKbps = validDrop(d, id, quality)?.toKbps;
  const plan = planTarget({ leaseId: id, address: offer.address, quality, policy, monitors, droppedKbps });
  if (plan.kind === "bad_address") {
    // The address would reach the program as a host to connect to; a service that hands out anything else is at fault.
    patch(d, id, { detail: `makine adresi kullanılamaz: ${offer.address}` });
    fail(d, id, "unknown");
    return endRun(d, id);
  }
  if (plan.limitLine) emit(d, { type: "log", level: "info", message: plan.limitLine });
  if (offer.address) patch(d, id, { host: offer.address });
  if (plan.kind === "start" && d.inShell) {
    d.streaming = id;
    return emit(d, { type: "prepareSurface", id, target: plan.target });
  }
  emit(d, { type: "pause", id, ms: PREVIEW_LIVE_MS, then: { type: "previewOver", id } });
}

/** The surface is placed: the first of the run's native starts. */
export function onSurface(d: Draft, input: Of<"surfaceReady">): void {
  if (d.wanted !== input.id) return endRun(d, input.id);
  patch(d, input.id, { attempts: 0, busyMs: 0 });
  onStartAgain(d, input);
}

function start(d: Draft, id: string, target: StreamTarget): void {
  d.startingHosts[target.host] = id;
  d.lastStarted = id;
  emit(d, { type: "start", id, target });
}

export function onStartAgain(d: Draft, { id, target }: { id: string; target: StreamTarget }): void {
  if (d.streaming !== id) return endRun(d, id);
  start(d, id, target);
}

/**
 * A refused start is tried again: after a short pause while the program is busy with another stream
 * operation (for a while, without using up an attempt), else after a stop and a longer pause.
 */
export function onStartAnswered(d: Draft, { id, target, error, now }: Of<"startAnswered">): void {
  if (d.startingHosts[target.host] === id) delete d.startingHosts[target.host];
  if (error === undefined || d.streaming !== id) return endRun(d, id);
  patch(d, id, { detail: error });
  const { attempts = 0, busyMs = 0 } = rental(d, id);
  if (id in d.view.identityHosts) fail(d, id, "identity_changed");
  else if (error.includes(BUSY_TEXT) && busyMs < BUSY_BUDGET_MS) {
    patch(d, id, { busyMs: busyMs + BUSY_PAUSE_MS });
    setState(d, id, "connecting");
    return emit(d, { type: "pause", id, ms: BUSY_PAUSE_MS, then: { type: "startAgain", id, target } });
  } else if (attempts + 1 < START_ATTEMPTS) {
    patch(d, id, { attempts: attempts + 1 });
    setState(d, id, "connecting");
    const pause = { type: "pause", id, ms: ATTEMPT_PAUSE_MS, then: { type: "startAgain", id, target } } as const;
    return stopNative(d, { now, from: "bağlantı denemesi yinelenecek" }, pause);
  } else fail(d, id, "machine_unreachable");
  endRun(d, id);
}
