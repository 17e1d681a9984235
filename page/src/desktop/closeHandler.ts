import { insideShell, invoke, nativeWindow } from "../native/bridge";
import { exitApp, setWindowHidden } from "./exit";
import { stopAllStreams } from "../stream/control";
import { logger } from "../reports/reporter";

async function trayShown(): Promise<boolean> {
  try {
    return (await invoke("tray_active")) === true;
  } catch {
    return false;
  }
}

/**
 * The main window's close button: with a tray the window hides (the app keeps
 * running there); without one the app exits in order. The tray is asked at
 * each close, since a notification area may go and come back (a panel that
 * restarts). A second close while that exit runs is let through, so the window
 * closes at once.
 */
export async function installCloseHandler(): Promise<void> {
  if (!insideShell()) return;
  let deciding = false;
  let closing = false;
  const decide = async () => {
    if (deciding) return;
    deciding = true;
    const tray = await trayShown();
    deciding = false;
    if (tray) {
      setWindowHidden(true);
      void stopAllStreams();
      nativeWindow.hide().catch(() => {
        logger.error("[orvane] pencere gizlenemedi");
        setWindowHidden(false);
      });
      return;
    }
    closing = true;
    void exitApp();
  };
  await nativeWindow.onCloseRequested(() => {
    if (closing) return false;
    void decide();
    return true;
  });
}
