import { useEffect, useRef, useState } from "react";
import { useTexts } from "../i18n/language";
import { fill } from "../i18n/message";
import { installUpdate, type UpdateOffer } from "./update";

type PanelState = "checking" | "idle" | "downloading" | "installing" | "failed";

export interface UpdatePanelProps {
  update: UpdateOffer | null;
  autoStart?: boolean;
  forced?: boolean;
  onSkip?: () => void;
  onStarted?: () => void;
  /** The install failed; the panel is back where the user may retry (or skip). */
  onFailed?: () => void;
  compact?: boolean;
  warning?: string | null;
  onConfirm?: () => void;
}

export function UpdatePanel({
  update,
  autoStart,
  forced,
  onSkip,
  onStarted,
  onFailed,
  compact,
  warning,
  onConfirm,
}: UpdatePanelProps) {
  const t = useTexts();
  const [state, setState] = useState<PanelState>(update ? "idle" : "checking");
  const [percent, setPercent] = useState<number | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const running = useRef(false);

  useEffect(() => {
    if (!running.current) setState(update ? "idle" : "checking");
  }, [update]);

  const start = () => {
    if (!update || running.current) return;
    running.current = true;
    onStarted?.();
    setFailure(null);
    setPercent(null);
    setState("downloading");
    installUpdate((p) => {
      if (!p.total) return;
      const fraction = Math.min(1, p.downloaded / p.total);
      setPercent(Math.round(fraction * 100));
      if (fraction >= 1) setState("installing");
    }).then(
      () => setState("installing"),
      (e: unknown) => {
        running.current = false;
        setFailure(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
        setState("failed");
        onFailed?.();
      },
    );
  };

  useEffect(() => {
    if (autoStart && update) start();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoStart, update]);

  const version = update?.version ?? "";
  const title =
    state === "checking"
      ? t.updateChecking
      : state === "failed"
        ? t.updateFailed
        : state === "installing"
          ? t.updateInstalling
          : state === "downloading"
            ? fill(t.updateFound, { version })
            : fill(t.updateReady, { version });
  let line: { text: string; danger?: boolean } | null = null;
  if (state === "failed" && failure) line = { text: failure, danger: true };
  else if (state === "installing") line = { text: t.updateInstallingHint };
  else if (state === "idle" && warning) line = { text: warning };
  else if (forced) line = { text: t.updateRequired };
  else if (update) line = { text: `${update.currentVersion} → ${update.version}` };
  const showBar = state === "checking" || state === "downloading" || state === "installing";
  const moving = state === "checking" || state === "installing";

  return (
    // The compact panel sits inside a dialog, whose frame is its frame.
    <section
      className={`flex flex-col gap-4 ${compact ? "w-[400px] p-6" : "orvane-card orvane-tick w-[420px] p-8"}`}
      data-testid="update-panel"
      data-state={state}
    >
      <h2 className="text-lg text-orvane-head">{title}</h2>
      {line && (
        <p
          className={`line-clamp-2 text-sm ${line.danger ? "text-orvane-danger-text" : "text-orvane-sub"}`}
          title={line.danger ? line.text : undefined}
        >
          {line.text}
        </p>
      )}
      {showBar && (
        <div
          className="relative h-1.5 overflow-hidden rounded-full bg-[#e8c46a1a]"
          role="progressbar"
          aria-valuenow={moving ? undefined : (percent ?? 0)}
        >
          {moving ? (
            <div className="animate-orvane-indeterminate absolute inset-y-0 w-1/3 rounded-full bg-orvane-gold" />
          ) : (
            <div
              className="absolute inset-y-0 left-0 rounded-full bg-orvane-gold"
              style={{ width: `${percent ?? 0}%` }}
            />
          )}
        </div>
      )}
      {state === "downloading" && (
        <p className="orvane-lbl text-orvane-dim">{percent == null ? t.updateConnecting : `%${percent}`}</p>
      )}
      <div className="flex justify-end gap-2">
        {state === "failed" && (
          <>
            {!forced && onSkip && (
              <button type="button" className="orvane-ghost rounded-xl px-4 py-2 text-sm" onClick={onSkip}>
                {t.updateSkip}
              </button>
            )}
            <button type="button" className="orvane-gold rounded-xl px-4 py-2 text-sm font-semibold" onClick={start}>
              {t.updateRetry}
            </button>
          </>
        )}
        {state === "idle" && update && (
          <>
            {!forced && onSkip && (
              <button type="button" className="orvane-ghost rounded-xl px-4 py-2 text-sm" onClick={onSkip}>
                {t.updateCancel}
              </button>
            )}
            <button
              type="button"
              className="orvane-gold rounded-xl px-4 py-2 text-sm font-semibold"
              onClick={() => (onConfirm ? onConfirm() : start())}
            >
              {t.updateNow}
            </button>
          </>
        )}
      </div>
    </section>
  );
}
