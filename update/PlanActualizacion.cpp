/*
 * Works out an update's plan from the file list, asking the file systems only through
 * ConsultaFicheros so a test can answer from a table. instalados hashes installed regular files
 * and marks entries already up to date. Its vector, indexed like the list, feeds espacio, which
 * totals per device what fetching and installing the rest will take, and parche, which picks a
 * patch by installed hash.
 */
#include "update/PlanActualizacion.h"

#include "files/HuellaSha256.h"
#include "update/ConsultaFicheros.h"

#include <glibmm/miscutils.h>

#include <iomanip>
#include <locale>
#include <set>
#include <sstream>

namespace {

// `bytes` in whole blocks of the file system that will hold them.
unsigned long long enBloques(unsigned long long bytes, unsigned long long bloque)
{
    // Rounds up to whole blocks, and bloque must be nonzero. With 4096-byte blocks, 5000 gives
    // (5000 + 4095) / 4096 = 2 blocks, which is 8192 bytes; 0 gives 0.
    return (bytes + bloque - 1) / bloque * bloque;
}

} // namespace

std::string PlanActualizacion::rutaInstalada(const std::string& instalacion,
                                             const InstaladorVersion::Fichero& fichero)
{
    // ruta goes before nombre with no separator, so a folder entry carries its own trailing one:
    // "data/" and "a.bin" give instalacion/data/a.bin.
    return Glib::build_filename(instalacion, fichero.ruta + fichero.nombre);
}

std::vector<PlanActualizacion::Instalado>
PlanActualizacion::instalados(const InstaladorVersion& lista, const std::string& instalacion,
                              const ConsultaFicheros& consulta,
                              const std::function<void()>& atender)
{
    // There is one default Instalado per list entry, at the same index, and with no installation
    // folder none is examined.
    std::vector<Instalado> resultado(lista.getFicheros().size());
    if (instalacion.empty())
        return resultado;
    for (std::size_t i = 0; i < resultado.size(); ++i) {
        const InstaladorVersion::Fichero& fichero = lista.getFicheros()[i];
        if (!fichero.comprobable())
            continue;
        // Only a regular file is installed content: a FIFO, a device or a
        // link there is replaced whole, never read (it could block, or
        // never end).
        const std::string ruta = rutaInstalada(instalacion, fichero);
        const long long tamano = consulta.tamanoRegular(ruta);
        if (tamano < 0)
            continue;
        const bool tamanoJusto = tamano == fichero.bytes;
        // A file of another size cannot be up to date, yet it is still hashed when the entry has
        // patches, because parche picks one by the installed file's hash.
        if (!tamanoJusto && fichero.parches.empty())
            continue;
        Instalado& instalado = resultado[i];
        instalado.huella = consulta.huella(ruta, instalado.sello);
        instalado.alDia = tamanoJusto && HuellaSha256::iguales(instalado.huella, fichero.sha256);
        // Called only after a file is hashed, not for skipped entries.
        if (atender)
            atender();
    }
    return resultado;
}

