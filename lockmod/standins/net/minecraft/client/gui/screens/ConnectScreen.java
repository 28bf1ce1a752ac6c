package net.minecraft.client.gui.screens;

import net.minecraft.client.Minecraft;
import net.minecraft.client.multiplayer.ServerData;
import net.minecraft.client.multiplayer.TransferState;
import net.minecraft.client.multiplayer.resolver.ServerAddress;

public class ConnectScreen extends Screen {
    public static void startConnecting(Screen parent, Minecraft minecraft, ServerAddress address, ServerData data,
                                       boolean quickPlay, TransferState transfer) {}
}
