// The birth-date field holds up to eight digits in the order day, month, year
// and shows them as dd.mm.yyyy while they are typed.

export const BIRTH_DIGITS = 8;

/** The profile's YYYY-MM-DD date as the field's digits (none for no date). */
export function digitsOfDate(date: string | null | undefined): string {
  if (!date) return "";
  return `${date.slice(8, 10)}${date.slice(5, 7)}${date.slice(0, 4)}`.replace(/\D/g, "");
}

/** The digits with a dot after each complete day and month group. */
export function showDigits(digits: string): string {
  let out = digits.slice(0, 2);
  if (digits.length >= 2) out += `.${digits.slice(2, 4)}`;
  if (digits.length >= 4) out += `.${digits.slice(4)}`;
  return out;
}

/**
 * The digits after the field's text changed from `shown` to `typed`. Deleting a
 * dot leaves the same digits in a shorter text; the digit before it goes too,
 * or the dot would come straight back.
 */
export function typedDigits(typed: string, shown: string): string {
  const digits = typed.replace(/\D/g, "").slice(0, BIRTH_DIGITS);
  const before = shown.replace(/\D/g, "");
  if (typed.length < shown.length && digits === before) return digits.slice(0, -1);
  return digits;
}

/** The YYYY-MM-DD text of eight digits when it names a real date in the past, else null. */
export function dateOfDigits(digits: string, now: Date = new Date()): string | null {
  if (!/^\d{8}$/.test(digits)) return null;
  const text = `${digits.slice(4)}-${digits.slice(2, 4)}-${digits.slice(0, 2)}`;
  const year = Number(digits.slice(4));
  const month = Number(digits.slice(2, 4));
  const day = Number(digits.slice(0, 2));
  if (year < 1900 || month < 1 || month > 12 || day < 1) return null;
  const midnight = Date.UTC(year, month - 1, day);
  const back = new Date(midnight);
  if (back.getUTCFullYear() !== year || back.getUTCMonth() !== month - 1 || back.getUTCDate() !== day) return null;
  if (midnight > now.getTime()) return null;
  return text;
}

export type BirthDateCheck =
  { kind: "unchanged" } | { kind: "invalid" } | { kind: "incomplete" } | { kind: "save"; birthDate: string | null };

/** What the field offers for its digits against the profile's date. */
export function checkBirthDate(
  digits: string,
  profileDate: string | null | undefined,
  now: Date = new Date(),
): BirthDateCheck {
  if (digits === digitsOfDate(profileDate)) return { kind: "unchanged" };
  if (digits === "") return { kind: "save", birthDate: null };
  if (digits.length < BIRTH_DIGITS) return { kind: "incomplete" };
  const date = dateOfDigits(digits, now);
  return date ? { kind: "save", birthDate: date } : { kind: "invalid" };
}
