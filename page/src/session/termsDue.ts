import type { RenterProfile } from "../api/types";

/**
 * Whether the profile still asks for the terms to be accepted: due unless it says exactly false,
 * so a profile without the field keeps the acceptance dialog up (and its refusals unreported).
 */
export const termsAcceptanceDue = (p: Partial<RenterProfile>): boolean => p.termsAcceptanceRequired !== false;
