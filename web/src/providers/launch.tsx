// The launch state the play dock and the dialogs read. The play dock and its launch flow are
// not part of this page yet; the provider holds the idle state they start from.
import { createContext, type ComponentChildren } from "preact";
import { useContext } from "preact/hooks";

export interface LaunchState {
  phase: "idle";
}

const LaunchContext = createContext<LaunchState | null>(null);

export function useLaunch(): LaunchState {
  const value = useContext(LaunchContext);
  if (!value) throw new Error("useLaunch должен использоваться внутри LaunchProvider");
  return value;
}

const IDLE: LaunchState = { phase: "idle" };

export function LaunchProvider({ children }: { children: ComponentChildren }) {
  return <LaunchContext.Provider value={IDLE}>{children}</LaunchContext.Provider>;
}
