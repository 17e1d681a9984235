// The stream screen's effects: starting the stream when the rental can
// stream, stopping it on a game restart or when the screen goes, forgetting a
// rental that left the list, the native surface, the notices over a
// full-screen stream and the full-screen keys.
import { useEffect, useLayoutEffect, useRef } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { keys } from "../../api/keys";
import type { Lease } from "../../api/types";
import { listenScoped } from "../../native/bridge";
import { abortLease, connectLease, forgetLease, reviveLease, type LeaseStreamState } from "../../stream/control";
import {
  clearFullscreenHint,
  dismissFullscreenHint,
  fullscreenKey,
  holdActive,
  isFullscreen,
  setFullscreen,
  showFullscreenHint,
} from "../../stream/fullscreen";
import { setOverlaySlot, setOverlayText, type OverlayTone } from "../../stream/overlay";
import { hideSurface, registerStreamElement, surfaceDecision, trackSurface } from "../../stream/surface";
import type { Texts } from "../../i18n/texts";
import { runAt } from "../../state/runAt";

/** A restart asked for counts this long before the service reports the game closed. */
export const RESTART_WINDOW_MS = 15000;
/** Full screen is left once more when this little time is left before a scheduled end. */
export const END_WARNING_MS = 60000;

export interface StreamScreenInput {
  leaseId: string;
  lease: Lease | null;
  listLoaded: boolean;
  signedIn: boolean;
  qualityKey: string;
  state: LeaseStreamState;
  restarting: boolean;
  box: HTMLElement | null;
  windowVisible: boolean;
  paused: boolean;
  fullscreen: boolean;
  overlayOpen: boolean;
  displayName: string;
  notice: { primary: string; secondary: string; tone: OverlayTone } | null;
  texts: Texts;
  client: QueryClient;
}

export function useStreamScreen(input: StreamScreenInput): void {
  const { leaseId, lease, state, box, fullscreen, qualityKey, texts: t } = input;
  const active = lease?.status === "active";
  const live = state === "live";

  useEffect(() => {
    registerStreamElement(box);
    return () => registerStreamElement(null);
  }, [box]);

  // Automatic start: only an idle stream of an active rental on a visible window.
  useEffect(() => {
    if (active && !input.restarting && state === "idle" && box && input.windowVisible && !input.paused)
      void connectLease(leaseId, { qualityKey });
  }, [active, input.restarting, state, box, input.windowVisible, input.paused, leaseId, qualityKey]);

  // A game restart drops the stream; once the game is back the automatic start connects again.
  useEffect(() => {
    if (!input.restarting) return;
    abortLease(leaseId);
    setFullscreen(false);
  }, [input.restarting, leaseId]);

  const decision = surfaceDecision({ hasElement: !!box, state, overlayOpen: input.overlayOpen, fullscreen });
  useEffect(
    () => trackSurface(box, decision.visible, decision.reason, decision.covered),
    [box, decision.visible, decision.reason, decision.covered],
  );
  useEffect(() => {
    if (state !== "live" && state !== "connecting") hideSurface(`yayın ${state}`);
  }, [state]);

  // Leaving the rental: its stream stops; full screen stays only while the program holds it for a switch.
  useEffect(
    () => () => {
      abortLease(leaseId);
      if (!holdActive()) setFullscreen(false);
    },
    [leaseId],
  );

  const endAt = lease?.scheduledEndAt ?? null;
  useEffect(() => {
    if (!endAt) return;
    setFullscreen(false);
    return runAt(Date.parse(endAt) - END_WARNING_MS, () => setFullscreen(false));
  }, [endAt]);

  // A rental that left the list is over for this client; one that came back may be connected again.
  const present = !!lease;
  const wasPresent = useRef(false);
  const wasAbsent = useRef(false);
  useEffect(() => {
    if (!input.listLoaded) return;
    if (present) {
      if (wasAbsent.current) reviveLease(leaseId);
      wasPresent.current = true;
      wasAbsent.current = false;
      return;
    }
    wasAbsent.current = true;
    if (!wasPresent.current) return;
    wasPresent.current = false;
    setFullscreen(false);
    if (!input.signedIn) return;
    forgetLease(leaseId);
    void input.client.invalidateQueries({ queryKey: keys.balance });
  }, [present, input.listLoaded, input.signedIn, leaseId, input.client]);

  // The notices over a full-screen stream.
  const status = fullscreen && present && !live ? { primary: t.connecting, secondary: input.displayName } : null;
  useEffect(
    () => setOverlayText("status", status ? { ...status, tone: "neutral" } : null),
    [status?.primary, status?.secondary],
  );
  const notice = fullscreen ? input.notice : null;
  useEffect(() => setOverlayText("notice", notice), [notice?.primary, notice?.secondary, notice?.tone]);
  useEffect(() => {
    if (fullscreen) showFullscreenHint(t.fullscreenHint, t.fullscreenHintDismiss);
    else clearFullscreenHint();
  }, [fullscreen, t.fullscreenHint, t.fullscreenHintDismiss]);
  useEffect(
    () => () => {
      setOverlaySlot("status", null);
      setOverlaySlot("notice", null);
      clearFullscreenHint();
    },
    [],
  );

  // Full-screen keys and the program's hotkeys.
  const liveNow = useRef(live);
  useLayoutEffect(() => {
    liveNow.current = live;
  }, [live]);
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      const altGraph = typeof e.getModifierState === "function" && e.getModifierState("AltGraph");
      if (!fullscreenKey({ altKey: e.altKey, ctrlKey: e.ctrlKey, code: e.code, altGraph }, isFullscreen())) return;
      e.preventDefault();
      if (e.repeat) return;
      if (isFullscreen()) {
        dismissFullscreenHint();
        setFullscreen(false);
      } else if (liveNow.current) setFullscreen(true);
    };
    window.addEventListener("keydown", down);
    const stop = listenScoped("stream:hotkey", (hotkey) => {
      if (hotkey === "enter-fullscreen" && liveNow.current) setFullscreen(true);
      else if (hotkey === "dismiss-fullscreen-hint") dismissFullscreenHint();
      else if (hotkey === "exit-fullscreen") {
        dismissFullscreenHint();
        setFullscreen(false);
      }
    });
    return () => {
      window.removeEventListener("keydown", down);
      stop();
    };
  }, []);
}
