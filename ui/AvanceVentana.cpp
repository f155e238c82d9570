/*
 * Passes download progress on to the update dialog: file counts and the finish go to the panel
 * when one exists, and the window gets a chance to redraw.
 */
#include "ui/AvanceVentana.h"

#include "ui/DialogoActulizacion.h"
#include "ui/RefrescoVentana.h"

AvanceVentana::AvanceVentana(DialogoActulizacion* panel, const bool& cerrada)
    : panel(panel), cerrada(cerrada)
{
}

// The flag is held by reference, so a window closed after construction still counts.
bool AvanceVentana::cancelada() const { return cerrada; }

void AvanceVentana::atender(bool ahora)
{
    if (ahora)
        RefrescoVentana::actualizarInterfaz();
    else
        RefrescoVentana::refrescarInterfaz();
}

void AvanceVentana::ficheroEmpezado(int numero, int total)
{
    if (panel == nullptr)
        return;
    panel->actualizaNumFicheros(numero, total);
    panel->actualizaInfoDescarga(0, 0);
}

void AvanceVentana::descargasTerminadas()
{
    if (panel != nullptr)
        panel->FinalizaDescarga();
}
