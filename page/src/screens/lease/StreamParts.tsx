// The stream screen's pieces: the figures read from the program's metrics,
// the audio and full-screen buttons, the lowered-bitrate chip and the dialog
// for a machine that shows another identity.
import { useEffect, useState, useSyncExternalStore } from "react";
import { Dialog } from "radix-ui";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { api } from "../../api/operations";
import { isApiError } from "../../api/errors";
import { Maximize, TrendingDown, Volume1, Volume2, VolumeX } from "lucide-react";
import type { Lease } from "../../api/types";
import { formatDuration } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import { insideShell, invoke } from "../../native/bridge";
import type { BitrateDrop } from "../../stream/control";
import { forgetLease, repairLeaseIdentity } from "../../stream/control";
import { setFullscreen } from "../../stream/fullscreen";
import { streamPrefs } from "../../stream/pagePrefs";
import { bitrateLabel } from "../../stream/quality";
import { forfeitApplies, paidSecondsLeft, type EndMode } from "../../rental/leaseRules";
import { refreshLeasesAndBalance } from "../../rental/queries";
import { dangerButton, goldButton } from "../../rental/Modal";

export const METRICS_POLL_MS = 1000;
export const HOST_AUDIO_POLL_MS = 2000;

/** Asks `read` at once and every `ms` while `on`; `fallback` before the first answer, after a failure and when off. */
function usePolled<T>(on: boolean, ms: number, read: () => Promise<T>, fallback: T): T {
  const [value, setValue] = useState<T>(fallback);
  useEffect(() => {
    setValue(fallback);
    if (!on) return;
    let gone = false;
    const ask = () =>
      read().then(
        (v) => !gone && setValue(v),
        () => !gone && setValue(fallback),
      );
    void ask();
    const id = setInterval(() => void ask(), ms);
    return () => {
      gone = true;
      clearInterval(id);
    };
    // `read` and `fallback` are fixed per call site.
  }, [on, ms]);
  return value;
}

const Placeholder = ({ chars }: { chars: number }) => (
  <span
    className="inline-block animate-pulse rounded bg-white/10 align-middle"
    style={{ width: `${chars}ch`, height: "1em" }}
    data-placeholder=""
  />
);

/** Frame rate and latency of the live stream. */
export function StreamFigures({ live }: { live: boolean }) {
  const t = useTexts();
  const metrics = usePolled(live && insideShell(), METRICS_POLL_MS, () => invoke("stream_metrics"), null);
  const recent = metrics?.recent;
  const fps = typeof recent?.fps === "number" ? String(Math.round(recent.fps)) : null;
  const latency = typeof recent?.latency_ms === "number" ? `${Math.round(recent.latency_ms)} ms` : null;
  return (
    <>
      <span data-testid="stat-fps">
        {t.statFps} <span className="font-mono">{live && fps !== null ? fps : <Placeholder chars={2} />}</span>
      </span>
      <span title={t.statLatencyHint} data-testid="stat-latency">
        {t.statLatency}{" "}
        <span className="font-mono">{live && latency !== null ? latency : <Placeholder chars={5} />}</span>
      </span>
    </>
  );
}

type HostAudio = "present" | "absent" | "unknown";

export function AudioButton({ live }: { live: boolean }) {
  const t = useTexts();
  const hostAudio = usePolled<HostAudio>(
    live && insideShell(),
    HOST_AUDIO_POLL_MS,
    () => invoke("stream_host_audio"),
    "unknown",
  );
  const audio = useSyncExternalStore(streamPrefs.subscribe, streamPrefs.audio, streamPrefs.audio);
  const [panel, setPanel] = useState(false);
  const absent = hostAudio === "absent";
  const silent = audio.muted || audio.volume === 0;
  const Icon = absent || silent ? VolumeX : audio.volume < 0.5 ? Volume1 : Volume2;
  const label = absent ? t.audioUnavailable : audio.muted ? t.audioUnmute : t.audioMute;
  const percent = audio.muted ? 0 : Math.round(audio.volume * 100);
  return (
    <span
      className="relative"
      onMouseEnter={() => setPanel(true)}
      onMouseLeave={() => setPanel(false)}
      onFocus={() => setPanel(true)}
      onBlur={() => setPanel(false)}
    >
      <button
        type="button"
        className="orvane-x disabled:opacity-40"
        disabled={absent}
        title={label}
        aria-label={label}
        onClick={() => streamPrefs.setAudio({ muted: !audio.muted })}
        data-testid="audio-button"
        data-icon={absent || silent ? "muted" : audio.volume < 0.5 ? "low" : "high"}
      >
        <Icon size={16} aria-hidden="true" />
      </button>
      {panel && !absent && (
        <span
          className="orvane-card absolute top-full right-0 z-30 flex items-center gap-2 rounded-xl p-2"
          data-page-overlay=""
          data-testid="audio-panel"
        >
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            value={percent}
            aria-label={t.audioVolume}
            onChange={(e) => streamPrefs.setAudio({ volume: Number(e.target.value) / 100, muted: false })}
            data-testid="audio-volume"
          />
          <span className="w-10 text-right font-mono text-xs">{percent}%</span>
        </span>
      )}
    </span>
  );
}

