import { forwardRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { api } from "../api/operations";
import { keys, LEGAL_FRESH_MS } from "../api/keys";
import { failedRead } from "../api/readState";
import type { LegalDocument, LegalDocuments } from "../api/types";
import { useLanguage, useTexts } from "../i18n/language";
import { useDismissAll } from "../ui/dismissAll";

export type LegalTab = "terms" | "privacy";

export const legalQuery = { queryKey: keys.legal, queryFn: () => api.documents(), staleTime: LEGAL_FRESH_MS };

/** A read of the documents that gave up: the viewer says so and offers another try. */
export interface LegalLoadFailure {
  retrying: boolean;
  retry: () => void;
}

/** The documents of the page's current language, once loaded, or why they are not. */
export function useLegalDocuments() {
  const q = useQuery(legalQuery);
  const lang = useLanguage();
  const failure: LegalLoadFailure | null = failedRead(q)
    ? { retrying: q.isFetching, retry: () => void q.refetch() }
    : null;
  return { docs: q.data ? q.data.documents[lang] : null, failure };
}

/** The two-tab switch over the viewer. */
export function LegalSwitch({
  tab,
  onTab,
  docs,
}: {
  tab: LegalTab;
  onTab: (tab: LegalTab) => void;
  docs: LegalDocuments["documents"]["tr"] | null;
}) {
  const t = useTexts();
  return (
    <div className="orvane-seg flex rounded-xl p-1" role="tablist" data-testid="legal-switch">
      {(["terms", "privacy"] as const).map((k) => (
        <button
          key={k}
          type="button"
          role="tab"
          className="orvane-segbtn flex-1 rounded-lg px-3 py-1.5 text-sm"
          aria-selected={tab === k}
          onClick={() => onTab(k)}
        >
          {docs ? docs[k].title : k === "terms" ? t.termsTermsLink : t.termsPrivacyLink}
        </button>
      ))}
    </div>
  );
}

/** One document, shown as text (never as markup) with its line breaks. */
export const LegalViewer = forwardRef<
  HTMLDivElement,
  { doc: LegalDocument | null; failure?: LegalLoadFailure | null; fill?: boolean; onScroll?: () => void }
>(function LegalViewer({ doc, failure, fill, onScroll }, ref) {
  const t = useTexts();
  return (
    <div
      ref={ref}
      className={`overflow-y-auto pr-2 text-sm whitespace-pre-wrap text-orvane-body ${fill ? "min-h-0 flex-1" : "h-[408px]"}`}
      onScroll={onScroll}
      data-testid="legal-viewer"
    >
      {!doc && failure ? (
        <div className="flex flex-col items-center gap-2 py-8 text-center" role="alert">
          <p className="text-orvane-sub">{t.legalOffline}</p>
          <button
            type="button"
            className="orvane-line rounded-xl px-4 py-1.5"
            disabled={failure.retrying}
            onClick={failure.retry}
          >
            {t.retryConnect}
          </button>
        </div>
      ) : !doc ? (
        <p className="text-orvane-dim">{t.legalLoading}</p>
      ) : (
        <div className="flex flex-col gap-3">
          <p className="text-xs text-orvane-dim">
            {t.legalUpdated} {doc.updated}
          </p>
          <p className="orvane-note rounded-xl px-3 py-2">{doc.note}</p>
          {doc.sections.map((s, i) => (
            <section key={i} className="flex flex-col gap-1.5">
              <h4 className="font-semibold text-orvane-head">{s.heading}</h4>
              {s.body.map((p, j) =>
                p.startsWith("• ") ? (
                  <p key={j} className="pl-4 -indent-3">
                    {p}
                  </p>
                ) : (
                  <p key={j}>{p}</p>
                ),
              )}
            </section>
          ))}
        </div>
      )}
    </div>
  );
});

/** The switch and a viewer; switching scrolls back to the top. */
function useSwitchedViewer(initial: LegalTab) {
  const [tab, setTab] = useState<LegalTab>(initial);
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const choose = (next: LegalTab) => {
    setTab(next);
    if (box) box.scrollTop = 0;
  };
  return { tab, choose, setBox };
}

/** The account dialog's "agreement" tab: the switch on top, the viewer filling the rest. */
export function LegalAccountTab() {
  const { docs, failure } = useLegalDocuments();
  const v = useSwitchedViewer("terms");
  return (
    <div className="flex h-full flex-col gap-3 p-5" data-testid="legal-tab">
      <LegalSwitch tab={v.tab} onTab={v.choose} docs={docs} />
      <LegalViewer ref={v.setBox} doc={docs ? docs[v.tab] : null} failure={failure} fill />
    </div>
  );
}

/** The login screen's dialog; `tab` null is closed. */
export function LoginLegalDialog({ tab, onClose }: { tab: LegalTab | null; onClose: () => void }) {
  useDismissAll(tab !== null, onClose);
  return (
    <Dialog.Root open={tab !== null} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          className="orvane-dialog fixed top-1/2 left-1/2 z-50 flex w-[642px] max-w-[95vw] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-2xl p-5"
          aria-describedby={undefined}
          data-testid="login-legal"
        >
          {tab && <LoginLegalBody key={tab} tab={tab} />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function LoginLegalBody({ tab }: { tab: LegalTab }) {
  const t = useTexts();
  const { docs, failure } = useLegalDocuments();
  const v = useSwitchedViewer(tab);
  return (
    <>
      <Dialog.Title className="sr-only">
        {docs ? docs[v.tab].title : v.tab === "terms" ? t.termsTermsLink : t.termsPrivacyLink}
      </Dialog.Title>
      <LegalSwitch tab={v.tab} onTab={v.choose} docs={docs} />
      <LegalViewer ref={v.setBox} doc={docs ? docs[v.tab] : null} failure={failure} />
    </>
  );
}
