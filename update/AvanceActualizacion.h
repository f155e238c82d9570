#pragma once

/// What the update run tells whoever watches it, and asks of it: the window
/// implements it, a test can record it. The run itself knows no window.
class AvanceActualizacion {
public:
    virtual ~AvanceActualizacion() = default;

    /// The user gave the update up: the run stops at the next point it can.
    virtual bool cancelada() const = 0;
    /// Long work goes on (hashing, a file between two others): a chance to
    /// keep the window alive. `ahora`: at once, unpaced, so that a request
    /// that waited is seen before the next step.
    virtual void atender(bool ahora) = 0;
    /// File `numero` of the `total` that must be fetched begins.
    virtual void ficheroEmpezado(int numero, int total) = 0;
    /// Every file is here; the install comes next.
    virtual void descargasTerminadas() = 0;
};