export function FullscreenButton({ live }: { live: boolean }) {
  const t = useTexts();
  return (
    <button
      type="button"
      className="orvane-x disabled:opacity-40"
      disabled={!live}
      title={live ? t.fullscreenTitle : t.fullscreenLater}
      aria-label={t.fullscreen}
      onClick={() => live && setFullscreen(true)}
      data-testid="fullscreen-button"
    >
      <Maximize size={16} aria-hidden="true" />
    </button>
  );
}

export function bitrateDropTitle(drop: BitrateDrop, t: ReturnType<typeof useTexts>): string {
  const labels = { from: bitrateLabel(drop.fromKbps), to: bitrateLabel(drop.toKbps) };
  const m = t.bitrateDropTitle;
  return fill(
    drop.froze
      ? drop.persisted
        ? m.frozeLowered
        : m.frozeRental
      : drop.persisted
        ? m.noPictureLowered
        : m.noPictureRental,
    labels,
  );
}

export function BitrateChip({ drop }: { drop: BitrateDrop }) {
  const t = useTexts();
  return (
    <span
      className="orvane-chip flex items-center gap-1 px-2 py-1 text-xs"
      title={bitrateDropTitle(drop, t)}
      data-testid="bitrate-chip"
    >
      <TrendingDown size={14} aria-hidden="true" />
      {t.bitrateDropLabel} <span className="font-mono">{bitrateLabel(drop.toKbps)}</span>
    </span>
  );
}

/** The machine showed another identity than the one pinned for this rental: pair again, or end the rental. */
export function IdentityDialog({ lease, now }: { lease: Lease; now: number }) {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  // The service may count paid time that this page's clock no longer sees; once it says so, the end forfeits it.
  const [mode, setMode] = useState<EndMode>("none");
  const paidLeft = paidSecondsLeft(lease, now) ?? 0;
  const end = useMutation({
    mutationFn: (forfeit: boolean) => api.endLease(lease.id, forfeit),
    meta: { expectedCodes: ["forfeit_required"] },
    onSuccess: () => {
      forgetLease(lease.id);
      setFullscreen(false);
      refreshLeasesAndBalance(client);
    },
    onError: (e) => {
      if (isApiError(e) && e.code === "forfeit_required") {
        setMode("forfeit");
        refreshLeasesAndBalance(client);
      } else setMode("failed");
    },
  });
  return (
    <Dialog.Root open>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          className="orvane-dialog fixed top-1/2 left-1/2 z-50 flex w-[440px] max-w-[95vw] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-2xl p-5"
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          data-testid="identity-dialog"
        >
          <Dialog.Title className="font-semibold text-orvane-head">{t.identityTitle}</Dialog.Title>
          <p className="text-sm text-orvane-body">{t.identitySub}</p>
          {paidLeft > 0 && (
            <p className="text-sm text-orvane-danger-text" data-testid="identity-forfeit">
              {fill(t.identityForfeit, { time: formatDuration(Math.max(60, paidLeft), lang) })}
            </p>
          )}
          <div className="flex justify-end gap-2">
            <button
              type="button"
              className={dangerButton}
              onClick={() => end.mutate(forfeitApplies(mode, paidLeft))}
              data-testid="identity-end"
            >
              {t.identityEnd}
            </button>
            <button
              type="button"
              className={goldButton}
              disabled={busy}
              onClick={() => {
                setBusy(true);
                void repairLeaseIdentity(lease.id).finally(() => setBusy(false));
              }}
              data-testid="identity-repair"
            >
              {t.identityRepair}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
