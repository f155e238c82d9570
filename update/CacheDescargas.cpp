/*
 * Keeps the folder of downloaded release files consistent with the file list of the release being
 * installed. recordarLista reads the previous update's list first. preparar then checks the new
 * list, records what each name must contain, and deletes every cached file that cannot serve it.
 * During the transfers, esperado and bytesUtiles tell each download what to expect and how much of
 * a cached part to continue. Afterwards conservar deletes what cannot be reused. separadaDe
 * refuses folders nested inside the installation, or the reverse.
 */
#include "update/CacheDescargas.h"

#include "release/InstaladorVersion.h"
#include "release/XmlInstalador.h"
#include "files/BorradoFichero.h"

#include <glibmm/miscutils.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace {

// `interior` is `exterior` or lies below it, component by component.
bool dentroDe(const fs::path& interior, const fs::path& exterior)
{
    // Walks both paths in step by whole components. Example: /a/b/c lies inside /a/b, but /a/bc
    // does not, because "bc" differs from "b".
    auto i = interior.begin();
    for (auto e = exterior.begin(); e != exterior.end(); ++e, ++i) {
        if (e->empty())
            continue;  // the trailing "" of a path ending in a separator
        if (i == interior.end() || *i != *e)
            return false;
    }
    return true;
}

// A cached file the launcher can have made itself: a regular file with no
// other name. A hard link shares its inode with a file elsewhere, which a
// download continued into it would overwrite.
bool propio(const std::string& ruta)
{
    // lstat judges a symbolic link itself, and a link is not regular, so it is rejected.
    struct stat datos {};
    return lstat(ruta.c_str(), &datos) == 0 && S_ISREG(datos.st_mode) && datos.st_nlink == 1;
}

} // namespace

CacheDescargas::CacheDescargas(std::string carpeta) : carpeta(std::move(carpeta)) {}

std::string CacheDescargas::ruta(const std::string& nombre) const
{
    return Glib::build_filename(carpeta, nombre);
}

bool CacheDescargas::separadaDe(const std::string& instalacion, std::string& detalle) const
{
    std::error_code error;
    // weakly_canonical resolves links and ".." in the existing part of a path, so two spellings of
    // one folder compare equal.
    const fs::path cache = fs::weakly_canonical(carpeta, error);
    if (error)
        return true;  // no folder yet: nothing in it to delete
    const fs::path real = fs::weakly_canonical(instalacion, error);
    if (error)
        return true;
    // The resolved path is added in brackets only when it differs from the configured spelling.
    const std::string donde = cache.string() == carpeta ? carpeta : carpeta + " (" + cache.string() + ")";
    // Nesting in either direction is refused. Example: cache /opt/x/cache with installation /opt/x
    // gives the first message.
    if (dentroDe(cache, real))
        detalle = "The cache folder " + donde + " lies inside the installation " + real.string() + ".";
    else if (dentroDe(real, cache))
        detalle = "The installation " + real.string() + " lies inside the cache folder " + donde + ".";
    else
        return true;
    std::cerr << detalle << std::endl;
    // A refusal always comes with detalle set. Failures to resolve either path count as separate
    // folders.
    return false;
}

void CacheDescargas::recordarLista(const std::string& rutaLista)
{
    // Cleared first, so any failure below leaves no previous contents for a part to be continued
    // on.
    anteriores.clear();
    std::error_code error;
    if (!fs::is_regular_file(rutaLista, error))
        return;
    // An empty list for the parser to fill; only its files are used here.
    InstaladorVersion lista(0, std::string(), std::string(), std::string());
    try {
        XmlInstalador lector(lista);
        lector.set_substitute_entities(true);
        lector.parse_file(Glib::ustring(rutaLista));
    } catch (...) {
        return;
    }
    std::string conflicto;
    anteriores = contenidos(lista, conflicto);
    // A previous list that declares one name two ways is not trusted at all.
    if (!conflicto.empty())
        anteriores.clear();
}

