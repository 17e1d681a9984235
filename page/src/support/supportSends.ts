// The support area's two writes. They run as mutations of the page's query
// cache, so a request or reply that fails to send is reported like every
// other failed request of the page.
import { mutationOptions, type QueryClient } from "@tanstack/react-query";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import { appVersion } from "../native/bridge";

/** Opens a request with the program's version when it is known. */
export const createTicketMutation = (client: QueryClient) =>
  mutationOptions({
    mutationKey: ["support-ticket"],
    mutationFn: async (message: string) => api.createSupportTicket(message, await appVersion().catch(() => null)),
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.supportTickets() }),
  });

export const replyMutation = (client: QueryClient, ticketId: string) =>
  mutationOptions({
    mutationKey: ["support-reply"],
    mutationFn: (message: string) => api.replySupportTicket(ticketId, message),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: keys.supportTickets() });
      void client.invalidateQueries({ queryKey: keys.supportMessages(ticketId) });
    },
  });
