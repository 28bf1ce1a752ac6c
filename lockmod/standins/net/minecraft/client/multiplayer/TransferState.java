package net.minecraft.client.multiplayer;

public record TransferState() {}