std::map<std::string, CacheDescargas::Contenido>
CacheDescargas::contenidos(const InstaladorVersion& lista, std::string& conflicto)
{
    std::map<std::string, Contenido> porNombre;
    for (const InstaladorVersion::Fichero& fichero : lista.getFicheros()) {
        Contenido entrada;
        entrada.bytes = fichero.bytes;
        entrada.sha256 = fichero.sha256;
        // Every entry of a name is served by one URL into one cached file:
        // what one of them declares holds for all, and two declarations
        // that differ cannot both be met.
        Contenido& nombre = porNombre[fichero.nombre];
        // A negative size and an empty hash count as undeclared, so only two declared values can
        // disagree. Example: sizes 500 and -1 merge to 500, while 500 and 600 conflict.
        if ((nombre.bytes >= 0 && entrada.bytes >= 0 && nombre.bytes != entrada.bytes)
            || (!nombre.sha256.empty() && !entrada.sha256.empty()
                && nombre.sha256 != entrada.sha256)) {
            conflicto = fichero.nombre;
            return {};
        }
        // Undeclared parts are filled from this entry, so a later entry is checked against
        // everything earlier entries declared.
        if (nombre.bytes < 0)
            nombre.bytes = entrada.bytes;
        if (nombre.sha256.empty())
            nombre.sha256 = entrada.sha256;
        // A patch is a file of the release folder too, cached by its name.
        for (const InstaladorVersion::Parche& parche : fichero.parches) {
            Contenido suyo;
            suyo.bytes = parche.tamano;
            suyo.sha256 = parche.huella;
            // A patch name seen before, as a file or as a patch, must carry exactly the same size
            // and hash, undeclared parts included. Unlike files, patches are not merged.
            const auto [visto, nuevo] = porNombre.emplace(parche.archivo, suyo);
            if (!nuevo && !(visto->second == suyo)) {
                conflicto = parche.archivo;
                return {};
            }
        }
    }
    return porNombre;
}

bool CacheDescargas::preparar(const InstaladorVersion& lista, std::string& detalle)
{
    // This is checked first because contenidos alone would accept a file and a patch sharing a
    // name when their declarations agree.
    const std::string compartido = parcheConNombreDeFichero(lista);
    if (!compartido.empty()) {
        detalle = "The file list names " + compartido + " both as a file and as a patch.";
        std::cerr << detalle << std::endl;
        return false;
    }
    std::string conflicto;
    std::map<std::string, Contenido> nuevos = contenidos(lista, conflicto);
    if (!conflicto.empty()) {
        detalle = "The file list names " + conflicto + " twice, with different contents.";
        std::cerr << detalle << std::endl;
        return false;
    }
    // declarados changes only once the new list is consistent. A refused list leaves the previous
    // one and the folder untouched.
    declarados = std::move(nuevos);

    std::error_code error;
    // A missing or unreadable folder ends the loop at once, and preparar still succeeds.
    for (fs::directory_iterator it(carpeta, error), fin; !error && it != fin; it.increment(error)) {
        const fs::directory_entry& entrada = *it;
        const std::string nombre = entrada.path().filename().string();
        std::error_code errorEntrada;
        // symlink_status reports a link as a link, not as its target.
        const fs::file_status estado = entrada.symlink_status(errorEntrada);
        if (errorEntrada || fs::is_directory(estado))
            continue;  // not one of ours
        const auto declarado = declarados.find(nombre);
        bool sirve = propio(entrada.path().string()) && declarado != declarados.end()
                     && declarado->second.reutilizable();
        if (sirve) {
            // Example: declared 1000 bytes and cached 1000 bytes: the file is kept. With 400
            // cached, the part is kept only when the previous list gave the same size and hash.
            // With no previous entry, mismoContenido is false and the part is deleted.
            const long long tamano = static_cast<long long>(entrada.file_size(errorEntrada));
            const auto anterior = anteriores.find(nombre);
            const bool mismoContenido =
                anterior != anteriores.end() && anterior->second == declarado->second;
            const bool otroContenido = anterior != anteriores.end() && !mismoContenido;
            // A whole file is hashed again before it is taken; a part is
            // continued only when the last update fetched the same content.
            sirve = !errorEntrada && !otroContenido
                    && (tamano == declarado->second.bytes
                        || (tamano < declarado->second.bytes && mismoContenido));
        }
        // fs::remove on an entry that is not regular removes that entry itself.
        if (!sirve && !fs::is_regular_file(estado)) {
            // A link in the cache is removed itself, never what it points to.
            fs::remove(entrada.path(), errorEntrada);
        } else if (!sirve) {
            borrar(nombre);
        }
    }
    // Failed deletions do not make preparar fail.
    return true;
}

