// The dialogs of a rental's screen: the changed identity, ending, restarting
// the game, the nickname, the settings and a top-up.
import { TopUpDialog } from "../../balance/TopUpPanel";
import { EndDialog } from "./EndDialog";
import { NameDialog } from "./NameDialog";
import { RestartDialog } from "./RestartDialog";
import { SettingsDialog } from "./SettingsDialog";
import { IdentityDialog } from "./StreamParts";
import { StreamTab } from "./StreamTab";
import type { LeaseDialogsModel } from "./useLeaseScreen";

export function LeaseDialogs({ model }: { model: LeaseDialogsModel }) {
  const { lease, own, now, open, onClose } = model;
  return (
    <>
      {lease && model.identityChanged && <IdentityDialog lease={lease} now={now} />}
      {lease && own && (
        <>
          {open === "end" && <EndDialog lease={lease} now={now} open onClose={onClose} />}
          <RestartDialog
            key={open === "restart" ? "open" : "closed"}
            leaseId={lease.id}
            open={open === "restart"}
            onClose={onClose}
            onRestarted={model.onRestarted}
          />
        </>
      )}
      {lease && open === "name" && <NameDialog lease={lease} onClose={onClose} />}
      <SettingsDialog
        lease={lease}
        joined={!own}
        open={open === "settings"}
        onClose={onClose}
        streamTab={lease && <StreamTab lease={lease} onChanged={model.onStreamSettingsChanged} />}
      />
      <TopUpDialog open={open === "topup"} onClose={onClose} />
    </>
  );
}
