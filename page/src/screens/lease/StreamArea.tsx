// The stream area of a rental's screen and what stands in its 16:9 box in
// each state: preparation, game restart, connecting, the live picture (the
// native surface lies over an empty box), failures and the ended notice.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "@tanstack/react-router";
import { CircleAlert, LoaderCircle } from "lucide-react";
import type { Lease } from "../../api/types";
import { formatMinutes, formatMoney } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import type { LeaseStreamState } from "../../stream/control";
import { streamBox } from "../../stream/surface";
import { endedNotice, failureOutcome, type EndedSummary, type SeenRenewal } from "./streamOutcome";
import { goldButton } from "../../rental/Modal";

export interface StreamAreaProps {
  lease: Lease | null;
  summary: EndedSummary | null;
  seen: SeenRenewal | null;
  state: LeaseStreamState;
  reason: string | null;
  paused: boolean;
  restarting: boolean;
  fullscreen: boolean;
  captured: boolean;
  guest: boolean;
  onBox: (el: HTMLDivElement | null) => void;
  onConnect: (takeover: boolean) => void;
}

const Spinner = ({ label, testId }: { label?: string; testId: string }) => (
  <div className="flex flex-col items-center gap-3 text-orvane-sub" data-testid={testId}>
    <LoaderCircle className="animate-spin" size={28} aria-hidden="true" />
    {label && <p className="text-sm">{label}</p>}
  </div>
);

const clampPercent = (p: unknown) => (typeof p === "number" && Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0);

function Content(props: StreamAreaProps): ReactNode {
  const t = useTexts();
  const lang = useLanguage();
  const navigate = useNavigate();
  const { lease, summary, state } = props;
  if (lease?.status === "pending") {
    const p = lease.provisioning;
    const percent = clampPercent(p?.percentage);
    return (
      <div className="flex w-2/3 flex-col gap-2" data-testid="stream-preparing">
        <h2 className="text-lg text-orvane-head">{t.preparingTitle}</h2>
        <div
          className="h-2 overflow-hidden rounded-full bg-white/10"
          role="progressbar"
          aria-valuenow={percent}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <div className="h-full bg-orvane-gold" style={{ width: `${percent}%` }} />
        </div>
        {p && (
          <p className="text-sm text-orvane-sub" data-testid="preparing-message">
            {`${p.message ?? ""} · %${percent}`}
          </p>
        )}
        <p className="text-xs text-orvane-dim">{(p?.attempt ?? 0) > 1 ? t.preparingRetry : t.preparingNote}</p>
      </div>
    );
  }
  if (lease && props.restarting)
    return (
      <div className="flex flex-col items-center gap-2 text-center" data-testid="stream-restarting">
        <Spinner label={t.gameRestarting} testId="restart-spinner" />
        {lease.gameClosedSince && lease.gameProblem === "unreachable" && (
          <p className="max-w-md text-sm text-orvane-sub">{t.gameUnreachable}</p>
        )}
        {lease.gameClosedSince && lease.gameProblem === "anticheat" && (
          <p className="max-w-md text-sm text-orvane-sub">{t.gameAnticheat}</p>
        )}
      </div>
    );
  if (lease) {
    if (state === "live") return <div className="h-full w-full bg-black" data-testid="stream-live" />;
    if (state === "connecting") return <Spinner label={t.starting} testId="stream-connecting" />;
    if (state === "failed") {
      const outcome = failureOutcome(props.reason, { guest: props.guest, offline: !!lease.unreachableSince }, t);
      const takeover = props.reason === "connected_elsewhere";
      return (
        <div
          className="flex max-w-lg flex-col items-center gap-3 text-center"
          data-testid="stream-failed"
          data-reason={props.reason ?? ""}
        >
          <CircleAlert size={28} className="text-orvane-danger-text" aria-hidden="true" />
          <h2 className="text-lg text-orvane-head" data-testid="failure-title">
            {outcome.title}
          </h2>
          <p className="text-sm text-orvane-sub" data-testid="failure-text">
            {outcome.text}
          </p>
          <button
            type="button"
            className={goldButton}
            onClick={() => props.onConnect(takeover)}
            data-testid={takeover ? "stream-takeover" : "stream-retry"}
          >
            {takeover ? t.takeover : t.retryConnect}
          </button>
        </div>
      );
    }
    if (props.paused)
      return (
        <p className="text-orvane-sub" data-testid="stream-paused">
          {t.pausedForUpdate}
        </p>
      );
    return <Spinner testId="stream-idle" />;
  }
  if (!summary) return <Spinner testId="summary-loading" />;
  const notice = endedNotice(summary, props.seen, t);
  return (
    <div className="flex max-w-lg flex-col items-center gap-3 text-center" data-testid="lease-ended">
      <h2 className="text-lg text-orvane-head" data-testid="ended-title">
        {notice.title}
      </h2>
      <p className="text-sm text-orvane-sub" data-testid="ended-text">
        {notice.text}
      </p>
      {notice.figures && (
        <dl className="grid grid-cols-2 gap-x-4 gap-y-1 text-sm" data-testid="ended-figures">
          <dt className="text-orvane-dim">{t.elapsed}</dt>
          <dd className="font-mono">{formatMinutes(summary.durationMinutes ?? 0, lang)}</dd>
          <dt className="text-orvane-dim">{t.spent}</dt>
          <dd className="font-mono">{formatMoney(summary.spentMinor ?? 0, lang)}</dd>
        </dl>
      )}
      {(summary.refundedMinor ?? 0) > 0 && (
        <p className="text-sm text-orvane-ok" data-testid="ended-refund">
          {fill(t.endedRefund, { amount: formatMoney(summary.refundedMinor ?? 0, lang) })}
        </p>
      )}
      <button type="button" className={goldButton} onClick={() => void navigate({ to: "/" })} data-testid="rent-again">
        {t.rentAgain}
      </button>
    </div>
  );
}

/** The card with the 16:9 stream box; in full screen it covers the window in black. */
export function StreamArea(props: StreamAreaProps) {
  const t = useTexts();
  const container = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = container.current;
    if (!el) return;
    const update = () => setSize(streamBox(el.clientWidth, el.clientHeight));
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const border = props.captured
    ? "border-orvane-gold"
    : props.state === "live"
      ? "border-orvane-gold/50"
      : "border-white/5";
  const frame = props.fullscreen
    ? "orvane-cover z-30 bg-black"
    : `orvane-card min-h-0 flex-1 rounded-2xl border-2 ${border}`;
  return (
    <section
      aria-label={t.streamArea}
      className={`flex items-center justify-center ${frame}`}
      data-testid="stream-area"
      data-state={props.state}
      data-captured={props.captured || undefined}
    >
      <div ref={container} className="flex h-full w-full items-center justify-center">
        <div
          ref={props.onBox}
          className="flex items-center justify-center"
          style={props.fullscreen ? { width: "100%", height: "100%" } : { width: size.width, height: size.height }}
          data-testid="stream-box"
        >
          <Content {...props} />
        </div>
      </div>
    </section>
  );
}