std::string CacheDescargas::parcheConNombreDeFichero(const InstaladorVersion& lista)
{
    std::set<std::string> ficheros;
    for (const InstaladorVersion::Fichero& fichero : lista.getFicheros())
        ficheros.insert(fichero.nombre);
    // Only exact name equality counts, and the first such patch name is returned.
    for (const InstaladorVersion::Fichero& fichero : lista.getFicheros()) {
        for (const InstaladorVersion::Parche& parche : fichero.parches) {
            if (ficheros.count(parche.archivo) > 0)
                return parche.archivo;
        }
    }
    return std::string();
}

DescargaActualizacion::Esperado CacheDescargas::esperado(const std::string& nombre) const
{
    DescargaActualizacion::Esperado esperado;
    const auto declarado = declarados.find(nombre);
    // A name outside the list gets a default-constructed Esperado.
    if (declarado == declarados.end())
        return esperado;
    esperado.bytes = declarado->second.bytes;
    esperado.sha256 = declarado->second.sha256;
    // Continuing a part is allowed exactly when the declared content is reutilizable.
    esperado.continuar = declarado->second.reutilizable();
    return esperado;
}

long long CacheDescargas::bytesUtiles(const std::string& nombre) const
{
    const auto declarado = declarados.find(nombre);
    if (declarado == declarados.end() || !declarado->second.reutilizable())
        return 0;
    std::error_code error;
    const std::string camino = ruta(nombre);
    // A link or a file with other names counts as nothing cached, so the download starts over
    // instead of writing through it.
    if (!propio(camino))
        return 0;
    const auto tamano = static_cast<long long>(fs::file_size(camino, error));
    // A part larger than declared is worth nothing. Example: declared 1000, cached 1200 gives 0,
    // and cached 600 gives 600.
    return error || tamano > declarado->second.bytes ? 0 : tamano;
}

bool CacheDescargas::conservar(const std::string& fallido, bool cancelada)
{
    bool borrados = true;
    for (const auto& [nombre, contenido] : declarados) {
        // The failed file's part survives when its size is declared and the user did not cancel,
        // so the next run can continue it. A cancel discards it.
        const bool parteDeclarada = nombre == fallido && contenido.bytes >= 0 && !cancelada;
        // Reusable files always stay. A failed deletion makes the result false, but the loop goes
        // on.
        if (!contenido.reutilizable() && !parteDeclarada && !borrar(nombre))
            borrados = false;
    }
    return borrados;
}

bool CacheDescargas::vaciar() const
{
    bool borrados = true;
    std::error_code error;
    for (fs::directory_iterator it(carpeta, error), fin; !error && it != fin; it.increment(error)) {
        std::error_code errorEntrada;
        // A directory, or an entry whose status cannot be read, is left alone.
        if (fs::is_directory(it->symlink_status(errorEntrada)) || errorEntrada)
            continue;  // not one of ours
        // A link is removed itself, never what it points to.
        if (!fs::remove(it->path(), errorEntrada))
            borrados = false;
    }
    // A folder that does not exist counts as emptied. Any other listing error gives false.
    return borrados && (!error || error == std::errc::no_such_file_or_directory);
}

bool CacheDescargas::borrar(const std::string& nombre) const
{
    return BorradoFichero::borrar(ruta(nombre));
}
