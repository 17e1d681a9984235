import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../../api/operations";
import { keys } from "../../api/keys";
import { isApiError } from "../../api/errors";
import { refreshLeaseAndBalance } from "../../session/queryClient";
import type { BillingPeriod, Lease } from "../../api/types";
import type { Texts } from "../../i18n/texts";
import { formatClockOrDate, formatMoney } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import { offerOfLease, PERIODS, priceOf } from "../../rental/catalog";
import { periodChipState } from "../../rental/renewal";
import { catalogQuery, putLease } from "../../rental/queries";
import { setAutoRenewDefault, useAutoRenewDefault } from "../../rental/autoRenew";
import { AutoRenewToggles, quietButton } from "../../rental/Modal";
import { useOnePress } from "../../rental/useOnePress";

function periodErrorText(e: unknown, t: Texts): string {
  if (!isApiError(e)) return t.leaseTabRenewFailed;
  switch (e.code) {
    case "insufficient_balance":
      return t.leaseTabPeriodInsufficient;
    case "rate_changed":
      return t.leaseTabPeriodRateChanged;
    case "period_unavailable":
      return t.startPeriodUnavailable;
    case "period_downgrade":
      return t.leaseTabDowngradeLocked;
    default:
      return t.leaseTabRenewFailed;
  }
}

/** A heading whose part in parentheses reads lighter. */
function Heading({ text, danger }: { text: string; danger?: boolean }) {
  const at = text.indexOf(" (");
  return (
    <strong className={danger ? "text-orvane-danger-text" : "text-orvane-head"} data-testid="tab-heading">
      {at < 0 ? (
        text
      ) : (
        <>
          {text.slice(0, at)} <span className="font-normal text-orvane-sub">{text.slice(at + 1)}</span>
        </>
      )}
    </strong>
  );
}

function Note() {
  const t = useTexts();
  return <p className="orvane-note rounded-xl p-3 text-xs text-orvane-body">{t.leaseTabReset}</p>;
}

/** The rental tab of the settings dialog: renewal and billing period, or the default for new rentals. */
export function LeaseTab({ lease }: { lease: Lease | null }) {
  const t = useTexts();
  const autoRenew = useAutoRenewDefault();
  if (!lease)
    return (
      <div className="flex flex-col gap-3" data-testid="lease-tab">
        <strong className="text-orvane-head">{t.autoRenewDefaultLabel}</strong>
        <AutoRenewToggles on={autoRenew} onChange={setAutoRenewDefault} />
        <Note />
        <p className="text-xs text-orvane-dim">{t.leaseTabDeviceNote}</p>
      </div>
    );
  return <RentalLeaseTab lease={lease} />;
}

function RentalLeaseTab({ lease }: { lease: Lease }) {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const catalog = useQuery(catalogQuery).data;
  const offer = offerOfLease(catalog, lease);
  const active = lease.status === "active";
  const next =
    lease.nextBillingPeriod && lease.nextPeriodRateMinor != null
      ? { period: lease.nextBillingPeriod, rate: lease.nextPeriodRateMinor }
      : null;
  const after = () => {
    refreshLeaseAndBalance(client);
  };
  const [requested, setRequested] = useState<BillingPeriod | null>(null);
  const period = useMutation({
    mutationFn: (v: { period: BillingPeriod; price?: number }) => api.setLeasePeriod(lease.id, v.period, v.price),
    meta: { expectedCodes: ["insufficient_balance", "rate_changed", "period_unavailable", "period_downgrade"] },
    onMutate: (v) => setRequested(v.period),
    onSuccess: (l) => {
      putLease(client, l);
      after();
    },
    onError: (e) => {
      if (isApiError(e) && (e.code === "period_unavailable" || e.code === "rate_changed"))
        void client.invalidateQueries({ queryKey: keys.catalog });
      after();
    },
    onSettled: () => setRequested(null),
  });
  const pressRenewal = useOnePress();
  const renewal = useMutation({
    mutationFn: (on: boolean) => api.setRenewal(lease.id, on),
    onSuccess: (l) => {
      putLease(client, l);
      after();
    },
  });
  const highlighted = period.isPending && requested ? requested : (next?.period ?? lease.billingPeriod);
  const money = (m: number) => formatMoney(m, lang);
  const paidAt = lease.paidThrough ? formatClockOrDate(lease.paidThrough, lang) : null;
  return (
    <div className="flex flex-col gap-4" data-testid="lease-tab">
      <section className="flex flex-col gap-2" data-testid="period-section">
        <div className="flex items-baseline justify-between">
          {period.isError && !period.isPending ? (
            <Heading text={periodErrorText(period.error, t)} danger />
          ) : (
            <Heading text={t.leaseTabPeriod} />
          )}
          <span className="font-mono text-sm text-orvane-sub">
            {money(lease.periodRateMinor ?? 0)} {t.periodUnit[lease.billingPeriod]}
          </span>
        </div>
        {offer && (
          <div className="flex gap-2" role="group">
            {PERIODS.map((p) => {
              const price = priceOf(offer, p);
              const state = periodChipState(p, lease.billingPeriod, price, PERIODS);
              const disabled = !active || state === "downgrade" || state === "unavailable";
              const title =
                state === "downgrade"
                  ? t.leaseTabDowngradeLocked
                  : state === "unavailable"
                    ? fill(t.periodUnavailable, { period: t.periodName[p] })
                    : state === "current"
                      ? next
                        ? fill(t.leaseTabKeepTitle, { period: t.periodName[p] })
                        : fill(t.leaseTabCurrentTitle, { period: t.periodName[p] })
                      : fill(t.leaseTabUpgradeTitle, { period: t.periodName[p], price: money(price ?? 0) });
              return (
                <button
                  key={p}
                  type="button"
                  data-testid={`lease-period-${p}`}
                  data-state={state}
                  aria-pressed={p === highlighted}
                  disabled={disabled}
                  title={title}
                  className={`orvane-chip flex-1 px-2 py-1 text-sm disabled:opacity-40 ${p === highlighted ? "text-orvane-gold-hi ring-1 ring-orvane-gold" : ""}`}
                  onClick={() => {
                    if (period.isPending || p === highlighted || disabled) return;
                    period.mutate(state === "upgrade" ? { period: p, price: price ?? undefined } : { period: p });
                  }}
                >
                  {t.periodChip[p]}
                </button>
              );
            })}
          </div>
        )}
      </section>
      <section className="flex flex-col gap-2" data-testid="renewal-section">
        <div className="flex items-baseline justify-between gap-2">
          {renewal.isError && !renewal.isPending ? (
            <Heading text={t.leaseTabRenewFailed} danger />
          ) : (
            <Heading text={lease.autoRenew ? t.leaseTabRenewal : t.leaseTabEnds} />
          )}
          <span className="text-sm text-orvane-sub" data-testid="renews-at">
            {!paidAt
              ? "—"
              : lease.autoRenew && next
                ? fill(t.leaseTabRenewsAs, { at: paidAt, period: t.periodName[next.period], price: money(next.rate) })
                : paidAt}
          </span>
        </div>
        <button
          type="button"
          className={quietButton}
          disabled={renewal.isPending}
          onClick={() => pressRenewal(() => renewal.mutateAsync(!lease.autoRenew))}
          data-testid="renewal-toggle"
        >
          {lease.autoRenew ? t.leaseTabRenewOff : t.leaseTabRenewOn}
        </button>
      </section>
      <Note />
    </div>
  );
}
