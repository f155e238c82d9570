/*
 * Answers the update plan's questions from the disk: sizes come from one lstat of the path, file
 * systems come through Plataforma, and hashes come through the installation index kept in the
 * settings folder.
 */
#include "update/ConsultaDisco.h"

#include <sys/stat.h>

ConsultaDisco::ConsultaDisco(const std::string& carpetaAjustes) : indice(carpetaAjustes) {}

long long ConsultaDisco::tamanoRegular(const std::string& ruta) const
{
    // One lstat: links are not followed, and only a regular file counts.
    struct stat datos {};
    if (lstat(ruta.c_str(), &datos) != 0 || !S_ISREG(datos.st_mode))
        return -1;
    return static_cast<long long>(datos.st_size);
}

std::string ConsultaDisco::huella(const std::string& ruta, SelloFichero& sello) const
{
    return indice.huella(ruta, sello);
}

bool ConsultaDisco::sistema(const std::string& ruta, Plataforma::SistemaFicheros& sistema) const
{
    return Plataforma::sistemaFicheros(ruta, sistema);
}
