// Shared test harness; filled in with the platform layer.
