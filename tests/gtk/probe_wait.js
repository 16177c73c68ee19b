// Waits for the page-side modules of the GTK checks; startGtk() places it beside them.

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits, with a bound, until fn() gives a value that is not false/null; that value.
export async function until(fn, what, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what}: not in ${ms} ms`);
    await pause(50);
  }
}
