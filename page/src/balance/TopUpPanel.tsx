import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { useTexts } from "../i18n/language";
import { OpenTransfer } from "./OpenTransfer";
import { useDismissAll } from "../ui/dismissAll";
import { TransferForm } from "./TransferForm";
import { failedRead, settled } from "../api/readState";
import { cardOverviewQuery, transfersQuery } from "./balanceData";
import { TopUpTitle } from "./AmountPresets";
import { CardPanel } from "./CardPanel";
import { Notice } from "./Notice";

/**
 * Picks the way of paying on every render: an open transfer request first, then
 * the card, then the transfer form. `inPlace` and `onDone` go to the card panel.
 */
export function TopUpPanel({ inPlace, onDone }: { inPlace: boolean; onDone?: () => void }) {
  const t = useTexts();
  const transfers = useQuery(transfersQuery);
  const card = useQuery(cardOverviewQuery);
  const [selected, setSelected] = useState<string | null>(null);
  const open = transfers.data?.open ?? [];
  if (open.length > 0) {
    const shown = open.find((o) => o.transferId === selected) ?? open[0];
    return <OpenTransfer transfer={shown} others={open.filter((o) => o !== shown)} onSelect={setSelected} />;
  }
  if (card.data && (card.data.available || !transfers.data || !transfers.data.available)) {
    return <CardPanel overview={card.data} inPlace={inPlace} onDone={onDone} />;
  }
  if (!transfers.data) return failedRead(transfers) || failedRead(card) ? <Notice>{t.card.unavailable}</Notice> : null;
  return <TransferForm overview={transfers.data} onCreated={(created) => setSelected(created.transferId)} />;
}

/**
 * The top-up dialog other screens open. It opens once both overviews have
 * answered or failed; a finished card payment's "done" closes it.
 */
export function TopUpDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const transfers = useQuery(transfersQuery);
  const card = useQuery(cardOverviewQuery);
  const ready = settled(transfers) && settled(card);
  useDismissAll(open, onClose);
  return (
    <Dialog.Root open={open && ready} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          className="orvane-dialog fixed top-1/2 left-1/2 z-40 flex max-h-[95vh] w-[642px] max-w-[95vw] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 overflow-y-auto rounded-2xl p-5"
          aria-describedby={undefined}
          data-testid="topup-dialog"
        >
          <TopUpTitle />
          <TopUpPanel inPlace onDone={onClose} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
