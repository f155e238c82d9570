#pragma once

#include "update/CacheDescargas.h"
#include "files/ConfigLauncher.h"
#include "transfer/DescargaActualizacion.h"

#include <string>

class InstallTarsenvik;
class InstaladorVersion;

/// The launcher's working objects: the downloader, the settings and the cache
/// folder by value, and the two release records, which the module set owns. Getters hand out
/// pointers that stay owned here.
class ModulosLauncher {
public:
    ModulosLauncher();
    /// With the settings already loaded.
    explicit ModulosLauncher(const ConfigLauncher& config);
    ~ModulosLauncher();
    ModulosLauncher(const ModulosLauncher&) = delete;
    ModulosLauncher& operator=(const ModulosLauncher&) = delete;

    DescargaActualizacion* getDescargaActualizacion();
    ConfigLauncher* getConfigLauncher();
    CacheDescargas* getCacheDescargas();
    InstallTarsenvik* getInstallTarsenvik();
    /// Null until crearInstaladorVersion.
    InstaladorVersion* getInstaladorVersion();

    void crearInstaladorVersion(double version, std::string plataforma, std::string pathXml,
                                std::string descripcion);

private:
    DescargaActualizacion descargaActualizacion;
    ConfigLauncher configLauncher;
    CacheDescargas cacheDescargas;
    InstallTarsenvik* installTarsenvik;      // owned
    InstaladorVersion* instaladorVersion;    // owned; null before a newer release is found
};
