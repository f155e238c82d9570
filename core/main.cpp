#include "core/NucleoLauncher.h"
#include "install/CerrojoCarpeta.h"
#include "platform/Plataforma.h"
#include "ui/InterfazLauncher.h"
#include "ui/UtilesLauncher.h"

#include <gtk/gtk.h>
#include <gtkmm/main.h>

int main(int argc, char* argv[])
{
    // Before anything is opened: the application gets these, and no other.
    Plataforma::anotarDescriptoresHeredados();
    // Without a display nothing can be offered: the application starts at once.
    // GTK's own options have been taken out of argv either way.
    if (!gtk_init_check(&argc, &argv)) {
        Plataforma::reemplazarProceso(Plataforma::buscarPrograma("tarsenvik.exe"), argv);
        return 0;
    }
    Gtk::Main kit(argc, argv, true);

    // Never deleted: the process ends by becoming the application.
    NucleoLauncher* nucleo = new NucleoLauncher();

    // Never in the middle of another launcher's install or recovery of this
    // installation: that one ends first.
    CerrojoCarpeta instalacion(Plataforma::directorioInstalacion());
    instalacion.tomar();
    // One launcher at a time for the user's settings, cache and journal, held
    // until the hand-over (its descriptor closes there). A launcher that finds
    // it taken offers nothing and does not wait for the other's user. Without
    // a settings folder there is nothing to share, and nothing can install.
    CerrojoCarpeta sesion(UtilesLauncher::obtenerDireccionConfig());
    if (!sesion.abierto() || sesion.intentar()) {
        const bool recuperada = nucleo->recuperarInstalacion();
        instalacion.soltar();
        if (recuperada && nucleo->comprobarNuevasActualizaciones())
            Gtk::Main::run(*nucleo->getInterfazLaunch());
    }
    instalacion.soltar();

    Plataforma::reemplazarProceso(Plataforma::buscarPrograma("tarsenvik.exe"), argv);
    return 0;
}
