import { describe, expect, it } from "vitest";
import { SETTINGS_TAB_KEY, storedTab } from "../../src/screens/lease/SettingsDialog";

describe("the settings dialog's remembered tab", () => {
  it("reads one of the three tabs and anything else as the stream tab", () => {
    const cases: [string | null, string][] = [
      ["lease", "lease"],
      ["invite", "invite"],
      ["stream", "stream"],
      ['"lease"', "stream"],
      ["Lease", "stream"],
      [null, "stream"],
    ];
    for (const [stored, tab] of cases)
      expect(storedTab({ getItem: (k) => (k === SETTINGS_TAB_KEY ? stored : null) }), String(stored)).toBe(tab);
    expect(storedTab(null)).toBe("stream");
    expect(
      storedTab({
        getItem: () => {
          throw new Error("denied");
        },
      }),
    ).toBe("stream");
  });
});
