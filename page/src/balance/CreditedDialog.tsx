import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { CheckCircle2 } from "lucide-react";
import { Dialog } from "radix-ui";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import { formatMoney } from "../i18n/format";
import { useLanguage, useTexts } from "../i18n/language";
import { fill } from "../i18n/message";
import type { RealtimeEvent } from "../realtime/channel";
import { subscribeRealtime } from "../realtime/page";
import { dismissAllModals } from "../ui/dismissAll";

export interface Credit {
  transferId: string;
  amountMinor: number | null;
  code: string | null;
}

/** The credit a realtime event announces, once per transfer: `seen` remembers the ones shown. */
export function creditOf(ev: RealtimeEvent, seen: Set<string>): Credit | null {
  const d = ev.data ?? {};
  if (ev.topic !== "transfer.updated" || d.status !== "credited" || typeof d.transferId !== "string") return null;
  if (seen.has(d.transferId)) return null;
  seen.add(d.transferId);
  return {
    transferId: d.transferId,
    amountMinor: typeof d.creditedMinor === "number" ? d.creditedMinor : null,
    code: typeof d.code === "string" && d.code !== "" ? d.code : null,
  };
}

/** Says that a bank transfer was credited; mounted once in the signed-in frame. */
export function CreditedDialog() {
  const t = useTexts();
  const lang = useLanguage();
  const [shown, setShown] = useState<Credit | null>(null);
  const balance = useQuery({ queryKey: keys.balance, queryFn: () => api.balance() });
  useEffect(() => {
    const seen = new Set<string>();
    return subscribeRealtime((ev) => {
      const credit = creditOf(ev, seen);
      if (!credit) return;
      dismissAllModals();
      setShown(credit);
    });
  }, []);
  return (
    <Dialog.Root open={shown !== null} onOpenChange={(o) => !o && setShown(null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60" />
        <Dialog.Content
          className="orvane-dialog fixed top-1/2 left-1/2 z-50 flex w-[380px] -translate-x-1/2 -translate-y-1/2 flex-col items-center gap-2 rounded-2xl p-6 text-center"
          aria-describedby={undefined}
          data-testid="credited-dialog"
        >
          <Dialog.Title className="sr-only">{t.transfer.successTitle}</Dialog.Title>
          <CheckCircle2 size={48} className="text-orvane-ok" aria-hidden="true" />
          <p className="text-lg font-semibold text-orvane-head">{t.transfer.successTitle}</p>
          {shown?.amountMinor != null && (
            <p className="font-mono text-2xl text-orvane-gold-hi">+{formatMoney(shown.amountMinor, lang)}</p>
          )}
          <p className="text-sm text-orvane-sub">{t.transfer.successAdded}</p>
          {(shown?.code || balance.data) && (
            <div className="orvane-note flex w-full flex-col gap-1 rounded-xl px-3 py-2 text-sm">
              {shown?.code && <span>{fill(t.transfer.successCode, { code: shown.code })}</span>}
              {balance.data && (
                <span>
                  {fill(t.transfer.successBalance, { balance: formatMoney(balance.data.balanceMinor, lang) })}
                </span>
              )}
            </div>
          )}
          <button
            type="button"
            className="orvane-gold mt-2 rounded-xl px-6 py-2 font-semibold"
            onClick={() => setShown(null)}
          >
            {t.close}
          </button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
