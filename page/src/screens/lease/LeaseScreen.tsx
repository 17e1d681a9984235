import { useParams } from "@tanstack/react-router";

// One rental with its stream view is drawn here; until that screen exists the
// route shows the empty stage for the rental.
export function LeaseScreen() {
  const { leaseId } = useParams({ from: "/app/leases/$leaseId" });
  return <section className="h-full" data-testid="lease" data-lease-id={leaseId} />;
}
