import { render } from "preact";
import "./style.css";
import { LaunchProvider } from "./providers/launch";
import { LiveProvider } from "./providers/live";
import { RemoteConfigProvider } from "./providers/remote_config";
import { TextsProvider } from "./providers/texts";
import { UpdateAccessProvider } from "./providers/update_access";
import { LauncherApp } from "./screen/launcher_app";
import { takeStyleSheet } from "./style_sheet";

const root = document.getElementById("root");
if (root) {
  void takeStyleSheet().then(() => {
    // The first render replaces the splash screen; its sprite loop ends with the canvas.
    root.textContent = "";
    render(
      <LiveProvider>
        <RemoteConfigProvider>
          <TextsProvider>
            <LaunchProvider>
              <UpdateAccessProvider>
                <LauncherApp />
              </UpdateAccessProvider>
            </LaunchProvider>
          </TextsProvider>
        </RemoteConfigProvider>
      </LiveProvider>,
      root,
    );
  });
}
