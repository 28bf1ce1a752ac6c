// Texts, links, endpoints and mirror lists of the held live document; the tables are built
// once per document and the functions keep their identity until then.
import { createContext, type ComponentChildren } from "preact";
import { useContext, useMemo } from "preact/hooks";
import { buildTextTables, FALLBACK_TEXTS, setCurrentTexts, textFunctions, type Texts } from "../lib/texts";
import { useLive } from "./live";

const TextsContext = createContext<Texts>(FALLBACK_TEXTS);

export function useTexts(): Texts {
  return useContext(TextsContext);
}

export function TextsProvider({ children }: { children: ComponentChildren }) {
  const doc = useLive();
  const texts = useMemo(() => textFunctions(buildTextTables(doc)), [doc]);
  setCurrentTexts(texts.t);
  return <TextsContext.Provider value={texts}>{children}</TextsContext.Provider>;
}
