#pragma once

/// The window's event pump during long work done inside one of its handlers.
class RefrescoVentana {
public:
    RefrescoVentana() = delete;

    /// Runs pending window events; returns at once when none is pending.
    static void actualizarInterfaz();

    /// Shortest time between two refreshes of the window during long work.
    static constexpr int refrescoMs = 40;
    /// Runs pending window events unless any caller did less than refrescoMs
    /// ago: a fast transfer reports progress thousands of times a second, a
    /// release may hold thousands of files, and one refresh costs far more
    /// than one of those steps. True when it ran them.
    static bool refrescarInterfaz();
};
