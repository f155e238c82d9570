#pragma once

#include "files/SelloFichero.h"
#include "release/InstaladorVersion.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class ConsultaFicheros;

/// The update's decisions, as functions of values and of what a
/// ConsultaFicheros answers: what is installed already, whether the rest
/// fits the disks, which patch applies. Nothing here changes a file.
class PlanActualizacion {
public:
    PlanActualizacion() = delete;

    /// What one entry of the list finds installed.
    struct Instalado {
        /// The installed file already has the declared size and SHA-256:
        /// neither fetched nor installed again.
        bool alDia = false;
        /// The installed file's SHA-256, when it was taken (a patch may need
        /// it); and its seal at that moment, for the index.
        std::string huella;
        SelloFichero sello;
    };
    /// Per entry of `lista`, in its order. Only entries that declare size
    /// and hash are looked at; sizes first, since hashing GiBs is not free,
    /// so a file is hashed only at its declared size or when a patch could
    /// use it. `atender` runs after each hash.
    static std::vector<Instalado> instalados(const InstaladorVersion& lista,
                                             const std::string& instalacion,
                                             const ConsultaFicheros& consulta,
                                             const std::function<void()>& atender);

    /// What the cache folder holds of one name, and what the list declares of it.
    struct EnCache {
        long long declarados = -1;  // negative: not declared
        long long utiles = 0;       // cached bytes an update may take or continue
    };
    /// Before the first file is fetched: whether what is still to fetch fits
    /// the cache folder's disk, and what the install will put on each disk of
    /// the installation fits there. Empty when everything fits; otherwise
    /// the line for the user, how much is needed where.
    static std::string espacio(const InstaladorVersion& lista,
                               const std::vector<Instalado>& instalados,
                               const std::map<std::string, EnCache>& cache,
                               const std::string& carpetaCache, const std::string& instalacion,
                               const ConsultaFicheros& consulta);

    /// The patch of `fichero` that builds it from an installed file whose
    /// SHA-256 is `huella`; null when none does.
    static const InstaladorVersion::Parche* parche(const InstaladorVersion::Fichero& fichero,
                                                   const std::string& huella);

    /// Where `fichero` lies in the installation.
    static std::string rutaInstalada(const std::string& instalacion,
                                     const InstaladorVersion::Fichero& fichero);
    /// An amount of disk space as the user reads it ("1.5 GB").
    static std::string textoBytes(unsigned long long bytes);
};
