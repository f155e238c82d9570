/*
 * Keeps a persistent map from file path to SHA-256 and to the seal the file had when it was
 * hashed, so unchanged files need not be read again. The constructor loads the index file and
 * discards all of it on any malformed line. huella answers from the map only while the file's
 * current seal is identical to the stored one, and otherwise hashes the file. registrar records or
 * drops an entry, and guardar writes back, through FicheroEntero, only the entries whose files
 * still match.
 */
#include "install/IndiceInstalacion.h"

#include "files/DescriptorFichero.h"
#include "files/FicheroEntero.h"
#include "files/HuellaSha256.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sstream>

namespace {

// v2: the seal holds the change time too; an index without it is hashed again.
const char* const cabecera = "tarsenvik-index-v2";
// An entry's line: hash, five numbers and the path in hexadecimal, which a
// path of PATH_MAX bytes makes 8 KiB long.
constexpr std::size_t limiteLinea = 2 * PATH_MAX + 256;

// Paths are kept in hexadecimal: a file name may hold blanks or line breaks.
bool desdeHexadecimal(const std::string& texto, std::string& bytes)
{
    // Each byte takes two hex digits. The result counts only if every character was consumed and
    // exactly texto.size()/2 bytes came out, so a stray or odd digit fails.
    bytes.assign(texto.size() / 2, '\0');
    std::size_t largo = 0;
    const char* fin = nullptr;
    return sodium_hex2bin(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), texto.data(),
                          texto.size(), nullptr, &largo, &fin)
               == 0
           && fin == texto.data() + texto.size() && largo == bytes.size();
}

// The whole index file, if it is a regular file of at most `limite` bytes.
bool leerAcotado(const std::string& ruta, long long limite, std::string& contenido)
{
    // A link or a FIFO at the index's place is neither followed nor waited on.
    const DescriptorFichero fd(open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat datos {};
    if (!fd.valido() || fstat(fd.get(), &datos) != 0 || !S_ISREG(datos.st_mode)
        || datos.st_size > limite)
        return false;
    // The buffer is sized from fstat. If the file shrinks meanwhile, read returns 0 before the
    // buffer is full and the load fails.
    contenido.resize(static_cast<std::size_t>(datos.st_size));
    std::size_t leidos = 0;
    while (leidos < contenido.size()) {
        const ssize_t n = read(fd.get(), &contenido[leidos], contenido.size() - leidos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        leidos += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

const char* const IndiceInstalacion::nombreFichero = "indiceInstalacion.dat";

IndiceInstalacion::IndiceInstalacion(const std::string& carpetaAjustes)
    : fichero(carpetaAjustes + "/" + nombreFichero)
{
    std::string contenido;
    // An unreadable or oversized index leaves registros empty, and every file is then simply
    // hashed again.
    if (!leerAcotado(fichero, limiteBytes, contenido))
        return;
    std::map<std::string, Registro> leidos;
    std::size_t inicio = 0;
    bool primera = true;
    while (inicio < contenido.size()) {
        const std::size_t fin = contenido.find('\n', inicio);
        // A last line without '\n' also ends the load, since guardar ends every line with one.
        if (fin == std::string::npos || fin - inicio > limiteLinea)
            return;  // a damaged index is no index
        const std::string linea = contenido.substr(inicio, fin - inicio);
        inicio = fin + 1;
        if (primera) {
            // An index in another format, such as one without change times, is dropped whole.
            if (linea != cabecera)
                return;
            primera = false;
            continue;
        }
        std::istringstream campos(linea);
        Registro registro;
        std::string ruta;
        std::string rutaHex;
        SelloFichero& sello = registro.sello;
        // Extraction splits at blanks, which the hexadecimal path never contains. The fields come
        // in the order guardar writes them, with the inode last before the path.
        if (!(campos >> registro.sha256 >> sello.bytes >> sello.segundos >> sello.nanosegundos
              >> sello.cambioSegundos >> sello.cambioNanosegundos >> sello.inodo >> rutaHex)
            || registro.sha256.size() != 64 || sello.bytes < 0 || !desdeHexadecimal(rutaHex, ruta))
            return;
        // If a path appears twice, the later line wins.
        leidos[ruta] = registro;
    }
    // The map is committed only after every line has parsed, so a damaged index yields no entries
    // at all rather than some.
    registros = std::move(leidos);
}

std::string IndiceInstalacion::huellaRegistrada(const std::string& ruta) const
{
    const auto registrado = registros.find(ruta);
    // The current seal must be identical, change time included, so a file edited and given its old
    // time back is hashed again.
    if (registrado == registros.end()
        || !SelloFichero::deRuta(ruta).identico(registrado->second.sello))
        return std::string();
    return registrado->second.sha256;
}

std::string IndiceInstalacion::huella(const std::string& ruta, SelloFichero& sello) const
{
    const std::string registrada = huellaRegistrada(ruta);
    if (!registrada.empty()) {
        // The stored seal is handed back, since it was just found identical to the file's current
        // one.
        sello = registros.at(ruta).sello;
        return registrada;
    }
    // The seal is reset first because deFichero can fail before filling it, and a stale seal must
    // not be registered with an empty hash.
    sello = SelloFichero();
    return HuellaSha256::deFichero(ruta, &sello);
}

void IndiceInstalacion::registrar(const std::string& ruta, const std::string& sha256,
                                  const SelloFichero& sello)
{
    // An invalid seal, from a failed hash or from something that is not a regular file, removes
    // the entry rather than storing one that could never match.
    if (!sello.valido()) {
        registros.erase(ruta);
        return;
    }
    registros[ruta] = Registro{sello, sha256};
}

bool IndiceInstalacion::guardar() const
{
    std::string contenido = std::string(cabecera) + "\n";
    for (const auto& [ruta, r] : registros) {
        // What changed since its hash was taken, or is gone, is not vouched for.
        if (!SelloFichero::deRuta(ruta).identico(r.sello))
            continue;
        const SelloFichero& sello = r.sello;
        // The fields are written in the order the constructor reads them, with the path in
        // hexadecimal so that blanks and line breaks in names survive.
        contenido += r.sha256 + " " + std::to_string(sello.bytes) + " "
                     + std::to_string(sello.segundos) + " " + std::to_string(sello.nanosegundos)
                     + " " + std::to_string(sello.cambioSegundos) + " "
                     + std::to_string(sello.cambioNanosegundos) + " "
                     + std::to_string(sello.inodo) + " " + HuellaSha256::hexadecimal(ruta) + "\n";
    }
    // The index is written whole; on failure the previous index on disk stays as it was.
    return FicheroEntero::escribir(fichero, contenido);
}
