// How the page names icons and brand marks: parts cut at runs of "-", "_" and blanks, each
// part's first letter upper-cased and the rest kept, so "eye_off" and "Eye Off" find
// "eye-off" while "eyeOff" does not.
export function nameParts(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter((p) => p !== "")
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join("-");
}

export function resolveName<T>(name: unknown, table: Record<string, T>): T | undefined {
  if (typeof name !== "string") return undefined;
  const wanted = nameParts(name);
  if (wanted === "") return undefined;
  for (const [key, value] of Object.entries(table)) if (nameParts(key) === wanted) return value;
  return undefined;
}
