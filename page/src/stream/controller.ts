// The stream controller: turns the wish to see a rental's machine into a
// running native stream and keeps it running. One native stream per program,
// so at most one rental streams at a time. Everything runs on the page's one
// script thread; after every wait the controller checks again whether the
// work is still wanted, and drops it silently when not.
import type { StreamPolicy } from "../api/types";
import type { StreamPhaseEvent, StreamTarget } from "../native/commands";
import { createStore } from "../state/store";
import { offerFailure, readOffer, requestOffer } from "./connectionOffer";
import { connectErrorReason, decideStop, dropDetail, FROZEN_CODE, isVideoLoss, loweredPreference, loweringLine, lowerBitrate } from "./dropRules";
import { sameQuality, type StreamQuality } from "./quality";
import { runStartLoop } from "./startLoop";
import { planTarget } from "./streamTarget";
import type { StreamPrefs } from "./streamPrefs";

export type LeaseStreamState = "idle" | "connecting" | "live" | "failed";

export interface BitrateDrop {
  fromKbps: number;
  toKbps: number;
  persisted: boolean;
  froze: boolean;
  quality: StreamQuality;
}

/** What the stream screen and the rental bar read. */
export interface StreamView {
  states: Readonly<Record<string, LeaseStreamState>>;
  reasons: Readonly<Record<string, string>>;
  identityHosts: Readonly<Record<string, string>>;
  drops: Readonly<Record<string, BitrateDrop>>;
  paused: boolean;
  guestRemoved: ReadonlySet<string>;
}

export const QUIET_AFTER_STOP_MS = 3000;
export const DROP_WARNING_MS = 8000;
export const RESTART_PAUSE_MS = 300;
/** Outside the desktop shell the screen is shown live after this long, without a stream. */
export const PREVIEW_LIVE_MS = 1200;

export interface ControllerDeps {
  inShell: boolean;
  requestConnection(leaseId: string, takeover: boolean): Promise<unknown>;
  submitPairing(leaseId: string, pin: string): Promise<unknown>;
  startStream(target: StreamTarget): Promise<unknown>;
  stopStream(): Promise<unknown>;
  forgetSession(host: string): Promise<unknown>;
  forgetHost(host: string, identityKey: string): Promise<unknown>;
  /** A line in the program's log. */
  log(level: "info" | "warn", message: string): void;
  /** A warning on the page's own log. */
  pageWarn(message: string): void;
  report(report: { kind: string; code: string; message: string; detail?: string; context: Record<string, string> }, dedupKey: string): void;
  /** Rental list, balance and rental history. */
  refresh(): void;
  prefs: Pick<StreamPrefs, "effectiveQuality" | "saveQuality" | "applyVsync" | "monitors">;
  prepareSurface(): Promise<void>;
  listenPhase(handler: (event: StreamPhaseEvent) => void): void;
  fullscreenRestore: {
    mark(leaseId: string): void;
    /** Removes the mark; answers whether there was one. */
    unmark(leaseId: string): boolean;
    marked(leaseId: string): boolean;
    whenFramesFlow(leaseId: string): void;
    leaveFullscreen(): void;
  };
}

export interface ConnectOptions {
  qualityKey?: string;
  takeover?: boolean;
  automatic?: boolean;
}

function without<T>(record: Readonly<Record<string, T>>, key: string): Record<string, T> {
  if (!(key in record)) return record as Record<string, T>;
  const { [key]: _gone, ...rest } = record;
  return rest;
}

/** Up to four frames of the calling stack, for the stop's log line. */
function callerText(): string {
  const frames = (new Error().stack ?? "").split("\n").slice(3, 7);
  const text = frames.map((f) => f.trim()).filter(Boolean).join(" <- ");
  return text || "bilinmiyor";
}

