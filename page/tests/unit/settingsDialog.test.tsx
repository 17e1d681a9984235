import { act } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { api } from "../../src/api/operations";
import { SettingsDialog } from "../../src/screens/lease/SettingsDialog";
import { lease } from "./rentalFixtures";
import { reactRootPerTest } from "./reactRoot";

const root = reactRootPerTest();

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

async function click(id: string) {
  const el = byTestId(id);
  expect(el, id).not.toBeNull();
  await act(async () => el!.click());
}

describe("the settings dialog of an own rental", () => {
  it("keeps the open invite while the user looks at another tab and comes back", async () => {
    const created = vi
      .spyOn(api, "createInvite")
      .mockResolvedValue({ code: "ACDE-2345", expiresAt: new Date(Date.now() + 600_000).toISOString() });
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, enabled: false } } });
    await act(async () =>
      root.render(
        <QueryClientProvider client={client}>
          <SettingsDialog lease={lease()} joined={false} open onClose={() => {}} />
        </QueryClientProvider>,
      ),
    );
    await click("settings-tab-invite");
    await click("invite-create");
    expect(created).toHaveBeenCalledOnce();
    expect(byTestId("invite-code")?.textContent).toBe("ACDE-2345");

    await click("settings-tab-lease");
    expect(byTestId("lease-tab")).not.toBeNull();
    await click("settings-tab-invite");

    expect(byTestId("invite-code")?.textContent).toBe("ACDE-2345");
    expect(byTestId("invite-create")).toBeNull();
    expect(created).toHaveBeenCalledOnce();
  });
});
