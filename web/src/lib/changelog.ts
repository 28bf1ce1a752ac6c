// The changelog document as the page reads it, and the addresses it is tried at.
import { asRecord } from "./values";

export interface ChangelogEntry {
  version: string;
  date: string;
  title: string;
  highlight: boolean;
  changes: string[];
  author: string;
}
export interface ChangelogDoc {
  versions: ChangelogEntry[];
  telegram: string;
}

// A text member; an object or a list where a text is expected counts as absent.
const text = (v: unknown): string => (v === undefined || v === null || typeof v === "object" ? "" : String(v));

export function readChangelog(body: unknown): ChangelogDoc {
  const doc = asRecord(body) ?? {};
  const versions: ChangelogEntry[] = [];
  for (const item of Array.isArray(doc.versions) ? doc.versions : []) {
    const r = asRecord(item);
    if (!r) continue;
    versions.push({
      version: text(r.version),
      date: text(r.date),
      title: text(r.title),
      highlight: r.highlight === true,
      changes: (Array.isArray(r.changes) ? r.changes : []).filter((c) => c !== null && typeof c !== "object").map((c) => String(c)),
      author: text(r.author),
    });
  }
  return { versions, telegram: typeof doc.telegram === "string" ? doc.telegram : "" };
}

// The sources in the order they are tried: the live mirror set, then the raw-content mirror
// of the repository, then the download host.
export function changelogSources(liveMirrors: readonly string[], rawHost: string, repository: string, downloadHost: string): string[] {
  const out = [...liveMirrors];
  if (rawHost && repository) out.push(`https://${rawHost}/${repository}/main/changelog.json`);
  if (downloadHost) out.push(`https://${downloadHost}/changelog.json`);
  return out;
}

// The cache-buster joins an address that already has a query with "&", so "?a=1" stays one
// query ("?a=1&t=…"), not "?a=1?t=…".
export function withTimeStamp(address: string, ms: number): string {
  return `${address}${address.includes("?") ? "&" : "?"}t=${ms}`;
}
