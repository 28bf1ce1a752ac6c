package com.google.gson;

import java.io.Reader;

public final class JsonParser {
    public static JsonElement parseReader(Reader reader) { return null; }
}
