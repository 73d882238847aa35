// When a change has reached the screen. The web view paints after the animation frame's
// callbacks, so a task queued from one runs once that frame is drawn.

/** Calls `done` once the next frame has been painted; the returned function cancels it. */
export function afterNextPaint(done: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(done, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}