std::string PlanActualizacion::espacio(const InstaladorVersion& lista,
                                       const std::vector<Instalado>& instalados,
                                       const std::map<std::string, EnCache>& cache,
                                       const std::string& carpetaCache,
                                       const std::string& instalacion,
                                       const ConsultaFicheros& consulta)
{
    // What each disk must take, by device. Sizes that are not declared count
    // nothing here: their transfer keeps a reserve of its own.
    struct Disco {
        Plataforma::SistemaFicheros sistema;
        std::string donde;
        unsigned long long necesita = 0;
    };
    // Keyed by device number; the first place added on a device is the one a shortage message
    // names.
    std::map<unsigned long long, Disco> discos;
    auto anadir = [&](const Plataforma::SistemaFicheros& sistema, const std::string& donde,
                      unsigned long long bytes, unsigned long long yaHay) {
        Disco& disco = discos[sistema.dispositivo];
        if (disco.donde.empty()) {
            disco.sistema = sistema;
            disco.donde = donde;
        }
        const unsigned long long total = enBloques(bytes, sistema.bloque);
        const unsigned long long hay = enBloques(yaHay, sistema.bloque);
        // Only blocks not yet held count. For 10000 bytes declared with 5000 cached and 4096-byte
        // blocks, 12288 - 8192 adds 4096. A cache holding more than declared adds 0 instead of
        // wrapping.
        disco.necesita += total > hay ? total - hay : 0;
    };
    // Each folder is looked up once: thousands of files share a few folders.
    std::map<std::string, Plataforma::SistemaFicheros> carpetas;
    auto sistemaDe = [&](const std::string& carpeta, Plataforma::SistemaFicheros& sistema) {
        auto vista = carpetas.find(carpeta);
        if (vista == carpetas.end()) {
            Plataforma::SistemaFicheros leido;
            // A failed lookup is not remembered and makes the caller skip; for the cache folder,
            // no fetching and no move on its disk is counted.
            if (!consulta.sistema(carpeta, leido))
                return false;
            vista = carpetas.emplace(carpeta, leido).first;
        }
        sistema = vista->second;
        return true;
    };
    auto enCache = [&](const std::string& nombre) {
        const auto visto = cache.find(nombre);
        return visto == cache.end() ? EnCache() : visto->second;
    };
    const std::vector<InstaladorVersion::Fichero>& ficheros = lista.getFicheros();

    // Fetching: each name once, less what the cache holds of it.
    Plataforma::SistemaFicheros discoCache;
    const bool conCache = sistemaDe(carpetaCache, discoCache);
    std::set<std::string> nombres;
    for (std::size_t i = 0; conCache && i < ficheros.size(); ++i) {
        if (instalados[i].alDia)
            continue;
        const EnCache suyo = enCache(ficheros[i].nombre);
        // Entries sharing a name share one cached file, so the set counts it once; undeclared
        // sizes are left out.
        if (suyo.declarados >= 0 && nombres.insert(ficheros[i].nombre).second)
            anadir(discoCache, carpetaCache, static_cast<unsigned long long>(suyo.declarados),
                   static_cast<unsigned long long>(suyo.utiles));
    }
    // Installing: each destination on its own disk. On the cache's disk the
    // cached file is moved there; only a name installed twice is also copied.
    std::set<std::string> destinos;
    std::set<std::string> movidos;
    for (std::size_t i = 0; !instalacion.empty() && i < ficheros.size(); ++i) {
        if (instalados[i].alDia)
            continue;
        const std::string& nombre = ficheros[i].nombre;
        const long long bytes = enCache(nombre).declarados;
        const std::string destino = rutaInstalada(instalacion, ficheros[i]);
        Plataforma::SistemaFicheros sistema;
        if (bytes < 0 || !destinos.insert(destino).second
            || !sistemaDe(Glib::path_get_dirname(destino), sistema))
            continue;
        // The first entry of a name whose destination is on the cache's device takes the cached
        // file by a move, which costs no space. A later entry of that name there, or any
        // destination on another device, is counted.
        if (conCache && sistema.dispositivo == discoCache.dispositivo
            && movidos.insert(nombre).second)
            continue;
        anadir(sistema, sistema.carpeta, static_cast<unsigned long long>(bytes), 0);
    }

    for (const auto& entrada : discos) {
        const Disco& disco = entrada.second;
        // Devices are checked in device-number order and the first one short of space is reported;
        // an empty string means every disk has room.
        if (disco.necesita > disco.sistema.libres)
            return "Needs " + textoBytes(disco.necesita) + " of free space in " + disco.donde
                   + ", where " + textoBytes(disco.sistema.libres) + " are free.";
    }
    return std::string();
}

const InstaladorVersion::Parche* PlanActualizacion::parche(const InstaladorVersion::Fichero& fichero,
                                                           const std::string& huella)
{
    // The first patch whose source hash matches the installed one wins; without a hash or a
    // declared size, none is offered.
    if (huella.empty() || fichero.bytes < 0)
        return nullptr;
    for (const InstaladorVersion::Parche& candidato : fichero.parches) {
        if (HuellaSha256::iguales(candidato.desde, huella))
            return &candidato;
    }
    return nullptr;
}

std::string PlanActualizacion::textoBytes(unsigned long long bytes)
{
    const char* const unidades[] = {"bytes", "KB", "MB", "GB", "TB"};
    double valor = static_cast<double>(bytes);
    int unidad = 0;
    while (valor >= 1024 && unidad < 4) {
        valor /= 1024;
        ++unidad;
    }
    std::ostringstream texto;
    // The classic locale keeps a dot as decimal mark. Dividing by 1024 stops below 1024 or at TB:
    // 1536 gives "1.5 KB", 1023 gives "1023 bytes".
    texto.imbue(std::locale::classic());
    if (unidad == 0)
        texto << bytes << " bytes";
    else
        texto << std::fixed << std::setprecision(1) << valor << " " << unidades[unidad];
    return texto.str();
}
