import { useEffect, useRef, useState, type ReactNode } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { CheckCircle2, CreditCard, Lock } from "lucide-react";
import { Dialog } from "radix-ui";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import type { CardOverview, CardPayment } from "../api/types";
import { formatMoney } from "../i18n/format";
import { useLanguage, useTexts } from "../i18n/language";
import { fill } from "../i18n/message";
import { invokeIgnored } from "../native/bridge";
import { Spinner } from "../ui/Spinner";
import { CARD_EXPECTED_CODES, cardErrorText } from "./cardErrors";
import { openCheckoutFrame, type CheckoutFrame } from "./checkoutFrame";
import { AmountPresets, TopUpTitle } from "./AmountPresets";
import { withinLimits } from "./money";
import { Notice, PaymentTermsLine } from "./Notice";
import { useDismissAll } from "../ui/dismissAll";

export const CARD_PRESETS = [25000, 50000, 100000, 200000, 250000];
const FIRST_PRESET = 50000;
/** Below this daily remainder the panel says how much is left today. */
const DAILY_LINE_BELOW = 250000;
export const PAYMENT_POLL_MS = 1500;

/** A created payment with its checkout; discarded exactly once. */
interface PreparedCheckout {
  payment: CardPayment;
  frame: CheckoutFrame;
  completed: boolean;
  destroyed: boolean;
}

type CardState =
  | { kind: "choose" }
  | { kind: "checkout"; prepared: PreparedCheckout }
  | { kind: "confirming"; payment: CardPayment }
  | { kind: "done"; amountMinor: number };

const CHOOSE: CardState = { kind: "choose" };

/** The frame's area: tall enough for the provider's form, scrolling on short windows. */
function CheckoutArea({ frame }: { frame: CheckoutFrame }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    host.current?.appendChild(frame.element);
  }, [frame]);
  return (
    <div
      ref={host}
      className="h-[740px] overflow-hidden rounded-xl bg-white [@media(max-height:966px)]:h-[calc(90vh-130px)] [@media(max-height:966px)]:overflow-y-auto"
      data-testid="checkout-area"
    />
  );
}

function Confirming({ payment, onPaid }: { payment: CardPayment; onPaid: () => void }) {
  const t = useTexts();
  const client = useQueryClient();
  const q = useQuery({
    queryKey: keys.cardPayment(payment.paymentId),
    queryFn: () => api.cardPayment(payment.paymentId),
    refetchInterval: (query) => (query.state.data?.status === "paid" ? false : PAYMENT_POLL_MS),
    refetchOnWindowFocus: false,
  });
  const paid = q.data?.status === "paid";
  useEffect(() => {
    if (!paid) return;
    void client.invalidateQueries({ queryKey: keys.balance });
    void client.invalidateQueries({ queryKey: keys.cardOverview });
    onPaid();
  }, [paid, client, onPaid]);
  return (
    <div
      className="orvane-note flex items-center gap-3 rounded-xl px-4 py-4 text-sm"
      role="status"
      data-testid="card-confirming"
    >
      <Spinner size={18} />
      <span>{t.card.confirming}</span>
    </div>
  );
}

function Done({ amountMinor, onDone }: { amountMinor: number; onDone: () => void }) {
  const t = useTexts();
  const lang = useLanguage();
  return (
    <div className="flex flex-col items-center gap-3 py-6 text-center" data-testid="card-done">
      <CheckCircle2 size={40} className="text-orvane-ok" aria-hidden="true" />
      <p className="text-lg font-semibold text-orvane-head">{t.card.successTitle}</p>
      <p className="text-sm text-orvane-sub">{fill(t.card.successBody, { amount: formatMoney(amountMinor, lang) })}</p>
      <button type="button" className="orvane-gold mt-2 rounded-xl px-6 py-2 font-semibold" onClick={onDone}>
        {t.card.done}
      </button>
    </div>
  );
}

/**
 * The card top-up. `inPlace`: the checkout and what follows replace the
 * amount chooser (the top-up dialog); otherwise they open in a nested modal.
 */
