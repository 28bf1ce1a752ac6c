package net.neoforged.bus.api;

public interface IEventBus {
    void register(Object target);
}
