/*
 * Reads one file-list entry into a Fichero and keeps the checks that decide whether the whole list
 * can be used. anadirFichero parses the declared size, hash and patches, and it stores the entry
 * even when a value is malformed, setting a flag instead. Callers then ask comprobacionesValidas,
 * entradasSeguras and comprobacionesCompletas before trusting the entries. The shared state is the
 * ficheros vector in list order plus that flag.
 */
#include "release/InstaladorVersion.h"

#include <algorithm>
#include <utility>

namespace {

// Hashes are compared as lower-case text.
std::string minusculas(std::string texto)
{
    // Only ASCII A to Z are changed, so the result does not depend on the locale; hex digits need
    // nothing more.
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return texto;
}

} // namespace

InstaladorVersion::InstaladorVersion(int version, std::string plataforma,
                                     std::string pathXmlListado, std::string descripcion)
{
    setUltimaVersion(version);
    setPlataforma(std::move(plataforma));
    setPathXmlListado(std::move(pathXmlListado));
    setDescripcionActualizacion(std::move(descripcion));
}

void InstaladorVersion::anadirFichero(std::string nombre, std::string ruta,
                                      const std::string& bytes, const std::string& sha256,
                                      const std::vector<TextoParche>& parches)
{
    Fichero fichero;
    fichero.nombre = std::move(nombre);
    fichero.ruta = std::move(ruta);
    // An empty text leaves bytes at -1, meaning "not declared", and is not an error; "12a" marks
    // the list.
    if (!bytes.empty() && !leerBytes(bytes, fichero.bytes))
        malformada = true;
    if (!sha256.empty() && !sha256Valido(sha256))
        malformada = true;
    // An invalid hash is still stored, lower-cased; the malformada flag alone keeps it from being
    // used.
    fichero.sha256 = minusculas(sha256);
    for (const TextoParche& texto : parches) {
        Parche parche;
        parche.archivo = texto.archivo;
        parche.desde = minusculas(texto.desde);
        parche.huella = minusculas(texto.huella);
        // A patch has no optional values, so an empty one fails these checks as well.
        if (!sha256Valido(texto.desde) || !leerBytes(texto.tamano, parche.tamano)
            || !sha256Valido(texto.huella))
            malformada = true;
        fichero.parches.push_back(std::move(parche));
    }
    ficheros.push_back(std::move(fichero));
}

bool InstaladorVersion::nombreSeguro(const std::string& nombre)
{
    // The name is a path in the flat cache folder and the last part of the
    // installed path, so it may not name a folder or climb out of one.
    if (nombre.empty() || nombre == "." || nombre == "..")
        return false;
    // The three-argument constructor keeps the NUL as a third character; a plain literal would end
    // at it and test only the two separators.
    return nombre.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool InstaladorVersion::rutaSegura(const std::string& ruta)
{
    // An empty folder means the installation folder itself.
    if (ruta.empty())
        return true;
    if (ruta.find('\0') != std::string::npos)
        return false;
    // Absolute on either platform: a leading separator or a drive letter.
    if (ruta[0] == '/' || ruta[0] == '\\' || (ruta.size() > 1 && ruta[1] == ':'))
        return false;
    size_t inicio = 0;
    // The loop runs while inicio <= size so that the part after a trailing separator is also
    // examined, for example "a/" yields "a" then "". Empty parts from "a//b" pass. Only an exact
    // ".." part fails, so "a/..b" is accepted and "a/../b" is refused.
    while (inicio <= ruta.size()) {
        const size_t fin = ruta.find_first_of("/\\", inicio);
        const std::string parte = ruta.substr(inicio, fin == std::string::npos ? std::string::npos
                                                                                : fin - inicio);
        if (parte == "..")
            return false;
        if (fin == std::string::npos)
            break;
        inicio = fin + 1;
    }
    return true;
}

bool InstaladorVersion::entradasSeguras() const
{
    for (const Fichero& fichero : ficheros) {
        if (!nombreSeguro(fichero.nombre) || !rutaSegura(fichero.ruta))
            return false;
        // A patch is fetched from the release folder and cached by its name.
        for (const Parche& parche : fichero.parches) {
            if (!nombreSeguro(parche.archivo))
                return false;
        }
    }
    return true;
}

// The value is written only on success. Leading zeros are accepted, so "007" gives 7; 18 nines is
// about 1e18, below the long long maximum of about 9.2e18.
bool InstaladorVersion::leerBytes(const std::string& bytes, long long& valor)
{
    // 18 digits stay below the largest long long, so no overflow is possible.
    if (bytes.empty() || bytes.size() > 18
        || bytes.find_first_not_of("0123456789") != std::string::npos)
        return false;
    valor = 0;
    for (char cifra : bytes)
        valor = valor * 10 + (cifra - '0');
    return true;
}

bool InstaladorVersion::sha256Valido(const std::string& sha256)
{
    return sha256.size() == 64
           && sha256.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool InstaladorVersion::comprobacionesCompletas() const
{
    // An empty list counts as complete.
    for (const Fichero& fichero : ficheros) {
        if (!fichero.comprobable())
            return false;
    }
    return true;
}
