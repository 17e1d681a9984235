import { X } from "lucide-react";
import { Dialog } from "radix-ui";
import { useLanguage, useTexts } from "../i18n/language";
import { presetLabel } from "./money";

/** The labelled row of preset amounts of a top-up. */
export function AmountPresets({
  label,
  presets,
  chosen,
  allowed,
  onChoose,
  testId,
}: {
  label: string;
  presets: number[];
  chosen: number;
  allowed: (amount: number) => boolean;
  onChoose: (amount: number) => void;
  testId: string;
}) {
  const lang = useLanguage();
  return (
    <>
      <span className="orvane-lbl">{label}</span>
      <div
        className="grid gap-2"
        style={{ gridTemplateColumns: `repeat(${presets.length}, minmax(0, 1fr))` }}
        role="group"
        aria-label={label}
      >
        {presets.map((p) => (
          <button
            key={p}
            type="button"
            className={`orvane-opt rounded-xl px-2 py-2 font-mono text-sm tabular-nums ${chosen === p ? "is-on" : ""}`}
            aria-pressed={chosen === p}
            disabled={!allowed(p)}
            onClick={() => onChoose(p)}
            data-testid={testId}
          >
            {presetLabel(p, lang)}
          </button>
        ))}
      </div>
    </>
  );
}

/** The title row of a top-up modal, with its close button. */
export function TopUpTitle() {
  const t = useTexts();
  return (
    <div className="flex items-center justify-between">
      <Dialog.Title className="font-semibold text-orvane-head">{t.topUp}</Dialog.Title>
      <Dialog.Close className="orvane-x" aria-label={t.close} title={t.close}>
        <X size={18} aria-hidden="true" />
      </Dialog.Close>
    </div>
  );
}