export function createStreamController(deps: ControllerDeps) {
  const view = createStore<StreamView>({ states: {}, reasons: {}, identityHosts: {}, drops: {}, paused: false, guestRemoved: new Set() });
  let wanted: string | null = null;
  let streaming: string | null = null;
  let lastStarted: string | null = null;
  let quietUntil = 0;
  let listening = false;
  const inFlight = new Set<string>();
  const rerun = new Set<string>();
  const closed = new Set<string>();
  const failures = new Map<string, number>();
  const details = new Map<string, string>();
  const liveSince = new Map<string, number>();
  const hosts = new Map<string, string>();
  const policies = new Map<string, StreamPolicy>();
  const keys = new Map<string, string>();
  const lastGood = new Map<string, number>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const pauses = new Map<string, () => void>();
  const readiness = new Map<string, number>();
  const readyWaiters = new Map<string, Set<() => void>>();
  const startingHosts = new Map<string, string>();

  const stateOf = (id: string): LeaseStreamState => view.get().states[id] ?? "idle";
  const setState = (id: string, s: LeaseStreamState) => view.set((v) => (v.states[id] === s ? v : { ...v, states: { ...v.states, [id]: s } }));
  const quality = (id: string) => deps.prefs.effectiveQuality(keys.get(id) ?? "");
  const policy = (id: string) => policies.get(id) ?? null;

  function validDrop(id: string): BitrateDrop | null {
    const drop = view.get().drops[id];
    return drop && sameQuality(drop.quality, quality(id)) ? drop : null;
  }

  function cancelTimers(id: string): void {
    const t = timers.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.delete(id);
    pauses.get(id)?.();
  }

  function schedule(id: string, ms: number, fn: () => void): void {
    const t = timers.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        fn();
      }, ms),
    );
  }

  /** A pause that cancelling the rental's work ends at once. */
  function keyedPause(id: string, ms: number): Promise<void> {
    pauses.get(id)?.();
    return new Promise((resolve) => {
      const end = () => {
        clearTimeout(t);
        if (pauses.get(id) === end) pauses.delete(id);
        resolve();
      };
      const t = setTimeout(end, ms);
      pauses.set(id, end);
    });
  }

  function waitReady(id: string, ms: number): Promise<boolean> {
    return new Promise((resolve) => {
      const waiters = readyWaiters.get(id) ?? new Set();
      readyWaiters.set(id, waiters);
      const done = (ready: boolean) => {
        clearTimeout(t);
        waiters.delete(onReady);
        resolve(ready);
      };
      const onReady = () => done(true);
      const t = setTimeout(() => done(false), ms);
      waiters.add(onReady);
    });
  }

  function stopNative(from: string): Promise<void> {
    quietUntil = Date.now() + QUIET_AFTER_STOP_MS;
    deps.log("info", `stream_stop çağrıldı (endSession=false): ${from}`);
    return deps.stopStream().then(
      () => {},
      () => {},
    );
  }

  function stopLease(id: string): void {
    if (streaming !== id) return;
    streaming = null;
    void stopNative(callerText());
  }

  function fail(id: string, reason: string): void {
    if (closed.has(id)) return;
    view.set((v) => ({ ...v, states: { ...v.states, [id]: "failed" }, reasons: { ...v.reasons, [id]: reason } }));
    const detail = details.get(id);
    deps.report(
      {
        kind: "error",
        code: `connect.${reason}`,
        message: `bağlantı kurulamadı: ${reason}`,
        ...(detail ? { detail } : {}),
        context: { leaseId: id, reason, ...(detail ? { error: detail } : {}) },
      },
      `connect|${id}|${reason}`,
    );
    if (deps.fullscreenRestore.unmark(id)) deps.fullscreenRestore.leaveFullscreen();
  }

  async function connectLease(id: string, opts: ConnectOptions = {}): Promise<void> {
    if (opts.qualityKey) keys.set(id, opts.qualityKey);
    if (closed.has(id) || view.get().paused) return;
    if (inFlight.has(id)) {
      wanted = id;
      setState(id, "connecting");
      rerun.add(id);
      return;
    }
    if (stateOf(id) === "live") return;
    inFlight.add(id);
    wanted = id;
    if (!opts.automatic) failures.delete(id);
    cancelTimers(id);
    setState(id, "connecting");
    try {
      await connectRun(id, opts.takeover === true);
    } catch (e) {
      fail(id, connectErrorReason(e));
    } finally {
      inFlight.delete(id);
      const again = rerun.delete(id);
      if (again && wanted === id && !closed.has(id) && stateOf(id) !== "live") void connectLease(id);
    }
  }

  async function connectRun(id: string, takeover: boolean): Promise<void> {
    const offer = await requestOffer({
      request: async () => readOffer(await deps.requestConnection(id, takeover)),
      stillWanted: () => wanted === id,
      readinessCount: () => readiness.get(id) ?? 0,
      waitReady: (ms) => waitReady(id, ms),
    });
    if (!offer || wanted !== id) return;
    if (offer.status !== "ready") return fail(id, offerFailure(offer));
    const key = keys.get(id) ?? "";
    const wantedQuality = deps.prefs.effectiveQuality(key);
    deps.prefs.applyVsync(key);
    if (offer.streamPolicy) policies.set(id, offer.streamPolicy);
    else policies.delete(id);
    const plan = planTarget({
      leaseId: id,
      address: offer.address,
      quality: wantedQuality,
      policy: policy(id),
      monitors: deps.prefs.monitors(),
      droppedKbps: validDrop(id)?.toKbps,
    });
    if (plan.kind !== "bad_address" && plan.limitLine) deps.log("info", plan.limitLine);
    if (plan.kind === "bad_address") {
      // The address would reach the program as a host to connect to; a service that hands out anything else is at fault.
      details.set(id, `makine adresi kullanılamaz: ${offer.address}`);
      return fail(id, "unknown");
    }
    // Kept so that the program can forget this machine when the rental is over.
    if (offer.address) hosts.set(id, offer.address);
    if (plan.kind === "start" && deps.inShell) return nativeStart(id, plan.target);
    await keyedPause(id, PREVIEW_LIVE_MS);
    if (wanted === id && !closed.has(id)) setState(id, "live");
  }

  async function nativeStart(id: string, target: StreamTarget): Promise<void> {
    if (wanted !== id) return;
    streaming = id;
    if (!listening) {
      listening = true;
      deps.listenPhase(onPhase);
    }
    await deps.prepareSurface();
    if (streaming !== id || wanted !== id) return;
    const outcome = await runStartLoop({
      start: async () => {
        startingHosts.set(target.host, id);
        lastStarted = id;
        try {
          await deps.startStream(target);
        } finally {
          if (startingHosts.get(target.host) === id) startingHosts.delete(target.host);
        }
      },
      stillStreaming: () => streaming === id,
      identityChanged: () => id in view.get().identityHosts,
      noteError: (text) => details.set(id, text),
      beforeRetry: () => setState(id, "connecting"),
      stop: () => stopNative("bağlantı denemesi yinelenecek"),
      pause: (ms) => keyedPause(id, ms),
    });
    if (outcome.kind === "failed") fail(id, outcome.reason);
  }

  function onPhase(ev: StreamPhaseEvent): void {
    if (ev.phase === "pairing") {
      const id = startingHosts.get(ev.host) ?? streaming;
      if (id) deps.submitPairing(id, ev.pin).catch(() => {});
      return;
    }
    if (ev.phase === "stopped" && ev.frames > 0 && ev.bitrateKbps && !isVideoLoss(ev.code) && lastStarted) lastGood.set(lastStarted, ev.bitrateKbps);
    const id = streaming;
    if (!id) return;
    switch (ev.phase) {
      case "identityChanged":
        view.set((v) => ({ ...v, identityHosts: { ...v.identityHosts, [id]: ev.host } }));
        return;
      case "stopped":
        return onStopped(id, ev);
      case "connecting":
        return setState(id, "connecting");
      case "live":
        details.delete(id);
        liveSince.set(id, Date.now());
        setState(id, "live");
        if (deps.fullscreenRestore.marked(id)) deps.fullscreenRestore.whenFramesFlow(id);
        return;
      case "failed":
        if (!inFlight.has(id)) setState(id, "failed");
        return;
      default:
        return;
    }
  }

  function onStopped(id: string, ev: Extract<StreamPhaseEvent, { phase: "stopped" }>): void {
    if (Date.now() < quietUntil) return;
    deps.refresh();
    if (wanted !== id || closed.has(id)) return;
    const code = typeof ev.code === "number" ? ev.code : null;
    if (code !== null) dropWarning(id, code, ev.reason);
    const loss = isVideoLoss(code);
    const since = liveSince.get(id);
    const liveMs = since === undefined ? 0 : Date.now() - since;
    const lowered = loss ? lowerAfterLoss(id, ev.bitrateKbps, code === FROZEN_CODE) : false;
    if (!lowered) details.set(id, dropDetail(code, ev.reason));
    const decision = decideStop({ code, frames: ev.frames, liveMs, failures: failures.get(id) ?? 0, lowered });
    failures.set(id, decision.failures);
    if (decision.kind === "fail") return fail(id, decision.reason);
    if (loss && ev.fullscreen) deps.fullscreenRestore.mark(id);
    setState(id, "connecting");
    schedule(id, decision.delayMs, () => {
      if (streaming === id) void connectLease(id, { automatic: true });
    });
  }

  function lowerAfterLoss(id: string, currentKbps: number | null | undefined, froze: boolean): boolean {
    if (!currentKbps) return false;
    const key = keys.get(id) ?? "";
    const pref = deps.prefs.effectiveQuality(key);
    const next = lowerBitrate({ currentKbps, lastGoodKbps: lastGood.get(id), quality: pref, policy: policy(id), monitors: deps.prefs.monitors() });
    if (next === null) return false;
    const persisted = pref.bitrateMode === "manual";
    if (persisted) deps.prefs.saveQuality(loweredPreference(pref, next), key);
    const previous = validDrop(id);
    const drop: BitrateDrop = { fromKbps: previous?.fromKbps ?? currentKbps, toKbps: next, persisted, froze, quality: deps.prefs.effectiveQuality(key) };
    deps.log("info", loweringLine(froze, currentKbps, next, persisted));
    view.set((v) => ({ ...v, drops: { ...v.drops, [id]: drop } }));
    return true;
  }

  function dropWarning(id: string, code: number, reason: string | null | undefined): void {
    if (code === 0) return;
    setTimeout(() => {
      if (closed.has(id)) return;
      deps.log("warn", `yayın koptu, kiralama sürüyor (kod ${code}${reason ? `: ${reason}` : ""}). Yeniden bağlanılıyor`);
    }, DROP_WARNING_MS);
  }

  function clearEntry(id: string, { drop = false } = {}): void {
    liveSince.delete(id);
    deps.fullscreenRestore.unmark(id);
    view.set((v) => ({ ...v, states: without(v.states, id), reasons: without(v.reasons, id), drops: drop ? without(v.drops, id) : v.drops }));
  }

  function abortLease(id: string): void {
    if (wanted === id) wanted = null;
    rerun.delete(id);
    failures.delete(id);
    cancelTimers(id);
    stopLease(id);
    clearEntry(id);
  }

  function forgetLease(id: string): void {
    closed.add(id);
    rerun.delete(id);
    if (wanted === id) wanted = null;
    for (const m of [failures, details, lastGood, policies, keys]) m.delete(id);
    const host = hosts.get(id);
    if (host) {
      deps.forgetSession(host).catch(() => {});
      deps.forgetHost(host, id).catch(() => {});
      hosts.delete(id);
    }
    cancelTimers(id);
    stopLease(id);
    clearEntry(id, { drop: true });
  }

  function reviveLease(id: string): void {
    closed.delete(id);
    cancelTimers(id);
    rerun.delete(id);
    failures.delete(id);
    view.set((v) => {
      const guestRemoved = new Set(v.guestRemoved);
      guestRemoved.delete(id);
      const states = inFlight.has(id) ? v.states : without(v.states, id);
      return { ...v, guestRemoved, states, reasons: without(v.reasons, id) };
    });
  }

  async function restartLeaseStream(id: string): Promise<void> {
    if (wanted !== id) return;
    cancelTimers(id);
    setState(id, "connecting");
    stopLease(id);
    await keyedPause(id, RESTART_PAUSE_MS);
    await connectLease(id);
  }

  function stopAllStreams(): void {
    const id = wanted ?? streaming;
    if (id) abortLease(id);
    else void stopNative(callerText());
    closed.clear();
  }

  function setStreamPaused(paused: boolean): void {
    view.set((v) => (v.paused === paused ? v : { ...v, paused }));
  }

  async function repairLeaseIdentity(id: string): Promise<void> {
    const host = view.get().identityHosts[id];
    if (host === undefined) return;
    view.set((v) => ({ ...v, identityHosts: without(v.identityHosts, id) }));
    try {
      await deps.forgetHost(host, id);
    } catch {
      deps.pageWarn("[orvane] makine kimliği unutulamadı");
    }
    closed.delete(id);
    await connectLease(id);
  }

  /** The service's realtime events about rentals. */
  function onRealtime(topic: string, data: Record<string, unknown> | null | undefined): void {
    const id = typeof data?.leaseId === "string" ? data.leaseId : null;
    if (!id) return;
    switch (topic) {
      case "lease.guest_left":
        view.set((v) => {
          const guestRemoved = new Set(v.guestRemoved);
          if (data?.reason === "removed") guestRemoved.add(id);
          else guestRemoved.delete(id);
          return { ...v, guestRemoved };
        });
        return;
      case "lease.ready":
      case "lease.reachable":
        readiness.set(id, (readiness.get(id) ?? 0) + 1);
        for (const w of [...(readyWaiters.get(id) ?? [])]) w();
        if (wanted === id && stateOf(id) === "failed" && view.get().reasons[id] === "machine_unreachable") void connectLease(id);
        return;
      case "lease.activated":
        if (wanted === id) deps.refresh();
        return;
      case "lease.cancelled":
      case "lease.ended":
        if (streaming !== id && wanted !== id) return;
        closed.add(id);
        cancelTimers(id);
        stopLease(id);
        liveSince.delete(id);
        view.set((v) => ({ ...v, states: without(v.states, id), reasons: without(v.reasons, id) }));
        deps.refresh();
        return;
      default:
        return;
    }
  }

  return {
    view,
    connectLease,
    restartLeaseStream,
    abortLease,
    forgetLease,
    reviveLease,
    stopAllStreams,
    setStreamPaused,
    repairLeaseIdentity,
    onRealtime,
    /** The rental's lowered bitrate while it still applies to the chosen mode. */
    bitrateDrop: validDrop,
    /** Whether the rental is the one whose native stream runs now and is live. */
    streamingLive: (id: string) => streaming === id && stateOf(id) === "live",
  };
}

export type StreamController = ReturnType<typeof createStreamController>;
