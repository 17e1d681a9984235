import { useRef, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { isApiError } from "../api/errors";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import type { BankTransfer, TransferOverview } from "../api/types";
import { formatMoney } from "../i18n/format";
import { useLanguage, useTexts } from "../i18n/language";
import { fill, fillNodes } from "../i18n/message";
import type { Texts } from "../i18n/texts";
import { Spinner } from "../ui/Spinner";
import { AmountPresets } from "./AmountPresets";
import { withinLimits } from "./money";
import { Notice, PaymentTermsLine } from "./Notice";
import { senderName, TRANSFER_EXPECTED_CODES } from "./transferText";

export const TRANSFER_PRESETS = [10000, 25000, 50000, 100000];
const FIRST_PRESET = 25000;

function transferErrorText(error: unknown, t: Texts): string {
  if (isApiError(error) && TRANSFER_EXPECTED_CODES.includes(error.code))
    return t.transfer.errors[error.code as keyof Texts["transfer"]["errors"]];
  return t.transfer.errors.generic;
}

/** The form that asks the service for a transfer request; `onCreated` gets the new request. */
export function TransferForm({
  overview,
  onCreated,
}: {
  overview: TransferOverview;
  onCreated: (created: BankTransfer) => void;
}) {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const [amount, setAmount] = useState(FIRST_PRESET);
  const [name, setName] = useState("");
  const [nameRefused, setNameRefused] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const create = useMutation({
    mutationKey: ["transfer"],
    mutationFn: (b: { amountMinor: number; declaredName: string }) => api.createTransfer(b.amountMinor, b.declaredName),
    meta: { expectedCodes: TRANSFER_EXPECTED_CODES },
    onSuccess: (created) => {
      void client.invalidateQueries({ queryKey: keys.transfers });
      onCreated(created);
    },
    onError: (e) => setError(transferErrorText(e, t)),
  });

  if (!overview.available) {
    const reason = overview.unavailableReason;
    return (
      <Notice>
        {reason === "not_allowed"
          ? t.transfer.notAllowed
          : reason === "blocked"
            ? t.transfer.blocked
            : t.transfer.unavailable}
      </Notice>
    );
  }
  const l = overview.limits;
  const allowedPreset = (p: number) => withinLimits(p, l) && p <= l.dailyRemainingMinor;
  const submit = () => {
    const declared = senderName(name);
    if (!declared) {
      setNameRefused(true);
      field.current?.focus();
      return;
    }
    setError(null);
    create.mutate({ amountMinor: amount, declaredName: declared });
  };
  return (
    <div className="flex flex-col gap-3" data-testid="transfer-form">
      <AmountPresets
        label={t.transfer.amount}
        presets={TRANSFER_PRESETS}
        chosen={amount}
        allowed={allowedPreset}
        onChoose={(p) => {
          if (create.isPending) return;
          setAmount(p);
          setError(null);
        }}
        testId="transfer-preset"
      />
      {l.dailyRemainingMinor < l.maxMinor && (
        <p className="text-xs text-orvane-dim">
          {fill(t.transfer.dailyLeft, { amount: formatMoney(l.dailyRemainingMinor, lang) })}
        </p>
      )}
      <label className="orvane-lbl" htmlFor="transfer-name">
        {t.transfer.senderName}
      </label>
      <input
        id="transfer-name"
        ref={field}
        className={`orvane-field rounded-xl px-3 py-2 ${nameRefused ? "border-orvane-danger" : ""}`}
        autoComplete="name"
        placeholder={t.transfer.senderNamePlaceholder}
        aria-invalid={nameRefused}
        value={name}
        onChange={(e) => {
          setName(e.target.value);
          setNameRefused(false);
        }}
        data-testid="transfer-name"
      />
      <p
        className={`text-xs ${nameRefused ? "text-orvane-danger-text" : "text-orvane-dim"}`}
        data-testid="transfer-name-hint"
      >
        {nameRefused ? t.transfer.senderNameRequired : t.transfer.senderNameHint}
      </p>
      <p className="min-h-5 text-sm text-orvane-danger-text" aria-live="polite" data-testid="transfer-error">
        {error}
      </p>
      <button
        type="button"
        className="orvane-gold flex h-11 items-center justify-center gap-2 rounded-xl font-semibold"
        disabled={!allowedPreset(amount) || create.isPending}
        onClick={submit}
        data-testid="transfer-submit"
      >
        {create.isPending && <Spinner size={16} />}
        <span>
          {fillNodes(t.transfer.getDetails, { amount: <span className="font-mono">{formatMoney(amount, lang)}</span> })}
        </span>
      </button>
      <PaymentTermsLine />
    </div>
  );
}
