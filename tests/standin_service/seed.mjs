// The stand-in service as `make run` starts it: a test user with a balance, a catalog with a plan,
// the legal documents, its own sign-in page, and rentals whose machine is the stand-in streaming
// host at `machine` (an IPv4 loopback address serving the host's default ports).

/** One game with one plan, priced by the hour and by the day. */
export const SEED_CATALOG = {
  games: [
    {
      id: "metin2",
      name: "Metin2",
      iconUrl: null,
      maxClients: null,
      offers: [
        {
          planId: "standart",
          name: "Standart",
          nameEn: "Standard",
          gpu: "",
          periodPrices: { hour: 500, day: 9000, week: null, month: null },
        },
      ],
    },
  ],
};

/** How long a new rental's machine takes to come up. */
export const SEED_ACTIVATION_MS = 3000;

export function seededState(initial, machine) {
  const tester = { email: "ayse@example.com", birthDate: "1990-05-12", termsAcceptanceRequired: false };
  return {
    ...initial,
    renters: { "tok-ayse": tester },
    balanceMinor: 250000,
    catalog: SEED_CATALOG,
    signInPage: true,
    signInToken: "tok-ayse",
    signInRenter: tester,
    activation: {
      afterMs: SEED_ACTIVATION_MS,
      connection: { address: machine },
      pinForwardUrl: `http://${machine}:47989/_standin?enter_pin=`,
      // The size the stand-in host encodes in real time on one core.
      streamPolicy: { resolutions: ["1280x720"], framerates: [30] },
    },
    endSummaries: true,
  };
}
