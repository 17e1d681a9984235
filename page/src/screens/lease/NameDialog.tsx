import { useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { api } from "../../api/operations";
import { refreshLeaseAndBalance } from "../../session/queryClient";
import type { Lease } from "../../api/types";
import { fill } from "../../i18n/message";
import { useTexts } from "../../i18n/language";
import { isOwn } from "../../rental/catalog";
import { clampName, NAME_MAX, nameLength } from "../../rental/leaseRules";
import { putLease } from "../../rental/queries";
import { goldButton, Modal, quietButton } from "../../rental/Modal";

/** Naming a rental; mounted while open, so the field starts from the current name each time. */
export function NameDialog({ lease, onClose }: { lease: Lease; onClose: () => void }) {
  const t = useTexts();
  const client = useQueryClient();
  const initial = (lease.name ?? "").trim();
  const [value, setValue] = useState(initial);
  const [failed, setFailed] = useState(false);
  const save = useMutation({
    mutationFn: (name: string | null) => api.setLeaseName(lease.id, name),
    onSuccess: (next) => {
      putLease(client, next);
      refreshLeaseAndBalance(client);
      onClose();
    },
    onError: () => setFailed(true),
  });
  const changed = value.trim() !== initial;
  const send = (text: string) => {
    setFailed(false);
    save.mutate(text.trim() === "" ? null : text.trim());
  };
  return (
    <Modal open onClose={onClose} title={t.nicknameTitle} testId="name-dialog">
      <form
        className="flex flex-col gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          if (changed && !save.isPending) send(value);
        }}
      >
        <label htmlFor="lease-name" className="text-sm text-orvane-body">
          {t.nicknameLabel}
        </label>
        <input
          id="lease-name"
          className="orvane-field rounded-xl px-3 py-2"
          value={value}
          placeholder={isOwn(lease) ? lease.game.name : t.guestTab}
          onChange={(e) => setValue(clampName(e.target.value))}
          data-testid="name-field"
        />
        <span className="self-end text-xs text-orvane-dim" data-testid="name-count">
          {fill(t.nicknameCount, { length: nameLength(value), max: NAME_MAX })}
        </span>
        {failed && (
          <p className="text-sm text-orvane-danger-text" role="alert">
            {t.nicknameFailed}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button
            type="button"
            className={quietButton}
            disabled={!lease.name || save.isPending}
            onClick={() => {
              setValue("");
              send("");
            }}
            data-testid="name-remove"
          >
            {t.nicknameRemove}
          </button>
          <button type="button" className={quietButton} onClick={onClose}>
            {t.nicknameCancel}
          </button>
          <button type="submit" className={goldButton} disabled={!changed || save.isPending} data-testid="name-save">
            {t.nicknameSave}
          </button>
        </div>
      </form>
    </Modal>
  );
}
