package net.neoforged.api.distmarker;

public enum Dist { CLIENT, DEDICATED_SERVER }
