// Records files in the launcher's installation index as they stand now, for
// the benchmark: its B4 installation is a copy made with hard links of one
// the launcher installed, and a new link moves each file's change time, so
// the index the launcher wrote would no longer vouch for them. Reads lines
// "SHA256  PATH" (as sha256sum writes them) on standard input.
// usage: tarsenvik-indice SETTINGS_FOLDER < hashes
#include "files/SelloFichero.h"
#include "install/IndiceInstalacion.h"

#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::cerr << "usage: tarsenvik-indice SETTINGS_FOLDER < hashes" << std::endl;
        return 2;
    }
    IndiceInstalacion indice(argv[1]);
    std::string linea;
    while (std::getline(std::cin, linea)) {
        const std::size_t espacio = linea.find("  ");
        if (espacio != 64) {
            std::cerr << "not a sha256sum line: " << linea << std::endl;
            return 1;
        }
        const std::string ruta = linea.substr(espacio + 2);
        indice.registrar(ruta, linea.substr(0, 64), SelloFichero::deRuta(ruta));
    }
    return indice.guardar() ? 0 : 1;
}
