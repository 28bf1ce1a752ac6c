package com.tarvelin.lock;

import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import net.minecraft.client.Minecraft;
import net.minecraft.client.gui.screens.ConnectScreen;
import net.minecraft.client.gui.screens.DisconnectedScreen;
import net.minecraft.client.gui.screens.Screen;
import net.minecraft.client.gui.screens.TitleScreen;
import net.minecraft.client.multiplayer.ServerData;
import net.minecraft.client.multiplayer.resolver.ServerAddress;
import net.neoforged.api.distmarker.Dist;
import net.neoforged.bus.api.SubscribeEvent;
import net.neoforged.fml.common.Mod;
import net.neoforged.neoforge.client.event.ScreenEvent;
import net.neoforged.neoforge.common.NeoForge;

/**
 * Connects the game straight to the community server: the title screen is replaced by a
 * connection to the address the launcher wrote into config/tarvelin_lock.json.
 */
@Mod(value = "tarvelin_lock", dist = Dist.CLIENT)
public final class TarvelinLock {
    public TarvelinLock() {
        NeoForge.EVENT_BUS.register(Screens.class);
    }

    /** Watches every screen that is about to open. */
    public static final class Screens {
        static final long RETRY_COOLDOWN_MS = 10_000L;
        static final String DEFAULT_ADDRESS = "play.tarvelin.net:25565";

        record Settings(boolean enabled, String address, String name) {
            boolean active() {
                return enabled && address != null && !address.isBlank();
            }
        }

        private static Settings settings;
        private static boolean attempted;
        private static volatile boolean connecting;
        private static long lastAttempt;

        private Screens() {}

        /** Read once per game run; a read or parse failure keeps what was set so far. */
        static Settings load(Path gameDir) {
            boolean enabled = true;
            String address = DEFAULT_ADDRESS;
            String name = "Tarvelin";
            Path file = gameDir.resolve("config").resolve("tarvelin_lock.json");
            if (!Files.exists(file)) return new Settings(enabled, address, name);
            try (Reader in = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
                JsonObject root = JsonParser.parseReader(in).getAsJsonObject();
                JsonElement e = root.get("enabled");
                enabled = e != null && e.isJsonPrimitive() && e.getAsBoolean();
                JsonElement a = root.get("address");
                address = a == null ? "" : a.getAsString();
                JsonElement n = root.get("name");
                if (n != null) name = n.getAsString();
            } catch (Exception ignored) {
                // keep what was read so far
            }
            return new Settings(enabled, address, name);
        }

        @SubscribeEvent
        public static void onOpening(ScreenEvent.Opening event) {
            Minecraft mc = Minecraft.getInstance();
            if (settings == null) settings = load(mc.gameDirectory.toPath());
            if (!settings.active()) return;
            Screen next = event.getNewScreen();
            if (next instanceof DisconnectedScreen) {
                attempted = false;
                connecting = false;
                return;
            }
            if (attempted || connecting || !(next instanceof TitleScreen)) return;
            long now = System.currentTimeMillis();
            if (now - lastAttempt < RETRY_COOLDOWN_MS) return;
            attempted = true;
            lastAttempt = now;
            event.setCanceled(true);
            Screen current = event.getCurrentScreen();
            Screen parent = current != null ? current : new TitleScreen();
            Settings s = settings;
            mc.execute(() -> {
                try {
                    connecting = true;
                    ServerData data = new ServerData(s.name(), s.address(), ServerData.Type.OTHER);
                    ConnectScreen.startConnecting(parent, mc, ServerAddress.parseString(s.address()), data, false, null);
                } catch (RuntimeException e) {
                    connecting = false;
                }
            });
        }
    }
}
