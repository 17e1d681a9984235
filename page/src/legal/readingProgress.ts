/** How near the end counts as the end, in pixels. */
export const END_SLACK_PX = 8;

/** Reading progress (0..1) of a scrolled text, and whether its end was reached. */
export function readingProgress(
  scrollTop: number,
  visible: number,
  content: number,
): { progress: number; atEnd: boolean } {
  if (content <= visible + END_SLACK_PX) return { progress: 1, atEnd: true };
  const progress = Math.min(1, Math.max(0, (scrollTop + visible) / content));
  return { progress, atEnd: scrollTop + visible >= content - END_SLACK_PX };
}
