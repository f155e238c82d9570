#pragma once

#include "files/SelloFichero.h"
#include "platform/Plataforma.h"

#include <string>

/// What the update plan asks of the file systems, behind one seam: the
/// launcher's answers come from the disk and the installation index, a
/// test's from a table.
class ConsultaFicheros {
public:
    virtual ~ConsultaFicheros() = default;

    /// The size of the regular file at `ruta`; negative when there is none
    /// (nothing, a folder, a FIFO, a device or a link: never read).
    virtual long long tamanoRegular(const std::string& ruta) const = 0;
    /// The SHA-256 of the installed file at `ruta`, lower case (empty when it
    /// cannot be read), and in `sello` the seal it had when that was taken.
    virtual std::string huella(const std::string& ruta, SelloFichero& sello) const = 0;
    /// The file system that holds `ruta` or its nearest existing folder.
    virtual bool sistema(const std::string& ruta, Plataforma::SistemaFicheros& sistema) const = 0;
};
