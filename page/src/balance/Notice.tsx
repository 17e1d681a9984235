import type { ReactNode } from "react";
import { Info } from "lucide-react";
import { fillNodes } from "../i18n/message";
import { useLanguage, useTexts } from "../i18n/language";
import { agreementPage, openPaymentPage } from "./openPaymentPage";

/** A framed box with an icon and a centred text. */
export function Notice({ children }: { children: ReactNode }) {
  return (
    <div
      className="orvane-note flex flex-col items-center gap-2 rounded-xl px-4 py-5 text-center text-sm text-orvane-body"
      role="status"
      data-testid="notice"
    >
      <Info size={18} className="text-orvane-gold" aria-hidden="true" />
      <p>{children}</p>
    </div>
  );
}

/** The line under a pay button that links the agreement's payment terms. */
export function PaymentTermsLine() {
  const t = useTexts();
  const lang = useLanguage();
  return (
    <p className="text-center text-xs text-orvane-faint" data-testid="payment-terms">
      {fillNodes(t.payConsent.text, {
        terms: (
          <button
            type="button"
            className="text-orvane-gold-soft hover:underline"
            onClick={() => void openPaymentPage(agreementPage(lang)).catch(() => {})}
          >
            {t.payConsent.terms}
          </button>
        ),
      })}
    </p>
  );
}
