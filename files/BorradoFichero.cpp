/*
 * Deletes one regular file with stat and then unlink, leaving folders and absent paths as they
 * are.
 */
#include "files/BorradoFichero.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

bool BorradoFichero::borrar(const std::string& ruta)
{
    struct stat datos {};
    if (stat(ruta.c_str(), &datos) != 0 || !S_ISREG(datos.st_mode))
        return true;
    // A file that vanished between stat and unlink counts as deleted.
    if (unlink(ruta.c_str()) == 0 || errno == ENOENT)
        return true;
    std::cout << "Error while deleting the file" << std::endl;
    return false;
}
