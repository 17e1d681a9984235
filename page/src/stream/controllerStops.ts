// Stopping, forgetting and reviving rentals in the stream controller.
import {
  emit,
  NEW_RENTAL,
  patch,
  rental,
  setState,
  setView,
  stopLease,
  stopNative,
  without,
  type Draft,
} from "./controllerMoves";
import { RESTART_PAUSE_MS, type Caller } from "./controllerState";

type Leave = { id: string } & Caller;

/** The rental is no longer wanted: its waits and its stream end, and the screens show nothing for it. */
function leave(d: Draft, { id, ...caller }: Leave, dropToo: boolean): void {
  if (d.wanted === id) d.wanted = null;
  emit(d, { type: "cancelTimers", id });
  // A run waiting for the machine to report ready finds itself unwanted and ends without a failure.
  emit(d, { type: "endReadinessWait", id });
  stopLease(d, id, caller);
  patch(d, id, { liveSince: undefined });
  emit(d, { type: "unmarkFullscreen", id, leave: false });
  setView(d, (v) => ({
    ...v,
    states: without(v.states, id),
    reasons: without(v.reasons, id),
    drops: dropToo ? without(v.drops, id) : v.drops,
  }));
}

export function abort(d: Draft, input: Leave): void {
  patch(d, input.id, { rerun: false, failures: 0 });
  leave(d, input, false);
}

/** The rental is over for this client: closed, and its machine forgotten by the program. */
export function forget(d: Draft, input: Leave): void {
  const { id } = input;
  const { host, inFlight, readiness } = rental(d, id);
  // All it knew about the rental goes, but for a run still in flight and the readiness count.
  d.rentals[id] = { ...NEW_RENTAL, closed: true, inFlight, readiness };
  if (host) emit(d, { type: "forgetMachine", id, host });
  leave(d, input, true);
}

export function revive(d: Draft, { id }: { id: string }): void {
  patch(d, id, { closed: false, rerun: false, failures: 0 });
  emit(d, { type: "cancelTimers", id });
  const inFlight = rental(d, id).inFlight;
  setView(d, (v) => ({
    ...v,
    guestRemoved: without(v.guestRemoved, id),
    states: inFlight ? v.states : without(v.states, id),
    reasons: without(v.reasons, id),
  }));
}

/** Reconnects the wanted rental with changed settings, after a short pause. */
export function restart(d: Draft, { id, ...caller }: Leave): void {
  if (d.wanted !== id) return;
  emit(d, { type: "cancelTimers", id });
  setState(d, id, "connecting");
  stopLease(d, id, caller);
  emit(d, { type: "pause", id, ms: RESTART_PAUSE_MS, then: { type: "restartDue", id } });
}

/** The wanted rental, else the streaming one, is aborted; with neither the program's stream is stopped anyway. */
export function stopAll(d: Draft, caller: Caller): void {
  const id = d.wanted ?? d.streaming;
  if (id) abort(d, { ...caller, id });
  else stopNative(d, caller);
  for (const [k, r] of Object.entries(d.rentals)) d.rentals[k] = { ...r, closed: false };
}
