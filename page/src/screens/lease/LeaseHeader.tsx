// The header card of a rental's screen: its game, name and plan, the chips of
// its end, bitrate and renewal, its figures, and the buttons that act on it.
import { Pencil, RotateCcw, Settings, TriangleAlert } from "lucide-react";
import { formatMoney } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import { countdownText, elapsedText } from "../../rental/barOrder";
import { GameIcon } from "../home/HomeScreen";
import { scopeName } from "./InviteTab";
import { AudioButton, BitrateChip, FullscreenButton, StreamFigures } from "./StreamParts";
import type { LeaseHeaderModel } from "./useLeaseScreen";

const two = (n: number) => String(n).padStart(2, "0");

export function LeaseHeader({ model }: { model: LeaseHeaderModel }) {
  const t = useTexts();
  const lang = useLanguage();
  const { lease, own, access, now, drop, shortfall, left, live, canRestart, onOpen } = model;
  const endAt = lease?.scheduledEndAt ? new Date(lease.scheduledEndAt) : null;
  const pending = lease?.status === "pending";
  return (
    <div className="orvane-card flex items-center gap-3 rounded-2xl p-3" data-testid="lease-header">
      <GameIcon url={model.icon} size={40} />
      <div className="min-w-0">
        <div className="flex items-center gap-1">
          <h1 className="truncate font-semibold text-orvane-head" data-testid="lease-title">
            {model.title}
          </h1>
          {lease && (
            <button
              type="button"
              className="orvane-x"
              title={t.nicknameEdit}
              aria-label={t.nicknameEdit}
              onClick={() => onOpen("name")}
              data-testid="name-edit"
            >
              <Pencil size={14} aria-hidden="true" />
            </button>
          )}
        </div>
        <p className="text-xs text-orvane-sub" data-testid="lease-plan">
          {model.planLabel}
          {lease && own ? ` · ${formatMoney(lease.periodRateMinor, lang)} ${t.periodUnit[lease.billingPeriod]}` : ""}
        </p>
      </div>
      {endAt && lease?.scheduledEndAt && (
        <span
          className="orvane-chip px-2 py-1 text-xs"
          title={fill(t.noticeTitle, { time: `${two(endAt.getHours())}:${two(endAt.getMinutes())}` })}
          data-testid="ending-chip"
        >
          {t.noticeLabel} <span className="font-mono">{countdownText(lease.scheduledEndAt, now)}</span>
        </span>
      )}
      {lease && drop && <BitrateChip drop={drop} />}
      {shortfall && (
        <span
          className="orvane-chip flex items-center gap-1 px-2 py-1 text-xs text-orvane-danger-text"
          title={
            shortfall.secondsLeft === 0
              ? fill(t.renewalWaitingTitle, { short: formatMoney(shortfall.missingMinor, lang) })
              : fill(t.renewalWarnTitle, { left, short: formatMoney(shortfall.missingMinor, lang) })
          }
          data-testid="renewal-warning"
        >
          <TriangleAlert size={14} aria-hidden="true" />
          {t.renewalWarnLabel} <span className="font-mono">{left}</span>
          <button type="button" className="ml-1 text-orvane-gold-soft hover:underline" onClick={() => onOpen("topup")}>
            {t.topUp}
          </button>
        </span>
      )}
      {lease?.status === "active" && (
        <span className="flex items-center gap-3 text-xs" data-testid="figures">
          <span>
            {t.elapsed} <span className="font-mono">{elapsedText(lease.activatedAt, now)}</span>
          </span>
          {own ? (
            <span>
              {t.spent} <span className="font-mono">{formatMoney(lease.spentMinor, lang)}</span>
            </span>
          ) : (
            <span
              className="orvane-chip px-2 py-0.5"
              title={access === "full" ? t.guestScopeFullEffect : t.guestScopeViewEffect}
              data-testid="access-chip"
            >
              {t.guestScopeLabel} · {scopeName(access, t)}
            </span>
          )}
          {!shortfall && <StreamFigures live={live} />}
        </span>
      )}
      <span className="ml-auto flex items-center gap-2">
        <button
          type="button"
          className="orvane-x"
          title={t.settings}
          aria-label={t.settings}
          onClick={() => onOpen("settings")}
          data-testid="settings-open"
        >
          <Settings size={16} aria-hidden="true" />
        </button>
        <AudioButton live={live} />
        {own && (
          <button
            type="button"
            className="orvane-x disabled:opacity-40"
            disabled={!canRestart}
            title={canRestart ? t.restartGame : t.restartGameLater}
            aria-label={t.restartGame}
            onClick={() => onOpen("restart")}
            data-testid="restart-open"
          >
            <RotateCcw size={16} aria-hidden="true" />
          </button>
        )}
        <FullscreenButton live={live} />
        {!own && (
          <button
            type="button"
            className="orvane-chip px-3 py-1.5 text-sm disabled:opacity-40"
            disabled={model.leaving}
            onClick={model.onLeave}
            data-testid="guest-leave"
          >
            {t.guestLeave}
          </button>
        )}
        {own && (
          <button
            type="button"
            className="orvane-chip px-3 py-1.5 text-sm text-orvane-danger-text disabled:opacity-40"
            disabled={!lease}
            title={lease ? undefined : t.endRentalLater}
            onClick={() => onOpen("end")}
            data-testid="end-open"
          >
            {pending ? t.cancelRental : t.endRental}
          </button>
        )}
      </span>
    </div>
  );
}
