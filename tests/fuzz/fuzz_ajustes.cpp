// Fuzzes the settings file loader: any file content loads without reading past
// the record, and what is loaded is stored and loaded back unchanged.
#include "files/ConfigLauncher.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Scratch folder made once per process; every input overwrites entrada.dat and copia.dat inside
// it.
std::string carpeta;
// One loader is shared by all inputs, so each run resets its version before reading.
std::unique_ptr<ConfigLauncher> registro;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char plantilla[] = "/tmp/fuzz-ajustes-XXXXXX";
    if (mkdtemp(plantilla) == nullptr)
        std::abort();
    carpeta = plantilla;
    // Set before the ConfigLauncher is constructed, so construction already sees the scratch
    // folder.
    setenv("XDG_CONFIG_HOME", carpeta.c_str(), 1);
    registro.reset(new ConfigLauncher());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* datos, size_t tamano)
{
    const std::string ruta = carpeta + "/entrada.dat";
    FILE* fichero = std::fopen(ruta.c_str(), "wb");
    if (fichero == nullptr)
        std::abort();
    std::fwrite(datos, 1, tamano, fichero);
    std::fclose(fichero);

    ConfigLauncher& config = *registro;
    config.setVersion(0);
    if (!config.leerFichConfig(ruta, config))
        std::abort();
    const std::string direccion = config.getDireccion();
    // A loaded address must be strictly shorter than tamDireccion, whatever the file held.
    if (direccion.size() >= ConfigLauncher::tamDireccion)
        std::abort();
    if (tamano >= 4) {
        // The first four bytes, read little-endian, must become the version: 01 00 00 00 gives 1,
        // and FF FF FF FF gives -1.
        const int esperado = static_cast<int>(static_cast<unsigned>(datos[0]) | static_cast<unsigned>(datos[1]) << 8
                                              | static_cast<unsigned>(datos[2]) << 16
                                              | static_cast<unsigned>(datos[3]) << 24);
        if (config.getVersion() != esperado)
            std::abort();
    }

    const std::string copia = carpeta + "/copia.dat";
    if (!config.escribFichConfig(copia, config))
        std::abort();
    const int version = config.getVersion();
    // The complement never equals its input, e.g. 0 becomes -1, so a read that leaves the version
    // untouched is caught.
    config.setVersion(~version);  // any other number: the read must replace it
    if (!config.leerFichConfig(copia, config) || config.getVersion() != version
        || config.getDireccion() != direccion)
        std::abort();
    return 0;
}
