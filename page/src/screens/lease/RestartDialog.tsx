import { useState } from "react";
import { useMutation } from "@tanstack/react-query";
import { api } from "../../api/operations";
import { isApiError } from "../../api/errors";
import { useTexts } from "../../i18n/language";
import { goldButton, Modal, quietButton } from "../../rental/Modal";
import { useOnePress } from "../../rental/useOnePress";

/** Restarting the game on an own rental's machine; `onRestarted` gets the time it was accepted. */
export function RestartDialog({
  leaseId,
  open,
  onClose,
  onRestarted,
}: {
  leaseId: string;
  open: boolean;
  onClose: () => void;
  onRestarted: (at: number) => void;
}) {
  const t = useTexts();
  const [error, setError] = useState<string | null>(null);
  const press = useOnePress();
  const restart = useMutation({
    mutationFn: () => api.restartGame(leaseId),
    meta: { expectedCodes: ["game_restart_unsupported"] },
    onSuccess: () => {
      onRestarted(Date.now());
      onClose();
    },
    onError: (e) =>
      setError(isApiError(e) && e.code === "game_restart_unsupported" ? t.restartGameUnsupported : t.restartGameFailed),
  });
  return (
    <Modal open={open} onClose={onClose} title={t.restartGame} testId="restart-dialog">
      <p className="text-sm text-orvane-body" data-testid="restart-text">
        {error ?? t.restartGameConfirmText}
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className={quietButton} onClick={onClose}>
          {t.cancel}
        </button>
        <button
          type="button"
          className={goldButton}
          disabled={restart.isPending}
          onClick={() => press(() => restart.mutateAsync())}
          data-testid="restart-confirm"
        >
          {t.restartGame}
        </button>
      </div>
    </Modal>
  );
}
