import type { ReactNode } from "react";
import { useParams } from "@tanstack/react-router";
import { useTexts } from "../../i18n/language";
import { LeaseDialogs } from "./LeaseDialogs";
import { LeaseHeader } from "./LeaseHeader";
import { StreamArea } from "./StreamArea";
import { useLeaseScreen } from "./useLeaseScreen";

/** One rental, own or joined: its header card and, below, the stream area. */
export function LeaseScreen() {
  const { leaseId } = useParams({ from: "/app/leases/$leaseId" });
  return <LeaseView key={leaseId} leaseId={leaseId} />;
}

function LeaseView({ leaseId }: { leaseId: string }) {
  const t = useTexts();
  const model = useLeaseScreen(leaseId);
  if (model.phase === "loading") return <section className="h-full" data-testid="lease" data-lease-id={leaseId} />;
  if (model.phase === "gone")
    return (
      <LeaseCard leaseId={leaseId} testId="lease-gone" title={t.leaseGone} sub={t.leaseGoneSub}>
        <button
          type="button"
          className="orvane-gold rounded-xl px-4 py-2 text-sm"
          onClick={model.goHome}
          data-testid="lease-gone-back"
        >
          {t.back}
        </button>
      </LeaseCard>
    );
  if (model.phase === "guestOver")
    return (
      <LeaseCard
        leaseId={leaseId}
        testId="guest-over"
        title={model.guestRemoved ? t.guestRemovedTitle : t.guestEndedTitle}
        sub={model.guestRemoved ? t.guestRemovedSub : t.guestEndedSub}
      >
        <button type="button" className="orvane-gold rounded-xl px-4 py-2 text-sm" onClick={model.goHome}>
          {t.close}
        </button>
      </LeaseCard>
    );
  return (
    <section className="flex h-full flex-col gap-3 p-4" data-testid="lease" data-lease-id={leaseId}>
      {model.header && <LeaseHeader model={model.header} />}
      <StreamArea {...model.stream} />
      <LeaseDialogs model={model.dialogs} />
    </section>
  );
}

/** The screen of a rental that is over for this user: a card with a title, a line and its button. */
function LeaseCard(props: { leaseId: string; testId: string; title: string; sub: string; children: ReactNode }) {
  return (
    <section
      className="flex h-full flex-col items-center justify-center gap-2"
      data-testid="lease"
      data-lease-id={props.leaseId}
    >
      <div className="orvane-card flex flex-col items-center gap-2 rounded-2xl p-6" data-testid={props.testId}>
        <h2 className="text-lg text-orvane-head">{props.title}</h2>
        <p className="text-sm text-orvane-sub">{props.sub}</p>
        {props.children}
      </div>
    </section>
  );
}
