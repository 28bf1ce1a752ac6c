// Holds the live document: the cached one at once, the freshly fetched one when it arrives,
// and a fresh one again every `liveRefreshMin` minutes.
import { createContext, type ComponentChildren } from "preact";
import { useContext, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { readTimings } from "../lib/readers";
import { applyLookClasses, applyTheme, readTheme } from "../lib/theme";
import { asRecord, type JsonRecord } from "../lib/values";

const LiveContext = createContext<JsonRecord | null>(null);

export function useLive(): JsonRecord | null {
  return useContext(LiveContext);
}

export function LiveProvider({ children }: { children: ComponentChildren }) {
  const [doc, setDoc] = useState<JsonRecord | null>(null);
  const alive = useRef(true);
  // Once a fetched document is held, a late answer of the cache no longer replaces it: in
  // the window the cache always answers first, but over the page host it can arrive later.
  const fetched = useRef(false);
  const applied = useRef(new Set<string>());

  const take = (fresh: boolean) => (answer: unknown) => {
    const record = asRecord(answer);
    if (!alive.current || !record) return;
    if (!fresh && fetched.current) return;
    if (fresh) fetched.current = true;
    setDoc(record);
  };
  const ignore = () => {};

  useEffect(() => {
    alive.current = true;
    invoke("get_live").then(take(false), ignore);
    invoke("refresh_live").then(take(true), ignore);
    return () => {
      alive.current = false;
    };
  }, []);

  const refreshMin = readTimings(doc).liveRefreshMin;
  useEffect(() => {
    const timer = setInterval(() => invoke("refresh_live").then(take(true), ignore), refreshMin * 60_000);
    return () => clearInterval(timer);
  }, [refreshMin]);

  useLayoutEffect(() => {
    applyTheme(readTheme(doc), applied.current);
    applyLookClasses(doc);
  }, [doc]);

  return <LiveContext.Provider value={doc}>{children}</LiveContext.Provider>;
}
