#include "core/ArranqueLauncher.h"

#include "install/InstaladorFicheros.h"
#include "platform/ClavePublica.h"
#include "platform/Plataforma.h"
#include "release/FirmaLista.h"
#include "release/InstaladorVersion.h"
#include "release/XmlInstalador.h"
#include "files/ConfigLauncher.h"
#include "files/RutasLauncher.h"

#include <glibmm/miscutils.h>

#include <cerrno>
#include <cstring>
#include <iostream>

bool ArranqueLauncher::preparar()
{
    const std::string instalacion = Plataforma::directorioInstalacion();
    // Never in the middle of another launcher's install or recovery of this
    // installation: that one ends first. Only for the recovery below; an
    // install takes it again for itself.
    CerrojoCarpeta cerrojoInstalacion(instalacion);
    cerrojoInstalacion.tomar();

    // Makes the settings and cache folders when they are missing.
    config.emplace();
    const std::string carpeta = RutasLauncher::obtenerDireccionConfig();
    // One launcher at a time for the user's settings, cache and journals. A
    // launcher that finds the lock taken offers nothing and does not wait for
    // the other's user. One that cannot take it at all offers nothing either:
    // two offers at once could install over each other.
    sesion = CerrojoCarpeta(carpeta);
    if (!sesion.abierto()) {
        std::cerr << "The settings folder cannot be opened, nothing is offered: " << carpeta
                  << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    if (!sesion.intentar()) {
        if (errno != EWOULDBLOCK)
            std::cerr << "The settings folder cannot be locked, nothing is offered: " << carpeta
                      << ": " << std::strerror(errno) << std::endl;
        return false;
    }

    InstaladorFicheros recuperacion(instalacion, *config,
                                    Glib::build_filename(carpeta, ConfigLauncher::nombreFichero));
    return recuperacion.recuperar([&](int numero) {
        return numeroAdmisible(numero, config->getVersion(), carpeta);
    });
}

bool ArranqueLauncher::numeroAdmisible(int numero, int guardado, const std::string& carpetaAjustes)
{
    if (numero <= guardado)
        return false;
    // Every install keeps its list, durably, before its journal: without a
    // readable one, the journal is not an install's that this launcher made.
    InstaladorVersion leida(0, std::string(), std::string(), std::string());
    std::string version;
    std::string plataforma;
    const std::string clave = ClavePublica::base64();
    if (XmlInstalador::leerGuardada(
            Glib::build_filename(carpetaAjustes, XmlInstalador::nombreLista),
            Glib::build_filename(carpetaAjustes, FirmaLista::nombreFirma), clave, leida, version,
            plataforma)
        != XmlInstalador::Lectura::Leida)
        return false;
    if (version.empty())
        return clave.empty();
    return version == std::to_string(numero);
}
