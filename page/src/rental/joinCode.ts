export const CODE_LETTERS = "ACDEFGHJKLMNPRTUVXYZ";
export const CODE_DIGITS = "23456789";

/** The code the user means by `text`: letters where letters go, digits where digits go, at most 8. */
export function rebuildCode(text: string): string {
  let code = "";
  for (const c of text.toUpperCase()) {
    if (code.length >= 8) break;
    if ((code.length < 4 ? CODE_LETTERS : CODE_DIGITS).includes(c)) code += c;
  }
  return code;
}

export const shownCode = (code: string) => (code.length > 4 ? `${code.slice(0, 4)}-${code.slice(4)}` : code);

/** The stored code after the field changed from `shown` to `text`; deleting only the dash also drops the character before it. */
export function nextCode(stored: string, shown: string, text: string): string {
  const code = rebuildCode(text);
  if (text.length < shown.length && code === stored) return stored.slice(0, -1);
  return code;
}

export const codeComplete = (code: string) => code.length === 8;

/** An open invite's time left as m:ss, or null once it has expired. */
export function inviteTimeLeft(expiresAt: string, now: number): string | null {
  const ms = Date.parse(expiresAt) - now;
  if (!Number.isFinite(ms) || ms <= 0) return null;
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
