// What the user may control through the stream: the rental screen tells the
// program's input mapper when it shows a rental and whenever the user's
// access changes.
import { invokeIgnored } from "../native/bridge";

/** Tells the native input mapper what this user may control; failures are ignored. */
export const setInputScope = (scope: "view" | "full") => invokeIgnored("stream_set_input_scope", { scope });
