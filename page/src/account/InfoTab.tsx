import { useState } from "react";
import { useNavigate } from "@tanstack/react-router";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { AlertTriangle, Check } from "lucide-react";
import { api } from "../api/operations";
import type { RenterProfile } from "../api/types";
import { isDevelopmentApi } from "../api/config";
import { setLanguage, useLanguage, useTexts } from "../i18n/language";
import { sendLogBundle } from "../reports/upload";
import { storeProfile } from "../session/profile";
import { signOutUser } from "../session/store";
import { checkBirthDate, digitsOfDate, showDigits, typedDigits } from "./birthDate";

function BirthDateField({ profile }: { profile: RenterProfile | undefined }) {
  const t = useTexts();
  const client = useQueryClient();
  const [edited, setEdited] = useState<string | null>(null);
  const digits = edited ?? digitsOfDate(profile?.birthDate);
  const shown = showDigits(digits);
  const check = checkBirthDate(digits, profile?.birthDate);
  const save = useMutation({
    mutationKey: ["birth-date"],
    mutationFn: (birthDate: string | null) => api.updateBirthDate(birthDate),
    onSuccess: (next) => {
      storeProfile(client, next);
      setEdited(null);
    },
  });
  const invalid = check.kind === "invalid";
  return (
    <div className="relative w-44">
      <input
        className={`orvane-field w-full rounded-xl px-3 py-2 pr-9 font-mono tabular-nums ${invalid ? "border-orvane-danger" : ""}`}
        inputMode="numeric"
        placeholder={t.birthDate}
        aria-label={t.birthDateLabel}
        aria-invalid={invalid}
        value={shown}
        onChange={(e) => setEdited(typedDigits(e.target.value, shown))}
        data-testid="birth-date"
      />
      {invalid && (
        <span
          className="absolute top-1/2 right-2 -translate-y-1/2 text-orvane-danger-text"
          role="img"
          title={t.birthDateInvalid}
          aria-label={t.birthDateInvalid}
        >
          <AlertTriangle size={16} aria-hidden="true" />
        </span>
      )}
      {check.kind === "save" && !save.isPending && (
        <button
          type="button"
          className="orvane-gold absolute top-1/2 right-1.5 flex h-7 w-7 -translate-y-1/2 items-center justify-center rounded-lg"
          aria-label={t.save}
          title={t.save}
          onClick={() => save.mutate(check.birthDate)}
        >
          <Check size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

function SendLogsButton() {
  const t = useTexts();
  const [state, setState] = useState<"idle" | "running" | "sent" | "failed">("idle");
  const label =
    state === "running" ? "…" : state === "sent" ? t.sendLogsDone : state === "failed" ? t.sendLogsFailed : t.sendLogs;
  return (
    <button
      type="button"
      className="orvane-line shrink-0 rounded-xl px-3 py-1.5 text-sm"
      disabled={state === "running"}
      onClick={() => {
        setState("running");
        void sendLogBundle("profil").then((ok) => setState(ok ? "sent" : "failed"));
      }}
    >
      {label}
    </button>
  );
}

export function InfoTab({ profile, onClose }: { profile: RenterProfile | undefined; onClose: () => void }) {
  const t = useTexts();
  const lang = useLanguage();
  const navigate = useNavigate();
  const email = profile?.email ?? "";
  return (
    <div className="flex flex-col gap-3 p-5" data-testid="info-tab">
      <div className="orvane-row flex items-center gap-3 rounded-xl px-4 py-3">
        <span className="orvane-lbl shrink-0">{t.emailLabel}</span>
        <span className="min-w-0 flex-1 truncate" title={email} data-testid="email">
          {email}
        </span>
        {isDevelopmentApi() && <SendLogsButton />}
        <button
          type="button"
          className="orvane-line shrink-0 rounded-xl px-3 py-1.5 text-sm"
          onClick={() => {
            void signOutUser().then(() => {
              onClose();
              void navigate({ to: "/login" });
            });
          }}
        >
          {t.logout}
        </button>
      </div>
      <div className="orvane-row flex items-center justify-between gap-3 rounded-xl px-4 py-3">
        <span className="orvane-lbl">{t.birthDateLabel}</span>
        <BirthDateField profile={profile} />
      </div>
      <div className="orvane-row flex items-center justify-between gap-3 rounded-xl px-4 py-3">
        <div className="flex flex-col">
          <span className="orvane-lbl">{t.language}</span>
          <span className="text-xs text-orvane-dim">{t.languageHint}</span>
        </div>
        <div className="orvane-seg flex rounded-xl p-1" role="group" aria-label={t.language}>
          {(
            [
              ["tr", "Türkçe"],
              ["en", "English"],
            ] as const
          ).map(([value, label]) => (
            <button
              key={value}
              type="button"
              className="orvane-segbtn rounded-lg px-3 py-1 text-sm"
              aria-pressed={lang === value}
              onClick={() => setLanguage(value)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
