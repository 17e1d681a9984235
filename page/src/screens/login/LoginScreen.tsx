import { useState } from "react";
import { useNavigate } from "@tanstack/react-router";
import { isApiError, isNetworkError } from "../../api/errors";
import { useTexts } from "../../i18n/language";
import { fillNodes } from "../../i18n/message";
import type { Texts } from "../../i18n/texts";
import { insideShell } from "../../native/bridge";
import { Spinner } from "../../ui/Spinner";
import { setSession, useSignOutReason, type SignOutReason } from "../../session/store";
import { cancelSignIn, isCancel, runSignIn } from "../../session/signin";
import { useUpdateOffer } from "../../update/update";
import { UpdatePanel } from "../../update/UpdatePanel";
import { Logo } from "../../ui/Logo";
import { copyText } from "../../ui/clipboard";
import { LoginLegalDialog, type LegalTab } from "../../legal/LegalViewer";

/** The text a failed attempt leaves on the screen, if any. */
export function attemptErrorText(error: unknown, t: Texts): string | null {
  if (isCancel(error)) return null;
  if (isNetworkError(error)) return t.networkError;
  if (isApiError(error)) return error.message;
  if (error instanceof Error) return error.message;
  return null;
}

function reasonText(reason: SignOutReason, t: Texts): string | null {
  if (reason === "session_revoked") return t.signedOutRevoked;
  if (reason === "renter_blocked") return t.signedOutBlocked;
  if (reason === "expired") return t.signedOutExpired;
  return null;
}

function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path
        fill="#FFC107"
        d="M43.6 20.5H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.4-.4-3.5z"
      />
      <path
        fill="#FF3D00"
        d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z"
      />
      <path
        fill="#4CAF50"
        d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-8l-6.5 5C9.5 39.6 16.2 44 24 44z"
      />
      <path
        fill="#1976D2"
        d="M43.6 20.5H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.3-.1-2.4-.4-3.5z"
      />
    </svg>
  );
}

export function LoginScreen() {
  const t = useTexts();
  const navigate = useNavigate();
  const reason = useSignOutReason();
  const offer = useUpdateOffer();
  const [skipped, setSkipped] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [authUrl, setAuthUrl] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [legal, setLegal] = useState<LegalTab | null>(null);

  const start = async () => {
    setRunning(true);
    setError(null);
    setAuthUrl(null);
    setCopied(false);
    try {
      const session = await runSignIn((url) => {
        if (insideShell()) setAuthUrl(url);
      });
      setSession(session);
      void navigate({ to: "/" });
    } catch (e) {
      setError(attemptErrorText(e, t));
    } finally {
      setRunning(false);
    }
  };

  if (offer && offer.version !== skipped && !running) {
    return (
      <div className="orvane-app flex h-screen items-center justify-center">
        <UpdatePanel update={offer} autoStart forced={offer.forced} onSkip={() => setSkipped(offer.version)} />
      </div>
    );
  }

  const status = error ?? reasonText(reason, t);

  return (
    <div className="orvane-app flex h-screen items-center justify-center">
      <section
        className="orvane-card orvane-tick flex w-[420px] flex-col items-center gap-5 px-8 py-10 text-center"
        data-testid="login-card"
      >
        <Logo size={56} />
        <div className="flex flex-col gap-2">
          <h1 className="text-xl font-semibold text-orvane-head">{t.loginTitle}</h1>
          <p className="text-sm text-orvane-sub" data-testid="login-sub">
            {t.loginSub}
          </p>
        </div>
        <button
          type="button"
          className="orvane-gold flex h-12 w-full items-center justify-center gap-3 rounded-xl text-base font-semibold"
          disabled={running}
          aria-busy={running}
          aria-label={running ? t.loginPending : undefined}
          title={running ? t.loginPending : undefined}
          onClick={() => void start()}
          data-testid="google"
        >
          {running ? <Spinner size={20} /> : <GoogleMark />}
          {!running && <span>{t.google}</span>}
        </button>
        <div
          className="flex h-10 flex-col items-center justify-center gap-1 text-sm"
          data-testid="login-status"
          aria-live="polite"
        >
          {running ? (
            <>
              <button
                type="button"
                className="text-orvane-gold-soft underline-offset-2 hover:underline"
                onClick={cancelSignIn}
              >
                {t.loginCancel}
              </button>
              {authUrl && (
                <button
                  type="button"
                  className="text-orvane-dim underline-offset-2 hover:underline"
                  onClick={() => void copyText(authUrl).then((ok) => ok && setCopied(true))}
                >
                  {copied ? t.loginUrlCopied : t.loginCopyUrl}
                </button>
              )}
            </>
          ) : (
            status && <p className="text-orvane-danger-text">{status}</p>
          )}
        </div>
        <p className="text-xs text-orvane-faint">
          {fillNodes(t.termsNote, {
            terms: (
              <button
                type="button"
                className="text-orvane-gold-soft hover:underline"
                data-legal-tab="terms"
                onClick={() => setLegal("terms")}
              >
                {t.termsTermsLink}
              </button>
            ),
            privacy: (
              <button
                type="button"
                className="text-orvane-gold-soft hover:underline"
                data-legal-tab="privacy"
                onClick={() => setLegal("privacy")}
              >
                {t.termsPrivacyLink}
              </button>
            ),
          })}
        </p>
      </section>
      <LoginLegalDialog tab={legal} onClose={() => setLegal(null)} />
    </div>
  );
}
