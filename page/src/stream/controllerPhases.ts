// The stream controller's answers to what happens to a running stream: the
// program's stream phases (drops, the lower bitrate after a lost picture) and
// the service's realtime events about rentals.
import {
  decideStop,
  dropDetail,
  FROZEN_CODE,
  isVideoLoss,
  loweredPreference,
  loweringLine,
  lowerBitrate,
} from "./dropRules";
import { connect } from "./controllerConnect";
import {
  emit,
  fail,
  patch,
  rental,
  setState,
  setView,
  stateOf,
  stopLease,
  validDrop,
  without,
  type Draft,
} from "./controllerMoves";
import { DROP_WARNING_MS, type BitrateDrop, type Input, type Readings } from "./controllerState";
import { normaliseQuality } from "./quality";

type PhaseInput = Extract<Input, { type: "phase" }>;
type Stopped = Extract<PhaseInput["event"], { phase: "stopped" }>;

export function onPhase(d: Draft, input: PhaseInput): void {
  const ev = input.event;
  if (ev.phase === "pairing") {
    const id = d.startingHosts[ev.host] ?? d.streaming;
    if (id) emit(d, { type: "submitPairing", id, pin: ev.pin });
    return;
  }
  // Also for the stops the page caused itself.
  const last = d.lastStarted;
  if (ev.phase === "stopped" && ev.frames > 0 && ev.bitrateKbps && !isVideoLoss(ev.code) && last)
    patch(d, last, { lastGoodKbps: ev.bitrateKbps });
  const id = d.streaming;
  if (!id) return;
  switch (ev.phase) {
    case "identityChanged":
      return setView(d, (v) => ({ ...v, identityHosts: { ...v.identityHosts, [id]: ev.host } }));
    case "stopped":
      return onStopped(d, id, ev, input);
    case "connecting":
      return setState(d, id, "connecting");
    case "live":
      patch(d, id, { detail: undefined, liveSince: input.now });
      setState(d, id, "live");
      emit(d, { type: "restoreFullscreen", id });
      return;
    case "failed":
      // A connect run in flight handles its start's error itself.
      if (!rental(d, id).inFlight) setState(d, id, "failed");
      return;
  }
}

function onStopped(d: Draft, id: string, ev: Stopped, input: PhaseInput): void {
  if (input.now < d.quietUntil) return;
  emit(d, { type: "refresh" });
  if (d.wanted !== id || rental(d, id).closed) return;
  const code = typeof ev.code === "number" ? ev.code : null;
  if (code !== null && code !== 0)
    emit(d, {
      type: "later",
      ms: DROP_WARNING_MS,
      then: { type: "dropWarningDue", id, code, reason: ev.reason },
    });
  const loss = isVideoLoss(code);
  const since = rental(d, id).liveSince;
  const liveMs = since === undefined ? 0 : input.now - since;
  const lowered = loss ? lowerAfterLoss(d, id, ev.bitrateKbps, code === FROZEN_CODE, input) : false;
  if (!lowered) patch(d, id, { detail: dropDetail(code, ev.reason) });
  const decision = decideStop({ code, frames: ev.frames, liveMs, failures: rental(d, id).failures, lowered });
  patch(d, id, { failures: decision.failures });
  if (decision.kind === "fail") return fail(d, id, decision.reason);
  if (loss && ev.fullscreen) emit(d, { type: "markFullscreen", id });
  setState(d, id, "connecting");
  emit(d, { type: "timer", id, ms: decision.delayMs, then: { type: "reconnectDue", id } });
}

function lowerAfterLoss(
  d: Draft,
  id: string,
  currentKbps: number | null | undefined,
  froze: boolean,
  { quality, monitors }: Readings,
): boolean {
  if (!currentKbps) return false;
  const r = rental(d, id);
  const next = lowerBitrate({ currentKbps, lastGoodKbps: r.lastGoodKbps, quality, policy: r.policy ?? null, monitors });
  if (next === null) return false;
  const persisted = quality.bitrateMode === "manual";
  // The saved preference, normalised as saving does, is the rental's effective quality from now on.
  const after = persisted ? normaliseQuality(loweredPreference(quality, next)) : quality;
  if (persisted) emit(d, { type: "saveQuality", quality: after, qualityKey: r.qualityKey ?? "" });
  const drop: BitrateDrop = {
    fromKbps: validDrop(d, id, quality)?.fromKbps ?? currentKbps,
    toKbps: next,
    persisted,
    froze,
    quality: after,
  };
  emit(d, { type: "log", level: "info", message: loweringLine(froze, currentKbps, next, persisted) });
  setView(d, (v) => ({ ...v, drops: { ...v.drops, [id]: drop } }));
  return true;
}

/** The service's realtime events about rentals. */
export function onRealtime(d: Draft, input: Extract<Input, { type: "realtime" }>): void {
  const { topic, data } = input;
  const id = typeof data?.leaseId === "string" ? data.leaseId : null;
  if (!id) return;
  switch (topic) {
    case "lease.guest_left":
      return setView(d, (v) => ({
        ...v,
        guestRemoved: data?.reason === "removed" ? { ...v.guestRemoved, [id]: true } : without(v.guestRemoved, id),
      }));
    case "lease.ready":
    case "lease.reachable":
      patch(d, id, { readiness: rental(d, id).readiness + 1 });
      emit(d, { type: "endReadinessWait", id });
      // The machine came back.
      if (d.wanted === id && stateOf(d, id) === "failed" && d.view.reasons[id] === "machine_unreachable")
        connect(d, { id });
      return;
    case "lease.activated":
      if (d.wanted === id) emit(d, { type: "refresh" });
      return;
    case "lease.cancelled":
    case "lease.ended":
      if (d.streaming !== id && d.wanted !== id) return;
      patch(d, id, { closed: true, liveSince: undefined });
      emit(d, { type: "cancelTimers", id });
      stopLease(d, id, input);
      setView(d, (v) => ({ ...v, states: without(v.states, id), reasons: without(v.reasons, id) }));
      emit(d, { type: "refresh" });
      return;
  }
}
