import { insideShell, invoke, nativeWindow } from "./bridge";
import { exitApp, setWindowHidden } from "./exit";
import { stopAllStreams } from "../stream/control";
import { logger } from "../reports/reporter";

/**
 * The main window's close button: with a tray the window hides (the app keeps
 * running there); without one the app exits in order. A second close while
 * that exit runs is let through, so the window closes at once.
 */
export async function installCloseHandler(): Promise<void> {
  if (!insideShell()) return;
  let tray = false;
  try {
    tray = (await invoke("tray_active")) === true;
  } catch {
    tray = false;
  }
  let closing = false;
  await nativeWindow.onCloseRequested(() => {
    if (tray) {
      setWindowHidden(true);
      void stopAllStreams();
      nativeWindow.hide().catch(() => {
        logger.error("[orvane] pencere gizlenemedi");
        setWindowHidden(false);
      });
      return true;
    }
    if (closing) return false;
    closing = true;
    void exitApp();
    return true;
  });
}
