/*
 * Builds and owns the launcher's working objects: the downloader, the settings and the cache
 * folder held by value, and the two release records held on the heap and deleted in the
 * destructor. The getters hand out pointers into this object. The version installer stays null
 * until crearInstaladorVersion makes it, and each later call replaces it.
 */
#include "core/ModulosLauncher.h"

#include "release/InstaladorVersion.h"
#include "release/InstallTarsenvik.h"
#include "files/RutasLauncher.h"

#include <utility>

// Delegates with a settings record made here, which creates the settings and cache folders and
// loads the settings file or writes the defaults.
ModulosLauncher::ModulosLauncher() : ModulosLauncher(ConfigLauncher()) {}

ModulosLauncher::ModulosLauncher(const ConfigLauncher& config)
    : configLauncher(config),
      cacheDescargas(RutasLauncher::obtenerDireccionCache()),
      installTarsenvik(nullptr),
      instaladorVersion(nullptr)
{
    installTarsenvik = new InstallTarsenvik();
}

ModulosLauncher::~ModulosLauncher()
{
    delete instaladorVersion;
    delete installTarsenvik;
}

DescargaActualizacion* ModulosLauncher::getDescargaActualizacion() { return &descargaActualizacion; }
ConfigLauncher* ModulosLauncher::getConfigLauncher() { return &configLauncher; }
CacheDescargas* ModulosLauncher::getCacheDescargas() { return &cacheDescargas; }
InstallTarsenvik* ModulosLauncher::getInstallTarsenvik() { return installTarsenvik; }
InstaladorVersion* ModulosLauncher::getInstaladorVersion() { return instaladorVersion; }

void ModulosLauncher::crearInstaladorVersion(double version, std::string plataforma,
                                             std::string pathXml, std::string descripcion)
{
    // Deleting the old installer first means any pointer taken from getInstaladorVersion before
    // this call no longer points at a live object.
    delete instaladorVersion;
    // The release number arrives as a double and is truncated toward zero: 305063.9 becomes
    // 305063.
    instaladorVersion = new InstaladorVersion(static_cast<int>(version), std::move(plataforma),
                                              std::move(pathXml), std::move(descripcion));
}
