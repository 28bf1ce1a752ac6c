package net.neoforged.neoforge.client.event;

import net.minecraft.client.gui.screens.Screen;
import net.neoforged.bus.api.Event;

public abstract class ScreenEvent extends Event {
    public static class Opening extends ScreenEvent {
        public Screen getCurrentScreen() { return null; }
        public Screen getNewScreen() { return null; }
        public void setNewScreen(Screen screen) {}
        public void setCanceled(boolean canceled) {}
    }
}
