// The stream controller as a machine: `step(state, input)` answers the next
// state and the effects to carry out, in their order, without touching the
// state it was given. The runner (controller.ts) performs the effects and
// feeds back what they bring as further inputs.
import { connect, endRun, onOffer } from "./controllerConnect";
import { fail, patch, rental, setState, setView, stopNative, without, type Draft } from "./controllerMoves";
import { onPhase, onRealtime } from "./controllerPhases";
import type { ControllerState, Effect, Input } from "./controllerState";
import { abort, forget, restart, revive, stopAll } from "./controllerStops";
import { connectErrorReason } from "./dropRules";

export function step(m: ControllerState, input: Input): [ControllerState, Effect[]] {
  const d: Draft = { m, effects: [] };
  move(d, input);
  return [d.m, d.effects];
}

function move(d: Draft, input: Input): void {
  switch (input.type) {
    case "connect":
      return connect(d, input.id, input);
    case "offer":
      return onOffer(d, input);
    case "runFailed":
      fail(d, input.id, connectErrorReason(input.error));
      return endRun(d, input.id);
    case "previewOver":
      if (d.m.wanted === input.id && !rental(d.m, input.id).closed) setState(d, input.id, "live");
      return endRun(d, input.id);
    case "surfaceReady":
      if (d.m.streaming !== input.id || d.m.wanted !== input.id) return endRun(d, input.id);
      d.effects.push({ type: "startLoop", id: input.id, target: input.target });
      return;
    case "startSent":
      d.m = { ...d.m, startingHosts: { ...d.m.startingHosts, [input.host]: input.id }, lastStarted: input.id };
      return;
    case "startAnswered":
      if (d.m.startingHosts[input.host] === input.id)
        d.m = { ...d.m, startingHosts: without(d.m.startingHosts, input.host) };
      return;
    case "startError":
      return patch(d, input.id, { detail: input.text });
    case "retrying":
      return setState(d, input.id, "connecting");
    case "retryStop":
      return stopNative(d, { now: input.now, from: "bağlantı denemesi yinelenecek" });
    case "startOutcome":
      if (input.outcome.kind === "failed") fail(d, input.id, input.outcome.reason);
      return endRun(d, input.id);
    case "phase":
      return onPhase(d, input);
    case "reconnectDue":
      if (d.m.streaming === input.id) connect(d, input.id, { automatic: true });
      return;
    case "dropWarningDue": {
      if (rental(d.m, input.id).closed) return;
      const why = input.reason ? `: ${input.reason}` : "";
      const message = `yayın koptu, kiralama sürüyor (kod ${input.code}${why}). Yeniden bağlanılıyor`;
      d.effects.push({ type: "log", level: "warn", message });
      return;
    }
    case "realtime":
      return onRealtime(d, input);
    case "abort":
      return abort(d, input.id, input);
    case "forget":
      return forget(d, input.id, input);
    case "revive":
      return revive(d, input.id);
    case "restart":
      return restart(d, input.id, input);
    case "stopAll":
      return stopAll(d, input);
    case "setPaused":
      if (d.m.view.paused !== input.paused) setView(d, (v) => ({ ...v, paused: input.paused }));
      return;
    case "repair": {
      const host = d.m.view.identityHosts[input.id];
      if (host === undefined) return;
      setView(d, (v) => ({ ...v, identityHosts: without(v.identityHosts, input.id) }));
      d.effects.push({ type: "repairIdentity", id: input.id, host });
      return;
    }
    case "identityForgotten":
      patch(d, input.id, { closed: false });
      return connect(d, input.id, {});
  }
}
