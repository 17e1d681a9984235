import { useEffect, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { api } from "../../api/operations";
import { isApiError } from "../../api/errors";
import { refreshLeaseAndBalance } from "../../session/queryClient";
import type { Lease } from "../../api/types";
import { fill } from "../../i18n/message";
import { useTexts } from "../../i18n/language";
import type { Texts } from "../../i18n/texts";
import { copyText } from "../../ui/clipboard";
import { inviteTimeLeft } from "../../rental/joinCode";
import { useNow } from "../../rental/useNow";
import { dangerButton, goldButton, quietButton } from "../../rental/Modal";
import { useOnePress } from "../../rental/useOnePress";

type Scope = "view" | "full";
const SCOPES: Scope[] = ["view", "full"];

export const scopeName = (s: string, t: Texts) => (s === "full" ? t.inviteScopeFull : t.inviteScopeView);

function createErrorText(e: unknown, t: Texts): string {
  const code = isApiError(e) ? e.code : null;
  if (code === "guest_present") return t.inviteGuestPresent;
  if (code === "lease_not_active") return t.inviteNotActive;
  if (code === "guest_unsupported") return t.inviteUnsupported;
  return t.networkError;
}

function ScopeChoice({ value, disabled, onPick }: { value: Scope; disabled?: boolean; onPick: (s: Scope) => void }) {
  const t = useTexts();
  return (
    <fieldset className="flex flex-col gap-2" disabled={disabled} data-testid="scope-choice">
      <legend className="mb-1 text-sm text-orvane-body">{t.inviteScopeQuestion}</legend>
      {SCOPES.map((s) => (
        <label
          key={s}
          className="orvane-pick flex items-center gap-2 px-3 py-2 text-sm"
          data-state={value === s ? "checked" : "unchecked"}
        >
          <input
            className="orvane-dot shrink-0 appearance-none focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-orvane-gold"
            type="radio"
            name="invite-scope"
            value={s}
            checked={value === s}
            onChange={() => onPick(s)}
            data-testid={`scope-${s}`}
          />
          <span className="text-orvane-head">{scopeName(s, t)}</span>
          <span className="text-xs text-orvane-dim">
            {s === "full" ? t.inviteScopeFullHint : t.inviteScopeViewHint}
          </span>
        </label>
      ))}
    </fieldset>
  );
}

/** The owner's invite tab: create, copy and withdraw an invite, or see and manage the guest. */
export function InviteTab({ lease }: { lease: Lease | null }) {
  const t = useTexts();
  if (!lease)
    return (
      <div className="flex flex-col gap-3" data-testid="invite-tab">
        <p className="text-sm text-orvane-body">{t.inviteDesc}</p>
        <p className="orvane-note rounded-xl p-3 text-sm">{t.inviteAfterStart}</p>
      </div>
    );
  return <RentalInviteTab key={lease.id} lease={lease} />;
}

function RentalInviteTab({ lease }: { lease: Lease }) {
  const t = useTexts();
  const client = useQueryClient();
  const [invite, setInvite] = useState<{ code: string; expiresAt: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const [scope, setScope] = useState<Scope>("view");
  const [picked, setPicked] = useState<Scope | null>(null);
  const [error, setError] = useState<string | null>(null);
  const pressCreate = useOnePress();
  const pressRevoke = useOnePress();
  const pressRemove = useOnePress();
  const now = useNow(!!invite);
  const guest = (lease.participants ?? []).find((p) => p.role === "guest") ?? null;
  const guestScope: Scope = guest?.inputScope === "full" ? "full" : "view";
  useEffect(() => setPicked(null), [guestScope]);
  const after = () => refreshLeaseAndBalance(client);

  const create = useMutation({
    mutationFn: () => api.createInvite(lease.id, scope),
    meta: { expectedCodes: ["guest_present", "lease_not_active", "guest_unsupported"] },
    onMutate: () => setError(null),
    onSuccess: (inv) => {
      setInvite(inv);
      setCopied(false);
      setError(null);
      after();
    },
    onError: (e) => setError(createErrorText(e, t)),
  });
  const revoke = useMutation({
    mutationFn: () => api.revokeInvite(lease.id),
    onSuccess: () => {
      setInvite(null);
      after();
    },
  });
  const remove = useMutation({
    mutationFn: () => api.removeGuest(lease.id),
    onSuccess: () => {
      setInvite(null);
      after();
    },
  });
  const access = useMutation({
    mutationFn: (s: Scope) => api.setGuestInputScope(lease.id, s),
    meta: { expectedCodes: ["guest_client_limit"] },
    onMutate: (s) => {
      setError(null);
      setPicked(s);
    },
    onSuccess: after,
    onError: (e) => {
      setPicked(null);
      setError(isApiError(e) && e.code === "guest_client_limit" ? t.guestClientLimit : t.networkError);
    },
  });
  const left = invite ? inviteTimeLeft(invite.expiresAt, now) : null;

  return (
    <div className="flex flex-col gap-3" data-testid="invite-tab">
      <p className="text-sm text-orvane-body">{t.inviteDesc}</p>
      {guest ? (
        <>
          <div
            className="orvane-chip flex items-center justify-between gap-2 px-3 py-2 text-sm"
            data-testid="guest-row"
          >
            <span>
              {fill(t.inviteGuestJoined, { email: guest.email })} · {scopeName(guestScope, t)}
            </span>
            <button
              type="button"
              className={dangerButton}
              disabled={remove.isPending}
              onClick={() => pressRemove(() => remove.mutateAsync())}
              data-testid="guest-remove"
            >
              {t.inviteRemoveGuest}
            </button>
          </div>
          <ScopeChoice
            value={picked ?? guestScope}
            disabled={access.isPending}
            onPick={(s) => s !== guestScope && access.mutate(s)}
          />
        </>
      ) : invite && left ? (
        <div className="flex flex-col items-center gap-2" data-testid="invite-open">
          <span className="font-mono text-3xl tracking-[0.3em] text-orvane-gold-hi" data-testid="invite-code">
            {invite.code}
          </span>
          <button
            type="button"
            className={quietButton}
            onClick={() => void copyText(invite.code).then((ok) => ok && setCopied(true))}
            data-testid="invite-copy"
          >
            {copied ? t.inviteCopied : t.inviteCopy}
          </button>
          <p className="text-sm text-orvane-sub" data-testid="invite-expires">
            {fill(t.inviteExpiresIn, { left })}
          </p>
          <p className="text-xs text-orvane-dim">{t.inviteShareHint}</p>
          <button
            type="button"
            className="text-sm text-orvane-sub hover:underline disabled:opacity-40"
            disabled={revoke.isPending}
            onClick={() => pressRevoke(() => revoke.mutateAsync())}
            data-testid="invite-revoke"
          >
            {t.inviteRevoke}
          </button>
        </div>
      ) : (
        <>
          <ScopeChoice value={scope} onPick={setScope} />
          <button
            type="button"
            className={goldButton}
            disabled={create.isPending}
            onClick={() => pressCreate(() => create.mutateAsync())}
            data-testid="invite-create"
          >
            {t.inviteCreate}
          </button>
          {invite && (
            <p className="text-sm text-orvane-sub" data-testid="invite-expired">
              {t.inviteExpired}
            </p>
          )}
        </>
      )}
      {error && (
        <p className="text-sm text-orvane-danger-text" role="alert" data-testid="invite-error">
          {error}
        </p>
      )}
    </div>
  );
}
