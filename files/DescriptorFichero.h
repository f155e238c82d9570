#pragma once

#include <cstddef>
#include <string>

/// Owns one file or folder descriptor and closes it on every way out.
class DescriptorFichero {
public:
    explicit DescriptorFichero(int fd = -1) : fd(fd) {}
    ~DescriptorFichero();
    DescriptorFichero(DescriptorFichero&& otro) noexcept;
    DescriptorFichero& operator=(DescriptorFichero&& otro) noexcept;
    DescriptorFichero(const DescriptorFichero&) = delete;
    DescriptorFichero& operator=(const DescriptorFichero&) = delete;

    int get() const { return fd; }
    bool valido() const { return fd >= 0; }
    /// Closes now; false when the close reported an error (a delayed write error).
    bool cerrar();
    /// Writes all of `datos`, however many calls it takes.
    bool escribirTodo(const char* datos, std::size_t cantidad) const;

    /// Syncs a folder's entries to the disk: a rename in it lasts.
    static bool sincronizarCarpeta(const std::string& carpeta);

private:
    int fd;
};
