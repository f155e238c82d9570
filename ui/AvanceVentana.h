#pragma once

#include "update/AvanceActualizacion.h"

class DialogoActulizacion;

/// The update run as the window shows it: the progress panel's file
/// counter, the window's events between steps, and the user's close of the
/// window as the run's cancel.
class AvanceVentana : public AvanceActualizacion {
public:
    /// `panel` may be null (a layout that could not be loaded); `cerrada`
    /// is the controller's flag, set when the user closes the window.
    AvanceVentana(DialogoActulizacion* panel, const bool& cerrada);

    bool cancelada() const override;
    void atender(bool ahora) override;
    void ficheroEmpezado(int numero, int total) override;
    void descargasTerminadas() override;

private:
    DialogoActulizacion* panel;
    const bool& cerrada;
};
