import type { ReactNode } from "react";
import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import { useTexts } from "../i18n/language";
import { useDismissAll } from "../ui/dismissAll";

/** The rental screens' dialog: a title, a close button and the body. */
export function Modal({
  open,
  onClose,
  title,
  testId,
  wide,
  children,
}: {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  testId: string;
  wide?: boolean;
  children: ReactNode;
}) {
  const t = useTexts();
  useDismissAll(open, onClose);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          className={`orvane-dialog fixed top-1/2 left-1/2 z-50 flex max-h-[95vh] ${wide ? "w-[600px]" : "w-[440px]"} max-w-[95vw] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 overflow-y-auto rounded-2xl p-5`}
          aria-describedby={undefined}
          data-testid={testId}
        >
          <div className="flex items-center justify-between gap-3">
            <Dialog.Title className="font-semibold text-orvane-head">{title}</Dialog.Title>
            <Dialog.Close className="orvane-x" aria-label={t.close} title={t.close}>
              <X size={18} aria-hidden="true" />
            </Dialog.Close>
          </div>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export const goldButton = "orvane-gold rounded-xl px-4 py-2 text-sm font-semibold disabled:opacity-40";
export const quietButton = "orvane-chip rounded-xl px-4 py-2 text-sm disabled:opacity-40";
export const dangerButton =
  "rounded-xl bg-orvane-danger px-4 py-2 text-sm font-semibold text-orvane-ink disabled:opacity-40";

/** Two toggles of the auto-renew default with the hint of the current value. */
export function AutoRenewToggles({ on, onChange }: { on: boolean; onChange: (on: boolean) => void }) {
  const t = useTexts();
  return (
    <>
      <div className="flex gap-2" role="group" data-testid="auto-renew">
        {[true, false].map((v) => (
          <button
            key={String(v)}
            type="button"
            aria-pressed={on === v}
            className={`orvane-chip flex-1 px-3 py-1.5 text-sm ${on === v ? "text-orvane-gold-hi ring-1 ring-orvane-gold" : ""}`}
            onClick={() => onChange(v)}
          >
            {v ? t.autoRenewOn : t.autoRenewOff}
          </button>
        ))}
      </div>
      <p className="text-xs text-orvane-sub" data-testid="auto-renew-hint">
        {on ? t.autoRenewOnHint : t.autoRenewOffHint}
      </p>
    </>
  );
}
