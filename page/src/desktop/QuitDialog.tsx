import { useState } from "react";
import { createPortal } from "react-dom";
import { Dialog } from "radix-ui";
import { api } from "../api/operations";
import { isApiError } from "../api/errors";
import type { Lease } from "../api/types";
import { useTexts } from "../i18n/language";
import { fill, fillPlural } from "../i18n/message";
import type { Texts } from "../i18n/texts";
import { forgetLease } from "../stream/control";
import { useDismissAll } from "../ui/dismissAll";
import { exitApp } from "./exit";
import { Spinner } from "../ui/Spinner";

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
  const [failed, setFailed] = useState(false);
  // Rentals this dialog has already ended are not ended again by a second press.
  const [ended, setEnded] = useState<ReadonlySet<string>>(new Set());
  const { own, count, renewal, paidLeft } = quitSummary(leases.filter((l) => !ended.has(l.id)));
  const forfeit = refused || paidLeft;
  useDismissAll(!ending, onClose);

  const endAll = async () => {
    setEnding(true);
    setFailed(false);
    const results = await Promise.allSettled(
      own.map(async (l) => {
        await api.endLease(l.id, forfeit);
        forgetLease(l.id);
        return l.id;
      }),
    );
    const done = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    setEnded((prev) => new Set([...prev, ...done]));
    const failures = results.flatMap((r) => (r.status === "rejected" ? [r.reason as unknown] : []));
    if (failures.length === 0) {
      void exitApp();
      return;
    }
    // The program only closes once every rental has ended; the user may still quit anyway.
    const needsForfeit = failures.some((e) => isApiError(e) && e.code === "forfeit_required");
    if (needsForfeit && !forfeit) setRefused(true);
    setFailed(failures.some((e) => !(isApiError(e) && e.code === "forfeit_required")));
    setEnding(false);
  };

  return (
    <Dialog.Root open onOpenChange={(o) => !o && !ending && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          className="orvane-dialog fixed top-1/2 left-1/2 z-50 w-[460px] -translate-x-1/2 -translate-y-1/2 rounded-2xl p-6"
          data-testid="quit-dialog"
        >
          <Dialog.Title className="text-lg text-orvane-head">{t.quitTitle}</Dialog.Title>
          <Dialog.Description className="mt-3 text-sm text-orvane-body">
            {fill(t.quitBody[quitCase(count, renewal)], { count })}
            {forfeit ? ` ${fillPlural(t.quitForfeitNote, count, {})}` : ""}
          </Dialog.Description>
          {failed && (
            <p className="mt-3 text-sm text-orvane-danger-text" role="alert" data-testid="quit-failed">
              {t.endFailedText}
            </p>
          )}
          <div className="mt-6 flex justify-end gap-2">
            <button
              type="button"
              disabled={ending}
              className="orvane-ghost rounded-xl px-4 py-2 text-sm"
              onClick={() => {
                setRefused(false);
                onClose();
              }}
            >
              {t.quitCancel}
            </button>
            <button
              type="button"
              disabled={ending}
              className="orvane-line rounded-xl px-4 py-2 text-sm"
              onClick={() => void exitApp()}
            >
              {t.quitAnyway}
            </button>
            <button
              type="button"
              disabled={ending}
              className="orvane-danger rounded-xl px-4 py-2 text-sm"
              onClick={() => void endAll()}
            >
              {fillPlural(t.quitEndAndExit, count, {})}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/**
 * Covers the whole window while the program closes. It is opaque and sits last in
 * the body, above any open dialog's layer, which would otherwise show through it
 * and keep it out of reach (an open modal dialog hides and disables the rest of the page).
 */
export function QuitOverlay() {
  const t = useTexts();
  return createPortal(
    <div
      className="orvane-app pointer-events-auto fixed inset-0 z-[60] flex flex-col items-center justify-center gap-3"
      role="status"
      data-testid="quit-overlay"
    >
      <Spinner />
      <p className="text-lg text-orvane-head">{t.quitProgressTitle}</p>
      <p className="text-sm text-orvane-sub">{t.quitProgressClosing}</p>
    </div>,
    document.body,
  );
}
