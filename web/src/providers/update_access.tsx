// Whether the release sources answer: up to four checks about three seconds apart at start,
// again on demand and when the window comes online.
import { createContext, type ComponentChildren } from "preact";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { lookupText } from "../lib/texts";
import { asRecord } from "../lib/values";

export interface AccessRecord {
  github: boolean;
  known: boolean;
  latest: string;
  current: string;
  newer: boolean;
  detail: string;
}

export type AccessState = "checking" | "ok" | "fallback" | "blocked";

export interface UpdateAccess {
  access: AccessRecord | null;
  state: AccessState;
  dataReady: boolean;
  checking: boolean;
  attempt: number;
  noticeOpen: boolean;
  recheck: () => void;
  openNotice: () => void;
  closeNotice: () => void;
}

export const ACCESS_TRIES = 4;
export const ACCESS_RETRY_MS = 3000;

const UpdateAccessContext = createContext<UpdateAccess | null>(null);

export function useUpdateAccess(): UpdateAccess {
  const value = useContext(UpdateAccessContext);
  if (!value) throw new Error("useUpdateAccess вне UpdateAccessProvider");
  return value;
}

export function accessRecord(answer: unknown): AccessRecord | null {
  const r = asRecord(answer);
  if (!r) return null;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return { github: r.github === true, known: r.known === true, latest: text(r.latest), current: text(r.current), newer: r.newer === true, detail: text(r.detail) };
}

export function failureRecord(): AccessRecord {
  return { github: false, known: false, latest: "", current: "", newer: false, detail: lookupText("access.check_failed", "проверка не выполнилась") };
}

export function accessState(access: AccessRecord | null): AccessState {
  if (!access) return "checking";
  if (!access.known) return "blocked";
  return access.github ? "ok" : "fallback";
}

// Is version a newer than b: leading "v" dropped, parts compared by their leading digits.
export function isVersionNewer(a: string, b: string): boolean {
  const parts = (v: string) =>
    v
      .trim()
      .replace(/^v/i, "")
      .split(".")
      .map((p) => Number(/^\d*/.exec(p)![0] || "0"));
  if (a.trim() === "" || b.trim() === "") return false;
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

export const VERSION_SEEN_KEY = "tarvelin.version.seen";

// The version to announce as updated, or the empty text; stores the version as seen.
export function checkVersionSeen(storage: Pick<Storage, "getItem" | "setItem"> | null, version: string, usedBefore: boolean): string {
  let stored: string | null;
  try {
    if (!storage) return "";
    stored = storage.getItem(VERSION_SEEN_KEY);
    storage.setItem(VERSION_SEEN_KEY, version);
  } catch {
    return "";
  }
  const current = version.trim();
  if (stored === null || stored.trim() === "") return usedBefore ? current : "";
  if (stored.trim() === current) return "";
  return isVersionNewer(current, stored) ? current : "";
}

export function UpdateAccessProvider({ children }: { children: ComponentChildren }) {
  const [access, setAccess] = useState<AccessRecord | null>(null);
  const [checking, setChecking] = useState(true);
  const [attempt, setAttempt] = useState(1);
  const [noticeOpen, setNoticeOpen] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const series = useRef(0);
  const mounted = useRef(true);

  const tryOnce = useCallback((left: number, index: number, id: number) => {
    setChecking(true);
    setAttempt(index + 1);
    const settle = (answer: AccessRecord | null) => {
      if (!mounted.current || id !== series.current) return;
      if (answer?.known || left <= 1) {
        setAccess(answer ?? failureRecord());
        setChecking(false);
        return;
      }
      timer.current = setTimeout(() => tryOnce(left - 1, index + 1, id), ACCESS_RETRY_MS);
    };
    invoke("check_update_access").then(
      (a) => settle(accessRecord(a)),
      () => settle(null),
    );
  }, []);

  const recheck = useCallback(() => {
    clearTimeout(timer.current);
    setDismissed(false);
    tryOnce(ACCESS_TRIES, 0, ++series.current);
  }, []);

  useEffect(() => {
    mounted.current = true;
    tryOnce(ACCESS_TRIES, 0, ++series.current);
    window.addEventListener("online", recheck);
    return () => {
      mounted.current = false;
      window.removeEventListener("online", recheck);
      clearTimeout(timer.current);
    };
  }, []);

  const state = accessState(access);
  useEffect(() => {
    if (!checking && !dismissed) setNoticeOpen(state === "blocked" || state === "fallback");
  }, [checking, dismissed, state]);

  const value = useMemo<UpdateAccess>(
    () => ({
      access,
      state,
      dataReady: state === "ok" || state === "fallback",
      checking,
      attempt,
      noticeOpen,
      recheck,
      openNotice: () => {
        setDismissed(false);
        setNoticeOpen(true);
      },
      closeNotice: () => {
        setDismissed(true);
        setNoticeOpen(false);
      },
    }),
    [access, state, checking, attempt, noticeOpen],
  );
  return <UpdateAccessContext.Provider value={value}>{children}</UpdateAccessContext.Provider>;
}
