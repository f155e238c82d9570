#pragma once

#include <string>

/// Removes a file the launcher made, saying so on standard output when it
/// cannot.
class BorradoFichero {
public:
    BorradoFichero() = delete;

    /// False only when an existing regular file could not be deleted; a
    /// folder, or nothing at all, is left as it is.
    static bool borrar(const std::string& ruta);
};
