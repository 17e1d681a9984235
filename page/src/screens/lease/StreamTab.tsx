import { useEffect, useState, useSyncExternalStore } from "react";
import type { Lease } from "../../api/types";
import type { Texts } from "../../i18n/texts";
import { fill } from "../../i18n/message";
import { useTexts } from "../../i18n/language";
import { streamPrefs, useEffectiveQuality } from "../../stream/pagePrefs";
import {
  automaticBitrate,
  bitrateCap,
  bitrateLabel,
  BITRATE_STEP_KBPS,
  limitQuality,
  MAX_BITRATE_KBPS,
  MIN_BITRATE_KBPS,
  type StreamQuality,
} from "../../stream/quality";
import { qualityKey } from "../../stream/streamPrefs";
import {
  applyChoice,
  fpsChoices,
  resolutionChoices,
  sliderMax,
  type ChoiceBlock,
  type QualityChange,
} from "../../stream/settingsChoices";

function blockTitle(block: ChoiceBlock | null, t: Texts): string | undefined {
  if (!block) return undefined;
  if (block.kind === "closed") return t.qualityClosedOnMachine;
  if (block.kind === "resolution")
    return fill(t.qualityResolutionUnsupported, { width: String(block.width), height: String(block.height) });
  if (block.kind === "fps") return fill(t.qualityFpsUnsupported, { rate: String(block.rate) });
  return undefined;
}

const chip = (on: boolean) =>
  `orvane-chip px-3 py-1.5 text-sm disabled:opacity-40 ${on ? "text-orvane-gold-hi ring-1 ring-orvane-gold" : ""}`;
const useMonitors = () => useSyncExternalStore(streamPrefs.subscribe, streamPrefs.monitors, streamPrefs.monitors);

/**
 * The stream tab of the rental's settings. A saved choice applies from the
 * next connect; `onChanged` lets a live stream reconnect with it.
 */
/** A key of a shortcut, drawn as a key cap. */
const Key = ({ children }: { children: string }) => <kbd className="orvane-kbd px-1.5">{children}</kbd>;

export function StreamTab({ lease, onChanged }: { lease: Lease; onChanged?: () => void }) {
  const t = useTexts();
  // Without a game or plan the rental shares the preference of all such rentals.
  const key = lease.game && lease.plan ? qualityKey(lease.game.id, lease.plan.id) : "";
  const effective = useEffectiveQuality(key);
  const monitors = useMonitors();
  const vsync = useSyncExternalStore(
    streamPrefs.subscribe,
    () => streamPrefs.vsyncEnabled(key),
    () => streamPrefs.vsyncEnabled(key),
  );
  const [dragged, setDragged] = useState<number | null>(null);
  useEffect(() => void streamPrefs.refreshMonitors(), []);

  const policy = lease.streamPolicy;
  const limited = limitQuality(effective, policy, monitors);
  const shown: StreamQuality = dragged === null ? limited : { ...limited, bitrateMode: "manual", bitrateKbps: dragged };
  const cap = bitrateCap(policy);
  const bitrate = Math.min(
    cap,
    shown.bitrateMode === "manual" ? shown.bitrateKbps : automaticBitrate(shown.width, shown.height, shown.fps),
  );

  // The drag only changes what is shown; a released value is compared with the quality held before it.
  const choose = (change: QualityChange, from: StreamQuality = shown) => {
    const next = applyChoice(from, change);
    if (!next) return;
    streamPrefs.saveQuality(next, key);
    onChanged?.();
  };
  const release = () => {
    if (dragged === null) return;
    setDragged(null);
    choose({ bitrateKbps: dragged }, limited);
  };

  return (
    <div className="flex flex-col gap-4 pt-3" data-testid="stream-settings">
      <section className="flex flex-col gap-2">
        <strong className="text-orvane-head">{t.qualityResolution}</strong>
        <div className="flex flex-wrap gap-2">
          {resolutionChoices(shown, policy, monitors).map((c) => (
            <button
              key={c.value.id}
              type="button"
              className={chip(c.current)}
              aria-pressed={c.current}
              disabled={!!c.block}
              title={blockTitle(c.block, t)}
              onClick={() => choose({ width: c.value.width, height: c.value.height })}
              data-testid={`quality-res-${c.value.id}`}
            >
              {c.value.label}
            </button>
          ))}
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <strong className="text-orvane-head">{t.qualityFps}</strong>
        <div className="flex flex-wrap gap-2">
          {fpsChoices(shown, policy, monitors).map((c) => (
            <button
              key={c.value}
              type="button"
              className={chip(c.current)}
              aria-pressed={c.current}
              disabled={!!c.block}
              title={blockTitle(c.block, t)}
              onClick={() => choose({ fps: c.value })}
              data-testid={`quality-fps-${c.value}`}
            >
              {c.value}
            </button>
          ))}
        </div>
      </section>
      <section className="flex items-center justify-between gap-2">
        <strong className="text-orvane-head">{t.vsyncTitle}</strong>
        <button
          type="button"
          className={chip(vsync)}
          aria-pressed={vsync}
          title={t.vsyncHint}
          onClick={() => streamPrefs.setVsync(key, !vsync)}
          data-testid="quality-vsync"
        >
          {t.vsyncAction}
        </button>
      </section>
      <section className="flex flex-col gap-2">
        <div className="flex justify-between">
          <strong className="text-orvane-head">{t.qualityBitrate}</strong>
          <span data-testid="quality-bitrate-label">{bitrateLabel(bitrate)}</span>
        </div>
        <input
          type="range"
          min={MIN_BITRATE_KBPS}
          max={sliderMax(policy)}
          step={BITRATE_STEP_KBPS}
          value={bitrate}
          aria-label={t.qualityBitrate}
          title={cap < MAX_BITRATE_KBPS ? fill(t.qualityBitrateCap, { label: bitrateLabel(cap) }) : undefined}
          onChange={(e) => setDragged(Number(e.currentTarget.value))}
          onPointerUp={release}
          onKeyUp={release}
          onBlur={release}
          data-testid="quality-bitrate"
        />
      </section>
      <section className="flex flex-col gap-1 text-sm" data-testid="stream-shortcuts">
        <strong className="text-orvane-head">{t.shortcutsTitle}</strong>
        <span data-shortcut>
          {t.shortcutFullscreen}: <Key>Alt</Key> + <Key>F</Key>
        </span>
        <span data-shortcut>
          {t.shortcutDismissHint}: <Key>Alt</Key> + <Key>H</Key>
        </span>
        <span data-shortcut title={t.shortcutSwitchLeaseHint}>
          {t.shortcutSwitchLease}: <Key>Alt</Key> + <Key>1…9</Key>
        </span>
      </section>
    </div>
  );
}
