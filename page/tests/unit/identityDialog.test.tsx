import { act } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { api } from "../../src/api/operations";
import { ApiError } from "../../src/api/errors";
import { keys } from "../../src/api/keys";
import { IdentityDialog } from "../../src/screens/lease/StreamParts";
import { lease } from "./rentalFixtures";
import { reactRootPerTest } from "./reactRoot";

const root = reactRootPerTest();

const NOW = Date.parse("2026-12-16T10:00:00Z");

async function drawDialog(client: QueryClient, rental: ReturnType<typeof lease>) {
  await act(async () =>
    root.render(
      <QueryClientProvider client={client}>
        <IdentityDialog lease={rental} now={NOW} />
      </QueryClientProvider>,
    ),
  );
}

async function endClicked() {
  const button = document.querySelector<HTMLElement>('[data-testid="identity-end"]');
  expect(button).not.toBeNull();
  await act(async () => button!.click());
}

describe("ending the rental from the changed-identity dialog", () => {
  it("sends the forfeit once the service asks for it, and reads the rentals again", async () => {
    const ends = vi
      .spyOn(api, "endLease")
      .mockRejectedValueOnce(new ApiError({ status: 409, code: "forfeit_required", message: "forfeit" }))
      .mockResolvedValueOnce(null);
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, enabled: false } } });
    const refetched = vi.spyOn(client, "invalidateQueries");
    // Paid time already over in this page's eyes, while the service still counts some.
    const rental = lease({ paidThrough: "2026-12-16T09:59:00Z" });
    await drawDialog(client, rental);
    await endClicked();
    expect(ends).toHaveBeenLastCalledWith("l1", false);
    expect(refetched).toHaveBeenCalledWith({ queryKey: keys.activeLeases });
    await endClicked();
    expect(ends).toHaveBeenLastCalledWith("l1", true);
    expect(ends).toHaveBeenCalledTimes(2);
  });

  it("sends the forfeit at once while paid time is left", async () => {
    const ends = vi.spyOn(api, "endLease").mockResolvedValue(null);
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, enabled: false } } });
    const rental = lease({ paidThrough: "2026-12-16T10:00:30Z" });
    await drawDialog(client, rental);
    await endClicked();
    expect(ends).toHaveBeenCalledExactlyOnceWith("l1", true);
  });
});
