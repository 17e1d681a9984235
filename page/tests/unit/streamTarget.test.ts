import { describe, expect, it } from "vitest";
import type { StreamPolicy } from "../../src/api/types";
import type { StreamQuality } from "../../src/stream/quality";
import { planTarget, type TargetInput } from "../../src/stream/streamTarget";

const quality: StreamQuality = { width: 2560, height: 1440, fps: 120, bitrateKbps: 20000, bitrateMode: "auto" };
const plan: StreamPolicy = { resolutions: ["1280x720", "1920x1080"], framerates: [30, 60], maxBitrateKbps: 15000 };
const base: TargetInput = {
  leaseId: "L1",
  address: "machine-7.example",
  quality,
  policy: null,
  monitors: [],
  droppedKbps: null,
};

describe("stream target", () => {
  it("sends the address, the rental as the identity key and the mode the plan allows", () => {
    expect(planTarget({ ...base, policy: plan })).toEqual({
      kind: "start",
      target: { host: "machine-7.example", identityKey: "L1", width: 1920, height: 1080, fps: 60, bitrateKbps: 15000 },
      limitLine: "yayın ayarı makinenin sınırına indi: 2560x1440@120 → 1920x1080@60",
    });
  });

  it("takes the lowered bitrate while it is below the planned one", () => {
    const cases: [number | null, number][] = [
      [null, 53333], // 2K at 120 frames
      [12000, 12000],
      [90000, 53333],
    ];
    for (const [dropped, kbps] of cases) {
      const plan = planTarget({ ...base, droppedKbps: dropped });
      expect(plan.kind === "start" && plan.target.bitrateKbps, String(dropped)).toBe(kbps);
    }
  });

  it("logs no limit without a policy or when the policy keeps the mode", () => {
    const open: StreamPolicy = { resolutions: ["2560x1440"], framerates: [120], maxBitrateKbps: 0 };
    for (const policy of [null, open]) {
      const p = planTarget({ ...base, policy });
      expect(p.kind === "start" && p.limitLine).toBeNull();
    }
  });

  it("refuses what is not a machine address and starts nothing without one", () => {
    const cases: [string | null, string][] = [
      ["--config=/tmp/x", "bad_address"],
      ["http://machine-7.example/", "bad_address"],
      ["machine 7", "bad_address"],
      ["[2001:db8::7]", "start"],
      ["192.0.2.7", "start"],
      [null, "no_address"],
      ["", "no_address"],
    ];
    for (const [address, kind] of cases) expect(planTarget({ ...base, address }).kind, String(address)).toBe(kind);
  });
});
