// The one place where the settings pieces turn a failure of an action the player started into
// the text they show. The page's error wording (humanizeError) plugs in here.
export function shownError(raw: unknown): string {
  const text = typeof raw === "string" ? raw : raw instanceof Error ? raw.message : String(raw);
  return text;
}
