#pragma once

#include "install/SelloFichero.h"

#include <map>
#include <string>

/// What the launcher itself put in the installation: for each file, its
/// size, modification time, inode and SHA-256 when it was installed. A file
/// that still has that size, time and inode need not be hashed again to tell
/// whether a release changes it: hashing a whole installation of GiBs would
/// cost more than fetching the changes. Kept in the settings folder, written
/// whole like the settings file.
class IndiceInstalacion {
public:
    static const char* const nombreFichero;

    /// Loads the index in `carpetaAjustes`; a missing or damaged one is empty.
    explicit IndiceInstalacion(const std::string& carpetaAjustes);

    /// The SHA-256 recorded for the file at `ruta` (absolute) when it is still
    /// the file recorded; empty otherwise.
    std::string huellaRegistrada(const std::string& ruta) const;
    /// The SHA-256 of the file at `ruta`: the recorded one when it still
    /// holds, else computed; empty when the file cannot be read.
    std::string huella(const std::string& ruta) const;
    /// Records the file now at `ruta` with its SHA-256 (lower case hex).
    void registrar(const std::string& ruta, const std::string& sha256);
    /// Stores the index whole or not at all; false when nothing was stored.
    bool guardar() const;

private:
    struct Registro {
        SelloFichero sello;
        std::string sha256;
    };

    std::string fichero;
    std::map<std::string, Registro> registros;
};
