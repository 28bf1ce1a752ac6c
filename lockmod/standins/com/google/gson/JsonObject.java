package com.google.gson;

public final class JsonObject extends JsonElement {
    public JsonElement get(String member) { return null; }
}
