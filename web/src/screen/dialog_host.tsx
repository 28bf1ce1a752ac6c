// The dialogs the launch state drives: the settings panel, the error dialog, the ban notice
// and the crash panel, each by its switch.
import type { ComponentType } from "preact";
import { useState } from "preact/hooks";
import { humanizeError } from "../lib/humanize";
import { readFeatureSwitches } from "../lib/readers";
import { useLaunchCore } from "../providers/launch";
import { useLive } from "../providers/live";
import { BanDialog } from "./ban_dialog";
import { CrashPanel } from "./crash_panel";
import { ErrorDialog } from "./error_dialog";
import { LAYERS } from "./layers";

export function DialogHost({
  settingsOpen = false,
  onSettingsClose = () => {},
  SettingsPanel,
}: {
  settingsOpen?: boolean;
  onSettingsClose?: () => void;
  SettingsPanel?: ComponentType<{ open: boolean; onClose: () => void }>;
}) {
  const launch = useLaunchCore();
  const switches = readFeatureSwitches(useLive());
  // Once a copy succeeded, every later crash panel of this page load says so.
  const [copied, setCopied] = useState(false);
  const crashShown = launch.crashModal && switches.crashDialog;
  const closeError = () => launch.setErrorModal("");
  return (
    <>
      {SettingsPanel && (
        <SettingsPanel
          open={settingsOpen}
          onClose={() => {
            onSettingsClose();
            launch.reloadConfig();
          }}
        />
      )}
      {crashShown && (
        <CrashPanel
          copied={copied}
          onCopied={() => setCopied(true)}
          onCopyFailed={(e) => launch.setErrorModal(humanizeError(e))}
          onClose={() => launch.setCrashModal(false)}
        />
      )}
      {/* Under an open crash panel the error dialog takes the panel's layer, so that an error
          of the copy, opened later, lies above the panel instead of hidden under it. */}
      <ErrorDialog
        open={launch.errorModal !== ""}
        message={launch.errorModal}
        onClose={closeError}
        layer={crashShown ? LAYERS.CrashPanel : LAYERS.ErrorDialog}
      />
      {launch.ban && launch.banNoticeOpen && switches.banModal && <BanDialog info={launch.ban} onClose={launch.closeBanNotice} />}
    </>
  );
}
