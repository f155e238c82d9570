#include "install/IndiceInstalacion.h"

#include "install/DescriptorFichero.h"
#include "install/HuellaSha256.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const char* const cabecera = "tarsenvik-index-v1";

std::string hexadecimal(const std::string& bytes)
{
    static const char digitos[] = "0123456789abcdef";
    std::string texto;
    for (const char c : bytes) {
        texto += digitos[static_cast<unsigned char>(c) >> 4];
        texto += digitos[static_cast<unsigned char>(c) & 0x0f];
    }
    return texto;
}

// Paths are kept in hexadecimal: a file name may hold blanks or line breaks.
bool desdeHexadecimal(const std::string& texto, std::string& bytes)
{
    if (texto.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < texto.size(); i += 2) {
        unsigned valor = 0;
        if (std::sscanf(texto.c_str() + i, "%2x", &valor) != 1)
            return false;
        bytes += static_cast<char>(valor);
    }
    return true;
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
        if (!(campos >> registro.sha256 >> registro.bytes >> registro.segundos
              >> registro.nanosegundos >> registro.inodo >> rutaHex)
            || registro.sha256.size() != 64 || !desdeHexadecimal(rutaHex, ruta))
            return;  // a damaged index is no index
        leidos[ruta] = registro;
    }
    registros = std::move(leidos);
}

bool IndiceInstalacion::datosActuales(const std::string& ruta, Registro& registro)
{
    struct stat datos {};
    if (lstat(ruta.c_str(), &datos) != 0 || !S_ISREG(datos.st_mode))
        return false;
    registro.bytes = datos.st_size;
    registro.segundos = datos.st_mtim.tv_sec;
    registro.nanosegundos = datos.st_mtim.tv_nsec;
    registro.inodo = datos.st_ino;
    return true;
}

std::string IndiceInstalacion::huellaRegistrada(const std::string& ruta) const
{
    const auto registrado = registros.find(ruta);
    Registro ahora;
    if (registrado == registros.end() || !datosActuales(ruta, ahora))
        return std::string();
    const Registro& antes = registrado->second;
    if (ahora.bytes != antes.bytes || ahora.segundos != antes.segundos
        || ahora.nanosegundos != antes.nanosegundos || ahora.inodo != antes.inodo)
        return std::string();
    return antes.sha256;
}

std::string IndiceInstalacion::huella(const std::string& ruta) const
{
    const std::string registrada = huellaRegistrada(ruta);
    return registrada.empty() ? huellaFichero(ruta) : registrada;
}

void IndiceInstalacion::registrar(const std::string& ruta, const std::string& sha256)
{
    Registro registro;
    if (!datosActuales(ruta, registro)) {
        registros.erase(ruta);
        return;
    }
    registro.sha256 = sha256;
    registros[ruta] = registro;
}

bool IndiceInstalacion::guardar() const
{
    std::string contenido = std::string(cabecera) + "\n";
    for (const auto& [ruta, r] : registros) {
        contenido += r.sha256 + " " + std::to_string(r.bytes) + " " + std::to_string(r.segundos)
                     + " " + std::to_string(r.nanosegundos) + " " + std::to_string(r.inodo) + " "
                     + hexadecimal(ruta) + "\n";
    }
    std::string temporal = fichero + ".XXXXXX";
    bool escrito = false;
    {
        const DescriptorFichero fd(mkstemp(&temporal[0]));
        if (!fd.valido())
            return false;
        escrito = fd.escribirTodo(contenido.data(), contenido.size()) && fsync(fd.get()) == 0;
    }
    escrito = escrito && std::rename(temporal.c_str(), fichero.c_str()) == 0;
    if (!escrito)
        unlink(temporal.c_str());
    return escrito;
}

std::string IndiceInstalacion::huellaFichero(const std::string& ruta)
{
    return HuellaSha256::deFichero(ruta);
}
