package net.minecraft.client;

import java.io.File;

public class Minecraft {
    public final File gameDirectory = null;
    public static Minecraft getInstance() { return null; }
    public void execute(Runnable task) {}
}
