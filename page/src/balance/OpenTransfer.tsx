import { useEffect, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Check, Copy, Lock } from "lucide-react";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import type { BankTransfer } from "../api/types";
import { copyText } from "../ui/clipboard";
import { formatMoney } from "../i18n/format";
import { useLanguage, useTexts } from "../i18n/language";
import { fill } from "../i18n/message";
import { Spinner } from "../ui/Spinner";
import { amountForCopy, groupIban, validityText } from "./transferText";

const COPIED_MS = 1500;

function CopyRow({ label, value, copy, big }: { label: string; value: string; copy?: string; big?: boolean }) {
  const t = useTexts();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div className="flex min-w-0 flex-1 items-center gap-2 rounded-xl px-3 py-2" data-testid="copy-row">
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="orvane-lbl">{label}</span>
        <span
          className={`truncate whitespace-pre-wrap ${big ? "font-mono text-xl tracking-[0.2em] text-orvane-gold-hi" : "font-mono"}`}
          data-testid="copy-value"
        >
          {value}
        </span>
      </div>
      <button
        type="button"
        className="orvane-x shrink-0"
        aria-label={t.transfer.copy}
        title={t.transfer.copy}
        onClick={() => void copyText(copy ?? value).then((ok) => ok && setCopied(true))}
      >
        {copied ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
      </button>
    </div>
  );
}

/** One open transfer request: what to send where, and the user's answers to it. */
export function OpenTransfer({
  transfer,
  others,
  onSelect,
}: {
  transfer: BankTransfer;
  others: BankTransfer[];
  onSelect: (id: string) => void;
}) {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const refresh = () => void client.invalidateQueries({ queryKey: keys.transfers });
  const id = transfer.transferId;
  const sent = useMutation({
    mutationKey: ["transfer-sent"],
    mutationFn: () => api.markTransferSent(id),
    onSuccess: refresh,
  });
  const cancel = useMutation({
    mutationKey: ["transfer-cancel"],
    mutationFn: () => api.cancelTransfer(id),
    meta: { expectedCodes: ["transfer_already_sent", "transfer_not_awaiting"] },
    onSuccess: refresh,
  });
  const unsent = useMutation({
    mutationKey: ["transfer-unsent"],
    mutationFn: () => api.unmarkTransferSent(id),
    meta: { expectedCodes: ["transfer_not_awaiting"] },
    onSettled: refresh,
  });
  const account = transfer.account;
  return (
    <div className="flex flex-col gap-3 text-sm" data-testid="open-transfer">
      {others.length > 0 && (
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-orvane-dim">{t.transfer.otherPending}</span>
          {others.map((o) => (
            <button
              key={o.transferId}
              type="button"
              className="orvane-chip px-2 py-0.5 font-mono text-xs"
              onClick={() => onSelect(o.transferId)}
            >
              {o.code}
            </button>
          ))}
        </div>
      )}
      <p className="text-orvane-body">{t.transfer.instructionsIntro}</p>
      <div className="orvane-row flex gap-2 rounded-xl">
        <CopyRow label={t.transfer.description} value={transfer.code} big />
        <CopyRow
          label={t.transfer.amountToSend}
          value={formatMoney(transfer.amountMinor, lang)}
          copy={amountForCopy(transfer.amountMinor)}
        />
      </div>
      {account && (
        <div className="orvane-row flex flex-col rounded-xl" data-testid="transfer-account">
          <CopyRow label={t.transfer.recipient} value={account.recipient} />
          <CopyRow
            label={account.bank ? fill(t.transfer.ibanAt, { bank: account.bank }) : t.transfer.iban}
            value={groupIban(account.iban)}
            copy={account.iban}
          />
        </div>
      )}
      <p className="orvane-note rounded-xl px-3 py-2 whitespace-pre-wrap text-orvane-gold-soft">
        {fill(t.transfer.rules, { name: transfer.declaredName })}{" "}
        <strong>{validityText(transfer.expiresAt, lang, t)}.</strong>
      </p>
      {transfer.sentAt ? (
        <div className="flex flex-col items-center gap-2">
          <div
            className="orvane-note flex w-full items-center gap-3 rounded-xl px-4 py-3"
            role="status"
            data-testid="transfer-checking"
          >
            <Spinner size={16} />
            <span>{t.transfer.checking}</span>
          </div>
          <button type="button" className="text-xs text-orvane-dim underline" onClick={() => unsent.mutate()}>
            {t.transfer.notSentYet}
          </button>
        </div>
      ) : (
        <div className="flex gap-2">
          <button
            type="button"
            className="orvane-gold h-11 flex-[2] rounded-xl font-semibold"
            disabled={sent.isPending}
            onClick={() => sent.mutate()}
          >
            {t.transfer.iSent}
          </button>
          <button
            type="button"
            className="orvane-line h-11 flex-1 rounded-xl"
            disabled={cancel.isPending}
            onClick={() => cancel.mutate()}
          >
            {t.transfer.cancel}
          </button>
        </div>
      )}
      <p className="flex items-center justify-center gap-1.5 text-xs text-orvane-faint">
        <Lock size={12} aria-hidden="true" />
        {t.transfer.noPassword}
      </p>
    </div>
  );
}
