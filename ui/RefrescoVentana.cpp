/*
 * Runs the GTK main loop's pending events from inside long work. It either runs them at once, or
 * paces them by one shared steady clock so that frequent callers refresh at most every refrescoMs.
 */
#include "ui/RefrescoVentana.h"

#include <gtkmm/main.h>

#include <chrono>

void RefrescoVentana::actualizarInterfaz()
{
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(true);
}

bool RefrescoVentana::refrescarInterfaz()
{
    // One clock for the one window, whoever refreshes it.
    static std::chrono::steady_clock::time_point ultimoRefresco;
    const auto ahora = std::chrono::steady_clock::now();
    // The default time point is the clock's epoch, so the first call always runs the events.
    if (ahora - ultimoRefresco < std::chrono::milliseconds(refrescoMs))
        return false;
    ultimoRefresco = ahora;
    actualizarInterfaz();
    return true;
}
