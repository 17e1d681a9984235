import type { tr } from "./texts-tr";

// English texts of the page, key for key the Turkish table's.
export const en: typeof tr = {
  balance: "Balance",
  loginTitle: "Welcome to Orvane",
  loginSub: "Play Counter-Strike 2 in the cloud: nothing to install, no waiting.",
  google: "Continue with Google",
  loginPending: "Waiting for the sign-in window…",
  loginCancel: "Cancel",
  networkError: "Couldn't reach the server. Check your internet connection and try again.",
  loginCopyUrl: "Browser didn't open? Copy the link",
  loginUrlCopied: "Link copied — paste it in your browser",
  termsBefore: "After signing in you will be asked to accept the ",
  termsTermsLink: "user agreement",
  termsBetween: " and the ",
  termsPrivacyLink: "privacy policy",
  termsAfter: ".",
  trayEmpty: "No rental in progress",
  trayOpen: "Open Orvane",
  trayQuit: "Quit",
  traySendLogs: "Send logs to server",
  trayTooltip: "Orvane",
  trayTooltipActive: (count: number) => `Orvane — ${count} rental(s) in progress`,
  quitTitle: "Quit the app?",
  quitBody: (count: number, renewal: "on" | "off" | "mixed") =>
    count <= 1
      ? "Your rental is still running. Quitting does not end it." +
        (renewal === "off" ? " Renewal is off, so it ends at period end." : " It renews on its own when the period runs out.")
      : `${count} of your rentals are still running. Quitting does not end them.` +
        (renewal === "on"
          ? " Each renews on its own when its period runs out."
          : renewal === "off"
            ? " Renewal is off, so they end at period end."
            : " The ones with renewal on renew when their period runs out, the ones with renewal off end then."),
  quitForfeitNote: (count: number) =>
    count <= 1
      ? " If you end it, the rest of the paid time is not given back."
      : " If you end them, the rest of the paid time is not given back.",
  quitEndAndExit: (count: number) => (count <= 1 ? "End rental and quit" : "End all and quit"),
  quitAnyway: "Quit anyway",
  quitCancel: "Cancel",
  quitProgressTitle: "Closing",
  quitProgressClosing: "Shutting down…",
  back: "Back",
  pageFailed: "This page could not be shown",
  loadFailedSub: "The request failed. Try again in a moment.",
  retryConnect: "Retry",
  realtimeConnectingHint: "Connecting to the server. The screen may be stale.",
  updateAvailable: "Update available",
  updateAvailableHint: (version: string) => `Version ${version} is ready. Click to install.`,
  updateChecking: "Checking for updates…",
  updateReady: (version: string) => `Version ${version} is ready`,
  updateFound: (version: string) => `Downloading version ${version}`,
  updateConnecting: "Connecting…",
  updateInstalling: "Installing…",
  updateInstallingHint: "The app will close and reopen on its own.",
  updateFailed: "Update failed",
  updateRetry: "Try again",
  updateSkip: "Skip for now",
  updateRequired: "This update is required. It must be installed to continue.",
  updateWhileLive: "Your rental is active. Updating ends the stream and restarts the app.",
  updateNow: "Update",
  updateCancel: "Cancel",
  signedOutRevoked: "Your account was signed in on another device. This session was closed.",
  signedOutBlocked: "Your account has been disabled.",
  signedOutExpired: "Your session has ended. Please sign in again.",
};
