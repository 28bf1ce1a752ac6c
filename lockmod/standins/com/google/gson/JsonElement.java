package com.google.gson;

public abstract class JsonElement {
    public boolean isJsonPrimitive() { return false; }
    public boolean getAsBoolean() { return false; }
    public String getAsString() { return null; }
    public JsonObject getAsJsonObject() { return null; }
}
