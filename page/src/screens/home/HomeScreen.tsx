// Renting a machine is drawn here; until that screen exists the route shows
// the empty stage.
export function HomeScreen() {
  return <section className="h-full" data-testid="home" />;
}
