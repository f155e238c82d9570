#include "install/IndiceInstalacion.h"

#include "install/FicheroEntero.h"
#include "install/HuellaSha256.h"

#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const char* const cabecera = "tarsenvik-index-v1";

// Paths are kept in hexadecimal: a file name may hold blanks or line breaks.
bool desdeHexadecimal(const std::string& texto, std::string& bytes)
{
    bytes.assign(texto.size() / 2, '\0');
    std::size_t largo = 0;
    const char* fin = nullptr;
    return sodium_hex2bin(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), texto.data(),
                          texto.size(), nullptr, &largo, &fin)
               == 0
           && fin == texto.data() + texto.size() && largo == bytes.size();
}

} // namespace

const char* const IndiceInstalacion::nombreFichero = "indiceInstalacion.dat";

IndiceInstalacion::IndiceInstalacion(const std::string& carpetaAjustes)
    : fichero(carpetaAjustes + "/" + nombreFichero)
{
    std::ifstream entrada(fichero);
    std::string linea;
    if (!std::getline(entrada, linea) || linea != cabecera)
        return;
    std::map<std::string, Registro> leidos;
    while (std::getline(entrada, linea)) {
        std::istringstream campos(linea);
        Registro registro;
        std::string ruta;
        std::string rutaHex;
        SelloFichero& sello = registro.sello;
        if (!(campos >> registro.sha256 >> sello.bytes >> sello.segundos >> sello.nanosegundos
              >> sello.inodo >> rutaHex)
            || registro.sha256.size() != 64 || sello.bytes < 0 || !desdeHexadecimal(rutaHex, ruta))
            return;  // a damaged index is no index
        leidos[ruta] = registro;
    }
    registros = std::move(leidos);
}

std::string IndiceInstalacion::huellaRegistrada(const std::string& ruta) const
{
    const auto registrado = registros.find(ruta);
    if (registrado == registros.end() || SelloFichero::deRuta(ruta) != registrado->second.sello)
        return std::string();
    return registrado->second.sha256;
}

std::string IndiceInstalacion::huella(const std::string& ruta) const
{
    const std::string registrada = huellaRegistrada(ruta);
    return registrada.empty() ? HuellaSha256::deFichero(ruta) : registrada;
}

void IndiceInstalacion::registrar(const std::string& ruta, const std::string& sha256)
{
    const SelloFichero sello = SelloFichero::deRuta(ruta);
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
        contenido += r.sha256 + " " + std::to_string(r.sello.bytes) + " "
                     + std::to_string(r.sello.segundos) + " " + std::to_string(r.sello.nanosegundos)
                     + " " + std::to_string(r.sello.inodo) + " "
                     + HuellaSha256::hexadecimal(ruta) + "\n";
    }
    return FicheroEntero::escribir(fichero, contenido);
}
