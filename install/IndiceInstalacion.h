#pragma once

#include "files/SelloFichero.h"

#include <map>
#include <string>

/// What the launcher knows of the installation's files: for each, its seal
/// (inode, size, modification and change time) and the SHA-256 it had under
/// that seal. A file that still has that seal need not be hashed again to
/// tell whether a release changes it: hashing a whole installation of GiBs
/// would cost more than fetching the changes. Kept in the settings folder,
/// written whole like the settings file, and only with entries that still
/// hold when it is written.
class IndiceInstalacion {
public:
    static const char* const nombreFichero;
    /// Largest index read: an installation of some 100,000 files with long
    /// paths; a bigger file is not one the launcher wrote, and hashing
    /// again is cheaper than holding it in memory.
    static constexpr long long limiteBytes = 64LL << 20;

    /// Loads the index in `carpetaAjustes`; a missing, damaged or oversized
    /// one is empty.
    explicit IndiceInstalacion(const std::string& carpetaAjustes);

    /// The SHA-256 recorded for the file at `ruta` (absolute) when it still
    /// has the very seal recorded with it; empty otherwise.
    std::string huellaRegistrada(const std::string& ruta) const;
    /// The SHA-256 of the regular file at `ruta`: the recorded one when it
    /// still holds, else computed; empty when the file cannot be read or is
    /// no regular file. `sello` gets the seal that hash is of.
    std::string huella(const std::string& ruta, SelloFichero& sello) const;
    /// Records that the file at `ruta` had the SHA-256 `sha256` (lower case
    /// hex) while it had the seal `sello`, taken when that hash was computed
    /// or checked. An invalid seal forgets the file.
    void registrar(const std::string& ruta, const std::string& sha256, const SelloFichero& sello);
    /// Stores the index whole or not at all, with only the entries whose file
    /// still has its recorded seal: a file gone, moved, or changed since its
    /// hash was taken is dropped and hashed again by the next update. False
    /// when nothing was stored.
    bool guardar() const;

private:
    struct Registro {
        SelloFichero sello;
        std::string sha256;
    };

    std::string fichero;
    std::map<std::string, Registro> registros;
};
