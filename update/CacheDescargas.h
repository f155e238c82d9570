#pragma once

#include "transfer/DescargaActualizacion.h"

#include <map>
#include <string>

class InstaladorVersion;

/// The cache folder, where an update's release files wait for the install.
/// It holds only what the release being installed needs: when an update
/// stops before its install, the files it verified and the part of the file
/// it was fetching stay, for the next update of a release that lists the
/// same content (same declared size and SHA-256); after an install it is
/// emptied. The cache keeps each file under its name in the file list.
class CacheDescargas {
public:
    explicit CacheDescargas(std::string carpeta);

    const std::string& getCarpeta() const { return carpeta; }
    std::string ruta(const std::string& nombre) const;

    /// False when the cache folder's real path lies inside the installation,
    /// or holds it: clearing the cache would then delete installed files.
    /// `detalle` then says why, for the user.
    bool separadaDe(const std::string& instalacion, std::string& detalle) const;

    /// Reads the file list the last update left in `rutaLista` (before the
    /// new one replaces it): what each name was then, so that a part that
    /// update left is continued only for the same content. A list that
    /// cannot be read continues no part.
    void recordarLista(const std::string& rutaLista);

    /// At the start of an update, before anything is fetched: what each name
    /// of `lista` must be, from every entry of that name. False, and nothing
    /// touched, when one name is declared with two sizes or two hashes: one
    /// URL cannot serve both. Otherwise every cached file that cannot serve
    /// this list is removed: names it does not list, names without declared
    /// size and hash, and parts of other content.
    /// Also false when a patch has the name of a file of the list: both
    /// would be cached under that one name, and a patch that fails is
    /// removed.
    bool preparar(const InstaladorVersion& lista, std::string& detalle);

    /// What the file `nombre` of the prepared list must turn out to be, and
    /// whether the bytes cached for it may be continued.
    DescargaActualizacion::Esperado esperado(const std::string& nombre) const;
    /// Bytes cached for `nombre` that the update may take or continue.
    long long bytesUtiles(const std::string& nombre) const;

    /// After an update that stopped before its install: what a later update
    /// can take stays (names with declared size and hash), the rest goes. The
    /// part of `fallido`, the file whose transfer failed, stays as well when
    /// its size was declared, unless the user gave the update up. False
    /// when a deletion failed.
    bool conservar(const std::string& fallido, bool cancelada);

    /// Removes every file of the cache folder (not its folders): after the
    /// user skipped a release, nothing cached can serve the next one the
    /// user is offered. False when a deletion failed.
    bool vaciar() const;

private:
    struct Contenido {
        long long bytes = -1;  // negative: not declared
        std::string sha256;    // lower case; empty: not declared
        bool reutilizable() const { return bytes >= 0 && !sha256.empty(); }
        bool operator==(const Contenido& otro) const
        {
            return bytes == otro.bytes && sha256 == otro.sha256;
        }
    };
    /// A patch name that is also a file name of `lista`; empty: none.
    static std::string parcheConNombreDeFichero(const InstaladorVersion& lista);
    static std::map<std::string, Contenido> contenidos(const InstaladorVersion& lista,
                                                       std::string& conflicto);
    bool borrar(const std::string& nombre) const;

    std::string carpeta;
    std::map<std::string, Contenido> anteriores;  // the last update's list
    std::map<std::string, Contenido> declarados;  // the list being installed
};
