#include "update/EjecucionActualizacion.h"

#include "files/BorradoFichero.h"
#include "files/ConfigLauncher.h"
#include "install/IndiceInstalacion.h"
#include "install/InstaladorFicheros.h"
#include "install/ParcheBinario.h"
#include "platform/ClavePublica.h"
#include "release/FirmaLista.h"
#include "release/InstaladorVersion.h"
#include "release/XmlInstalador.h"
#include "transfer/DescargaActualizacion.h"
#include "update/AvanceActualizacion.h"
#include "update/CacheDescargas.h"
#include "update/ConsultaDisco.h"

#include <glibmm/miscutils.h>

#include <iostream>
#include <map>
#include <utility>

namespace {

const char* const errorDescarga = "Error while downloading";
const char* const errorBorrado = "Error while deleting the downloaded files";

} // namespace

EjecucionActualizacion::EjecucionActualizacion(InstaladorVersion& oferta,
                                               DescargaActualizacion& descarga,
                                               CacheDescargas& cache, ConfigLauncher& config,
                                               std::string instalacion, std::string carpetaAjustes,
                                               AvanceActualizacion& avance)
    : oferta(oferta), descarga(descarga), cache(cache), config(config),
      instalacion(std::move(instalacion)), carpetaAjustes(std::move(carpetaAjustes)),
      avance(avance)
{
}

ResultadoActualizacion EjecucionActualizacion::ejecutar()
{
    // Before anything is fetched or removed: a cache folder that shares its
    // place with the installation would have installed files deleted.
    if (!instalacion.empty() && !cache.separadaDe(instalacion, detalle))
        return abandonar(std::string(), false);
    if (!leerLista())
        return abandonar(std::string(), false);

    // What is installed already is left as it is; the cache keeps only what
    // this list can use; then the space for the rest is checked before its
    // first byte is fetched.
    const ConsultaDisco disco(carpetaAjustes);
    instalados = PlanActualizacion::instalados(oferta, instalacion, disco,
                                               [this] { avance.atender(false); });
    if (!cache.preparar(oferta, detalle))
        return abandonar(errorDescarga, false);
    // Only what is still to fetch: an installation of thousands of files up
    // to date costs no look at the cache for them.
    std::map<std::string, PlanActualizacion::EnCache> enCache;
    for (std::size_t i = 0; i < instalados.size(); ++i) {
        const std::string& nombre = oferta.getFicheros()[i].nombre;
        if (!instalados[i].alDia && enCache.count(nombre) == 0)
            enCache[nombre] = {cache.esperado(nombre).bytes, cache.bytesUtiles(nombre)};
    }
    detalle = PlanActualizacion::espacio(oferta, instalados, enCache, cache.getCarpeta(),
                                         instalacion, disco);
    if (!detalle.empty()) {
        std::cerr << detalle << std::endl;
        return abandonar(errorDescarga, false);
    }

    std::string fallido;
    if (!descargar(fallido))
        return abandonar(errorDescarga, true, fallido);
    avance.descargasTerminadas();
    if (!instalar())
        return abandonar(std::string(), true);

    bool borrados = true;
    for (const InstaladorVersion::Fichero& fichero : oferta.getFicheros()) {
        borrados = BorradoFichero::borrar(cache.ruta(fichero.nombre)) && borrados;
        for (const InstaladorVersion::Parche& parche : fichero.parches)
            borrados = BorradoFichero::borrar(cache.ruta(parche.archivo)) && borrados;
    }
    if (!borrados)
        std::cout << errorBorrado << std::endl;
    registrarIndice();
    return {ResultadoActualizacion::Fin::Hecha, std::string(), std::string()};
}

ResultadoActualizacion EjecucionActualizacion::abandonar(const std::string& lineaConsola,
                                                         bool conservar,
                                                         const std::string& fallido)
{
    const bool cancelada = avance.cancelada();
    if (conservar && !cache.conservar(fallido, cancelada))
        std::cout << errorBorrado << std::endl;
    if (cancelada)
        return {ResultadoActualizacion::Fin::Cancelada, std::string(), std::string()};
    return {ResultadoActualizacion::Fin::Fallida, lineaConsola, detalle};
}

bool EjecucionActualizacion::leerLista()
{
    // The list the last update left says what the parts it left in the cache
    // were; the new list replaces it.
    const std::string rutaLista = Glib::build_filename(carpetaAjustes, XmlInstalador::nombreLista);
    cache.recordarLista(rutaLista);
    if (!descarga.descargaFicheroXml(oferta.getPathXmlListado(), XmlInstalador::nombreLista))
        return false;
    // Built with a release key, the launcher takes only a list signed by it,
    // for this very release, that declares every file's size and hash.
    const std::string clave = ClavePublica::base64();
    const bool firmada = !clave.empty();
    if (firmada
        && !descarga.descargaFicheroXml(oferta.getPathXmlListado(), FirmaLista::nombreFirma))
        return false;
    std::string version;
    std::string plataforma;
    switch (XmlInstalador::leerGuardada(
        rutaLista, Glib::build_filename(carpetaAjustes, FirmaLista::nombreFirma), clave, oferta,
        version, plataforma)) {
    case XmlInstalador::Lectura::SinFirma:
        std::cerr << "The file list is not signed with the release key" << std::endl;
        return false;
    case XmlInstalador::Lectura::Ilegible:
        return false;
    case XmlInstalador::Lectura::Leida:
        break;
    }
    // An older signed list served again must not install an older release.
    if (firmada
        && (version != std::to_string(oferta.getUltimaVersion())
            || plataforma != oferta.getPlataforma())) {
        std::cerr << "The signed file list is not the one of this release" << std::endl;
        return false;
    }
    // Names and folders come from the network: none may reach outside the
    // cache folder or the installation. Sizes and hashes must be usable.
    return oferta.entradasSeguras() && oferta.comprobacionesValidas()
           && (!firmada || oferta.comprobacionesCompletas());
}

