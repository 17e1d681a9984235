// What the user may control through the stream: the program's input mapper
// is told before every start and whenever the user's access changes.
import { insideShell, invoke, invokeIgnored } from "../native/bridge";

/** Tells the native input mapper what this user may control; failures are ignored. */
export const setInputScope = (scope: "view" | "full") => invokeIgnored("stream_set_input_scope", { scope });

/**
 * Before a stream starts, the input mapper must already know the user's
 * access: a watch-only guest whose scope could not be set must not get a
 * stream that forwards input, so a failure here fails the start.
 */
export async function scopeBeforeStart(scope: "view" | "full"): Promise<boolean> {
  if (!insideShell()) return true;
  try {
    await invoke("stream_set_input_scope", { scope });
    return true;
  } catch {
    return false;
  }
}
