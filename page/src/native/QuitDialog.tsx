import { useState } from "react";
import { Dialog } from "radix-ui";
import { api } from "../api/operations";
import { isApiError } from "../api/errors";
import type { Lease } from "../api/types";
import { useTexts } from "../i18n/language";
import { fill, fillPlural } from "../i18n/message";
import type { Texts } from "../i18n/texts";
import { forgetLease } from "../stream/control";
import { exitApp } from "./exit";

type Renewal = "on" | "off" | "mixed";

export function quitSummary(leases: Lease[], now: number = Date.now()) {
  const own = leases.filter((l) => l.role === "renter");
  const count = Math.max(1, own.length);
  const renewing = own.filter((l) => l.autoRenew).length;
  const renewal: Renewal = own.length > 0 && renewing === own.length ? "on" : renewing > 0 ? "mixed" : "off";
  const paidLeft = own.some(
    (l) => l.status === "active" && l.paidThrough != null && Math.floor((Date.parse(l.paidThrough) - now) / 1000) > 0,
  );
  return { own, count, renewal, paidLeft };
}

/** Which wording of the quit question fits the rentals that keep running. */
export function quitCase(count: number, renewal: Renewal): keyof Texts["quitBody"] {
  if (count <= 1) return renewal === "off" ? "oneEnds" : "oneRenews";
  return renewal === "on" ? "manyRenew" : renewal === "off" ? "manyEnd" : "manyMixed";
}

export function QuitDialog({ leases, onClose }: { leases: Lease[]; onClose: () => void }) {
  const t = useTexts();
  const [refused, setRefused] = useState(false);
  const [ending, setEnding] = useState(false);
  const { own, count, renewal, paidLeft } = quitSummary(leases);
  const forfeit = refused || paidLeft;

  const endAll = async () => {
    setEnding(true);
    const results = await Promise.allSettled(
      own.map(async (l) => {
        await api.endLease(l.id, forfeit);
        forgetLease(l.id);
      }),
    );
    const needsForfeit = results.some((r) => r.status === "rejected" && isApiError(r.reason) && r.reason.code === "forfeit_required");
    if (needsForfeit && !forfeit) {
      setRefused(true);
      setEnding(false);
      return;
    }
    void exitApp();
  };

  return (
    <Dialog.Root open onOpenChange={(o) => !o && !ending && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content className="orvane-dialog fixed top-1/2 left-1/2 z-50 w-[460px] -translate-x-1/2 -translate-y-1/2 rounded-2xl p-6" data-testid="quit-dialog">
          <Dialog.Title className="text-lg text-orvane-head">{t.quitTitle}</Dialog.Title>
          <Dialog.Description className="mt-3 text-sm text-orvane-body">
            {fill(t.quitBody[quitCase(count, renewal)], { count })}
            {forfeit ? ` ${fillPlural(t.quitForfeitNote, count, {})}` : ""}
          </Dialog.Description>
          <div className="mt-6 flex justify-end gap-2">
            <button type="button" disabled={ending} className="orvane-ghost rounded-xl px-4 py-2 text-sm" onClick={() => { setRefused(false); onClose(); }}>
              {t.quitCancel}
            </button>
            <button type="button" disabled={ending} className="orvane-line rounded-xl px-4 py-2 text-sm" onClick={() => void exitApp()}>
              {t.quitAnyway}
            </button>
            <button type="button" disabled={ending} className="orvane-danger rounded-xl px-4 py-2 text-sm" onClick={() => void endAll()}>
              {fillPlural(t.quitEndAndExit, count, {})}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function QuitOverlay() {
  const t = useTexts();
  return (
    <div className="fixed inset-0 z-[60] flex flex-col items-center justify-center gap-3 bg-orvane-app/95" role="status" data-testid="quit-overlay">
      <Spinner />
      <p className="text-lg text-orvane-head">{t.quitProgressTitle}</p>
      <p className="text-sm text-orvane-sub">{t.quitProgressClosing}</p>
    </div>
  );
}

export function Spinner({ size = 28 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <circle cx="12" cy="12" r="9" fill="none" stroke="#e8c46a33" strokeWidth="2.5" />
      <circle cx="12" cy="12" r="9" fill="none" stroke="var(--orvane-gold)" strokeWidth="2.5" strokeLinecap="round" pathLength={100} strokeDasharray="30 70" className="animate-orvane-spin-arc" />
    </svg>
  );
}
