import { useEffect, useState } from "react";
import { TriangleAlert } from "lucide-react";
import type { BillingPeriod } from "../../api/types";
import { formatMoney } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import { goldButton, Modal } from "../../rental/Modal";

/** The confirmation before a rental starts; the risk box starts unticked every time it opens. */
export function StartDialog(p: {
  open: boolean;
  onClose: () => void;
  period: BillingPeriod;
  price: number;
  autoRenew: boolean;
  canStart: boolean;
  onStart: () => void;
}) {
  const t = useTexts();
  const lang = useLanguage();
  const [accepted, setAccepted] = useState(false);
  useEffect(() => {
    if (p.open) setAccepted(false);
  }, [p.open]);
  const price = formatMoney(p.price, lang);
  return (
    <Modal
      open={p.open}
      onClose={p.onClose}
      title={fill(t.startConfirmTitle, { period: t.periodName[p.period] })}
      testId="start-dialog"
    >
      <p className="text-sm text-orvane-body" data-testid="start-body">
        {p.autoRenew
          ? fill(t.startConfirmBody, { price, every: t.periodEvery[p.period] })
          : fill(t.startConfirmBodyOnce, { price })}
      </p>
      <div className="orvane-note flex flex-col gap-1 rounded-xl p-3 text-sm" role="note">
        <strong className="flex items-center gap-2 text-orvane-gold-soft">
          <TriangleAlert size={16} aria-hidden="true" />
          {t.startRiskTitle}
        </strong>
        <p className="text-orvane-body">{t.startRiskBody}</p>
      </div>
      <label className="flex items-start gap-2 text-sm text-orvane-body">
        <input
          type="checkbox"
          checked={accepted}
          onChange={(e) => setAccepted(e.target.checked)}
          data-testid="risk-accept"
        />
        {t.startRiskAccept}
      </label>
      <button
        type="button"
        className={goldButton}
        disabled={!accepted || !p.canStart}
        onClick={p.onStart}
        data-testid="start-confirm"
      >
        {fill(t.startConfirmButton, { price })}
      </button>
    </Modal>
  );
}
