#include "core/ArranqueLauncher.h"
#include "core/NucleoLauncher.h"
#include "platform/Plataforma.h"
#include "ui/InterfazLauncher.h"

#include <giomm/init.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <memory>

int main(int argc, char* argv[])
{
    // Before anything is opened: the application gets these, and no other.
    Plataforma::anotarDescriptoresHeredados();
    // GTK's own options leave argv whether or not a display answers.
    const bool pantalla = gtk_init_check(&argc, &argv);
    Gio::init();

    // Every start recovers, with a display or without: the application must
    // never start on a half-installed tree. Lives until the hand-over: it
    // holds the user's lock.
    ArranqueLauncher arranque;
    // Never destroyed: the process ends by becoming the application.
    std::unique_ptr<Gtk::Main> kit;
    NucleoLauncher* nucleo = nullptr;
    // Without a display nothing can be offered: the application starts at once.
    if (arranque.preparar() && pantalla) {
        kit = std::make_unique<Gtk::Main>(argc, argv, true);
        nucleo = new NucleoLauncher(arranque.getConfig());
        if (nucleo->comprobarNuevasActualizaciones())
            Gtk::Main::run(*nucleo->getInterfazLaunch());
    }

    Plataforma::reemplazarProceso(Plataforma::buscarPrograma("tarsenvik.exe"), argv);
    return 0;
}
