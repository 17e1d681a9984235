import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { Gamepad2 } from "lucide-react";
import { api } from "../../api/operations";
import { keys } from "../../api/keys";
import { isApiError } from "../../api/errors";
import type { BillingPeriod } from "../../api/types";
import { formatMoney } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import { TopUpDialog } from "../../balance/TopUpPanel";
import { requestTermsAcceptance } from "../../legal/AcceptanceDialog";
import {
  clientLimitReached,
  deriveOffering,
  offerLabel,
  PERIODS,
  priceOf,
  renewingCount,
  tooManyPending,
} from "../../rental/catalog";
import { balanceQuery, catalogQuery, leasesQuery, putLease, refreshLeasesAndBalance } from "../../rental/queries";
import { CATALOG_STALE_CODES, START_EXPECTED_CODES, startErrorText } from "../../rental/startError";
import { setAutoRenewDefault, useAutoRenewDefault } from "../../rental/autoRenew";
import { AutoRenewToggles, goldButton } from "../../rental/Modal";
import { useOnePress } from "../../rental/useOnePress";
import { StartDialog } from "./StartDialog";

export function GameIcon({ url, size = 48 }: { url: string | null | undefined; size?: number }) {
  return url ? (
    <img src={url} alt="" width={size} height={size} className="rounded-xl" />
  ) : (
    <span
      className="orvane-chip flex items-center justify-center rounded-xl"
      style={{ width: size, height: size }}
      data-testid="icon-placeholder"
    >
      <Gamepad2 size={size / 2} className="text-orvane-gold" aria-hidden="true" />
    </span>
  );
}

