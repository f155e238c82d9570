/*
 * The launcher's top-level window holds one panel at a time: first the version choice, then the
 * download progress once crearDialogoActuliazcion is called. It owns both panels and deletes them
 * itself. cerrarActualizador runs pending events and then hides the window.
 */
#include "ui/InterfazLauncher.h"

#include "ui/DialogoActulizacion.h"
#include "ui/DialogoSeleccionAct.h"
#include "ui/CargaGlade.h"
#include "ui/RefrescoVentana.h"

#include <gtkmm/button.h>

InterfazLauncher::InterfazLauncher()
    : Gtk::Window(Gtk::WINDOW_TOPLEVEL), dialogoActualizacion(nullptr), dialogoSeleccionAct(nullptr)
{
    set_title("Tarsenvik Updater");
    set_default_size(500, 80);
    try {
        set_icon_from_file(CargaGlade::getIconoFile("logoTarsenvik.png"));
    } catch (const Glib::Error&) {
        // Glib::FileError or Gdk::PixbufError: the window goes on without an icon.
    }
    // Allocated here and deleted in the destructor, even after remove() has taken it out of the
    // window.
    dialogoSeleccionAct = new DialogoSeleccionAct();
    add(*dialogoSeleccionAct);
    // Enter updates: the default can only be taken once the button is inside the window.
    if (Gtk::Button* actualizar = dialogoSeleccionAct->getUpdateButton())
        actualizar->grab_default();
}

InterfazLauncher::~InterfazLauncher()
{
    delete dialogoActualizacion;
    delete dialogoSeleccionAct;
}

DialogoSeleccionAct* InterfazLauncher::getDialogoSeleccionAct() const
{
    return dialogoSeleccionAct;
}

DialogoActulizacion* InterfazLauncher::getDialogoActualizacion() const
{
    return dialogoActualizacion;
}

void InterfazLauncher::crearDialogoActuliazcion()
{
    // A second call keeps the existing progress panel and its figures.
    if (dialogoActualizacion)
        return;
    // This takes the selection panel out of the window but keeps it alive, so its getters stay
    // usable.
    remove();
    resize(400, 150);
    // Runs the events that the removal and resize queued before the progress panel is built.
    RefrescoVentana::actualizarInterfaz();
    dialogoActualizacion = new DialogoActulizacion(*this);
    add(*dialogoActualizacion);
    RefrescoVentana::actualizarInterfaz();
}

void InterfazLauncher::cerrarActualizador()
{
    RefrescoVentana::actualizarInterfaz();
    hide();
}
