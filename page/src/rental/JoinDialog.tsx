import { useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { UserPlus } from "lucide-react";
import { api } from "../api/operations";
import { isApiError } from "../api/errors";
import { refreshLeaseAndBalance } from "../session/queryClient";
import type { Texts } from "../i18n/texts";
import { useTexts } from "../i18n/language";
import { requestTermsAcceptance } from "../legal/AcceptanceDialog";
import { reviveLease } from "../stream/control";
import { codeComplete, nextCode, shownCode } from "./joinCode";
import { putLease } from "./queries";
import { goldButton, Modal } from "./Modal";

export const JOIN_EXPECTED_CODES = ["self_invite", "participation_already_open", "client_limit_reached", "not_found"];

function joinErrorText(error: unknown, t: Texts): string {
  const code = isApiError(error) ? error.code : null;
  if (code === "self_invite") return t.joinSelf;
  if (code === "participation_already_open") return t.joinBusy;
  if (code === "client_limit_reached") return t.joinClientLimit;
  if (code === "not_found") return t.joinInvalid;
  return t.networkError;
}

/** The header's button and dialog for joining someone else's rental with an invite code. */
export function JoinButton() {
  const t = useTexts();
  const client = useQueryClient();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const shown = shownCode(code);
  const join = useMutation({
    mutationFn: api.joinLease,
    meta: { expectedCodes: JOIN_EXPECTED_CODES },
    onSuccess: (lease) => {
      setCode("");
      setError(null);
      setOpen(false);
      reviveLease(lease.id);
      putLease(client, lease, { sorted: true });
      refreshLeaseAndBalance(client);
      void navigate({ to: "/leases/$leaseId", params: { leaseId: lease.id } });
    },
    onError: (e) => {
      if (isApiError(e) && e.code === "terms_acceptance_required") {
        setOpen(false);
        requestTermsAcceptance(client);
      } else setError(joinErrorText(e, t));
    },
  });
  const ready = codeComplete(code) && !join.isPending;
  const submit = () => {
    if (!ready) return;
    setError(null);
    join.mutate(shown);
  };
  return (
    <>
      <button
        type="button"
        className="orvane-chip flex items-center gap-2 px-3 py-1.5 text-sm"
        title={t.joinPrompt}
        onClick={() => setOpen(true)}
        data-testid="join-open"
      >
        <UserPlus size={16} className="text-orvane-gold" aria-hidden="true" />
        {t.joinOpen}
      </button>
      <Modal open={open} onClose={() => setOpen(false)} title={t.joinTitle} testId="join-dialog">
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <label className="flex items-center gap-2 text-sm text-orvane-body" htmlFor="join-code">
            {t.joinCodeLabel}
            <span className="rounded bg-orvane-gold/15 px-1.5 text-xs text-orvane-gold-soft">{t.joinFree}</span>
          </label>
          <input
            id="join-code"
            autoFocus
            spellCheck={false}
            autoComplete="off"
            placeholder="ACDE-2345"
            className="orvane-field rounded-xl px-3 py-2 font-mono text-lg tracking-widest uppercase"
            value={shown}
            onChange={(e) => {
              setCode(nextCode(code, shown, e.target.value));
              setError(null);
            }}
            data-testid="join-code"
          />
          <p className="min-h-5 text-sm text-orvane-danger-text" role="alert" data-testid="join-error">
            {error ?? ""}
          </p>
          <button type="submit" className={goldButton} disabled={!ready} data-testid="join-submit">
            {t.joinAction}
          </button>
        </form>
      </Modal>
    </>
  );
}
