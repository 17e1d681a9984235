/** Feeds the inputs in turn to a machine's `step`; answers the last state and the effects of each input. */
export function runMachine<S, I, E>(step: (m: S, input: I) => [S, E[]], m: S, inputs: I[]): { m: S; effects: E[][] } {
  const effects: E[][] = [];
  for (const input of inputs) {
    const [next, e] = step(m, input);
    m = next;
    effects.push(e);
  }
  return { m, effects };
}
