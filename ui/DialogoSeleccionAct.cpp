/*
 * Builds the panel that offers a new version from "DialogoNotasActualiza.glade": logo, release
 * notes view and three buttons. The getters hand the buttons and the notes view to whoever wires
 * them, and each may be null when the layout lacks it. The panel itself only sets the logo and the
 * initial focus.
 */
#include "ui/DialogoSeleccionAct.h"

#include "ui/CargaGlade.h"

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/textview.h>

DialogoSeleccionAct::DialogoSeleccionAct()
    : Gtk::HBox(false, 0),
      vboxRelease(nullptr),
      imageLogo(nullptr),
      updateButton(nullptr),
      remindLaterButton(nullptr),
      skipVersionButton(nullptr),
      textViewDescripcion(nullptr)
{
    InicializarGlade();
    // gtk_image_set_from_file shows a broken-image icon for a missing file instead of failing.
    if (imageLogo)
        imageLogo->set(CargaGlade::getIconoFile("logoTarsenvik.png"));
    if (vboxRelease)
        add(*vboxRelease);
    show_all();
    // The main action answers Enter and the keyboard from the first moment.
    if (updateButton) {
        // CAN_DEFAULT alone does not make the button the default. grab_default needs it inside a
        // toplevel, which InterfazLauncher does after adding this panel.
        updateButton->set_flags(Gtk::CAN_DEFAULT);
        updateButton->grab_focus();
    }
}

DialogoSeleccionAct::~DialogoSeleccionAct() = default;

void DialogoSeleccionAct::InicializarGlade()
{
    CargaGlade::getWidgetGlade(CargaGlade::getGladeFile("DialogoNotasActualiza.glade"),
                                   "vboxRelease", "vboxRelease", &vboxRelease, "ImageLogoT",
                                   &imageLogo, "updateBotonT", &updateButton, "remindLaterT",
                                   &remindLaterButton, "skipVersionT", &skipVersionButton,
                                   "notesVersionT", &textViewDescripcion, nullptr);
}

Gtk::Button* DialogoSeleccionAct::getUpdateButton() const { return updateButton; }
Gtk::Button* DialogoSeleccionAct::getRemindLaterButton() const { return remindLaterButton; }
Gtk::Button* DialogoSeleccionAct::getSkipVersionButton() const { return skipVersionButton; }
Gtk::TextView* DialogoSeleccionAct::getTextViewDescripcion() const { return textViewDescripcion; }
