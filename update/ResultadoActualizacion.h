#pragma once

#include <string>

/// How an update run ended, and what the user is to be told of it.
struct ResultadoActualizacion {
    enum class Fin {
        Hecha,      // installed, the new number stored
        Cancelada,  // the user gave it up: nothing more to say
        Fallida,    // the installation is as it was
    };
    Fin fin = Fin::Fallida;
    /// A line for standard output ("Error while downloading"); may be empty.
    std::string lineaConsola;
    /// The error dialog's second line, when the run knows more than that it
    /// failed (space, a folder in the wrong place, the journal's place).
    std::string detalle;
};
