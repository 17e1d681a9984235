import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { isApiError } from "../api/errors";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import type { RenterProfile } from "../api/types";
import { storeProfile, useProfile } from "../session/profile";
import { termsAcceptanceDue } from "../session/termsDue";
import { useLanguage, useTexts } from "../i18n/language";
import { legalQuery, LegalSwitch, LegalViewer, type LegalTab } from "./LegalViewer";
import { readingProgress } from "./readingProgress";

/**
 * For screens whose request was refused with "terms_acceptance_required": reading
 * the profile again brings the acceptance dialog up.
 */
export function requestTermsAcceptance(client: QueryClient): void {
  void client.invalidateQueries({ queryKey: keys.profile });
}

/** The dialog stands while a profile is known and the acceptance is due. */
export const acceptanceDue = (p: RenterProfile | undefined) => !!p && termsAcceptanceDue(p);

function AcceptanceBody() {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const docsQuery = useQuery(legalQuery);
  const { refetch } = docsQuery;
  const [tab, setTab] = useState<LegalTab>("terms");
  const [reached, setReached] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const version = docsQuery.data?.version;
  const docs = docsQuery.data?.documents[lang] ?? null;

  // Each showing reads the documents afresh, even when the cached ones are fresh.
  useEffect(() => {
    void refetch();
  }, [refetch]);

  const reset = useCallback(() => {
    setReached(false);
    setProgress(0);
    if (box.current) box.current.scrollTop = 0;
  }, []);
  useEffect(() => reset(), [version, reset]);

  const measure = useCallback(() => {
    const el = box.current;
    if (!el || tab !== "terms" || !docs) return;
    const r = readingProgress(el.scrollTop, el.clientHeight, el.scrollHeight);
    setProgress(r.progress);
    if (r.atEnd) setReached(true);
  }, [tab, docs]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    if (el.firstElementChild) ro.observe(el.firstElementChild);
    return () => ro.disconnect();
  }, [measure, version]);

  const accept = useMutation({
    mutationKey: ["legal-accept"],
    mutationFn: () => {
      const d = docsQuery.data!;
      const mine = d.documents[lang];
      return api.acceptLegal({
        version: d.version,
        lang,
        documents: { terms: mine.terms.sha256, privacy: mine.privacy.sha256 },
      });
    },
    meta: { expectedCodes: ["legal_version_mismatch"] },
    onMutate: () => setError(null),
    onSuccess: (profile) => storeProfile(client, profile),
    onError: (e) => {
      if (isApiError(e) && e.code === "legal_version_mismatch") {
        setError(t.onboardingStale);
        reset();
        void refetch();
      } else if (isApiError(e)) setError(e.message);
    },
  });

  if (docsQuery.isError && !docsQuery.isFetching) {
    return (
      <p className="py-8 text-center text-sm text-orvane-sub" role="alert" data-testid="acceptance-offline">
        {t.legalOffline}
      </p>
    );
  }
  const disabled = !reached || !docsQuery.data || docsQuery.isFetching || accept.isPending;
  const label = accept.isPending ? t.onboardingAccepting : reached ? t.onboardingAccept : t.onboardingScrollHint;
  return (
    <>
      <LegalSwitch
        tab={tab}
        onTab={(next) => {
          setTab(next);
          if (box.current) box.current.scrollTop = 0;
        }}
        docs={docs}
      />
      <LegalViewer ref={box} doc={docs ? docs[tab] : null} onScroll={measure} />
      <div className="h-1 overflow-hidden rounded-full bg-[#e8c46a1a]">
        <div
          className="h-full bg-orvane-gold"
          style={{ width: `${Math.round(progress * 100)}%` }}
          data-testid="reading-progress"
        />
      </div>
      <p className="min-h-5 text-sm text-orvane-danger-text" data-testid="acceptance-error">
        {error}
      </p>
      <button
        type="button"
        className="orvane-gold h-11 w-full rounded-xl font-semibold"
        disabled={disabled}
        onClick={() => accept.mutate()}
        data-testid="acceptance-accept"
      >
        {label}
      </button>
    </>
  );
}

/** Blocks the signed-in app until the current legal texts are accepted; mounted once in the frame. */
export function AcceptanceDialog() {
  const t = useTexts();
  const client = useQueryClient();
  const shown = acceptanceDue(useProfile());
  const wasShown = useRef(false);
  useEffect(() => {
    // The service may have refused requests while the acceptance was due.
    if (wasShown.current && !shown) void client.invalidateQueries();
    wasShown.current = shown;
  }, [shown, client]);
  return (
    <Dialog.Root open={shown}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[60] bg-black/70" />
        <Dialog.Content
          className="orvane-dialog fixed top-1/2 left-1/2 z-[60] flex w-[642px] max-w-[95vw] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-2xl p-5"
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          data-testid="acceptance-dialog"
        >
          <div>
            <Dialog.Title className="text-lg font-semibold text-orvane-head">{t.onboardingTitle}</Dialog.Title>
            <p className="orvane-lbl">{t.onboardingStepTerms}</p>
          </div>
          <AcceptanceBody />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
