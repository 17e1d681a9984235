import { useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { api } from "../../api/operations";
import { isApiError } from "../../api/errors";
import type { Lease } from "../../api/types";
import { formatClockOrDate, formatDuration, formatMoney } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import { forgetLease } from "../../stream/control";
import { setFullscreen } from "../../stream/fullscreen";
import { elapsedText } from "../../rental/barOrder";
import { forfeitApplies, paidSecondsLeft, type EndMode } from "../../rental/leaseRules";
import { refreshLeasesAndBalance } from "../../rental/queries";
import { dangerButton, Modal, quietButton } from "../../rental/Modal";
import { useOnePress } from "../../rental/useOnePress";

/** Ending an own rental, or cancelling one still being prepared. */
export function EndDialog({
  lease,
  now,
  open,
  onClose,
}: {
  lease: Lease;
  now: number;
  open: boolean;
  onClose: () => void;
}) {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const navigate = useNavigate();
  const [mode, setMode] = useState<EndMode>("none");
  // One guard for both writes: the dialog sends one of them at a time.
  const press = useOnePress();
  const pending = lease.status === "pending";
  const paidLeft = paidSecondsLeft(lease, now);
  const forfeit = forfeitApplies(mode, paidLeft);
  const end = useMutation({
    mutationFn: (withForfeit: boolean) => api.endLease(lease.id, withForfeit),
    meta: { expectedCodes: ["forfeit_required"] },
    onSuccess: () => {
      forgetLease(lease.id);
      onClose();
      setFullscreen(false);
      refreshLeasesAndBalance(client);
      if (pending) void navigate({ to: "/" });
    },
    onError: (e) => {
      if (isApiError(e) && e.code === "forfeit_required") {
        setMode("forfeit");
        refreshLeasesAndBalance(client);
      } else setMode("failed");
    },
  });
  const atPeriodEnd = useMutation({
    mutationFn: () => api.setRenewal(lease.id, false),
    onSuccess: () => {
      onClose();
      refreshLeasesAndBalance(client);
    },
  });
  const text =
    mode === "failed"
      ? t.endFailedText
      : pending
        ? t.cancelConfirmText
        : forfeit
          ? lease.autoRenew || !lease.paidThrough
            ? fill(t.endPeriodText, { left: formatDuration(Math.max(60, paidLeft ?? 0), lang) })
            : fill(t.endPeriodRenewalOff, { at: formatClockOrDate(lease.paidThrough, lang, new Date(now)) })
          : t.endConfirmText;
  const busy = end.isPending || atPeriodEnd.isPending;
  return (
    <Modal open={open} onClose={onClose} title={pending ? t.cancelRental : t.endRental} testId="end-dialog">
      <p className="text-sm text-orvane-body" data-testid="end-text">
        {text}
      </p>
      {!pending && (
        <dl className="grid grid-cols-2 gap-2 text-sm">
          <dt className="text-orvane-dim">{t.elapsed}</dt>
          <dd className="font-mono">{elapsedText(lease.activatedAt, now)}</dd>
          <dt className="text-orvane-dim">{t.spent}</dt>
          <dd className="font-mono">{formatMoney(lease.spentMinor, lang)}</dd>
        </dl>
      )}
      <div className="flex justify-end gap-2">
        {/* "Cancel" would read like the cancel-the-rental button beside it */}
        <button type="button" className={quietButton} onClick={onClose} data-testid="end-close">
          {pending ? t.close : t.cancel}
        </button>
        {forfeit && lease.autoRenew && !pending && (
          <button
            type="button"
            className={quietButton}
            disabled={busy}
            onClick={() => press(() => atPeriodEnd.mutateAsync())}
            data-testid="end-at-period-end"
          >
            {t.endAtPeriodEnd}
          </button>
        )}
        <button
          type="button"
          className={dangerButton}
          disabled={end.isPending}
          onClick={() => {
            if (mode === "failed") setMode("none");
            press(() => end.mutateAsync(forfeit && !pending));
          }}
          data-testid="end-confirm"
        >
          {pending ? t.cancelRental : forfeit ? t.endNowForfeit : t.endShort}
        </button>
      </div>
    </Modal>
  );
}
