/*
 * Closes a descriptor exactly once, whether through cerrar(), the destructor or a move assignment.
 * A move leaves -1 in the source, so the source closes nothing. escribirTodo loops past short
 * writes and EINTR. sincronizarCarpeta opens a folder read-only only to fsync its entries.
 */
#include "files/DescriptorFichero.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
    // An object that is already closed, or was never opened, has nothing to report, so the
    // destructor's later call returns true.
    if (fd < 0)
        return true;
    const int resultado = close(fd);
    // The descriptor is reset even when close failed, so the destructor never closes the same
    // number again.
    fd = -1;
    return resultado == 0;
}

bool DescriptorFichero::escribirTodo(const char* datos, std::size_t cantidad) const
{
    while (cantidad > 0) {
        const ssize_t escritos = write(fd, datos, cantidad);
        if (escritos < 0 && errno == EINTR)
            continue;
        // If write returns zero while bytes are left, the loop would never end, so zero fails like
        // any other error.
        if (escritos <= 0)
            return false;
        datos += escritos;
        cantidad -= static_cast<std::size_t>(escritos);
    }
    return true;
}

bool DescriptorFichero::sincronizarCarpeta(const std::string& carpeta)
{
    const DescriptorFichero fd(open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valido() && fsync(fd.get()) == 0;
}
