#pragma once

#include "files/SelloFichero.h"
#include "update/PlanActualizacion.h"
#include "update/ResultadoActualizacion.h"

#include <string>
#include <vector>

class AvanceActualizacion;
class CacheDescargas;
class ConfigLauncher;
class DescargaActualizacion;
class InstaladorVersion;

/// One update, from the offered release to its number stored: the file
/// list, the plan (what is installed already, the space), the downloads and
/// patches, the install, the cache emptied and the index written. Needs no
/// window: what happens goes to an AvanceActualizacion, and it ends with one
/// ResultadoActualizacion.
class EjecucionActualizacion {
public:
    /// `oferta` receives the release's file list. `instalacion`: the
    /// installation folder; `carpetaAjustes`: where the settings, the file
    /// list and the index are kept.
    EjecucionActualizacion(InstaladorVersion& oferta, DescargaActualizacion& descarga,
                           CacheDescargas& cache, ConfigLauncher& config, std::string instalacion,
                           std::string carpetaAjustes, AvanceActualizacion& avance);

    ResultadoActualizacion ejecutar();

private:
    /// The release's file list, fetched (and its signature, with a release
    /// key), read and checked. False when it cannot be used.
    bool leerLista();
    /// Every file that is not installed already, into the cache. False when
    /// one cannot be had; `fallido` names it.
    bool descargar(std::string& fallido);
    /// Builds entry `i` in the cache from a patch against its installed file,
    /// when the list offers one for it. False when none applies or it failed
    /// (the whole file is fetched then).
    bool prepararConParche(std::size_t i);
    bool instalar();
    void registrarIndice() const;
    /// The one way out of a run that did not install. `conservar`, once
    /// files of this list may be in the cache: what is cached and verified
    /// stays for the next attempt (and the part of `fallido`, unless the
    /// user gave up), the rest goes. Then the console line and the dialog's
    /// detail, unless the user gave up.
    ResultadoActualizacion abandonar(const std::string& lineaConsola, bool conservar,
                                     const std::string& fallido = std::string());

    InstaladorVersion& oferta;
    DescargaActualizacion& descarga;
    CacheDescargas& cache;
    ConfigLauncher& config;
    std::string instalacion;
    std::string carpetaAjustes;
    AvanceActualizacion& avance;

    std::string detalle;
    // Per entry of the list.
    std::vector<PlanActualizacion::Instalado> instalados;
    std::vector<SelloFichero> verificados;  // the cached file as its hash was checked
};
