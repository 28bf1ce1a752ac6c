// The update-access state the main screen reads. The access check is not part of this page
// yet; the provider holds the state before any check: no record, no notice.
import { createContext, type ComponentChildren } from "preact";
import { useContext } from "preact/hooks";

export interface UpdateAccess {
  access: null;
  state: "unknown" | "blocked" | "fallback";
  checking: boolean;
  noticeOpen: boolean;
  recheck: () => void;
  closeNotice: () => void;
}

const UpdateAccessContext = createContext<UpdateAccess | null>(null);

export function useUpdateAccess(): UpdateAccess {
  const value = useContext(UpdateAccessContext);
  if (!value) throw new Error("useUpdateAccess должен использоваться внутри UpdateAccessProvider");
  return value;
}

const NONE: UpdateAccess = { access: null, state: "unknown", checking: false, noticeOpen: false, recheck: () => {}, closeNotice: () => {} };

export function UpdateAccessProvider({ children }: { children: ComponentChildren }) {
  return <UpdateAccessContext.Provider value={NONE}>{children}</UpdateAccessContext.Provider>;
}
