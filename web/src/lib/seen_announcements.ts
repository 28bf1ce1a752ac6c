// The ids of announcements dismissed for good, oldest first, at most 100, in local storage.
export const SEEN_KEY = "tarvelin.announcements.seen";
export const SEEN_LIMIT = 100;

export function parseSeen(stored: string | null): string[] {
  try {
    const list: unknown = JSON.parse(stored ?? "[]");
    return Array.isArray(list) ? list.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

// The list with `id` moved to the end, cut to the last 100.
export function remember(seen: readonly string[], id: string): string[] {
  return [...seen.filter((s) => s !== id), id].slice(-SEEN_LIMIT);
}

export function readSeen(): string[] {
  try {
    return parseSeen(localStorage.getItem(SEEN_KEY));
  } catch {
    return [];
  }
}

export function writeSeen(seen: readonly string[]): void {
  try {
    localStorage.setItem(SEEN_KEY, JSON.stringify(seen));
  } catch {
    // Storage refused: the announcement shows again at the next start.
  }
}

// The ids dismissed during this run of the page, announcements shown at every start
// included. They live here rather than in the dialog: the dialog is unmounted while the
// security notice is open and mounted again when it closes.
const dismissedThisRun = new Set<string>();

export const runDismissals = {
  has: (id: string) => dismissedThisRun.has(id),
  add: (id: string) => void dismissedThisRun.add(id),
};
