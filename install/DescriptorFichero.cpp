/*
 * Follows the same ownership rule as the files version: each descriptor is closed once, by cerrar,
 * the destructor or a move assignment. A moved-from object holds -1 and closes nothing.
 */
#include "install/DescriptorFichero.h"

#include <unistd.h>

#include <utility>

DescriptorFichero::~DescriptorFichero() { cerrar(); }

DescriptorFichero::DescriptorFichero(DescriptorFichero&& otro) noexcept
    : fd(std::exchange(otro.fd, -1))
{
}

DescriptorFichero& DescriptorFichero::operator=(DescriptorFichero&& otro) noexcept
{
    if (this != &otro) {
        cerrar();
        fd = std::exchange(otro.fd, -1);
    }
    return *this;
}

bool DescriptorFichero::cerrar()
{
    if (fd < 0)
        return true;
    const int resultado = close(fd);
    fd = -1;
    return resultado == 0;
}
