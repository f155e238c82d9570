#include "ui/DialogoError.h"

#include "ui/CargaGlade.h"

#include <gtkmm/messagedialog.h>

void DialogoError::mostrar(std::string mensaje, std::string titulo)
{
    Gtk::MessageDialog dialogo(Glib::ustring(mensaje), false, Gtk::MESSAGE_ERROR,
                               Gtk::BUTTONS_CLOSE, false);
    try {
        dialogo.set_icon_from_file(CargaGlade::getIconoFile("error.png"));
    } catch (const Glib::Error&) {
        // Without its icon the dialog still tells the user what happened.
    }
    dialogo.set_title(Glib::ustring(titulo));
    dialogo.run();
}