export function CardPanel({
  overview,
  inPlace,
  onDone,
}: {
  overview: CardOverview;
  inPlace: boolean;
  onDone?: () => void;
}) {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const [amount, setAmount] = useState(FIRST_PRESET);
  const [error, setError] = useState<string | null>(null);
  const [state, setState] = useState<CardState>(CHOOSE);
  const key = overview.available ? overview.publishableKey : null;

  useEffect(() => {
    if (key) invokeIgnored("payment_tls_prepare");
  }, [key]);

  // Leaving the checkout (completion, a closed modal, the panel going away)
  // destroys it; an unfinished payment is cancelled at the service.
  const prepared = state.kind === "checkout" ? state.prepared : null;
  useEffect(() => {
    if (!prepared) return;
    return () => {
      if (prepared.destroyed) return;
      prepared.destroyed = true;
      prepared.frame.destroy();
      if (prepared.completed) return;
      void api
        .cancelCardPayment(prepared.payment.paymentId)
        .catch(() => {})
        .then(() => client.invalidateQueries({ queryKey: keys.cardOverview }));
    };
  }, [prepared, client]);

  useDismissAll(!inPlace && state.kind !== "choose", () => setState(CHOOSE));

  const create = useMutation({
    mutationKey: ["card-payment"],
    mutationFn: (amountMinor: number) => api.createCardPayment(amountMinor, lang),
    meta: { expectedCodes: CARD_EXPECTED_CODES },
  });

  if (!key) return <Notice>{overview.unavailableReason === "blocked" ? t.card.blocked : t.card.unavailable}</Notice>;

  const pay = async () => {
    setError(null);
    let payment: CardPayment;
    try {
      payment = await create.mutateAsync(amount);
    } catch (e) {
      setError(cardErrorText(e, t));
      return;
    }
    const p: PreparedCheckout = {
      payment,
      completed: false,
      destroyed: false,
      frame: null as unknown as CheckoutFrame,
    };
    p.frame = openCheckoutFrame(key, payment.clientSecret, () => {
      p.completed = true;
      setState({ kind: "confirming", payment });
    });
    setState({ kind: "checkout", prepared: p });
    p.frame.ready.catch((e: unknown) => {
      if (p.destroyed) return;
      setState(CHOOSE);
      setError(cardErrorText(e, t));
    });
  };

  const finish = () => {
    setState(CHOOSE);
    onDone?.();
  };
  const later: ReactNode =
    state.kind === "checkout" ? (
      <CheckoutArea frame={state.prepared.frame} />
    ) : state.kind === "confirming" ? (
      <Confirming
        payment={state.payment}
        onPaid={() => setState({ kind: "done", amountMinor: state.payment.amountMinor })}
      />
    ) : state.kind === "done" ? (
      <Done amountMinor={state.amountMinor} onDone={finish} />
    ) : null;

  if (inPlace && later) return <div data-testid="card-panel">{later}</div>;

  const allowed = withinLimits(amount, overview.limits);
  const daily = overview.limits.dailyRemainingMinor;
  return (
    <div className="flex flex-col gap-3" data-testid="card-panel">
      <AmountPresets
        label={t.card.amount}
        presets={CARD_PRESETS}
        chosen={amount}
        allowed={(p) => withinLimits(p, overview.limits)}
        onChoose={(p) => {
          if (create.isPending) return;
          setAmount(p);
          setError(null);
        }}
        testId="card-preset"
      />
      {daily < DAILY_LINE_BELOW && (
        <p className="text-xs text-orvane-dim" data-testid="daily-left">
          {fill(t.card.dailyLeft, { amount: formatMoney(daily, lang) })}
        </p>
      )}
      <p className="min-h-5 text-sm text-orvane-danger-text" aria-live="polite" data-testid="card-error">
        {error}
      </p>
      <button
        type="button"
        className="orvane-gold flex h-11 items-center justify-center gap-2 rounded-xl font-semibold"
        disabled={!allowed || create.isPending}
        onClick={() => void pay()}
        data-testid="card-pay"
      >
        {create.isPending ? <Spinner size={16} /> : <CreditCard size={16} aria-hidden="true" />}
        {fill(t.card.pay, { amount: formatMoney(amount, lang) })}
      </button>
      <PaymentTermsLine />
      <p className="flex items-center justify-center gap-1.5 text-xs text-orvane-faint">
        <Lock size={12} aria-hidden="true" />
        {t.card.secure}
      </p>
      {!inPlace && (
        <Dialog.Root open={later !== null} onOpenChange={(o) => !o && setState(CHOOSE)}>
          <Dialog.Portal>
            <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60" />
            <Dialog.Content
              className="orvane-dialog fixed top-1/2 left-1/2 z-50 flex w-[642px] max-w-[95vw] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-2xl p-5"
              aria-describedby={undefined}
              data-testid="card-modal"
            >
              <TopUpTitle />
              {later}
            </Dialog.Content>
          </Dialog.Portal>
        </Dialog.Root>
      )}
    </div>
  );
}