bool EjecucionActualizacion::descargar(std::string& fallido)
{
    const std::vector<InstaladorVersion::Fichero>& ficheros = oferta.getFicheros();
    verificados.assign(ficheros.size(), SelloFichero());
    int porTraer = 0;
    for (const PlanActualizacion::Instalado& instalado : instalados)
        porTraer += instalado.alDia ? 0 : 1;
    int traidos = 0;
    // A close that waited while the file list came counts before the first file.
    avance.atender(true);
    for (std::size_t i = 0; i < ficheros.size(); ++i) {
        if (instalados[i].alDia)
            continue;
        avance.atender(false);
        if (avance.cancelada())
            return false;
        const std::string& nombre = ficheros[i].nombre;
        avance.ficheroEmpezado(++traidos, porTraer);
        if (prepararConParche(i))
            continue;
        if (avance.cancelada())
            return false;
        // Checked while it arrives, as the file list declares it; a file the
        // cache holds already is only hashed again.
        if (!descarga.descargaDatos(DescargaActualizacion::urlFichero(oferta.getPathXmlListado(),
                                                                      nombre),
                                    cache.ruta(nombre), cache.esperado(nombre), &verificados[i])) {
            // What was verified, and the part of this file, serve the next update.
            fallido = nombre;
            return false;
        }
    }
    return true;
}

bool EjecucionActualizacion::prepararConParche(std::size_t i)
{
    const InstaladorVersion::Fichero& fichero = oferta.getFicheros()[i];
    const DescargaActualizacion::Esperado esperado = cache.esperado(fichero.nombre);
    // A whole copy in the cache already (from an earlier attempt) costs nothing.
    const InstaladorVersion::Parche* parche =
        PlanActualizacion::parche(fichero, instalados[i].huella);
    if (parche == nullptr || esperado.bytes < 0
        || cache.bytesUtiles(fichero.nombre) == esperado.bytes)
        return false;
    const std::string rutaParche = cache.ruta(parche->archivo);
    bool hecho = false;
    if (!descarga.descargaDatos(
            DescargaActualizacion::urlFichero(oferta.getPathXmlListado(), parche->archivo),
            rutaParche, cache.esperado(parche->archivo))) {
        // The whole file is still there to fetch, unless the user gave up.
    } else if (ParcheBinario::aplicar(PlanActualizacion::rutaInstalada(instalacion, fichero),
                                      rutaParche, cache.ruta(fichero.nombre), esperado.bytes,
                                      esperado.sha256, &verificados[i])) {
        hecho = true;
    } else {
        std::cerr << "The patch " << parche->archivo << " does not give " << fichero.nombre
                  << "; fetching the whole file" << std::endl;
    }
    BorradoFichero::borrar(rutaParche);
    return hecho;
}

bool EjecucionActualizacion::instalar()
{
    // The release's files as the installer takes them: each downloaded into
    // the cache under its name, going to its folder and name in the
    // installation.
    std::vector<InstaladorFicheros::Fichero> colocar;
    const std::vector<InstaladorVersion::Fichero>& ficheros = oferta.getFicheros();
    for (std::size_t i = 0; i < ficheros.size(); ++i) {
        if (instalados[i].alDia)
            continue;
        InstaladorFicheros::Fichero fichero;
        fichero.origen = cache.ruta(ficheros[i].nombre);
        fichero.destino = ficheros[i].ruta + ficheros[i].nombre;
        fichero.bytes = ficheros[i].bytes;
        fichero.sha256 = ficheros[i].sha256;
        fichero.verificado = verificados[i];
        colocar.push_back(fichero);
    }
    // The installer stores the new number itself, as part of the install.
    InstaladorFicheros colocacion(instalacion, config,
                                  Glib::build_filename(carpetaAjustes, ConfigLauncher::nombreFichero));
    if (colocacion.instalar(oferta.getUltimaVersion(), colocar))
        return true;
    detalle = colocacion.getMotivo();
    return false;
}

void EjecucionActualizacion::registrarIndice() const
{
    // What is in place now need not be hashed at the next update. A file
    // found up to date is vouched for only with the seal it had when its hash
    // was taken: one rewritten since (the application runs meanwhile) drops
    // out when the index is written. A file just installed was checked by
    // the install, which returned a moment ago.
    IndiceInstalacion indice(carpetaAjustes);
    const std::vector<InstaladorVersion::Fichero>& ficheros = oferta.getFicheros();
    for (std::size_t i = 0; i < ficheros.size(); ++i) {
        if (ficheros[i].sha256.empty())
            continue;
        const std::string ruta = PlanActualizacion::rutaInstalada(instalacion, ficheros[i]);
        const SelloFichero sello =
            instalados[i].alDia ? instalados[i].sello : SelloFichero::deRuta(ruta);
        indice.registrar(ruta, ficheros[i].sha256, sello);
    }
    indice.guardar();
}
