// The one place where the settings pieces turn a failure of an action the player started into
// the text they show: the page's plain-word error wording.
import { humanizeError } from "../lib/humanize";

export function shownError(raw: unknown): string {
  return humanizeError(raw);
}