/** Renting a machine: the first game of the catalog, its plans and periods, and the start. */
export function HomeScreen() {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const navigate = useNavigate();
  const catalog = useQuery(catalogQuery);
  const leases = useQuery(leasesQuery).data ?? [];
  const balance = useQuery(balanceQuery).data?.balanceMinor ?? null;
  const autoRenew = useAutoRenewDefault();
  const [chosenPeriod, setChosenPeriod] = useState<BillingPeriod>("hour");
  const [chosenPlan, setChosenPlan] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [topUp, setTopUp] = useState(false);
  const press = useOnePress();
  const start = useMutation({
    mutationFn: api.startLease,
    meta: { expectedCodes: START_EXPECTED_CODES },
    onSuccess: (lease) => {
      setConfirming(false);
      putLease(client, lease);
      refreshLeasesAndBalance(client);
      void navigate({ to: "/leases/$leaseId", params: { leaseId: lease.id } });
    },
    onError: (error) => {
      setConfirming(false);
      if (!isApiError(error)) return;
      if (CATALOG_STALE_CODES.includes(error.code)) void client.invalidateQueries({ queryKey: keys.catalog });
      if (error.code === "terms_acceptance_required") requestTermsAcceptance(client);
    },
  });
  // Nothing shows until the catalog has arrived.
  if (!catalog.data) return <section className="h-full" data-testid="home" />;

  const { game, offer, period, price } = deriveOffering(catalog.data, chosenPlan, chosenPeriod);
  const insufficient = balance !== null && price !== null && balance < price;
  const pendingFull = tooManyPending(leases);
  const limited = clientLimitReached(game, leases);
  const renewing = renewingCount(leases);
  const failure = start.isError ? startErrorText(start.error, t) : null;
  const notice = pendingFull
    ? t.startTooManyPending
    : limited
      ? fill(t.startClientLimit, { limit: game?.maxClients ?? 0 })
      : start.isError
        ? failure
        : renewing > 0
          ? renewing === 1
            ? t.otherLeasesRunning.one
            : fill(t.otherLeasesRunning.other, { count: renewing })
          : null;
  const money = (m: number | null) => (m === null ? "—" : formatMoney(m, lang));
  const choose = (f: () => void) => {
    f();
    start.reset();
  };

  return (
    <section className="mx-auto flex h-full max-w-[760px] flex-col gap-4 p-6" data-testid="home">
      <div className="orvane-card flex items-center gap-4 rounded-2xl p-4">
        <GameIcon url={game?.iconUrl} />
        <div className="min-w-0">
          <h1 className="text-xl font-semibold text-orvane-head" data-testid="game-title">
            {game ? game.name : t.homeNoGame}
          </h1>
          <p className="text-sm text-orvane-sub" data-testid="game-sub">
            {offer && price !== null
              ? `${offerLabel(offer, lang)} · ${money(price)} ${t.periodUnit[period]}`
              : t.homeNoGameSub}
          </p>
        </div>
      </div>
      {!game || !offer ? (
        <p className="text-orvane-sub" data-testid="no-offer">
          {t.homeNoGameSub}
        </p>
      ) : (
        <>
          <div className="orvane-card grid grid-cols-2 gap-4 rounded-2xl p-4">
            <div className="flex flex-col gap-2">
              <span className="text-xs text-orvane-dim">{t.startFee}</span>
              <span className="font-mono text-2xl text-orvane-gold-hi" data-testid="price">
                {money(price)} <span className="text-sm text-orvane-sub">{t.periodUnit[period]}</span>
              </span>
              <div className="flex gap-2" role="group">
                {PERIODS.map((p) => {
                  const pp = priceOf(offer, p);
                  return (
                    <button
                      key={p}
                      type="button"
                      data-testid={`period-${p}`}
                      aria-pressed={p === period}
                      disabled={pp === null}
                      title={
                        pp === null
                          ? fill(t.periodUnavailable, { period: t.periodName[p] })
                          : fill(t.periodChipTitle, { period: t.periodName[p], price: money(pp) })
                      }
                      className={`orvane-chip flex-1 px-2 py-1 text-sm disabled:opacity-40 ${p === period ? "text-orvane-gold-hi ring-1 ring-orvane-gold" : ""}`}
                      onClick={() => choose(() => setChosenPeriod(p))}
                    >
                      {t.periodChip[p]}
                    </button>
                  );
                })}
              </div>
            </div>
            <div className="flex flex-col gap-2">
              <span className="flex items-center justify-between text-xs text-orvane-dim">
                {t.startBalance}
                <button type="button" className="text-orvane-gold-soft hover:underline" onClick={() => setTopUp(true)}>
                  {t.startTopUpLink}
                </button>
              </span>
              <span
                className={`font-mono text-2xl ${insufficient ? "text-orvane-off" : "text-orvane-gold-hi"}`}
                data-testid="balance-left"
                data-dim={insufficient || undefined}
              >
                {money(balance)}
              </span>
              <span className="text-sm text-orvane-sub" data-testid="after-start">
                {balance === null || price === null
                  ? ""
                  : insufficient
                    ? t.startInsufficient
                    : `${t.startPeriodAfter} ${money(balance - price)}`}
              </span>
            </div>
          </div>
          <div className="flex gap-2">
            {game.offers.map((o) => (
              <button
                key={o.planId}
                type="button"
                data-testid="plan"
                aria-pressed={o.planId === offer.planId}
                title={o.gpu ? t.planHintGpu : t.planHintCpu}
                className={`orvane-chip flex-1 px-3 py-2 text-sm ${o.planId === offer.planId ? "text-orvane-gold-hi ring-1 ring-orvane-gold" : ""}`}
                onClick={() => choose(() => setChosenPlan(o.planId))}
              >
                {offerLabel(o, lang)}
              </button>
            ))}
          </div>
          <div className="orvane-card flex h-[112px] flex-col gap-2 rounded-2xl p-4" data-testid="renew-panel">
            {insufficient ? (
              <>
                <strong className="text-orvane-head">{t.startNeedTopUp}</strong>
                <p className="text-sm text-orvane-sub">{t.startTopUpNote}</p>
              </>
            ) : (
              <>
                <strong className="text-orvane-head">{t.autoRenewHeading}</strong>
                <AutoRenewToggles on={autoRenew} onChange={setAutoRenewDefault} />
              </>
            )}
          </div>
          {insufficient ? (
            <button type="button" className={goldButton} data-testid="main-action" onClick={() => setTopUp(true)}>
              {t.topUp}
            </button>
          ) : (
            <button
              type="button"
              className={goldButton}
              data-testid="main-action"
              disabled={start.isPending || pendingFull || limited || balance === null || price === null}
              onClick={() => setConfirming(true)}
            >
              {t.startButton}
            </button>
          )}
          <p className="min-h-5 text-center text-sm text-orvane-danger-text" role="status" data-testid="start-notice">
            {notice ?? ""}
          </p>
          {price !== null && (
            <StartDialog
              open={confirming}
              onClose={() => setConfirming(false)}
              period={period}
              price={price}
              autoRenew={autoRenew}
              canStart={!start.isPending && balance !== null && !insufficient}
              onStart={() =>
                press(() =>
                  start.mutateAsync({
                    gameId: game.id,
                    planId: offer.planId,
                    period,
                    expectedRateMinor: price,
                    autoRenew,
                  }),
                )
              }
            />
          )}
        </>
      )}
      <TopUpDialog open={topUp} onClose={() => setTopUp(false)} />
    </section>
  );
}
