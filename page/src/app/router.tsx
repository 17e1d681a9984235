import {
  createRootRoute,
  createRoute,
  createRouter,
  notFound,
  Outlet,
  redirect,
  useNavigate,
  useRouter,
} from "@tanstack/react-router";
import { useQueryErrorResetBoundary } from "@tanstack/react-query";
import { getSession, subscribeSession } from "../session/store";
import { takePendingStartRental } from "./startRental";
import { LoginScreen } from "../screens/login/LoginScreen";
import { AppFrame } from "./AppFrame";
import { HomeScreen } from "../screens/home/HomeScreen";
import { LeaseScreen } from "../screens/lease/LeaseScreen";
import { useTexts } from "../i18n/language";

function PageError() {
  const t = useTexts();
  const router = useRouter();
  const { reset } = useQueryErrorResetBoundary();
  return (
    <div className="orvane-app flex h-screen flex-col items-center justify-center gap-3" role="alert">
      <h1 className="text-xl text-orvane-head">{t.pageFailed}</h1>
      <p className="text-sm text-orvane-sub">{t.loadFailedSub}</p>
      <button
        type="button"
        className="orvane-gold mt-2 rounded-xl px-5 py-2 text-sm font-semibold"
        onClick={() => {
          reset();
          void router.invalidate();
        }}
      >
        {t.retryConnect}
      </button>
    </div>
  );
}

/** An address the page has no screen for: said in the page's look and language, with the way home. */
function PageNotFound() {
  const t = useTexts();
  const navigate = useNavigate();
  return (
    <div
      className="orvane-app flex h-screen flex-col items-center justify-center gap-3"
      role="alert"
      data-testid="not-found"
    >
      <h1 className="text-xl text-orvane-head">{t.pageFailed}</h1>
      <button
        type="button"
        className="orvane-gold mt-2 rounded-xl px-5 py-2 text-sm font-semibold"
        onClick={() => void navigate({ to: "/", replace: true })}
      >
        {t.back}
      </button>
    </div>
  );
}

const rootRoute = createRootRoute({ component: Outlet, errorComponent: PageError, notFoundComponent: PageNotFound });

const loginRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/login",
  beforeLoad: () => {
    if (getSession()) throw redirect({ to: "/" });
  },
  component: LoginScreen,
});

const appRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: "app",
  beforeLoad: () => {
    if (!getSession()) throw redirect({ to: "/login" });
  },
  component: AppFrame,
});

const homeRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/",
  beforeLoad: () => {
    const leaseId = takePendingStartRental();
    if (leaseId) throw redirect({ to: "/leases/$leaseId", params: { leaseId }, replace: true });
  },
  component: HomeScreen,
});

const leaseRoute = createRoute({
  getParentRoute: () => appRoute,
  path: "/leases/$leaseId",
  beforeLoad: ({ params }) => {
    takePendingStartRental();
    // A blank id names no rental.
    if (!params.leaseId.trim()) throw notFound();
  },
  component: LeaseScreen,
});

const routeTree = rootRoute.addChildren([loginRoute, appRoute.addChildren([homeRoute, leaseRoute])]);

export function createAppRouter() {
  const router = createRouter({
    routeTree,
    defaultErrorComponent: PageError,
    // Every unknown address gets the one full-window screen, inside the signed-in frame or not.
    notFoundMode: "root",
  });
  // Signing in or out changes what the guards decide.
  subscribeSession(() => void router.invalidate());
  return router;
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module "@tanstack/react-router" {
  interface Register {
    router: AppRouter;
  }
}
