import { useState, type ReactNode } from "react";
import type { Lease } from "../../api/types";
import { useTexts } from "../../i18n/language";
import { isOwn } from "../../rental/catalog";
import { Modal } from "../../rental/Modal";
import { localStore } from "../../state/localStore";
import { LeaseTab } from "./LeaseTab";
import { InviteTab } from "./InviteTab";

export type SettingsTab = "stream" | "lease" | "invite";

export const SETTINGS_TAB_KEY = "orvane.stream.settings-tab";
const TABS: readonly SettingsTab[] = ["stream", "lease", "invite"];

/** The tab last chosen on this computer; anything else reads as the stream tab. */
export function storedTab(storage: Pick<Storage, "getItem"> | null): SettingsTab {
  try {
    const v = storage?.getItem(SETTINGS_TAB_KEY);
    return TABS.find((t) => t === v) ?? "stream";
  } catch {
    return "stream";
  }
}

function storeTab(tab: SettingsTab): void {
  try {
    localStore()?.setItem(SETTINGS_TAB_KEY, tab);
  } catch {
    // kept for this screen only
  }
}

/**
 * The rental's settings. A joined rental offers only the stream tab; the
 * stream tab's content comes from the stream settings, given as `streamTab`.
 */
export function SettingsDialog({
  lease,
  joined,
  open,
  onClose,
  streamTab,
}: {
  lease: Lease | null;
  joined: boolean;
  open: boolean;
  onClose: () => void;
  streamTab?: ReactNode;
}) {
  const t = useTexts();
  const [tab, setTab] = useState<SettingsTab>(() => storedTab(localStore()));
  const tabs: SettingsTab[] = joined ? ["stream"] : ["stream", "lease", "invite"];
  const shown = tabs.includes(tab) ? tab : "stream";
  const own = lease && isOwn(lease) ? lease : null;
  const label = { stream: t.settingsTabStream, lease: t.settingsTabLease, invite: t.settingsTabInvite };
  return (
    <Modal open={open} onClose={onClose} title={t.settings} testId="settings-dialog" wide>
      <div className="flex gap-2" role="tablist">
        {tabs.map((k) => (
          <button
            key={k}
            type="button"
            role="tab"
            aria-selected={shown === k}
            className={`orvane-chip px-3 py-1.5 text-sm ${shown === k ? "text-orvane-gold-hi ring-1 ring-orvane-gold" : ""}`}
            onClick={() => {
              setTab(k);
              storeTab(k);
            }}
            data-testid={`settings-tab-${k}`}
          >
            {label[k]}
          </button>
        ))}
      </div>
      <div role="tabpanel">
        {shown === "stream" && <div data-testid="stream-tab">{streamTab}</div>}
        {shown === "lease" && <LeaseTab lease={own} />}
        {/* An open invite lives in the invite tab's state, which must outlast a look at another tab. */}
        {tabs.includes("invite") && (
          <div hidden={shown !== "invite"}>
            <InviteTab lease={own} />
          </div>
        )}
      </div>
    </Modal>
  );
}
