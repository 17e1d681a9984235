import { useEffect, useState } from "react";
import { Dialog } from "radix-ui";
import { useTexts } from "../i18n/language";
import { fill } from "../i18n/message";
import type { Texts } from "../i18n/texts";
import { appVersion } from "../native/bridge";
import { BalanceTab } from "../balance/BalanceTab";
import { LegalAccountTab } from "../legal/LegalViewer";
import { useProfile } from "../session/profile";
import { SupportTab } from "../support/SupportTab";
import { useDismissAll } from "../ui/dismissAll";
import { InfoTab } from "./InfoTab";
import { RentalsTab } from "./RentalsTab";

export const ACCOUNT_TABS = ["balance", "rentals", "info", "legal", "support"] as const;
export type AccountTab = (typeof ACCOUNT_TABS)[number];

const tabName = (tab: AccountTab, t: Texts) =>
  ({ balance: t.balance, rentals: t.tabRentals, info: t.tabInfo, legal: t.tabLegal, support: t.tabSupport })[tab];

function useVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    void appVersion()
      .then(setVersion)
      .catch(() => setVersion(null));
  }, []);
  return version;
}

function TabBody({ tab, onClose }: { tab: AccountTab; onClose: () => void }) {
  const profile = useProfile();
  switch (tab) {
    case "balance":
      return <BalanceTab />;
    case "rentals":
      return <RentalsTab onClose={onClose} />;
    case "info":
      return <InfoTab profile={profile} onClose={onClose} />;
    case "legal":
      return <LegalAccountTab />;
    case "support":
      return <SupportTab />;
  }
}

/**
 * The signed-in user's account dialog. The chosen tab lives with the caller
 * (the frame), so the dialog reopens on the tab last used.
 */
export function AccountDialog({
  open,
  onClose,
  tab,
  onTab,
}: {
  open: boolean;
  onClose: () => void;
  tab: AccountTab;
  onTab: (tab: AccountTab) => void;
}) {
  const t = useTexts();
  const version = useVersion();
  useDismissAll(open, onClose);
  const scrolls = tab === "balance" || tab === "info";
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          className="orvane-dialog fixed top-1/2 left-1/2 z-40 flex w-[642px] max-w-[95vw] -translate-x-1/2 -translate-y-1/2 flex-col rounded-2xl"
          aria-describedby={undefined}
          data-testid="account-dialog"
        >
          <Dialog.Title className="sr-only">{t.accountTitle}</Dialog.Title>
          <div className="orvane-seg m-3 mb-0 flex rounded-xl p-1" role="tablist">
            {ACCOUNT_TABS.map((k) => (
              <button
                key={k}
                type="button"
                role="tab"
                className="orvane-segbtn flex-1 rounded-lg px-2 py-1.5 text-sm"
                aria-selected={tab === k}
                onClick={() => onTab(k)}
                data-tab={k}
              >
                {tabName(k, t)}
              </button>
            ))}
          </div>
          <div
            className={`h-[552px] ${scrolls ? "overflow-y-auto" : "flex flex-col overflow-hidden"}`}
            data-testid="account-body"
          >
            {open && <TabBody tab={tab} onClose={onClose} />}
          </div>
          <p className="h-8 py-2 text-center text-xs text-orvane-faint" data-testid="account-version">
            {version ? fill(t.version, { version }) : ""}
          </p>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
