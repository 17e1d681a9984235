import { describe, expect, it } from "vitest";
import { checkBirthDate, dateOfDigits, digitsOfDate, showDigits, typedDigits } from "../../src/account/birthDate";
import { TEXTS } from "../../src/i18n/texts";

const NOW = new Date("2026-03-10T12:00:00Z");

describe("birth-date field", () => {
  it("shows a dot as soon as a group is complete", () => {
    const cases: [string, string][] = [
      ["", ""],
      ["1", "1"],
      ["12", "12."],
      ["120", "12.0"],
      ["1205", "12.05."],
      ["12051990", "12.05.1990"],
    ];
    for (const [digits, shown] of cases) expect(showDigits(digits), digits).toBe(shown);
  });

  it("reads typing as digits; deleting a dot takes the digit before it too", () => {
    const cases: [typed: string, shown: string, digits: string][] = [
      ["12", "1", "12"],
      ["12", "12.", "1"], // backspace over the dot after 12
      ["12.05", "12.05.", "120"],
      ["12.0a5/19", "12.05.", "120519"],
      ["1205199012", "12.05.1990", "12051990"], // at most eight digits
      ["", "12.05.1990", ""],
    ];
    for (const [typed, shown, digits] of cases) expect(typedDigits(typed, shown), `${shown} -> ${typed}`).toBe(digits);
  });

  it("takes the profile's date by position, none for no date", () => {
    expect(digitsOfDate("1990-05-12")).toBe("12051990");
    expect(digitsOfDate(null)).toBe("");
  });

  it("accepts only real dates from 1900 up to today", () => {
    const cases: [string, string | null][] = [
      ["29022024", "2024-02-29"],
      ["29022023", null],
      ["31042001", null],
      ["01011899", null],
      ["01011900", "1900-01-01"],
      ["00012000", null],
      ["01132000", null],
      ["10032026", "2026-03-10"], // today's midnight is not later than now
      ["11032026", null],
    ];
    for (const [digits, date] of cases) expect(dateOfDigits(digits, NOW), digits).toBe(date);
  });

  it("offers a save for a changed valid date or an emptied field, never for the profile's own date", () => {
    expect(checkBirthDate("12051990", "1990-05-12", NOW)).toEqual({ kind: "unchanged" });
    expect(checkBirthDate("", "1990-05-12", NOW)).toEqual({ kind: "save", birthDate: null });
    expect(checkBirthDate("", null, NOW)).toEqual({ kind: "unchanged" });
    expect(checkBirthDate("1305", "1990-05-12", NOW)).toEqual({ kind: "incomplete" });
    expect(checkBirthDate("29022023", "1990-05-12", NOW)).toEqual({ kind: "invalid" });
    expect(checkBirthDate("13051990", "1990-05-12", NOW)).toEqual({ kind: "save", birthDate: "1990-05-13" });
  });

  it("has its texts in both languages", () => {
    expect([TEXTS.tr.birthDate, TEXTS.en.birthDate]).toEqual(["gg.aa.yyyy", "dd.mm.yyyy"]);
  });
});
