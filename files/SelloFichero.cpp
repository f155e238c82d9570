/*
 * Builds seals from stat results, either by path without following links or by open descriptor.
 * Anything that is not a regular file, or that stat cannot reach, yields the default seal, whose
 * size of -1 marks it invalid.
 */
#include "files/SelloFichero.h"

#include <sys/stat.h>

namespace {

SelloFichero desde(const struct stat& datos)
{
    SelloFichero sello;
    if (!S_ISREG(datos.st_mode))
        return sello;
    sello.inodo = datos.st_ino;
    sello.bytes = datos.st_size;
    sello.segundos = datos.st_mtim.tv_sec;
    sello.nanosegundos = datos.st_mtim.tv_nsec;
    sello.cambioSegundos = datos.st_ctim.tv_sec;
    sello.cambioNanosegundos = datos.st_ctim.tv_nsec;
    return sello;
}

} // namespace

SelloFichero SelloFichero::deRuta(const std::string& ruta)
{
    struct stat datos {};
    return lstat(ruta.c_str(), &datos) == 0 ? desde(datos) : SelloFichero();
}

SelloFichero SelloFichero::deDescriptor(int fd)
{
    struct stat datos {};
    return fstat(fd, &datos) == 0 ? desde(datos) : SelloFichero();
}
