#pragma once

#include "install/IndiceInstalacion.h"
#include "update/ConsultaFicheros.h"

/// The plan's questions answered by the disk itself, hashes through the
/// installation index (a file untouched since it was recorded is not read).
class ConsultaDisco : public ConsultaFicheros {
public:
    /// The index kept in `carpetaAjustes`.
    explicit ConsultaDisco(const std::string& carpetaAjustes);

    long long tamanoRegular(const std::string& ruta) const override;
    std::string huella(const std::string& ruta, SelloFichero& sello) const override;
    bool sistema(const std::string& ruta, Plataforma::SistemaFicheros& sistema) const override;

private:
    IndiceInstalacion indice;
};
