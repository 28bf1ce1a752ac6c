package net.minecraft.client.multiplayer.resolver;

public final class ServerAddress {
    public static ServerAddress parseString(String text) { return null; }
}
