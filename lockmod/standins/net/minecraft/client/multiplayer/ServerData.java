package net.minecraft.client.multiplayer;

public class ServerData {
    public enum Type { LAN, REALM, OTHER }
    public ServerData(String name, String ip, Type type) {}
}
